#pragma once
// The project window's blob watcher: an operating-system thread that lists the blob
// containers the project's blob-triggered workflows watch and reports new blobs over a
// channel. It runs while the window's two flags allow it and ends when the window that
// started it lets go of its handle.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/channel.h"

namespace corvane::screens {

// The thread's name as the system shows it (thread names hold at most 15 characters).
inline constexpr const char* kBlobWatcherThreadName = "vesk-blob-watch";

// The two values the window mirrors for the thread, which can't read signals.
struct WatchFlags {
  std::atomic<bool> auto_watch{true};
  std::atomic<bool> func_running{false};
};

// (container, workflow): a new blob in a watched container.
using BlobEvent = std::pair<std::string, std::string>;

// The receiving end of a watcher's events, taken once by the follower.
struct BlobEventSlot {
  std::mutex lock;
  std::optional<rt::Receiver<BlobEvent>> receiver;
  std::optional<rt::Receiver<BlobEvent>> take() {
    std::lock_guard g(lock);
    auto r = std::move(receiver);
    receiver.reset();
    return r;
  }
};

// What the thread reads of the outside world.
struct BlobWatchSources {
  // (container, workflow) pairs, read once when the thread starts.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::filesystem::path&)> watched;
  // The blob names of a container, or why they could not be listed.
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string&)> list;
  std::chrono::milliseconds period{3000};
};

// One watched container and every workflow that watches it, in the order of the pairs.
struct WatchedContainer {
  std::string container;
  std::vector<std::string> workflows;
  bool operator==(const WatchedContainer&) const = default;
};

// The container part of each pair's trigger path (the text before the first "/", leading
// slashes dropped), one entry per container in the order it first appears. Pairs whose
// path names no container are left out.
std::vector<WatchedContainer> group_watched_containers(const std::vector<std::pair<std::string, std::string>>& pairs);

// What the watcher remembers of one container: none until a listing has succeeded.
using RememberedBlobs = std::optional<std::unordered_set<std::string>>;

// Takes one listing into `remembered`; true when it holds a blob name not seen before. A
// failed listing changes nothing (the storage being away says nothing about its blobs),
// and the first successful one only sets what counts as seen. Names ending in "/.keep"
// (folder placeholders) never count.
bool take_listing(RememberedBlobs& remembered, std::expected<std::vector<std::string>, std::string> listed);

// Tells a thread to end; it wakes from its wait at once.
class WatcherStop {
 public:
  void request();
  bool requested() const;
  // Sleeps `d`; false when a stop was asked for meanwhile.
  bool sleep_for(std::chrono::milliseconds d);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// Owned by the window for its life: dropping it stops the thread.
class BlobWatcher {
 public:
  BlobWatcher(std::shared_ptr<WatcherStop> stop, std::shared_ptr<BlobEventSlot> events)
      : stop_(std::move(stop)), events_(std::move(events)) {}
  BlobWatcher(BlobWatcher&&) noexcept = default;
  BlobWatcher& operator=(BlobWatcher&&) noexcept = default;
  ~BlobWatcher() {
    if (stop_) stop_->request();
  }
  const std::shared_ptr<BlobEventSlot>& events() const { return events_; }

 private:
  std::shared_ptr<WatcherStop> stop_;
  std::shared_ptr<BlobEventSlot> events_;
};

// Starts the detached thread over `workspace` and the flags. A thread that can't be
// started is no error: no event ever arrives.
BlobWatcher start_blob_watcher(std::filesystem::path workspace, std::shared_ptr<WatchFlags> flags,
                               BlobWatchSources sources);

// The thread's body; returns once `stop` is requested. A container that could not be
// listed when it started has seen nothing, so the blobs of its first good listing count
// as new.
void watch_blob_containers(const std::filesystem::path& workspace, const WatchFlags& flags,
                           const rt::Sender<BlobEvent>& events, const BlobWatchSources& sources, WatcherStop& stop);

}  // namespace corvane::screens
