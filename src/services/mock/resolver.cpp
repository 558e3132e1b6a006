#include "services/mock/resolver.h"

#include <re2/re2.h>

#include "core/fs.h"
#include "core/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

const RE2& any_appsetting_re() {
  static const RE2 re(R"(@\{?appsetting\('([^']+)'\)\}?)");
  return re;
}
const RE2& braced_parameters_re() {
  static const RE2 re(R"(@\{parameters\('([^']+)'\)\})");
  return re;
}
const RE2& braced_appsetting_re() {
  static const RE2 re(R"(@\{appsetting\('([^']+)'\)\})");
  return re;
}
const RE2& leading_reference_re() {
  static const RE2 re(R"(^@\{?(appsetting|parameters)\('([^']+)'\)\}?)");
  return re;
}

struct Match {
  std::string whole;
  std::string name;
};

std::vector<Match> all_matches(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    out.push_back({std::string(groups[0].data(), groups[0].size()), std::string(groups[1].data(), groups[1].size())});
    auto end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return out;
}

bool is_local_host(std::string_view lower_url) {
  auto scheme = lower_url.starts_with("http://") ? 7u : 8u;
  auto rest = lower_url.substr(scheme);
  std::string_view host;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find_first_of(":/?"));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]" ||
         host.ends_with(".localhost");
}

}  // namespace

std::expected<Json, std::string> read_json_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected("invalid data: " + doc.error().message);
  return std::move(*doc);
}

SettingKind classify_setting(std::string_view name, std::string_view raw) {
  auto n = to_lower_ascii(name);
  if (n.find("secret") != std::string::npos || n.find("password") != std::string::npos) return SettingKind::secret;
  if (n.find("key") != std::string::npos && n.find("uri") == std::string::npos && n.find("url") == std::string::npos)
    return SettingKind::secret;
  if (n.ends_with("_connectionurl")) return SettingKind::other;
  auto v = to_lower_ascii(raw);
  if ((v.starts_with("http://") || v.starts_with("https://")) && is_local_host(v)) return SettingKind::other;
  if (raw.starts_with("http://") || raw.starts_with("https://")) return SettingKind::url;
  if (raw.find("Endpoint=sb://") != std::string_view::npos || raw.find("AccountName=") != std::string_view::npos ||
      raw.find("AccountKey=") != std::string_view::npos)
    return SettingKind::connectionString;
  return SettingKind::other;
}

std::expected<ContractSettings, WorkspaceError> load_contract_settings(const fs::path& project_dir) {
  auto doc = read_json_file(project_dir / "local.settings.json");
  if (!doc) return std::unexpected(WorkspaceError{WorkspaceError::MissingLocalSettings{}});
  ContractSettings out;
  if (doc->is_object()) {
    auto values = doc->find("Values");
    if (values != doc->end() && values->is_object()) {
      for (const auto& [name, value] : values->items()) {
        MockAppSetting s;
        s.raw_value = value.is_string() ? value.get<std::string>() : std::string();
        s.resolved_value = s.raw_value;
        s.kind = classify_setting(name, s.raw_value);
        out.app_settings[name] = std::move(s);
      }
    }
  }
  if (auto params = read_json_file(project_dir / "parameters.json"); params && params->is_object()) {
    for (const auto& [name, param] : params->items()) {
      if (!param.is_object()) continue;
      auto value = param.find("value");
      if (value == param.end() || !value->is_string()) continue;
      auto matches = all_matches(any_appsetting_re(), value->get_ref<const std::string&>());
      if (!matches.empty()) out.parameter_links[name] = matches.front().name;
    }
  }
  return out;
}

std::optional<std::string> resolve_setting_references(const ContractSettings& settings, std::string_view text,
                                                      std::vector<std::string>* used) {
  std::string work(text);
  auto value_of = [&](const std::string& name) -> const std::string* {
    auto it = settings.app_settings.find(name);
    if (it == settings.app_settings.end() || !it->second.resolved_value) return nullptr;
    if (used) used->push_back(name);
    return &*it->second.resolved_value;
  };
  for (const auto& m : all_matches(braced_parameters_re(), text)) {
    auto link = settings.parameter_links.find(m.name);
    if (link == settings.parameter_links.end()) return std::nullopt;
    const auto* v = value_of(link->second);
    if (!v) return std::nullopt;
    work = replace_all(work, m.whole, *v);
  }
  for (const auto& m : all_matches(braced_appsetting_re(), work)) {
    const auto* v = value_of(m.name);
    if (!v) return std::nullopt;
    work = replace_all(work, m.whole, *v);
  }
  if (work.find("@{") != std::string::npos) return std::nullopt;
  return work;
}

std::optional<std::pair<std::string, std::size_t>> leading_setting_reference(const ContractSettings& settings,
                                                                             std::string_view url_template) {
  re2::StringPiece input(url_template.data(), url_template.size());
  re2::StringPiece groups[3];
  if (!leading_reference_re().Match(input, 0, url_template.size(), RE2::ANCHOR_START, groups, 3)) return std::nullopt;
  std::string kind(groups[1].data(), groups[1].size());
  std::string name(groups[2].data(), groups[2].size());
  if (kind == "parameters") {
    auto link = settings.parameter_links.find(name);
    if (link == settings.parameter_links.end()) return std::nullopt;
    name = link->second;
  }
  if (!settings.app_settings.contains(name)) return std::nullopt;
  return std::pair{name, groups[0].size()};
}

}  // namespace corvane
