#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

void pause_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Marks every descriptor from `first` on close-on-exec. Only system calls: it runs in
// a forked child.
void cloexec_from(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit lim{};
  long top =
      ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? static_cast<long>(lim.rlim_cur) : 65536;
  for (long fd = first; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Fields of /proc/<pid>/stat after the command: state, then ppid, pgrp, …
struct StatFields {
  char state = 0;
  std::uint32_t pgrp = 0;
};
std::optional<StatFields> read_stat(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  StatFields f;
  f.state = line[close + 2];
  // ") S ppid pgrp": `pos` is the blank before ppid; pgrp follows the next one.
  std::size_t pos = line.find(' ', close + 4);
  if (pos == std::string::npos) return std::nullopt;
  const char* b = line.data() + pos + 1;
  const char* e = line.data() + line.size();
  auto [end, ec] = std::from_chars(b, e, f.pgrp);
  if (ec != std::errc()) return std::nullopt;
  return f;
}

// True while a member of the group other than `except` runs (zombies don't count).
bool group_has_live_members(std::uint32_t pgid, pid_t except) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    if (name == std::to_string(except)) continue;
    auto f = read_stat(name);
    if (f && f->pgrp == pgid && f->state != 'Z' && f->state != 'X') return true;
  }
  return false;
}

// ---- the reaper ----
// One record per change: a group id, positive when it starts, negative when it has been
// waited for.
std::mutex g_groups_lock;
std::set<pid_t> g_groups;  // guarded by g_groups_lock
int g_reaper_fd = -1;      // our end of the reaper's socket; guarded by g_groups_lock
std::once_flag g_reaper_once;

constexpr int kReaperSlots = 4096;
pid_t g_reaper_table[kReaperSlots];  // the reaper's own copy after fork

// The reaper's body: system calls only (it is forked from a threaded process).
[[noreturn]] void reaper_main(int fd) {
  ::setsid();
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT}) ::sigaction(sig, &ign, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (fd != 3) {
    ::dup2(fd, 3);
    fd = 3;
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  ::syscall(SYS_close_range, 4U, ~0U, 0U);
  ::prctl(PR_SET_NAME, "corvane-reaper", 0, 0, 0);
  int count = 0;
  char buf[4096];
  std::size_t have = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    std::size_t used = 0;
    for (; have - used >= sizeof(std::int32_t); used += sizeof(std::int32_t)) {
      std::int32_t rec;
      std::memcpy(&rec, buf + used, sizeof rec);
      if (rec > 0) {
        if (count < kReaperSlots) g_reaper_table[count++] = rec;
      } else {
        for (int i = 0; i < count; ++i)
          if (g_reaper_table[i] == -rec) {
            g_reaper_table[i] = g_reaper_table[--count];
            break;
          }
      }
    }
    std::memmove(buf, buf + used, have - used);
    have -= used;
  }
  // The program is gone: end what it left, gently first.
  for (int i = 0; i < count; ++i) ::kill(-g_reaper_table[i], SIGTERM);
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    for (int i = 0; i < count; ++i)
      if (::kill(-g_reaper_table[i], 0) == 0) any = true;
    if (!any) break;
    pause_ms(100);
  }
  for (int i = 0; i < count; ++i) ::kill(-g_reaper_table[i], SIGKILL);
  ::_exit(0);
}

void start_reaper() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) reaper_main(fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  g_reaper_fd = fds[0];
  // The reaper is not our child for long: it leaves its own session and outlives us.
  // Reap it when it ends early so it does not stay a zombie.
  std::thread([pid] {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  }).detach();
}

// Under g_groups_lock.
void tell_reaper(std::int32_t rec) {
  if (g_reaper_fd < 0) return;
  while (::send(g_reaper_fd, &rec, sizeof rec, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

void register_group(pid_t pgid) {
  std::call_once(g_reaper_once, start_reaper);
  std::lock_guard lk(g_groups_lock);
  g_groups.insert(pgid);
  tell_reaper(pgid);
}

void unregister_group(pid_t pgid) {
  std::lock_guard lk(g_groups_lock);
  if (g_groups.erase(pgid)) tell_reaper(-pgid);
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
  auto f = read_stat(std::to_string(pid));
  return f && f->state != 'Z' && f->state != 'X';
}

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After ") ": state is field 3; the start time is field 22.
  std::size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  std::uint64_t ticks = 0;
  auto [end, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), ticks);
  if (ec != std::errc()) return std::nullopt;
  return ticks;
}

std::optional<std::string> process_env_value(std::uint32_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string describe_exit(int wait_result) {
  if (wait_result < 0) return "exit status unknown";
  if (wait_result > 128 && wait_result < 128 + 65) {
    const int sig = wait_result - 128;
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("killed by signal {} (SIG{})", sig, abbrev) : fmt::format("killed by signal {}", sig);
  }
  return fmt::format("exit code {}", wait_result);
}

bool end_process(std::uint32_t pid, std::chrono::milliseconds grace) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      // Gone within moments; a process stuck in the kernel is not waited for longer.
      for (int i = 0; i < 100 && process_alive(pid); ++i) pause_ms(10);
      break;
    }
    pause_ms(20);
  }
  return true;
}

std::optional<std::uint32_t> process_uid(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::uint32_t uid = 0;
    auto b = line.find_first_of("0123456789");
    if (b == std::string::npos) return std::nullopt;
    auto [end, ec] = std::from_chars(line.data() + b, line.data() + line.size(), uid);
    if (ec != std::errc()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> process_group(std::uint32_t pid) {
  auto f = read_stat(std::to_string(pid));
  if (!f) return std::nullopt;
  return f->pgrp;
}

bool owned_by_current_user(std::uint32_t pid) {
  auto uid = process_uid(pid);
  return uid && *uid == static_cast<std::uint32_t>(::geteuid());
}

bool is_child_group(std::uint32_t pgid) {
  std::lock_guard lk(g_groups_lock);
  return pgid <= static_cast<std::uint32_t>(INT32_MAX) && g_groups.count(static_cast<pid_t>(pgid)) > 0;
}

void end_child_groups(std::chrono::milliseconds grace) {
  std::set<pid_t> groups;
  {
    std::lock_guard lk(g_groups_lock);
    groups = g_groups;
  }
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool any = false;
    for (pid_t g : groups) {
      // The leader is our unwaited child: it stays a zombie, so look at its state.
      if (process_alive(static_cast<std::uint32_t>(g)) || group_has_live_members(static_cast<std::uint32_t>(g), g)) {
        any = true;
        break;
      }
    }
    if (!any || std::chrono::steady_clock::now() >= deadline) break;
    pause_ms(20);
  }
  std::lock_guard lk(g_groups_lock);
  for (pid_t g : groups) {
    ::kill(-g, SIGKILL);
    // Nothing is left for the reaper to end: it must not signal the id once it is reused.
    if (g_groups.erase(g)) tell_reaper(-g);
  }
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
    : pid_(std::exchange(o.pid_, -1)), group_(o.group_), reaped_(o.reaped_), out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (!waited()) {
      kill_group();
      wait();
    }
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    reaped_ = o.reaped_;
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

bool Child::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

int Child::stop_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  const pid_t target = group_ ? -pid_ : pid_;
  ::kill(target, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // The leader stays an unwaited zombie meanwhile, so its group id is not reused.
    if (ended() && (!group_ || !group_has_live_members(static_cast<std::uint32_t>(pid_), pid_))) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(target, SIGKILL);
      ::kill(pid_, SIGKILL);
      break;
    }
    pause_ms(20);
  }
  return wait();
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  // Told before the wait: once reaped, the id may be handed to a stranger.
  if (reaped_) unregister_group(pid_);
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
  if (!ended()) return std::nullopt;
  return wait();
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

}  // namespace

namespace {

struct ChildPathDirs {
  std::mutex lock;
  std::vector<std::string> dirs;
};
ChildPathDirs& child_path_dirs() {
  static ChildPathDirs d;
  return d;
}

// Appends the added folders that `path` lacks; true when it changed.
bool with_child_path_dirs(std::string& path) {
  auto& d = child_path_dirs();
  std::lock_guard lk(d.lock);
  bool changed = false;
  for (const auto& dir : d.dirs) {
    auto pieces = split_path_list(path);
    if (std::find(pieces.begin(), pieces.end(), dir) != pieces.end()) continue;
    if (!path.empty()) path += kPathListSeparator;
    path += dir;
    changed = true;
  }
  return changed;
}

}  // namespace

void add_child_path_dir(const std::filesystem::path& dir) {
  auto& d = child_path_dirs();
  std::lock_guard lk(d.lock);
  if (std::find(d.dirs.begin(), d.dirs.end(), dir.string()) == d.dirs.end()) d.dirs.push_back(dir.string());
}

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
    if (auto it = index.find(name); it != index.end()) env_store[it->second] = std::move(kv);
    else {
      index[name] = env_store.size();
      env_store.push_back(std::move(kv));
    }
  }
  std::string child_path = "/usr/local/bin:/usr/bin:/bin";
  if (auto it = index.find("PATH"); it != index.end()) {
    child_path = env_store[it->second].substr(5);
    if (with_child_path_dirs(child_path)) env_store[it->second] = "PATH=" + child_path;
  }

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

  Pipe out, err, report;
  if (cmd.pipe_stdout && !out.open()) return std::unexpected(os_error(errno));
  if (cmd.pipe_stderr && !err.open()) return std::unexpected(os_error(errno));
  if (!report.open()) return std::unexpected(os_error(errno));

  std::vector<char*> argv;
  std::string exe_text = exe->string();
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& kv : env_store) envp.push_back(kv.data());
  envp.push_back(nullptr);
  const char* dir = cmd.working_dir ? cmd.working_dir->c_str() : nullptr;
  const pid_t parent = ::getpid();
  const bool reaped = cmd.own_group && !cmd.outlives_program;
  if (reaped) std::call_once(g_reaper_once, start_reaper);

  // Everything the child does before exec is a plain system call: the program has
  // threads, so the copy may only do what is async-signal-safe.
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error(errno));
  if (pid == 0) {
    auto fail = [&](int e) {
      while (::write(report.write.get(), &e, sizeof e) < 0 && errno == EINTR) {}
      ::_exit(127);
    };
    if (cmd.own_group) ::setpgid(0, 0);
    if (!cmd.outlives_program) {
      // Told when the program is gone; a parent that went before this line is checked.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
      if (::getppid() != parent) ::_exit(127);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cmd.stdin_null) {
      int null = ::open("/dev/null", O_RDONLY);
      if (null < 0) fail(errno);
      if (null != 0) {
        ::dup2(null, 0);
        ::close(null);
      }
    }
    if (cmd.pipe_stdout && ::dup2(out.write.get(), 1) < 0) fail(errno);
    if (cmd.pipe_stderr && ::dup2(err.write.get(), 2) < 0) fail(errno);
    if (dir && ::chdir(dir) != 0) fail(errno);
    cloexec_from(3);
    ::execve(exe_text.c_str(), argv.data(), envp.data());
    fail(errno);
  }
  if (cmd.own_group) ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  if (reaped) register_group(pid);
  report.write.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  Child child;
  child.pid_ = pid;
  child.group_ = cmd.own_group;
  child.reaped_ = reaped;
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    child.wait();
    return std::unexpected(os_error(child_errno));
  }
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
      if (got > 0) sinks[i]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fds[i].reset();
    }
  }
  // The child may close its streams and go on: the limit holds for its end too.
  if (timeout) {
    while (!child->ended()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        child->kill_group();
        child->wait();
        return std::unexpected(fmt::format("no answer within {} s", timeout->count() / 1000.0));
      }
      pause_ms(10);
    }
  }
  result.exit_code = child->wait();
  return result;
}

}  // namespace corvane::platform
