#include "services/storage/azurite_health.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/fs.h"
#include "platform/folders.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMaxDebugLog = 5 * kMiB;
constexpr std::string_view kTableDb = "__azurite_db_table__.json";
constexpr std::string_view kBlobDb = "__azurite_db_blob__.json";
constexpr std::string_view kAccountPrefix = "devstoreaccount1$";

}  // namespace

// Under the user's own data folder: the emulator's blobs, queues and tables are the
// user's, not for every account on the machine to read.
fs::path azurite_data_dir() { return platform::app_data_dir() / "azurite"; }

bool is_azurite_flow_table_noise(std::string_view text) {
  if (text.find("HTTP/1.1") == std::string_view::npos) return false;
  if (text.size() < 6) return false;
  if (!text.ends_with(" 200 -") && !text.ends_with(" 201 -") && !text.ends_with(" 204 -")) return false;
  return text.find("jobdefinitions") != std::string_view::npos || text.find("histories") != std::string_view::npos ||
         text.find("flows(") != std::string_view::npos;
}

DebugLogTruncation truncate_azurite_debug_log(const fs::path& data_dir) {
  const fs::path log = data_dir / "debug.log";
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (ec) return {false, 0};
  if (size <= kMaxDebugLog) return {false, size};
  // Emptied in place: the emulator may hold it open later, and nothing in it is kept.
  fs::resize_file(log, 0, ec);
  return {!ec, size};
}

std::optional<std::string> site_identity_of_table(const Json& collection) {
  if (!collection.is_object()) return std::nullopt;
  auto it = collection.find("name");
  if (it == collection.end() || !it->is_string()) return std::nullopt;
  const std::string& full = it->get_ref<const std::string&>();
  if (!full.starts_with(kAccountPrefix)) return std::nullopt;
  std::string name = full.substr(kAccountPrefix.size());
  if (name.size() < 4 || !name.starts_with("flow")) return std::nullopt;
  if (auto cut = name.find("cu00"); cut != std::string::npos) name.resize(cut);
  static constexpr std::array<std::string_view, 10> kSuffixes = {"flowsubscriptionsummary",
                                                                 "flowsubscriptions",
                                                                 "flowruntimecontext",
                                                                 "flowaccesskeys",
                                                                 "jobdefinitions",
                                                                 "jobtriggers",
                                                                 "histories",
                                                                 "actions",
                                                                 "flows",
                                                                 "runs"};
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view suffix : kSuffixes) {
      if (name.size() > suffix.size() && name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
        cut = true;
        break;
      }
    }
  }
  if (name.size() < 5) return std::nullopt;
  return name;
}

std::optional<std::string> check_azurite_state_files(const fs::path& data_dir) {
  const fs::path table_db = data_dir / kTableDb;
  std::error_code ec;
  if (!fs::exists(table_db, ec) || ec) return std::nullopt;
  auto text = read_file(table_db);
  if (!text) return fmt::format("{} could not be read ({})", kTableDb, text.error());
  auto doc = parse_json(*text);
  if (!doc)
    return fmt::format("{} is not valid JSON ({}) — usually a write cut short by a crash or a full disk", kTableDb,
                       doc.error().message);
  const Json* collections = nullptr;
  if (doc->is_object()) {
    auto it = doc->find("collections");
    if (it != doc->end() && it->is_array()) collections = &*it;
  }
  if (!collections) return fmt::format("{} has no 'collections' array", kTableDb);
  if (collections->empty() && fs::exists(data_dir / kBlobDb, ec))
    return std::string("table storage is empty while blob storage still holds data");
  std::vector<std::string> identities;
  for (const auto& element : *collections)
    if (auto id = site_identity_of_table(element)) identities.push_back(std::move(*id));
  std::ranges::sort(identities);
  identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
  if (identities.size() >= 2)
    return fmt::format(
        "table storage holds {} different site identities ({}) — run history written under one is invisible to the "
        "other",
        identities.size(), fmt::join(identities, ", "));
  return std::nullopt;
}

std::expected<std::size_t, std::string> wipe_folder_contents(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::size_t removed = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    std::error_code kind_ec;
    const bool is_dir = fs::is_directory(fs::symlink_status(entry, kind_ec));
    std::error_code rm_ec;
    if (is_dir) fs::remove_all(entry, rm_ec);
    else fs::remove(entry, rm_ec);
    if (rm_ec) return std::unexpected(fmt::format("{}: {}", entry.string(), rm_ec.message()));
    ++removed;
  }
  return removed;
}

std::vector<std::string> repair_azurite_state(const fs::path& data_dir) {
  std::vector<std::string> notes;
  const auto log = truncate_azurite_debug_log(data_dir);
  if (log.emptied)
    notes.push_back(fmt::format("Azurite debug.log was {} MB — truncated (max {} MB) to keep the disk from filling.",
                                log.old_size / kMiB, kMaxDebugLog / kMiB));
  if (auto reason = check_azurite_state_files(data_dir)) {
    auto wiped = wipe_folder_contents(data_dir);
    if (wiped)
      notes.push_back(fmt::format(
          "⟳ Azurite state was unusable ({}). Wiped {} item(s) at startup — it will come up clean.", *reason, *wiped));
    else
      notes.push_back(fmt::format(
          "⚠ Azurite state is unusable ({}) and could not be wiped automatically ({}). Click ⟳ Reset next to Azurite.",
          *reason, wiped.error()));
  }
  return notes;
}

}  // namespace corvane
