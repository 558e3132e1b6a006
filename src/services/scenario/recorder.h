#pragma once
// The scenario recorder that the Tests panel runs and every recording call site feeds.
//
// A call site hands in a step only after its action succeeded, with the values the
// action used: `record_step` for every kind, `record_upload` (from a task on the UI
// thread) for a file upload, whose file it first copies into the workspace's fixtures.
// Both do nothing while no recording runs. Pauses of 1.5 s or more between steps become
// `sleep` steps (at most 30 s; none right after a workflow run), and every `run_workflow`
// is followed by a `wait_for_run` of that workflow. Time is the UI clock's. Both run on
// the UI thread, which owns the signal; only the fixture copy goes to the blocking pool.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/scenario/step.h"
#include "ui/reactive.h"

namespace corvane {

struct RecorderState {
  std::string name;
  std::vector<Step> steps;
  std::filesystem::path root;  // the workspace folder of the recording
  std::optional<std::chrono::steady_clock::time_point> last_step_at;
  bool recording = false;
  bool after_run_workflow = false;  // the last step handed in was a run_workflow
};

using RecorderSignal = ui::Signal<RecorderState>;

// Where uploaded files are kept, relative to the workspace folder.
inline constexpr std::string_view kFixturesDir = ".corvane/fixtures";

// Appends `step` (after a pause `sleep`, before a run's `wait_for_run`) in one write of
// the signal, when a recording runs.
void record_step(const RecorderSignal& recorder, Step step);

// Copies the uploaded file into the fixtures on the blocking pool, then records an
// `upload_file` step naming the copy; it names `local_file` itself when the copy fails.
// Nothing is copied while no recording runs.
boost::asio::awaitable<void> record_upload(RecorderSignal recorder, std::string container,
                                           std::filesystem::path local_file, std::string blob_name);

// Copies `source` into <root>/.corvane/fixtures under its own file name, or reuses the
// fixture of that name with the same bytes; a name taken by other content gives way to
// "{stem}-2{.ext}", "-3" … The result is the fixture's path relative to `root`
// (".corvane/fixtures/{name}"). An existing file is never written over.
std::expected<std::string, std::string> copy_fixture(const std::filesystem::path& root,
                                                     const std::filesystem::path& source);

// The rest of `path` below `root` (compared component by component; the empty text for
// the root itself), or `path` unchanged when it is not below the root.
std::string path_relative_to(const std::filesystem::path& path, const std::filesystem::path& root);

// A new recording: the name and the workspace folder, nothing captured, recording on.
void start_recording(const RecorderSignal& recorder, std::string name, std::filesystem::path root);
// Back to the initial value: no recording, nothing captured.
void reset_recorder(const RecorderSignal& recorder);

}  // namespace corvane
