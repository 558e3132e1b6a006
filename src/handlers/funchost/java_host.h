#pragma once
// The Java function app beside the Logic Apps project: built with Maven and run in a
// second Functions host on port 7072, in the Java host's process slot. Build progress
// goes to the console log, the running host's output (filtered) to the Java host log.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/service_status.h"
#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "services/app/process.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

inline constexpr std::uint16_t kJavaHostPort = 7072;
// A Maven build still running after this long is ended and reported.
inline constexpr std::chrono::minutes kMavenLimit{15};
inline constexpr std::size_t kJavaLogCap = 2000;

struct JavaHostHandles {
  ui::Signal<ServiceStatus> status;
  std::shared_ptr<ManagedProcess> slot;
  ConsoleLog logs;
  ui::Signal<std::vector<std::string>> java_log;
  TaskSpawner spawn;  // binds the start task and the output follower to the caller
};

// Who holds port 7072, and whether its command line names this project's folder.
struct JavaPortOwner {
  std::uint32_t pid = 0;
  std::string command_line;
  bool same_project = false;
  bool operator==(const JavaPortOwner&) const = default;
};

// UI thread. Checks the folder, marks the host Starting and starts the start task.
// Nothing happens while a start is already under way.
void start_java_function_app(const JavaHostHandles& h, const std::string& folder);
// UI thread. The child is ended on the blocking pool; the status follows when it is gone.
// A start still under way ends without starting the host.
void stop_java_function_app(const JavaHostHandles& h);

// The start task: port check, build, launch.
rt::awaitable<void> run_java_function_app(JavaHostHandles h, std::string folder, std::uint64_t generation);

// Moves the host's output lines into the Java host log until the channel closes, leaving
// out is_java_noise lines and keeping the newest kJavaLogCap.
rt::awaitable<void> follow_java_output(std::shared_ptr<OutputReceiver> rx,
                                       ui::Signal<std::vector<std::string>> java_log);

// The JDK folder given to the host as JAVA_HOME. Blocking.
std::optional<std::string> find_java_home();

// Blocking. The owner of port 7072 as seen from `folder`.
std::optional<JavaPortOwner> probe_java_port_owner(const std::string& folder);
// Whether a command line belongs to the project of `folder` (trailing separators ignored).
bool command_line_names_folder(std::string_view command_line, std::string_view folder);

// Blocking. `mvn package -DskipTests` in `folder`, captured.
std::expected<platform::Captured, std::string> run_maven_package(const std::string& folder,
                                                                 std::chrono::milliseconds limit = kMavenLimit);

// The console level of one trimmed Maven output line; none when it is not logged.
std::optional<LogLevel> maven_line_level(std::string_view line);

// The folder the host runs in: F/target/azure-functions/vesk-functions.
std::string java_host_work_dir(const std::string& folder);

}  // namespace corvane
