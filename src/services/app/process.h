#pragma once
// Slots for long-running child processes, their output readers, the PATH children get,
// and the owner of a local TCP port.
#include "platform/ports.h"
#include "platform/process.h"
#include "runtime/channel.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// One line of a child's output, without its line end.
struct OutputLine {
  std::string text;
  bool is_stderr = false;
};

using OutputSender = rt::Sender<OutputLine>;
using OutputReceiver = rt::Receiver<OutputLine>;

// The last lines a child wrote (both streams, before any filtering), for the report
// of a child that ended by itself. Filled by the reader threads.
class OutputTail {
 public:
  static constexpr std::size_t kKept = 5;
  void add(std::string_view line);
  // The kept lines, oldest first.
  std::vector<std::string> lines() const;
  // True once both streams have ended.
  bool streams_ended() const;
  void stream_ended();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
  int ended_ = 0;                   // guarded by lock_
};

// The read ends of a started child's standard output and standard error, the slot's
// generation that this start began, and the tail its readers keep.
struct ChildOutput {
  platform::Fd out;
  platform::Fd err;
  std::uint64_t generation = 0;
  std::shared_ptr<OutputTail> tail = std::make_shared<OutputTail>();
};

// How long a stop waits for a child to end after SIGTERM before it kills it.
inline constexpr std::chrono::milliseconds kStopGrace{5000};

// The slot of one long-running child process. Occupied from a successful start until
// stop_managed_process; a child that has ended by itself leaves it free for the next
// start. Share it with std::shared_ptr between the window state and the handlers that
// start and stop. Every start and every stop begins a new generation, so that work
// tied to one start (a readiness wait) can tell that its service was stopped.
struct ManagedProcess {
  std::mutex lock;
  std::optional<platform::Child> child;  // guarded by `lock`
  std::uint64_t generation = 0;          // guarded by `lock`
  bool closed = false;                   // guarded by `lock`: its window has closed
};

// Starts `program` (looked up with find_in_path) into the slot, in its own process
// group, with PATH set to tool_path_env() and then `env` applied in order. Standard
// input is inherited; the caller must keep reading both returned streams.
std::expected<ChildOutput, std::string> start_managed_process(
    ManagedProcess& slot, const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::string>& working_dir, const std::vector<std::pair<std::string, std::string>>& env);

// The same without extra environment and with its own text for a missing folder.
std::expected<ChildOutput, std::string> start_managed_process_quiet(ManagedProcess& slot, const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::optional<std::string>& working_dir);

// Empties the slot and ends the child that was in it together with everything it
// started (its process group): SIGTERM first, SIGKILL after `grace` to what is left;
// then waits for it. An empty slot is fine.
std::expected<void, std::string> stop_managed_process(ManagedProcess& slot,
                                                      std::chrono::milliseconds grace = kStopGrace);

// The stop of a slot whose window closes: the same as stop_managed_process, and no
// start puts a child in it afterwards (a start still under way then is refused).
std::expected<void, std::string> close_managed_process(ManagedProcess& slot,
                                                       std::chrono::milliseconds grace = kStopGrace);

// The text of a start refused because the slot's window has closed.
inline constexpr std::string_view kSlotClosed = "its window has closed";

// True while the slot holds a child that runs. A child that has ended by itself is
// waited for here, what it left in its group is ended, and the slot is free again.
bool managed_process_running(ManagedProcess& slot);

// True while `generation` is the slot's current one: no stop or start came since.
bool managed_process_current(ManagedProcess& slot, std::uint64_t generation);

// Begins a new generation without touching the child: for a stop that first ends the
// child by other means (compose down), so that its watchers take that end for the stop.
void retire_managed_generation(ManagedProcess& slot);

// What became of the child of one start, as its watcher sees it.
struct ChildFate {
  enum class Kind { Running, Superseded, Ended };
  Kind kind = Kind::Running;
  int wait_result = -1;  // for Ended: Child::wait()'s value, -1 when another took it
};

// Under the slot's lock: Superseded once a stop or another start came; Ended when the
// child of `generation` has ended by itself, which also ends what it left in its group,
// empties the slot and begins a new generation (so the start's readiness wait stops).
ChildFate take_ended_child(ManagedProcess& slot, std::uint64_t generation);

// True unless the listener on `port` is known and is not in the process group of the
// slot's child of `generation` (a process of another program answering on our port).
bool port_served_by_child(ManagedProcess& slot, std::uint64_t generation, std::uint16_t port);

// The environment variable every managed child gets: "{program pid}:{its start ticks}",
// naming the program that started it.
inline constexpr std::string_view kOwnerEnv = "CORVANE_OWNER";

// The process id of another running Corvane program that started `pid` (its mark is
// in the process's environment and that program is still alive); none for a process
// of this program, of no Corvane program, or of one that has ended.
std::optional<std::uint32_t> other_program_owner(std::uint32_t pid);

// Starts the two reader threads: standard output (filtered by keywords when `filter`
// is on) and standard error. They run detached until their stream ends; the channel
// closes once both have ended and no other sender exists.
// With a tail, every line read (filtered or not) is kept there too.
void spawn_output_readers(platform::Fd out, platform::Fd err, OutputSender tx, bool filter,
                          std::shared_ptr<OutputTail> tail = nullptr);

// Thread bodies of spawn_output_readers.
void read_child_output_filtered(platform::Fd out, OutputSender tx, bool filter,
                                std::shared_ptr<OutputTail> tail = nullptr);
void read_child_output(platform::Fd err, OutputSender tx, std::shared_ptr<OutputTail> tail = nullptr);

// True when the line looks like one frame of a .NET or Java stack trace.
bool is_stack_trace_line(std::string_view line);

// The PATH given to children: ours, then the tool folders it lacks, ":"-separated.
std::string tool_path_env();

// Appends $var joined with `sub` when it is an existing folder not yet in `dirs`
// (exact text comparison).
void add_missing_path_dir(std::vector<std::string>& dirs, std::string_view var, std::string_view sub);

// The executable to start for `name`: the first executable file of that name along
// tool_path_env(), else `name` unchanged. Absolute paths come back unchanged.
std::string find_in_path(const std::string& name);

// The process listening on exactly `port`. Blocking (reads /proc).
std::optional<platform::PortOwner> find_port_owner(std::uint16_t port);

// Kills the owner of `port` and returns its id; never our own process.
std::optional<std::uint32_t> kill_port_owner(std::uint16_t port);

// True when the command line is that of a Functions host: the program or the script an
// interpreter runs is named "func", or it comes from the Core Tools' install.
bool is_functions_host_command(std::string_view command_line);

}  // namespace corvane
