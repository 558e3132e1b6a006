#include "screens/blob_watcher.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace corvane::screens {

void WatcherStop::request() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool WatcherStop::requested() const {
  std::lock_guard g(m_);
  return stop_;
}

bool WatcherStop::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lk(m_);
  return !cv_.wait_for(lk, d, [this] { return stop_; });
}

namespace {

using NameSet = std::unordered_set<std::string>;

NameSet listing(const BlobWatchSources& sources, const std::string& container) {
  NameSet names;
  auto listed = sources.list(container);
  if (!listed) return names;  // a failed listing counts as an empty one
  for (auto& n : *listed) {
    if (n.size() >= 6 && n.ends_with("/.keep")) continue;  // folder placeholders
    names.insert(std::move(n));
  }
  return names;
}

}  // namespace

void watch_blob_containers(const std::filesystem::path& workspace, const WatchFlags& flags,
                           const rt::Sender<BlobEvent>& events, const BlobWatchSources& sources, WatcherStop& stop) {
  auto pairs = sources.watched ? sources.watched(workspace) : std::vector<std::pair<std::string, std::string>>{};
  std::unordered_map<std::string, NameSet> seen(pairs.size());
  for (const auto& [container, workflow] : pairs) {
    if (stop.requested()) return;
    seen[container] = listing(sources, container);
  }
  while (stop.sleep_for(sources.period)) {
    if (!flags.auto_watch.load() || !flags.func_running.load()) continue;
    for (const auto& [container, workflow] : pairs) {
      if (stop.requested()) return;
      NameSet now = listing(sources, container);
      NameSet& before = seen[container];
      bool fresh = false;
      for (const auto& n : now) {
        if (!before.contains(n)) {
          fresh = true;
          break;
        }
      }
      before = std::move(now);
      if (fresh) (void)events.send_blocking({container, workflow});  // fails once the window is gone
    }
  }
}

BlobWatcher start_blob_watcher(std::filesystem::path workspace, std::shared_ptr<WatchFlags> flags,
                               BlobWatchSources sources) {
  auto [tx, rx] = rt::channel<BlobEvent>(16);
  auto slot = std::make_shared<BlobEventSlot>();
  slot->receiver.emplace(std::move(rx));
  auto stop = std::make_shared<WatcherStop>();
  try {
    std::thread([workspace = std::move(workspace), flags, tx = std::move(tx), sources = std::move(sources), stop] {
      pthread_setname_np(pthread_self(), kBlobWatcherThreadName);
      watch_blob_containers(workspace, *flags, tx, sources, *stop);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no events; the window works on without them.
  }
  return BlobWatcher(std::move(stop), std::move(slot));
}

}  // namespace corvane::screens
