#pragma once
// Child-process helpers for tests: a TCP listener in a child process (python3), and
// waiting for a process to be gone.
#include "platform/process.h"
#include "support/test_support.h"

#include <boost/asio/io_context.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvane::testing {

// Writes a shell script (with its folder), executable unless told otherwise.
inline void write_script(const std::filesystem::path& p, const std::string& body, bool executable = true) {
  namespace fs = std::filesystem;
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// The first line a child writes to the stream (without its line end); empty when the
// stream ends first.
inline std::string read_first_line(const platform::Fd& fd) {
  std::string line;
  char ch;
  while (::read(fd.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

struct Listener {
  platform::Child child;
  std::uint16_t port = 0;

  // Listens on host:port (0 picks a free port) and returns once it does.
  explicit Listener(const std::string& host, int port_wanted = 0) {
    platform::Command c;
    c.program = "python3";
    c.args = {"-c",
              "import socket,sys,time\n"
              "fam = socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET\n"
              "s = socket.socket(fam)\n"
              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "s.bind((sys.argv[1], int(sys.argv[2])))\n"
              "s.listen()\n"
              "print(s.getsockname()[1], flush=True)\n"
              "time.sleep(600)\n",
              host, std::to_string(port_wanted)};
    auto r = platform::spawn(c);
    if (!r) throw std::runtime_error(r.error());
    child = std::move(*r);
    auto out = child.take_stdout();
    auto line = read_first_line(out);
    if (line.empty()) throw std::runtime_error("listener did not start on " + host + ":" + std::to_string(port_wanted));
    port = static_cast<std::uint16_t>(std::stoi(line));
  }
};

// True once `pid` has ended (a zombie counts as ended); false if it still runs after
// `limit`. A killed process closes its files before the kernel marks it ended, so a
// closed pipe alone does not prove it.
inline bool ends_within(std::uint32_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::process_alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `ctx` until `done` holds; false when `limit` passed first.
inline bool run_until(boost::asio::io_context& ctx, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ctx.restart();
    // Out of work here means waiting for another thread (blocking pool, child output).
    if (ctx.run_for(std::chrono::milliseconds(10)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True inside the network namespace tests/support/nsrun made for this test: its loopback
// and fixed ports are its own. The name it exported must be this process's namespace, so
// that a variable inherited outside one proves nothing.
inline bool own_network() {
  const char* made = std::getenv("CORVANE_NETNS");
  if (made == nullptr || *made == '\0') return false;
  std::error_code ec;
  const auto here = std::filesystem::read_symlink("/proc/self/ns/net", ec);
  return !ec && here.string() == made;
}

// An exclusive lock for every test run on this machine, not only this ctest run: the
// worktrees of one machine share 127.0.0.1 and its fixed ports. Waits until it is free.
// In a namespace of the test's own there is nobody to share the ports with, and the lock
// would only hold back the tests of other namespaces: it takes nothing.
class MachineLock {
 public:
  explicit MachineLock(const std::string& name)
      : fd_(own_network() ? -1
                          : ::open(("/tmp/corvane-" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_;
};

}  // namespace corvane::testing
