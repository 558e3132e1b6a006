#include "services/app/process.h"

#include "core/text.h"
#include "core/utf8.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kOutputKeywords = {"error",  "warn",      "fail",    "exception",
                                                             "loaded", "listening", "started", "starting"};

// Folders a desktop session's PATH often lacks, as (variable, sub-folder); an empty
// variable names a fixed folder. npm's global folder is taken from NPM_CONFIG_PREFIX
// only: asking npm itself costs a Node start, and this runs twice per child start.
struct PathCandidate {
  const char* var;
  const char* sub;
};
constexpr PathCandidate kPathCandidates[] = {
    {"NPM_CONFIG_PREFIX", "bin"}, {"HOME", ".local/bin"}, {"HOME", ".dotnet/tools"},
    {"", "/usr/local/bin"},       {"", "/usr/bin"},       {"", "/bin"},
};

// Under the slot's lock, for a child that has ended: what it left in its group goes
// too (the unwaited leader keeps the group's id from being reused meanwhile).
// Its watcher, if any, takes that for a new start and says nothing.
void free_ended_child(ManagedProcess& slot) {
  // NOLINTBEGIN(bugprone-unchecked-optional-access): its callers check that there is a child
  slot.child->kill_group();
  slot.child->wait();
  // NOLINTEND(bugprone-unchecked-optional-access)
  slot.child.reset();
  ++slot.generation;
}

// This program's mark for its children: its id and start time.
std::string own_mark() {
  static const std::string mark = [] {
    const auto pid = platform::current_pid();
    return fmt::format("{}:{}", pid, platform::process_start_ticks(pid).value_or(0));
  }();
  return mark;
}

std::expected<ChildOutput, std::string> start_child(ManagedProcess& slot, const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const std::optional<std::string>& working_dir,
                                                    const std::vector<std::pair<std::string, std::string>>& env,
                                                    const char* missing_dir_text) {
  std::lock_guard lk(slot.lock);
  if (slot.child && slot.child->ended()) free_ended_child(slot);
  if (slot.child) return std::unexpected(std::string("Process already started"));
  if (slot.closed) return std::unexpected(std::string(kSlotClosed));
  if (working_dir) {
    std::error_code ec;
    if (!fs::is_directory(*working_dir, ec))
      return std::unexpected(fmt::format(fmt::runtime(missing_dir_text), *working_dir));
  }
  std::string resolved = find_in_path(program);
  platform::Command cmd;
  cmd.program = resolved;
  cmd.args = args;
  if (working_dir) cmd.working_dir = fs::path(*working_dir);
  cmd.env.emplace_back("PATH", tool_path_env());
  cmd.env.emplace_back(std::string(kOwnerEnv), own_mark());
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  auto child = platform::spawn(cmd);
  if (!child) return std::unexpected(fmt::format("Failed to spawn '{}': {}", resolved, child.error()));
  ChildOutput pipes{child->take_stdout(), child->take_stderr(), ++slot.generation, std::make_shared<OutputTail>()};
  slot.child = std::move(*child);
  return pipes;
}

// Reads `fd` line by line with one 8192-byte buffer, calling `on_line` for each line
// (its line feed removed; the flag tells whether it had one), a last line without a
// line feed included.
template <class OnLine>
void for_each_line(const platform::Fd& fd, OnLine on_line) {
  char buf[8192];
  std::string pending;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream, or a failing stream: stop rather than spin
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    for (;;) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, nl));
      on_line(std::move(pending), true);
      pending = std::string();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty()) on_line(std::move(pending), false);
}

bool has_keyword(std::string_view line) {
  std::string lower = to_lower_unicode(line);
  for (auto k : kOutputKeywords)
    if (lower.find(k) != std::string::npos) return true;
  return false;
}

void read_lines(const platform::Fd& fd, const OutputSender& tx, bool is_stderr, bool filter,
                const std::shared_ptr<OutputTail>& tail) {
  for_each_line(fd, [&](std::string line, bool had_newline) {
    if (!is_valid_utf8(line)) return;
    if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
    if (tail && !trim(line).empty()) tail->add(line);
    if (is_stack_trace_line(line)) return;
    if (filter && !has_keyword(line)) return;
    tx.try_send(OutputLine{std::move(line), is_stderr});  // the receiver may be gone: keep draining
  });
  if (tail) tail->stream_ended();
}

template <class F>
void start_reader(F body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::terminate();
  }
}

}  // namespace

std::expected<ChildOutput, std::string> start_managed_process(
    ManagedProcess& slot, const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::string>& working_dir, const std::vector<std::pair<std::string, std::string>>& env) {
  return start_child(slot, program, args, working_dir, env, "Working directory '{}' does not exist.");
}

std::expected<ChildOutput, std::string> start_managed_process_quiet(ManagedProcess& slot, const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::optional<std::string>& working_dir) {
  return start_child(slot, program, args, working_dir, {}, "Working directory '{}' does not exist — create it first.");
}

std::expected<void, std::string> stop_managed_process(ManagedProcess& slot, std::chrono::milliseconds grace) {
  std::lock_guard lk(slot.lock);
  std::optional<platform::Child> child = std::move(slot.child);
  slot.child.reset();
  ++slot.generation;
  if (child) child->stop_group(grace);
  return {};
}

std::expected<void, std::string> close_managed_process(ManagedProcess& slot, std::chrono::milliseconds grace) {
  std::optional<platform::Child> child;
  {
    std::lock_guard lk(slot.lock);
    slot.closed = true;
    child = std::move(slot.child);
    slot.child.reset();
    ++slot.generation;
  }
  if (child) child->stop_group(grace);
  return {};
}

bool managed_process_running(ManagedProcess& slot) {
  std::lock_guard lk(slot.lock);
  if (slot.child && slot.child->ended()) free_ended_child(slot);
  return slot.child.has_value();
}

bool managed_process_current(ManagedProcess& slot, std::uint64_t generation) {
  std::lock_guard lk(slot.lock);
  return slot.generation == generation;
}

void spawn_output_readers(platform::Fd out, platform::Fd err, OutputSender tx, bool filter,
                          std::shared_ptr<OutputTail> tail) {
  OutputSender copy = tx;
  start_reader([out = std::move(out), copy = std::move(copy), filter, tail]() mutable {
    read_child_output_filtered(std::move(out), std::move(copy), filter, std::move(tail));
  });
  start_reader([err = std::move(err), tx = std::move(tx), tail]() mutable {
    read_child_output(std::move(err), std::move(tx), std::move(tail));
  });
}

void read_child_output_filtered(platform::Fd out, OutputSender tx, bool filter, std::shared_ptr<OutputTail> tail) {
  read_lines(out, tx, false, filter, tail);
}

void read_child_output(platform::Fd err, OutputSender tx, std::shared_ptr<OutputTail> tail) {
  read_lines(err, tx, true, false, tail);
}

void OutputTail::add(std::string_view line) {
  std::lock_guard lk(lock_);
  if (lines_.size() == kKept) lines_.erase(lines_.begin());
  lines_.emplace_back(line);
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lk(lock_);
  return lines_;
}

bool OutputTail::streams_ended() const {
  std::lock_guard lk(lock_);
  return ended_ >= 2;
}

void OutputTail::stream_ended() {
  std::lock_guard lk(lock_);
  ++ended_;
}

void retire_managed_generation(ManagedProcess& slot) {
  std::lock_guard lk(slot.lock);
  ++slot.generation;
}

ChildFate take_ended_child(ManagedProcess& slot, std::uint64_t generation) {
  std::lock_guard lk(slot.lock);
  if (slot.generation != generation) return {ChildFate::Kind::Superseded};
  if (slot.child && !slot.child->ended()) return {ChildFate::Kind::Running};
  ChildFate fate{ChildFate::Kind::Ended};
  if (slot.child) {
    slot.child->kill_group();
    fate.wait_result = slot.child->wait();
    slot.child.reset();
  }
  ++slot.generation;
  return fate;
}

bool port_served_by_child(ManagedProcess& slot, std::uint64_t generation, std::uint16_t port) {
  std::uint32_t leader = 0;
  {
    std::lock_guard lk(slot.lock);
    if (slot.generation != generation || !slot.child) return false;
    leader = static_cast<std::uint32_t>(slot.child->pid());
  }
  auto owner = find_port_owner(port);
  if (!owner) return true;  // nobody we can see: nothing says it is another's
  return owner->pid == leader || platform::process_group(owner->pid) == leader;
}

std::optional<std::uint32_t> other_program_owner(std::uint32_t pid) {
  auto mark = platform::process_env_value(pid, kOwnerEnv);
  if (!mark) return std::nullopt;
  auto colon = mark->find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::uint32_t owner = 0;
  std::uint64_t ticks = 0;
  const char* b = mark->data();
  if (std::from_chars(b, b + colon, owner).ec != std::errc()) return std::nullopt;
  if (std::from_chars(b + colon + 1, b + mark->size(), ticks).ec != std::errc()) return std::nullopt;
  if (owner == platform::current_pid() || !platform::process_alive(owner)) return std::nullopt;
  // The same id with another start time is a stranger that got the id after the owner ended.
  if (platform::process_start_ticks(owner) != ticks) return std::nullopt;
  return owner;
}

bool is_stack_trace_line(std::string_view line) {
  std::string_view s = trim_start(line);
  if (s.empty()) return false;
  if (s.starts_with('[')) {
    if (auto close = s.find("] "); close != std::string_view::npos) s = trim_start(s.substr(close + 2));
  }
  if (!s.starts_with("at ")) return false;
  return s.find('.') != std::string_view::npos && s.find('(') != std::string_view::npos;
}

void add_missing_path_dir(std::vector<std::string>& dirs, std::string_view var, std::string_view sub) {
  std::string dir;
  if (var.empty()) {
    dir = std::string(sub);
  } else {
    const char* value = std::getenv(std::string(var).c_str());
    if (!value || !*value || !is_valid_utf8(value)) return;
    dir = (fs::path(value) / sub).string();
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  for (const auto& d : dirs)
    if (d == dir) return;
  dirs.push_back(std::move(dir));
}

std::string tool_path_env() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH"); path && is_valid_utf8(path))
    for (auto& piece : platform::split_path_list(path))
      if (!piece.empty()) dirs.push_back(std::move(piece));
  for (const auto& c : kPathCandidates) add_missing_path_dir(dirs, c.var, c.sub);
  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += platform::kPathListSeparator;
    out += d;
  }
  return out;
}

std::string find_in_path(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('/') != std::string::npos) return name;
  if (auto found = platform::find_executable(name, tool_path_env())) return found->string();
  return name;
}

std::optional<platform::PortOwner> find_port_owner(std::uint16_t port) {
  return platform::find_listening_port_owner(port);
}

bool is_functions_host_command(std::string_view command_line) {
  if (command_line.find("azure-functions-core-tools") != std::string_view::npos) return true;
  // The program, or the first argument when the program is an interpreter.
  std::size_t pos = 0;
  for (int word = 0; word < 2 && pos < command_line.size(); ++word) {
    auto end = command_line.find(' ', pos);
    std::string_view w = command_line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    auto slash = w.rfind('/');
    if ((slash == std::string_view::npos ? w : w.substr(slash + 1)) == "func") return true;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

std::optional<std::uint32_t> kill_port_owner(std::uint16_t port) {
  auto owner = find_port_owner(port);
  if (!owner || owner->pid == platform::current_pid()) return std::nullopt;
  platform::kill_process(owner->pid);
  return owner->pid;
}

}  // namespace corvane
