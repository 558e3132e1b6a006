#include "screens/blob_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>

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

std::vector<WatchedContainer> group_watched_containers(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<WatchedContainer> out;
  for (const auto& [path, workflow] : pairs) {
    std::string_view p = path;
    while (p.starts_with('/')) p.remove_prefix(1);
    std::string container(p.substr(0, p.find('/')));
    if (container.empty()) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const WatchedContainer& w) { return w.container == container; });
    if (it == out.end()) {
      out.push_back({std::move(container), {workflow}});
    } else if (std::find(it->workflows.begin(), it->workflows.end(), workflow) == it->workflows.end()) {
      it->workflows.push_back(workflow);
    }
  }
  return out;
}

bool take_listing(RememberedBlobs& remembered, std::expected<std::vector<std::string>, std::string> listed) {
  if (!listed) return false;
  std::unordered_set<std::string> now;
  for (auto& n : *listed) {
    if (n.ends_with("/.keep")) continue;
    now.insert(std::move(n));
  }
  bool fresh = false;
  if (remembered) {
    for (const auto& n : now) {
      if (!remembered->contains(n)) {
        fresh = true;
        break;
      }
    }
  }
  remembered = std::move(now);
  return fresh;
}

void watch_blob_containers(const std::filesystem::path& workspace, const WatchFlags& flags,
                           const rt::Sender<BlobEvent>& events, const BlobWatchSources& sources, WatcherStop& stop) {
  auto watched = group_watched_containers(sources.watched ? sources.watched(workspace)
                                                          : std::vector<std::pair<std::string, std::string>>{});
  std::vector<RememberedBlobs> seen(watched.size());
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (stop.requested()) return;
    take_listing(seen[i], sources.list(watched[i].container));
    // Storage away at the start knows of no blob: whatever the first good listing holds
    // is waiting to be processed, and is followed.
    if (!seen[i]) seen[i].emplace();
  }
  while (stop.sleep_for(sources.period)) {
    if (!flags.auto_watch.load() || !flags.func_running.load()) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (stop.requested()) return;
      if (!take_listing(seen[i], sources.list(watched[i].container))) continue;
      // The host fires every workflow bound to the container, so each one is followed.
      for (const auto& workflow : watched[i].workflows) {
        if (stop.requested()) return;
        (void)events.send_blocking({watched[i].container, workflow});  // fails once the window is gone
      }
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
