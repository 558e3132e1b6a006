#include "services/scenario/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/utf8.h"
#include "runtime/runtime.h"
#include "ui/clock.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr auto kMinPause = std::chrono::milliseconds(1500);
constexpr std::uint64_t kMaxSleepMs = 30000;
constexpr std::uint64_t kRunWaitMs = 60000;

// Creates `p` only when nothing of that name exists (a link there counts) and writes the
// bytes. False when something took the name first; an error text when the write fails.
std::expected<bool, std::string> create_exclusively(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(fmt::format("{}: {}", p.string(), std::strerror(errno)));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = fmt::format("{}: {}", p.string(), std::strerror(n < 0 ? errno : EIO));
      ::close(fd);
      // A half-written copy would later pass for a fixture of other content.
      std::error_code ec;
      fs::remove(p, ec);
      return std::unexpected(std::move(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    std::string error = fmt::format("{}: {}", p.string(), std::strerror(errno));
    std::error_code ec;
    fs::remove(p, ec);
    return std::unexpected(std::move(error));
  }
  return true;
}

// The path's components without the "." ones and the empty one a trailing separator gives.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

void record_step(const RecorderSignal& recorder, Step step) {
  if (!recorder.peek().recording) return;
  const auto now = ui::Clock::now();
  recorder.update([&](RecorderState& r) {
    if (r.last_step_at && !r.after_run_workflow) {
      auto pause = now - *r.last_step_at;
      if (pause < decltype(pause)::zero()) pause = decltype(pause)::zero();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause);
      if (ms >= kMinPause)
        r.steps.push_back(Sleep{.ms = std::min<std::uint64_t>(static_cast<std::uint64_t>(ms.count()), kMaxSleepMs)});
    }
    r.after_run_workflow = false;
    const auto* run = std::get_if<RunWorkflow>(&step);
    std::optional<std::string> run_name = run ? std::optional(run->workflow) : std::nullopt;
    r.steps.push_back(std::move(step));
    if (run_name) {
      r.steps.push_back(
          WaitForRun{.workflow = std::move(*run_name), .timeout_ms = kRunWaitMs, .expect_status = "Succeeded"});
      r.after_run_workflow = true;
    }
    r.last_step_at = now;
  });
}

boost::asio::awaitable<void> record_upload(RecorderSignal recorder, std::string container, fs::path local_file,
                                           std::string blob_name) {
  if (!recorder.peek().recording) co_return;
  fs::path root = recorder.peek().root;
  std::string file = local_file.string();
  try {
    auto job = [root, local_file] { return copy_fixture(root, local_file); };
    // Raw: the upload is done, so its step is recorded even when the task was cancelled meanwhile.
    auto copied = co_await rt::spawn_blocking(std::move(job));
    if (copied) file = std::move(*copied);
  } catch (const std::exception&) {
    // The copy ended without a result: the step names the user's own file.
  }
  record_step(
      recorder,
      UploadFile{.container = std::move(container), .file = std::move(file), .blob_name = std::move(blob_name)});
}

std::expected<std::string, std::string> copy_fixture(const fs::path& root, const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(fmt::format("{} names no file", source.string()));
  if (!is_valid_utf8(name))
    return std::unexpected(fmt::format("{}: the file name is not valid UTF-8", source.string()));

  const fs::path folder = root / kFixturesDir;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));

  auto bytes = read_file(source);
  if (!bytes) return std::unexpected(bytes.error());

  // "archive.tar.gz" splits into "archive.tar" and "gz"; ".env" and "README" don't split.
  std::string stem = name;
  std::optional<std::string> ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }

  std::string taken = name;
  for (std::uint64_t counter = 2;;) {
    const fs::path candidate = folder / taken;
    if (auto existing = read_file(candidate)) {
      if (*existing == *bytes) break;  // the same file uploaded before
    } else if (!fs::exists(fs::symlink_status(candidate, ec))) {
      auto created = create_exclusively(candidate, *bytes);
      if (!created) return std::unexpected(created.error());
      if (*created) break;
      continue;  // someone made it just now: look at it again
    }
    // Taken by other content, or by a file that can't be read.
    taken = ext ? fmt::format("{}-{}.{}", stem, counter, *ext) : fmt::format("{}-{}", stem, counter);
    ++counter;
  }
  return fmt::format("{}/{}", kFixturesDir, taken);
}

std::string path_relative_to(const fs::path& path, const fs::path& root) {
  if (root.empty()) return path.string();
  const auto base = components(root);
  const auto all = components(path);
  if (all.size() < base.size()) return path.string();
  for (std::size_t i = 0; i < base.size(); ++i)
    if (all[i] != base[i]) return path.string();
  fs::path rest;
  for (std::size_t i = base.size(); i < all.size(); ++i) rest /= all[i];
  std::string text = rest.string();
  if (!is_valid_utf8(text)) return path.string();
  return text;
}

void start_recording(const RecorderSignal& recorder, std::string name, fs::path root) {
  recorder.update([&](RecorderState& r) {
    r.name = std::move(name);
    r.steps.clear();
    r.root = std::move(root);
    r.last_step_at.reset();
    r.recording = true;
    r.after_run_workflow = false;
  });
}

void reset_recorder(const RecorderSignal& recorder) { recorder.set(RecorderState{}); }

}  // namespace corvane
