#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

extern char** environ;

namespace corvane::platform {

namespace fs = std::filesystem;

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = value.find(kPathListSeparator, start);
    out.emplace_back(value.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

namespace {
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string os_error(int err) { return std::strerror(err); }

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

std::optional<fs::path> find_executable(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    fs::path p(name);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  for (const auto& dir : split_path_list(search_path)) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> program_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool kill_process(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool process_alive(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (comm) S …": the state follows the last ")".
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), group_(o.group_), out_(std::move(o.out_)), err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (!waited()) {
      kill_group();
      wait();
    }
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() {
  if (!waited()) {
    kill_group();
    wait();
  }
}

void Child::kill_group() {
  if (pid_ <= 0) return;
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  return r < 0 ? -1 : decode_status(status);
}

std::optional<int> Child::try_wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  pid_ = -1;
  return r < 0 ? -1 : decode_status(status);
}

namespace {
// Closes the parent's ends of pipes on every way out of spawn.
struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    return true;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};
}  // namespace

std::expected<Child, std::string> spawn(const Command& cmd) {
  // The child's environment: ours, then the overrides in order.
  std::vector<std::string> env_store;
  std::map<std::string, std::size_t, std::less<>> index;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string name(kv.substr(0, eq));
    if (index.count(name)) continue;
    index[name] = env_store.size();
    env_store.emplace_back(kv);
  }
  for (const auto& [name, value] : cmd.env) {
    std::string kv = name + "=" + value;
    if (auto it = index.find(name); it != index.end())
      env_store[it->second] = std::move(kv);
    else {
      index[name] = env_store.size();
      env_store.push_back(std::move(kv));
    }
  }
  std::string child_path = "/usr/local/bin:/usr/bin:/bin";
  if (auto it = index.find("PATH"); it != index.end()) child_path = env_store[it->second].substr(5);

  auto exe = find_executable(cmd.program, child_path);
  if (!exe) {
    // Report why a named path can't run (missing, a folder, no execute bit).
    if (cmd.program.find('/') != std::string::npos) {
      struct stat st {};
      if (::stat(cmd.program.c_str(), &st) != 0) return std::unexpected(os_error(errno));
      if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
      return std::unexpected(os_error(EACCES));
    }
    return std::unexpected(os_error(ENOENT));
  }

  SpawnSetup s;
  Pipe out, err;
  if (cmd.pipe_stdout && !out.open()) return std::unexpected(os_error(errno));
  if (cmd.pipe_stderr && !err.open()) return std::unexpected(os_error(errno));
  if (cmd.stdin_null) posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (cmd.pipe_stdout) posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), 1);
  if (cmd.pipe_stderr) posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), 2);
  if (cmd.working_dir) posix_spawn_file_actions_addchdir_np(&s.actions, cmd.working_dir->c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  if (cmd.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attr, 0);
  }
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> argv;
  std::string exe_text = exe->string();
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& kv : env_store) envp.push_back(kv.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe_text.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  Child child;
  child.pid_ = pid;
  child.group_ = cmd.own_group;
  child.out_ = std::move(out.read);
  child.err_ = std::move(err.read);
  return child;
}

std::expected<Captured, std::string> run_capture(Command cmd, std::optional<std::chrono::milliseconds> timeout) {
  cmd.pipe_stdout = cmd.pipe_stderr = true;
  cmd.stdin_null = true;
  auto child = spawn(cmd);
  if (!child) return std::unexpected(child.error());
  Fd fds[2] = {child->take_stdout(), child->take_stderr()};
  Captured result;
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
  char buf[8192];
  while (fds[0] || fds[1]) {
    pollfd pfd[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i]) {
        pfd[n] = {fds[i].get(), POLLIN, 0};
        which[n++] = i;
      }
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        child->kill_group();
        child->wait();
        return std::unexpected(fmt::format("no answer within {} s", timeout->count() / 1000.0));
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    int r = ::poll(pfd, n, wait_ms);
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < n && r > 0; ++k) {
      if (!pfd[k].revents) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i].get(), buf, sizeof buf);
      if (got > 0)
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        fds[i].reset();
    }
  }
  result.exit_code = child->wait();
  return result;
}

}  // namespace corvane::platform
