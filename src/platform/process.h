#pragma once
// Child processes started from an argument vector (never through a shell), the PATH
// search behind them, and kill by process id.
//
// Children never outlive the program: each one that leads a group of its own is told
// to the reaper, a small process forked once that ends those groups when the program
// is gone however it ended; the group leader also gets SIGTERM when the thread that
// started it ends (so start long-lived children from long-lived threads: the UI
// thread, the blocking pool). No child inherits a descriptor beyond its three
// standard streams.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {

// The separator of PATH-like lists.
inline constexpr char kPathListSeparator = ':';

// Splits a PATH-like value at every separator, empty pieces included.
std::vector<std::string> split_path_list(std::string_view value);

// The first `<folder>/<name>` along `search_path` that is a regular file with the
// execute bit, or none. A name with a "/" is taken as a path and checked the same way.
// Empty pieces of the list are skipped (they would mean the working folder).
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view search_path);

// A folder added at the end of every child's PATH from now on (unless it is there
// already): for a tool folder learnt after the program's PATH was set.
void add_child_path_dir(const std::filesystem::path& dir);

// The folder of the running program (from /proc/self/exe).
std::optional<std::filesystem::path> program_dir();

std::uint32_t current_pid();

// Ends the process at once (SIGKILL). False when it could not be signalled.
bool kill_process(std::uint32_t pid);

// Ends the process gently: SIGTERM, up to `grace` for it to end, then SIGKILL. False
// when it could not be signalled at all.
bool end_process(std::uint32_t pid, std::chrono::milliseconds grace);

// The real user id and the process group of a process, none when it can't be read.
std::optional<std::uint32_t> process_uid(std::uint32_t pid);
std::optional<std::uint32_t> process_group(std::uint32_t pid);

// True when the process runs under this program's effective user.
bool owned_by_current_user(std::uint32_t pid);

// True when `pgid` is the group of a child of this program that has not been waited for.
bool is_child_group(std::uint32_t pgid);

// Ends every such child group (SIGTERM, up to `grace`, then SIGKILL), for the
// program's own end. The children stay unwaited; the program is about to exit.
void end_child_groups(std::chrono::milliseconds grace);

// True when the process exists and is not a zombie.
bool process_alive(std::uint32_t pid);

// When the process started, in clock ticks since boot: with the id, it names one process
// even after the id has been handed to another. None when it can't be read.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

// The value of `name` in the environment the process was started with (only readable
// for processes of this user). None when it is unset or can't be read.
std::optional<std::string> process_env_value(std::uint32_t pid, std::string_view name);

// How a child ended, from what Child::wait() returns: "exit code 1", "killed by signal 9
// (SIGKILL)".
std::string describe_exit(int wait_result);

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct Command {
  std::string program;  // a path, or a bare name looked up along the child's PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;  // none: the program's own
  // Set in the child after it inherits the whole environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  bool pipe_stdout = true;  // otherwise inherited
  bool pipe_stderr = true;
  bool stdin_null = false;  // otherwise inherited
  // The child leads a process group of its own, so that kill_group also ends what it
  // starts.
  bool own_group = true;
  // A program handed to the desktop (an editor): it is not ended with this program.
  bool outlives_program = false;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  // A child that was never waited for is killed (with its group) and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  Fd take_stdout() { return std::move(out_); }
  Fd take_stderr() { return std::move(err_); }

  // SIGKILL to the child's whole process group (to the child alone without one).
  void kill_group();
  // Ends the child gently and waits for it: SIGTERM to its group, up to `grace` for
  // the leader and every other member to end, then SIGKILL to what is left. Returns
  // what wait() returns.
  int stop_group(std::chrono::milliseconds grace);
  // True once the child has ended; it stays unwaited (a zombie keeps its id reserved).
  bool ended() const;
  // Waits for the child's end: its exit code, or 128 + the signal that ended it.
  int wait();
  // The exit code when the child has ended, none while it runs.
  std::optional<int> try_wait();
  bool waited() const { return pid_ <= 0; }

 private:
  friend std::expected<Child, std::string> spawn(const Command& cmd);
  pid_t pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;  // told to the reaper
  Fd out_, err_;
};

// Starts the command. Errors carry the operating system's text ("No such file or
// directory", "Permission denied", …).
std::expected<Child, std::string> spawn(const Command& cmd);

struct Captured {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs the command to its end with standard input from /dev/null, capturing both
// streams. With a timeout, a command still running then is killed with its group and
// the result is an error "no answer within {} s".
std::expected<Captured, std::string> run_capture(Command cmd,
                                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace corvane::platform
