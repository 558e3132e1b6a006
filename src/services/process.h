#pragma once
// Slots for long-running child processes, their output readers, the PATH children get,
// and the owner of a local TCP port.
#include "platform/ports.h"
#include "platform/process.h"
#include "runtime/channel.h"

#include <cstdint>
#include <expected>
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

// The read ends of a started child's standard output and standard error.
struct ChildOutput {
  platform::Fd out;
  platform::Fd err;
};

// The slot of one long-running child process. Occupied from a successful start until
// stop_managed_process, also after the child ended by itself. Share it with
// std::shared_ptr between the window state and the handlers that start and stop.
struct ManagedProcess {
  std::mutex lock;
  std::optional<platform::Child> child;  // guarded by `lock`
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
// started (its process group), then waits for it. An empty slot is fine.
std::expected<void, std::string> stop_managed_process(ManagedProcess& slot);

// Starts the two reader threads: standard output (filtered by keywords when `filter`
// is on) and standard error. They run detached until their stream ends; the channel
// closes once both have ended and no other sender exists.
void spawn_output_readers(platform::Fd out, platform::Fd err, OutputSender tx, bool filter);

// Thread bodies of spawn_output_readers.
void read_child_output_filtered(platform::Fd out, OutputSender tx, bool filter);
void read_child_output(platform::Fd err, OutputSender tx);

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

}  // namespace corvane
