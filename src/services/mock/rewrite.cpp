#include "services/mock/rewrite.h"
#include "core/project_cache.h"
#include "services/project/mock_markers.h"

#include <system_error>

#include "core/fs.h"
#include "services/mock/contract.h"
#include "services/project/project_json.h"
#include "services/project/run_readiness.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOriginal = kMockBackupPrefix;
constexpr std::string_view kMockPath = kMockPathPrefix;

WorkspaceError io(const std::string& e) { return WorkspaceError{WorkspaceError::Io{e}}; }

bool holds_mock_address(const Json& v) {
  return v.is_string() && v.get_ref<const std::string&>().find(kMockPath) != std::string::npos;
}

// What the start-up localisation writes for a cloud address that has no local service:
// the mock base with the address's path. The mock serves it like any URL setting.
bool localised_toward_mock(const Json& v) {
  if (!v.is_string()) return false;
  std::string_view s = v.get_ref<const std::string&>();
  if (!s.starts_with(kMockBase)) return false;
  auto rest = s.substr(kMockBase.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool already_redirected(const Json& doc) {
  if (!doc.is_object()) return false;
  auto values = doc.find("Values");
  if (values == doc.end() || !values->is_object() || values->empty()) return false;
  for (const auto& [k, v] : values->items())
    if (k.starts_with(kOriginal) || holds_mock_address(v)) return true;
  return false;
}

struct SettingsFile {
  std::string text;
  Json doc;
};

std::expected<SettingsFile, WorkspaceError> read_settings(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(io(text.error()));
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(WorkspaceError{WorkspaceError::JsonError{doc.error().detail()}});
  return SettingsFile{std::move(*text), std::move(*doc)};
}

}  // namespace

std::optional<std::string> retarget_mock_address(const std::string& value, std::uint16_t port) {
  auto at = value.find(kMockPath);
  if (at == std::string::npos) return std::nullopt;
  std::string_view origin(value.data(), at);
  std::size_t scheme = origin.starts_with("http://") ? 7 : origin.starts_with("https://") ? 8 : 0;
  if (scheme == 0) return std::nullopt;
  auto authority = origin.substr(scheme);
  if (authority.empty() || authority.find('/') != std::string_view::npos) return std::nullopt;
  // The host ends at the last ":" that is not inside a bracketed IPv6 address.
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos)
    colon = std::string_view::npos;
  auto host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  auto wanted = std::string(origin.substr(0, scheme)) + std::string(host) + ":" + std::to_string(port);
  if (wanted == origin) return std::nullopt;
  return wanted + value.substr(at);
}

std::expected<MockSettingsRedirect, WorkspaceError> rewrite_settings_to_mock(const fs::path& project_dir,
                                                                             const MockContract& contract,
                                                                             std::uint16_t port) {
  auto path = project_dir / "local.settings.json";
  auto file = read_settings(path);
  if (!file) return std::unexpected(file.error());
  auto cache = project_dir / kProjectCacheDir;
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(io(ec.message()));
  MockSettingsRedirect out;
  out.backup = cache / "local.settings.json.original";
  if (!already_redirected(file->doc)) {
    // A copy of local.settings.json holds its secrets: only its owner may read it.
    if (auto w = write_file_atomic(out.backup, file->text, fs::perms::owner_read | fs::perms::owner_write); !w)
      return std::unexpected(io(w.error()));
  }

  Json& doc = file->doc;
  auto values = doc.is_object() ? doc.find("Values") : doc.end();
  if (doc.is_object() && values != doc.end() && values->is_object()) {
    const std::string base = "http://localhost:" + std::to_string(port);
    struct Noted {
      std::string key;
      Json next;
      Json current;
    };
    std::vector<Noted> redirect;
    std::vector<Noted> retarget;
    for (const auto& [key, value] : values->items()) {
      if (key.starts_with(kOriginal)) continue;
      if (holds_mock_address(value)) {
        // An address of an earlier run or of the fixed mock base: point it at this server.
        if (auto moved = retarget_mock_address(value.get<std::string>(), port))
          retarget.push_back({key, *moved, value});
        continue;
      }
      if (contract.app_settings.empty()) continue;
      auto it = contract.app_settings.find(key);
      if (it == contract.app_settings.end() || !value.is_string()) continue;
      if (it->second.kind != SettingKind::url && !localised_toward_mock(value)) continue;
      redirect.push_back({key, Json(base + std::string(kMockPath) + key), value});
    }
    for (auto& n : redirect) {
      (*values)[n.key] = n.next;
      out.changes.push_back({n.key, n.current, n.next});
      auto original = std::string(kOriginal) + n.key;
      if (!values->contains(original)) {
        (*values)[original] = n.current;
        out.changes.push_back({original, std::nullopt, n.current});
      }
    }
    for (auto& n : retarget) {
      (*values)[n.key] = n.next;
      out.changes.push_back({n.key, n.current, n.next});
    }
    out.count = redirect.size() + retarget.size();
    for (const auto& [key, value] : values->items())
      if (!key.starts_with(kOriginal) && holds_mock_address(value)) ++out.pointing;
  }
  if (auto w = write_file_atomic(path, canonical_json(doc, line_end_of(file->text))); !w)
    return std::unexpected(io(w.error()));
  return out;
}

std::expected<std::size_t, WorkspaceError> restore_settings_backup(const fs::path& project_dir,
                                                                   const std::vector<MockSettingChange>& changes) {
  if (changes.empty()) return 0;
  auto path = project_dir / "local.settings.json";
  auto file = read_settings(path);
  if (!file) return std::unexpected(file.error());
  Json& doc = file->doc;
  if (!doc.is_object()) return 0;
  auto values = doc.find("Values");
  if (values == doc.end() || !values->is_object()) return 0;
  std::size_t put_back = 0;
  for (const auto& c : changes) {
    auto it = values->find(c.key);
    if (it == values->end() || *it != c.after) continue;  // edited meanwhile: the edit stays
    if (c.before) *it = *c.before;
    else values->erase(it);
    ++put_back;
  }
  if (put_back == 0) return 0;
  if (auto w = write_file_atomic(path, canonical_json(doc, line_end_of(file->text))); !w)
    return std::unexpected(io(w.error()));
  return put_back;
}

}  // namespace corvane
