#include "services/project/connections_patch.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <ctime>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/project_cache.h"
#include "core/text.h"
#include "services/project/connections_local.h"
#include "services/project/project_json.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// The SHA-256 of the text a start wrote into connections.json: the restore puts the
// committed text back only over that exact text, never over later edits. A hash, not the
// text, so that developer-local override values are not copied into another file.
constexpr const char* kWrittenHashFile = "connections.json.written.sha256";

struct Rule {
  std::string connection_string;
  std::string id;
};

std::optional<Rule> rule_for(const std::string& name, const std::string& provider_id) {
  if (provider_id == "/serviceProviders/sql")
    return Rule{fmt::format("@appsetting('{}_connectionString')", name), provider_id};
  if (provider_id == "/serviceProviders/AzureBlob") return Rule{"@appsetting('AzureWebJobsStorage')", provider_id};
  const std::string lower = to_lower_unicode(provider_id);
  if (lower.find("cosmos") != std::string::npos || lower.find("documentdb") != std::string::npos) {
    return Rule{fmt::format("@appsetting('{}_connectionString')", name), provider_id};
  }
  if (provider_id == "/serviceProviders/serviceBus")
    return Rule{"@appsetting('serviceBus_connectionString')", provider_id};
  return std::nullopt;
}

std::size_t object_size_of(const Json& doc, const char* member) {
  auto it = doc.find(member);
  return it != doc.end() && it->is_object() ? it->size() : 0;
}

fs::path cache_dir(const fs::path& project_dir) { return project_dir / kProjectCacheDir; }

std::optional<std::string> read_if_present(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void drop_snapshot(const fs::path& project_dir) {
  std::error_code ec;
  fs::remove(connections_snapshot_path(project_dir), ec);
  fs::remove(cache_dir(project_dir) / kWrittenHashFile, ec);
}

// Moves an earlier snapshot to a name of its own so that nothing overwrites it.
std::expected<void, std::string> keep_snapshot_aside(const fs::path& snapshot) {
  const auto stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
  fs::path aside;
  for (int i = 0;; ++i) {
    aside = snapshot;
    aside += i == 0 ? ".kept-" + stamp : fmt::format(".kept-{}-{}", stamp, i);
    if (!path_present(aside)) break;
  }
  std::error_code ec;
  fs::rename(snapshot, aside, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::string fix_arm_appsetting_syntax(std::string_view text) {
  if (!parse_json(text)) return std::string(text);
  static const RE2 kArmAppsetting(R"(@\{appsetting\(([^)]+)\)\})");
  std::string out(text);
  RE2::GlobalReplace(&out, kArmAppsetting, R"(@appsetting(\1))");
  return out;
}

PatchedConnections patch_connections_for_local_counted(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return {std::string(text), 0};
  std::size_t rewritten = 0;
  if (doc->is_object()) {
    auto spc = doc->find("serviceProviderConnections");
    if (spc != doc->end() && spc->is_object()) {
      for (auto& [name, conn] : spc->items()) {
        if (!conn.is_object()) continue;
        auto set_name = conn.find("parameterSetName");
        if (set_name == conn.end() || !set_name->is_string() || *set_name != "ManagedServiceIdentity") continue;
        std::string provider_id;
        if (auto sp = conn.find("serviceProvider"); sp != conn.end() && sp->is_object()) {
          if (auto id = sp->find("id"); id != sp->end() && id->is_string()) provider_id = id->get<std::string>();
        }
        auto rule = rule_for(name, provider_id);
        if (!rule) continue;
        Json display = conn.contains("displayName") ? conn["displayName"] : Json(nullptr);
        Json replaced = Json::object();
        replaced["displayName"] = std::move(display);
        replaced["parameterSetName"] = "connectionString";
        replaced["parameterValues"] = Json{{"connectionString", rule->connection_string}};
        replaced["serviceProvider"] = Json{{"id", rule->id}};
        conn = std::move(replaced);
        ++rewritten;
      }
    }
  }
  return {canonical_json(*doc, line_end_of(text)), rewritten};
}

std::string patch_connections_for_local(std::string_view text) {
  return patch_connections_for_local_counted(text).text;
}

void apply_connection_overrides(Json& target, const Json& overrides, std::size_t& counter) {
  if (!overrides.is_object() || !target.is_object()) {
    target = overrides;
    ++counter;
    return;
  }
  for (const auto& [name, value] : overrides.items()) {
    if (!name.empty() && name.front() == '_') continue;
    if (value.is_null()) {
      // Removing keeps the order of the members that stay.
      if (target.erase(name) > 0) ++counter;
      continue;
    }
    auto it = target.find(name);
    if (it == target.end()) {
      target[name] = value;
      ++counter;
    } else if (it->is_object() && value.is_object()) {
      apply_connection_overrides(*it, value, counter);
    } else {
      *it = value;
      ++counter;
    }
  }
}

LocalConnections local_connections_text(std::string_view original, const std::optional<Json>& overrides) {
  LocalConnections out;
  out.fixed = fix_arm_appsetting_syntax(original);
  out.patched = patch_connections_for_local_counted(out.fixed);
  out.final_text = out.patched.text;
  if (!overrides) return out;
  auto doc = parse_json(out.patched.text);
  if (!doc || !doc->is_object()) return out;
  apply_connection_overrides(*doc, *overrides, out.overrides_counter);
  out.final_text = canonical_json(*doc, line_end_of(out.patched.text));
  out.overrides_applied = true;
  out.override_service_provider = object_size_of(*overrides, "serviceProviderConnections");
  out.override_managed_api = object_size_of(*overrides, "managedApiConnections");
  return out;
}

fs::path connections_snapshot_path(const fs::path& project_dir) {
  return cache_dir(project_dir) / "connections.json.original";
}

namespace {

// Keeps `original` as the snapshot unless the file still holds what an earlier start
// wrote (whose snapshot is the older, committed text). True when a snapshot was written.
std::expected<bool, std::string> take_snapshot(const fs::path& project_dir, const std::string& original) {
  const fs::path snapshot = connections_snapshot_path(project_dir);
  if (path_present(snapshot)) {
    auto earlier = read_file(snapshot);
    if (!earlier) return std::unexpected(earlier.error());
    auto recorded = read_if_present(cache_dir(project_dir) / kWrittenHashFile);
    if (recorded && *recorded == sha256_hex(original)) return false;
    if (*earlier != original) {
      if (auto kept = keep_snapshot_aside(snapshot); !kept) return std::unexpected(kept.error());
    }
  }
  std::error_code ec;
  fs::create_directories(cache_dir(project_dir), ec);
  if (ec) return std::unexpected(ec.message());
  // connections.json may carry keys; its copy is only its owner's.
  if (auto w = write_file_atomic(snapshot, original, fs::perms::owner_read | fs::perms::owner_write); !w)
    return std::unexpected(w.error());
  return true;
}

std::expected<void, std::string> record_written(const fs::path& project_dir, const std::string& written) {
  if (auto w = write_file_atomic(cache_dir(project_dir) / kWrittenHashFile, sha256_hex(written)); !w)
    return std::unexpected(w.error());
  return {};
}

}  // namespace

std::expected<bool, std::string> snapshot_connections_before_write(const fs::path& project_dir,
                                                                   const std::string& original,
                                                                   const std::string& replacement) {
  auto taken = take_snapshot(project_dir, original);
  if (!taken) return taken;
  if (auto r = record_written(project_dir, replacement); !r) return std::unexpected(r.error());
  return *taken;
}

std::expected<bool, ConnectionsWriteError> write_connections_for_local(const fs::path& project_dir,
                                                                       const std::string& original,
                                                                       const std::string& replacement) {
  auto taken = take_snapshot(project_dir, original);
  if (!taken) return std::unexpected(ConnectionsWriteError{true, taken.error()});
  if (auto w = write_file_atomic(project_dir / "connections.json", replacement); !w)
    return std::unexpected(ConnectionsWriteError{false, w.error()});
  // Recorded after the write: a failed write leaves the record of what is really there.
  if (auto r = record_written(project_dir, replacement); !r)
    return std::unexpected(ConnectionsWriteError{false, r.error()});
  return *taken;
}

std::expected<bool, std::string> snapshot_connections(const fs::path& project_dir) {
  const fs::path path = project_dir / "connections.json";
  if (!has_metadata(path)) return false;
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto overrides = load_connections_local(project_dir);
  const auto plan = local_connections_text(*text, overrides ? *overrides : std::nullopt);
  if (plan.final_text == *text) return false;
  return snapshot_connections_before_write(project_dir, *text, plan.final_text);
}

std::expected<bool, std::string> restore_connections_snapshot(const fs::path& project_dir) {
  const fs::path snapshot = connections_snapshot_path(project_dir);
  const fs::path path = project_dir / "connections.json";
  if (!has_metadata(snapshot)) return false;
  auto committed = read_file(snapshot);
  if (!committed) return std::unexpected(committed.error());
  const bool missing = !path_present(path);
  std::optional<std::string> current;
  if (!missing) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    current = std::move(*text);
  }
  if (current && *current == *committed) {
    drop_snapshot(project_dir);
    return false;
  }
  const auto recorded = read_if_present(cache_dir(project_dir) / kWrittenHashFile);
  if (current && !(recorded && *recorded == sha256_hex(*current))) {
    return std::unexpected(fmt::format(
        "it was changed after the start, so it was left as it is; its committed text is in {}", snapshot.string()));
  }
  if (auto w = write_file_atomic(path, *committed); !w) return std::unexpected(w.error());
  drop_snapshot(project_dir);
  return true;
}

}  // namespace corvane
