#include "services/project/workspace_scans.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "core/utf8.h"
#include "services/project/workflow_facts.h"
#include "services/project/connection_diag.h"
#include "core/json.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// The facts of each workflow.json last read, by path, kept while the file's identity,
// size and modification time stay the same: the scans run one after another over the
// same files, and a file is read and parsed again only once it has changed. The scans
// share one copy of each file's facts.
using SharedFacts = std::shared_ptr<const WorkflowFacts>;
struct FactsCacheEntry {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  SharedFacts facts;  // null: not JSON
};
struct FactsCache {
  std::mutex lock;
  std::unordered_map<std::string, FactsCacheEntry> by_path;
};
FactsCache& facts_cache() {
  static FactsCache cache;
  return cache;
}
// Beyond this many files the cache starts again rather than grow without end.
constexpr std::size_t kFactsCacheLimit = 50000;

bool same_file_state(const FactsCacheEntry& e, const struct stat& st) {
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
         e.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// A read buffer up to this size is kept for the thread's next file.
constexpr std::size_t kKeptReadBuffer = 1 << 20;

// The whole of the regular file `name` in the folder `dir` of `size` bytes as it was
// stat'ed, in one read into `buffer`, followed by the fast reader's padding; none when it
// can't be opened or no longer has that size (it changed since the stat, and what was
// read must not be kept under that stat).
std::optional<std::string_view> read_stated_file(int dir, const char* name, off_t size, std::string& buffer) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than the stat said tells a file that grew from one that did not.
  const std::size_t want = static_cast<std::size_t>(size) + 1;
  if (buffer.size() < want + kWorkflowFactsPadding) buffer.resize(want + kWorkflowFactsPadding);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buffer.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) got = want;  // an error: no size matches
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != static_cast<std::size_t>(size)) return std::nullopt;
  return std::string_view(buffer.data(), got);
}

SharedFacts shared(std::optional<WorkflowFacts> facts) {
  if (!facts) return nullptr;
  return std::make_shared<const WorkflowFacts>(std::move(*facts));
}

// The facts of the workflow.json `name` in the folder `dir`, whose path is `path`
// (connectors included), from the cache when the file is unchanged; null when it can't
// be read or is not JSON. One stat, and for a file not in the cache one read, whichever
// scan asks; both go from the open folder, not through the whole path again.
SharedFacts cached_workflow_facts(int dir, const char* name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto& cache = facts_cache();
  {
    std::lock_guard lk(cache.lock);
    if (auto it = cache.by_path.find(path); it != cache.by_path.end() && same_file_state(it->second, st))
      return it->second.facts;
  }
  // Kept between files: a fresh buffer per file would be allocated and zeroed each time.
  thread_local std::string buffer;
  auto bytes = read_stated_file(dir, name, st.st_size, buffer);
  if (!bytes) {
    // Changed while it was read: read it as it is now, and keep nothing.
    auto now = read_file(fs::path(path));
    if (!now) return nullptr;
    return shared(read_workflow_facts(*now, true));
  }
  // Both JSON readers behind this refuse text that is not UTF-8.
  auto facts = shared(read_workflow_facts_padded(*bytes, true));
  if (buffer.size() > kKeptReadBuffer) buffer = std::string();
  std::lock_guard lk(cache.lock);
  if (cache.by_path.size() >= kFactsCacheLimit) cache.by_path.clear();
  cache.by_path.insert_or_assign(path, FactsCacheEntry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, facts});
  return facts;
}

// Visits every direct sub-folder of the project folder whose workflow.json can be read
// and is JSON, in listing order, with the folder's name and the facts of the file.
template <class Visit>
void walk_workflows(const fs::path& root, Visit&& visit) {
  const fs::path project = resolve_project_dir(root);
  const int fd = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  std::string name, path;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view folder = entry->d_name;
    if (folder == "." || folder == "..") continue;
    name.assign(folder).append("/workflow.json");
    path.assign(project.native()).append("/").append(name);
    const SharedFacts facts = cached_workflow_facts(fd, name.c_str(), path);
    if (!facts) continue;
    visit(decode_utf8_lossy(folder), *facts);
  }
  ::closedir(listing);
}

bool has_json_extension(const fs::path& p) {
  const std::string ext = p.extension().native();
  return ext == ".json";
}

struct DevIno {
  dev_t dev;
  ino_t ino;
  bool operator<(const DevIno& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::optional<DevIno> folder_identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return DevIno{st.st_dev, st.st_ino};
}

void collect_source_files_seen(const fs::path& folder, const std::vector<std::string>& extensions,
                               std::vector<SourceFile>& out, std::set<DevIno>& seen) {
  // A folder reached a second time (through a link) adds nothing new and could loop.
  if (auto id = folder_identity(folder); !id || !seen.insert(*id).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code sec;
    if (fs::is_directory(it->status(sec))) {
      const std::string name = p.filename().native();
      if (name == ".git" || name == "target" || name == "__pycache__" || name == "node_modules") continue;
      collect_source_files_seen(p, extensions, out, seen);
      continue;
    }
    const std::string ext = p.extension().native();
    if (ext.size() < 2 || !is_valid_utf8(ext)) continue;
    const std::string bare = ext.substr(1);
    if (std::find(extensions.begin(), extensions.end(), bare) == extensions.end()) continue;
    out.push_back(SourceFile{entry_name_text(p), decode_utf8_lossy(p.native()), bare});
  }
}

}  // namespace

std::string_view storage_environment_line(StorageEnvironment env) {
  switch (env) {
    case StorageEnvironment::Local: return "✓ Environment: Local (all services → Azurite)";
    case StorageEnvironment::Azure: return "✓ Environment: Azure (all services → real Azure)";
    case StorageEnvironment::Mixed: return "ℹ Environment: Mixed (some local, some Azure)";
    case StorageEnvironment::Unknown: break;
  }
  return "ℹ Environment: Unknown (no blob endpoints configured)";
}

void drop_workflow_facts_cache() {
  auto& cache = facts_cache();
  std::lock_guard lk(cache.lock);
  cache.by_path.clear();
}

std::vector<WorkflowItem> scan_workflow_triggers(const fs::path& root) {
  std::vector<std::pair<std::string, WorkflowItem>> keyed;
  walk_workflows(root, [&](std::string name, const WorkflowFacts& facts) {
    WorkflowItem item;
    item.name = std::move(name);
    item.trigger_name = "manual";
    item.trigger_type = "Unknown";
    item.healthy = true;
    if (const auto& first = facts.first_trigger) {
      item.trigger_name = first->name;
      if (first->type) item.trigger_type = *first->type;
      item.service_provider_id = first->provider_id;
    }
    keyed.emplace_back(to_lower_unicode(item.name), std::move(item));
  });
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WorkflowItem> out;
  out.reserve(keyed.size());
  for (auto& [key, item] : keyed) out.push_back(std::move(item));
  return out;
}

std::unordered_map<std::string, std::string> map_workflow_trigger_providers(const fs::path& root) {
  std::unordered_map<std::string, std::string> out;
  walk_workflows(root, [&](std::string name, const WorkflowFacts& facts) {
    if (facts.first_trigger && facts.first_trigger->provider_id) {
      out.insert_or_assign(std::move(name), *facts.first_trigger->provider_id);
    }
  });
  return out;
}

void connector_chip_kind(const Json& value, std::set<ConnectorKind>& kinds) {
  if (value.is_array()) {
    for (const Json& element : value) connector_chip_kind(element, kinds);
    return;
  }
  if (!value.is_object()) return;
  if (auto spc = value.find("serviceProviderConfiguration"); spc != value.end()) {
    const Json& id = json_member(*spc, "serviceProviderId");
    if (id.is_string()) {
      if (auto kind = connector_kind_of_provider(id.get_ref<const std::string&>())) kinds.insert(*kind);
    }
  }
  if (auto type = value.find("type"); type != value.end() && type->is_string()) {
    const std::string& t = type->get_ref<const std::string&>();
    if (t.size() == 4 && iequals_ascii(t, "http")) kinds.insert(ConnectorKind::Http);
  }
  for (const Json& child : value) connector_chip_kind(child, kinds);
}

std::unordered_map<std::string, std::vector<ConnectorKind>> collect_workflow_connector_chips(const fs::path& root) {
  std::unordered_map<std::string, std::vector<ConnectorKind>> out;
  walk_workflows(root, [&](std::string name, const WorkflowFacts& facts) {
    const auto& kinds = facts.connector_kinds;
    out.insert_or_assign(std::move(name), std::vector<ConnectorKind>(kinds.begin(), kinds.end()));
  });
  return out;
}

std::vector<std::pair<std::string, std::string>> list_blob_trigger_containers(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  // What blob_trigger_binding gives, from the facts the walk has already read.
  walk_workflows(root, [&](std::string name, const WorkflowFacts& facts) {
    if (facts.first_trigger && facts.first_trigger->blob_path) {
      out.emplace_back(*facts.first_trigger->blob_path, std::move(name));
    }
  });
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

bool is_local_storage_endpoint(std::string_view value) {
  if (value.find("127.0.0.1:10000") != std::string_view::npos) return true;
  if (value.find("localhost:10000") != std::string_view::npos) return true;
  return to_lower_unicode(value).find("usedevelopmentstorage=true") != std::string::npos;
}

StorageEnvironment detect_storage_environment(const fs::path& root) {
  const Json settings = read_json_or_null(resolve_project_dir(root) / "local.settings.json");
  const Json& values = json_member(settings, "Values");
  std::size_t endpoints = 0, local = 0, remote = 0;
  if (values.is_object()) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (!it->is_string() || !std::string_view(it.key()).ends_with("_blobStorageEndpoint")) continue;
      ++endpoints;
      const std::string& v = it->get_ref<const std::string&>();
      if (is_local_storage_endpoint(v)) {
        ++local;
      } else if (!v.empty()) {
        ++remote;
      }
    }
  }
  if (endpoints == 0) return StorageEnvironment::Unknown;
  if (local > 0 && remote == 0) return StorageEnvironment::Local;
  if (local == 0 && remote > 0) return StorageEnvironment::Azure;
  return StorageEnvironment::Mixed;
}

void collect_json_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth > 3) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (fs::is_directory(it->status(sec))) {
      collect_json_files(it->path(), depth + 1, out);
    } else if (has_json_extension(it->path())) {
      out.push_back(it->path());
    }
  }
}

void collect_source_files(const fs::path& folder, const std::vector<std::string>& extensions,
                          std::vector<SourceFile>& out) {
  std::set<DevIno> seen;
  collect_source_files_seen(folder, extensions, out, seen);
}

std::vector<SourceFile> list_source_files(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::status(folder, ec)) || ec) return {};
  std::vector<SourceFile> out;
  collect_source_files(folder, {"java", "cs", "py", "js", "ts"}, out);
  std::stable_sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace corvane
