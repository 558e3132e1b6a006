#include "services/mock/resolver.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "core/fs.h"
#include "core/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

const RE2& any_appsetting_re() {
  static const RE2 re(R"(@\{?appsetting\('([^']+)'\)\}?)");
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
      out.parameter_values[name] = value->get<std::string>();
    }
  }
  return out;
}

namespace {

// A part of a resolved text: literal text, or an expression only the run can evaluate,
// kept as written.
struct Piece {
  std::string text;
  bool runtime = false;
};
using Pieces = std::vector<Piece>;

std::size_t rendered_size(const Pieces& pieces) {
  std::size_t n = 0;
  for (const auto& p : pieces) n += p.text.size() + (p.runtime ? 3 : 0);
  return n;
}

std::string render(const Pieces& pieces) {
  std::string out;
  out.reserve(rendered_size(pieces));
  for (const auto& p : pieces) {
    if (p.runtime) out += "@{" + p.text + "}";
    else out += p.text;
  }
  return out;
}

void append(Pieces& to, Pieces from) {
  for (auto& p : from) {
    if (!p.runtime && !to.empty() && !to.back().runtime) to.back().text += p.text;
    else to.push_back(std::move(p));
  }
}

bool all_text(const Pieces& pieces) {
  return std::none_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.runtime; });
}

struct ParseFailure {};

// Evaluates workflow expressions as far as the project's files allow: settings and
// parameters become their values; every other function is left to the run.
class TemplateResolver {
 public:
  TemplateResolver(const ContractSettings& settings, std::vector<std::string>* used)
      : settings_(settings), used_(used) {}

  std::expected<Pieces, UnresolvedUrl> text(std::string_view t) {
    // A text that starts with "@" (but not "@{" or "@@") is one expression when it parses
    // as one; anything else in that form stays as written.
    if (t.size() > 1 && t[0] == '@' && t[1] != '{' && t[1] != '@') {
      std::string_view src = t.substr(1);
      std::size_t pos = 0;
      auto whole = parse(src, pos);
      if (!error_ && whole && skip_space(src, pos) == src.size()) return std::move(*whole);
      if (error_) return fail();
      return Pieces{{std::string(t), false}};
    }
    Pieces out;
    std::size_t pos = 0;
    while (pos < t.size()) {
      auto open = t.find("@{", pos);
      if (open == std::string_view::npos) {
        append(out, {{std::string(t.substr(pos)), false}});
        break;
      }
      if (open > pos) append(out, {{std::string(t.substr(pos, open - pos)), false}});
      auto close = closing_brace(t, open + 2);
      if (close == std::string_view::npos)
        return std::unexpected(UnresolvedUrl{format("an \"@{{\" expression is not closed: {}", t.substr(open)), {}});
      std::string_view inner = t.substr(open + 2, close - open - 2);
      std::size_t ipos = 0;
      auto value = parse(inner, ipos);
      if (error_) return fail();
      if (value && skip_space(inner, ipos) == inner.size()) append(out, std::move(*value));
      else append(out, {{std::string(inner), true}});
      if (rendered_size(out) > kMaxExpandedBytes * 4)
        return std::unexpected(UnresolvedUrl{"the resolved URL grows too large", {}});
      pos = close + 1;
    }
    return out;
  }

 private:
  const ContractSettings& settings_;
  std::vector<std::string>* used_;
  std::vector<std::string> stack_;  // the settings being expanded, outermost first
  std::map<std::string, std::expected<Pieces, UnresolvedUrl>> done_;
  std::optional<UnresolvedUrl> error_;

  std::unexpected<UnresolvedUrl> fail() { return std::unexpected(*error_); }

  // The "}" that ends an expression opened before `from`, past quoted text.
  static std::size_t closing_brace(std::string_view t, std::size_t from) {
    bool quoted = false;
    for (std::size_t i = from; i < t.size(); ++i) {
      if (t[i] == '\'') quoted = !quoted;
      else if (t[i] == '}' && !quoted) return i;
    }
    return std::string_view::npos;
  }

  static std::size_t skip_space(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
    return pos;
  }

  // One expression from `pos`: a quoted text, a number or word, or a function call, with
  // any member accessors after it. None when it doesn't parse or a reference failed
  // (error_ then says why).
  std::optional<Pieces> parse(std::string_view s, std::size_t& pos) {
    skip_space(s, pos);
    const std::size_t start = pos;
    if (pos >= s.size()) return std::nullopt;
    std::optional<Pieces> value;
    if (s[pos] == '\'') {
      std::string lit;
      ++pos;
      for (;;) {
        if (pos >= s.size()) return std::nullopt;
        if (s[pos] == '\'') {
          if (pos + 1 < s.size() && s[pos + 1] == '\'') {
            lit += '\'';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        lit += s[pos++];
      }
      value = Pieces{{std::move(lit), false}};
    } else if (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_' || s[pos] == '-') {
      std::size_t end = pos;
      while (end < s.size() &&
             (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_' || s[end] == '.' || s[end] == '-'))
        ++end;
      std::string name(s.substr(pos, end - pos));
      pos = end;
      skip_space(s, pos);
      if (pos < s.size() && s[pos] == '(') {
        ++pos;
        std::vector<Pieces> args;
        skip_space(s, pos);
        if (pos < s.size() && s[pos] == ')') {
          ++pos;
        } else {
          for (;;) {
            auto arg = parse(s, pos);
            if (!arg) return std::nullopt;
            args.push_back(std::move(*arg));
            skip_space(s, pos);
            if (pos < s.size() && s[pos] == ',') {
              ++pos;
              continue;
            }
            if (pos < s.size() && s[pos] == ')') {
              ++pos;
              break;
            }
            return std::nullopt;
          }
        }
        value = call(to_lower_ascii(name), args, s.substr(start, pos - start));
        if (error_) return std::nullopt;
      } else {
        value = Pieces{{name, false}};  // a number or a bare word
      }
    } else {
      return std::nullopt;
    }
    // Member access reads into a value only the run has.
    bool accessed = false;
    for (;;) {
      std::size_t at = pos;
      skip_space(s, at);
      if (at < s.size() && s[at] == '?') ++at;
      if (at < s.size() && s[at] == '[') {
        ++at;
        if (!parse(s, at)) return std::nullopt;
        skip_space(s, at);
        if (at >= s.size() || s[at] != ']') return std::nullopt;
        pos = at + 1;
        accessed = true;
        continue;
      }
      if (at < s.size() && s[at] == '.' && at + 1 < s.size() &&
          (std::isalpha(static_cast<unsigned char>(s[at + 1])) || s[at + 1] == '_')) {
        ++at;
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_')) ++at;
        pos = at;
        accessed = true;
        continue;
      }
      break;
    }
    if (accessed) return Pieces{{std::string(s.substr(start, pos - start)), true}};
    return value;
  }

  std::optional<Pieces> call(const std::string& fn, std::vector<Pieces>& args, std::string_view src) {
    if ((fn == "appsetting" || fn == "parameters") && args.size() == 1 && all_text(args[0])) {
      std::string name = args[0].empty() ? std::string() : args[0].front().text;
      auto value = fn == "appsetting" ? setting(name) : parameter(name);
      if (!value) {
        error_ = value.error();
        return std::nullopt;
      }
      return std::move(*value);
    }
    if (fn == "concat") {
      Pieces out;
      for (auto& a : args) append(out, std::move(a));
      return out;
    }
    return Pieces{{std::string(src), true}};
  }

  void note_used(const std::string& name) {
    if (used_ && std::find(used_->begin(), used_->end(), name) == used_->end()) used_->push_back(name);
  }

  std::expected<Pieces, UnresolvedUrl> parameter(const std::string& name) {
    if (auto v = settings_.parameter_values.find(name); v != settings_.parameter_values.end()) {
      // A parameter's value may itself refer to settings: it is followed like one.
      return expand("parameter", name, v->second);
    }
    auto link = settings_.parameter_links.find(name);
    if (link == settings_.parameter_links.end())
      return std::unexpected(UnresolvedUrl{format("parameter '{}' has no text value in parameters.json", name), {}});
    return setting(link->second);
  }

  std::expected<Pieces, UnresolvedUrl> setting(const std::string& name) {
    auto it = settings_.app_settings.find(name);
    if (it == settings_.app_settings.end())
      return std::unexpected(UnresolvedUrl{format("app setting '{}' is not in local.settings.json", name), {}});
    note_used(name);
    if (!it->second.resolved_value)
      return std::unexpected(UnresolvedUrl{format("app setting '{}' has no text value", name), {}});
    return expand("app setting", name, *it->second.resolved_value);
  }

  std::expected<Pieces, UnresolvedUrl> expand(std::string_view what, const std::string& name,
                                              const std::string& value) {
    const std::string key = format("{}\x1f{}", what, name);
    if (auto d = done_.find(key); d != done_.end()) return d->second;
    if (value.find('@') == std::string::npos) return Pieces{{value, false}};
    if (auto on = std::find(stack_.begin(), stack_.end(), key); on != stack_.end()) {
      std::string chain;
      for (auto i = on; i != stack_.end(); ++i) chain += i->substr(i->find('\x1f') + 1) + " → ";
      return std::unexpected(UnresolvedUrl{format("{} '{}' refers to itself ({}{})", what, name, chain, name), name});
    }
    if (stack_.size() >= kMaxReferenceDepth)
      return std::unexpected(UnresolvedUrl{
          format("{} '{}' is reached through more than {} nested references", what, name, kMaxReferenceDepth), name});
    stack_.push_back(key);
    auto saved = std::exchange(error_, std::nullopt);
    auto out = text(value);
    error_ = std::move(saved);
    stack_.pop_back();
    if (out && rendered_size(*out) > kMaxExpandedBytes)
      out = std::unexpected(
          UnresolvedUrl{format("{} '{}' expands to more than {} KiB", what, name, kMaxExpandedBytes / 1024), name});
    done_.emplace(key, out);
    return out;
  }
};

}  // namespace

std::expected<std::string, UnresolvedUrl> resolve_url_template(const ContractSettings& settings, std::string_view text,
                                                               std::vector<std::string>* used) {
  TemplateResolver resolver(settings, used);
  auto pieces = resolver.text(text);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  return render(*pieces);
}

std::optional<std::string> resolve_setting_references(const ContractSettings& settings, std::string_view text,
                                                      std::vector<std::string>* used) {
  auto r = resolve_url_template(settings, text, used);
  if (!r) return std::nullopt;
  return std::move(*r);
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
