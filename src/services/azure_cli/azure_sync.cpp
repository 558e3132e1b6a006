#include "services/azure_cli/azure_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "common/utils.h"
#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "services/azure_cli/az_words.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> read_local(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::unexpected(fmt::format("read local: {}", text.error()));
  return std::move(*text);
}

AzResult<Json> parse_side(const std::string& text, const char* side) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(AzCliError::other(fmt::format("parse {}: {}", side, doc.error().message)));
  return std::move(*doc);
}

bool is_integer(const Json& v) { return v.is_number_integer(); }

}  // namespace

SyncState sync_state_of(const AzResult<std::size_t>& result) {
  if (!result) return sync_state::Error{};
  if (*result == 0) return sync_state::InSync{};
  return sync_state::Differs{*result};
}

bool json_same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (is_integer(a) != is_integer(b)) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    // Signed and unsigned integers compare by value.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      const Json& s = a.is_number_unsigned() ? b : a;
      const Json& u = a.is_number_unsigned() ? a : b;
      return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_same(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::size_t unmatched_lines(const std::string& local, const std::string& remote) {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (auto line : split(local, "\n")) ++counts[line];
  std::size_t unmatched = 0;
  for (auto line : split(remote, "\n")) {
    auto it = counts.find(line);
    if (it != counts.end() && it->second > 0) --it->second;
    else ++unmatched;
  }
  for (const auto& [_, left] : counts) unmatched += left;
  return unmatched;
}

std::size_t name_difference(const Json& a, const Json& b) {
  std::set<std::string> left, right;
  if (a.is_object())
    for (auto it = a.begin(); it != a.end(); ++it) left.insert(it.key());
  if (b.is_object())
    for (auto it = b.begin(); it != b.end(); ++it) right.insert(it.key());
  std::size_t n = 0;
  for (const auto& k : left) n += right.contains(k) ? 0 : 1;
  for (const auto& k : right) n += left.contains(k) ? 0 : 1;
  return n;
}

AzResult<std::size_t> compare_workflow_with_azure(const std::string& subscription_id, const std::string& resource_group,
                                                  const std::string& site, const std::string& workflow,
                                                  const std::string& workspace, const RetrySleeper& sleep) {
  auto local = read_local(resolve_project_dir(workspace) / workflow / "workflow.json");
  if (!local) return std::unexpected(AzCliError::other(local.error()));
  auto remote = fetch_remote_workflow(subscription_id, resource_group, site, workflow, sleep);
  if (!remote) return std::unexpected(remote.error());
  auto l = parse_side(*local, "local");
  if (!l) return std::unexpected(l.error());
  auto r = parse_side(*remote, "remote");
  if (!r) return std::unexpected(r.error());
  if (json_same(*l, *r)) return 0;
  return std::max<std::size_t>(1, unmatched_lines(json_pretty(*l), json_pretty(*r)));
}

namespace {

// Reads both sides of a configuration file; the local one must exist.
AzResult<std::pair<Json, Json>> both_sides(const std::string& subscription_id, const std::string& resource_group,
                                           const std::string& site, const std::string& workspace,
                                           const std::string& file) {
  const fs::path path = resolve_project_dir(workspace) / file;
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return std::unexpected(AzCliError::other(fmt::format("No local {}", file)));
  auto local = read_local(path);
  if (!local) return std::unexpected(AzCliError::other(local.error()));
  auto remote = fetch_site_file(subscription_id, resource_group, site, file);
  if (!remote) return std::unexpected(remote.error());
  auto l = parse_side(*local, "local");
  if (!l) return std::unexpected(l.error());
  auto r = parse_side(*remote, "remote");
  if (!r) return std::unexpected(r.error());
  return std::pair{std::move(*l), std::move(*r)};
}

}  // namespace

AzResult<std::size_t> compare_parameters_with_azure(const std::string& subscription_id,
                                                    const std::string& resource_group, const std::string& site,
                                                    const std::string& workspace) {
  auto sides = both_sides(subscription_id, resource_group, site, workspace, "parameters.json");
  if (!sides) return std::unexpected(sides.error());
  if (json_same(sides->first, sides->second)) return 0;
  return std::max<std::size_t>(1, name_difference(sides->first, sides->second));
}

AzResult<std::size_t> compare_connections_with_azure(const std::string& subscription_id,
                                                     const std::string& resource_group, const std::string& site,
                                                     const std::string& workspace) {
  auto sides = both_sides(subscription_id, resource_group, site, workspace, "connections.json");
  if (!sides) return std::unexpected(sides.error());
  std::size_t n = 0;
  for (const char* section : {"functionConnections", "managedApiConnections", "serviceProviderConnections"})
    n += name_difference(json_member(sides->first, section), json_member(sides->second, section));
  return n;
}

FileStamp stamp_of(const fs::path& file) {
  std::error_code ec;
  FileStamp st;
  const auto size = fs::file_size(file, ec);
  if (ec) return st;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return st;
  st.exists = true;
  st.size = size;
  st.modified = static_cast<std::int64_t>(time.time_since_epoch().count());
  return st;
}

bool is_workflow_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

// The text after the first `start`, cut at the next `start` and then at the first of
// `stops`; none when `start` does not occur.
std::optional<std::string> between(const std::string& text, std::string_view start, std::string_view stops) {
  const auto at = text.find(start);
  if (at == std::string::npos) return std::nullopt;
  std::string rest = text.substr(at + start.size());
  if (auto again = rest.find(start); again != std::string::npos) rest.resize(again);
  if (auto stop = rest.find_first_of(stops); stop != std::string::npos) rest.resize(stop);
  return rest;
}

}  // namespace

std::string describe_azure_error(const AzCliError& error) {
  if (error.is_not_logged_in())
    return "Not signed in to Azure — click 🔐 Re-login to authenticate. Local workflows work without Azure login.";
  const std::string& text = error.message;
  // A missing or slow CLI says what to do about it.
  if (text.starts_with("az not found") || text.starts_with("no answer within")) return az_failure_words(error);
  if (!contains(text, "AuthorizationFailed")) return fmt::format("Error: {}", text);
  std::string principal = "your account";
  if (auto at = text.find("client '"); at != std::string::npos) {
    std::string rest = text.substr(at + 8);
    if (auto again = rest.find("client '"); again != std::string::npos) rest.resize(again);
    if (auto with = rest.find("' with"); with != std::string::npos) rest.resize(with);
    principal = rest;
  }
  const std::string site = between(text, "/sites/", std::string_view(" \"\\'", 4)).value_or("the Logic App");
  return fmt::format("⛔ {} is not authorized to read workflows on {}. Activate your PIM role, then click 🔐 Re-login.",
                     principal, site);
}

}  // namespace corvane
