#include "services/workflows/msg_template.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "core/datetime.h"
#include "core/fs.h"
#include "core/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// RE2 of this Debian release knows only the (?P<name>…) spelling of named groups; the
// (?<name>…) spelling most users write is rewritten to it. Escapes and character classes
// are skipped so that a literal "(?<" is left alone; look-behind stays as written and is
// refused by the compiler.
std::string accept_named_groups(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    out.push_back(c);
    if (c == '\\') {
      if (i + 1 < pattern.size() && pattern[i + 1] == 'Q' && !in_class) {
        // \Q…\E quotes its text literally, up to \E or the end.
        size_t end = pattern.find("\\E", i + 2);
        end = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i + 1, end - i - 1));
        i = end - 1;
        continue;
      }
      if (i + 1 < pattern.size()) out.push_back(pattern[++i]);
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" is a literal member of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == '(' && pattern.substr(i + 1, 2) == "?<" && i + 3 < pattern.size() && pattern[i + 3] != '=' &&
        pattern[i + 3] != '!') {
      out += "?P<";
      i += 2;
    }
  }
  return out;
}

std::expected<std::string, std::string> apply_filter(std::string_view filter, const std::string& value) {
  if (filter == "upper") return to_upper_unicode(value);
  if (filter == "lower") return to_lower_unicode(value);
  if (filter == "iso8601") {
    std::string d;
    for (char c : value) {
      if (c >= '0' && c <= '9') d.push_back(c);
    }
    if (d.size() == 8) return fmt::format("{}-{}-{}T00:00:00.000Z", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2));
    if (d.size() == 14) {
      return fmt::format("{}-{}-{}T{}:{}:{}.000Z", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2), d.substr(8, 2),
                         d.substr(10, 2), d.substr(12, 2));
    }
    return std::unexpected(fmt::format("iso8601 expects 8 or 14 digits, got '{}' ({} digits)", value, d.size()));
  }
  return std::unexpected(fmt::format("unknown filter '{}'", filter));
}

// One template file, or the problem text that keeps it out.
std::expected<MessageTemplate, std::string> read_template(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_json(*text);
  if (!parsed) return std::unexpected(fmt::format("invalid JSON: {}", parsed.error().message));
  const Json& doc = *parsed;
  auto text_of = [&](const char* key) -> const std::string* {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* name = text_of("name");
  if (!name) return std::unexpected("missing \"name\"");
  const std::string* queue = text_of("queue");
  if (!queue) return std::unexpected("missing \"queue\"");
  const std::string* match = text_of("match");
  if (!match) return std::unexpected("missing \"match\"");
  auto re = compile_template_pattern(*match);
  if (!re) return std::unexpected(fmt::format("invalid \"match\" regex: {}", re.error()));
  auto body = doc.find("body");
  if (body == doc.end()) return std::unexpected("missing \"body\"");
  return MessageTemplate{*name, *queue, *match, std::move(*re), *body};
}

}  // namespace

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_template_pattern(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(accept_named_groups(pattern), opts);
  if (!re->ok()) return std::unexpected(re->error());
  return re;
}

MessageTemplates load_message_templates(const fs::path& folder) {
  const fs::path rel = fs::path(".corvane") / "message-templates";
  fs::path base = folder.has_filename() ? folder : folder.parent_path();
  std::error_code ec;
  if (!fs::is_directory(base / rel, ec)) {
    fs::path parent = base.parent_path();
    if (parent.empty() || parent == base) return {};
    base = parent;
    if (!fs::is_directory(base / rel, ec)) return {};
  }
  const fs::path dir = base / rel;
  // Templates are read only from inside this folder: neither the folder itself nor an
  // entry of it may be a link to somewhere else.
  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return {};
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec || real_dir != real_base / rel) return {};

  std::vector<fs::path> names;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename());
  }
  // Listing order is the order of names, so that results don't depend on the file system.
  std::sort(names.begin(), names.end());

  MessageTemplates out;
  for (const auto& name : names) {
    if (name.extension() != ".json") continue;
    const fs::path file = dir / name;
    std::error_code sec;
    if (fs::is_directory(file, sec)) continue;
    const fs::path real = fs::canonical(file, sec);
    std::expected<MessageTemplate, std::string> tpl;
    if (sec) {
      tpl = std::unexpected(sec.message());
    } else if (real.parent_path() != real_dir) {
      tpl = std::unexpected(std::string("link leads out of .corvane/message-templates"));
    } else {
      tpl = read_template(file);
    }
    if (tpl) {
      out.templates.push_back(std::move(*tpl));
    } else {
      out.problems.push_back(fmt::format("{}: {}", file.string(), tpl.error()));
    }
  }
  std::stable_sort(out.templates.begin(), out.templates.end(),
                   [](const MessageTemplate& a, const MessageTemplate& b) { return a.name < b.name; });
  return out;
}

std::string template_guid(std::uint64_t epoch_nanos) {
  std::uint64_t x = epoch_nanos | 1;
  auto step = [&x] {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    x *= 0x2545F4914F6CDD1DULL;
    return x;
  };
  const std::uint64_t a = step();
  const std::uint64_t b = step();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFF,
                     ((b >> 48) & 0x3FFF) | 0x8000, b & 0xFFFFFFFFFFFFULL);
}

bool message_template_matches(const MessageTemplate& tpl, std::string_view text) {
  if (!tpl.match) return false;
  re2::StringPiece input(text.data(), text.size());
  return tpl.match->Match(input, 0, input.size(), RE2::UNANCHORED, nullptr, 0);
}

std::expected<std::string, std::string> match_message_template(const MessageTemplate& tpl, std::string_view blob_name,
                                                               std::string_view env, std::string_view blob_endpoint) {
  const RE2& re = *tpl.match;
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> found(static_cast<size_t>(groups) + 1);
  re2::StringPiece input(blob_name.data(), blob_name.size());
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, found.data(), groups + 1)) {
    return std::unexpected(fmt::format("'{}' does not match template '{}'", blob_name, tpl.name));
  }
  TemplateVariables vars;
  for (const auto& [index, name] : re.CapturingGroupNames()) {
    const auto& piece = found[static_cast<size_t>(index)];
    if (piece.data() != nullptr) vars.emplace_back(name, std::string(piece.data(), piece.size()));
  }
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  vars.emplace_back("filename", std::string(blob_name));
  vars.emplace_back("env", std::string(env));
  vars.emplace_back("blobEndpoint", std::string(blob_endpoint));
  vars.emplace_back("now", format_rfc3339_utc(now));
  vars.emplace_back("guid", template_guid(since_epoch < 0 ? 1 : static_cast<std::uint64_t>(since_epoch)));

  auto body = render_template_value(tpl.body, vars);
  if (!body) return std::unexpected(body.error());
  return json_pretty(*body);
}

std::expected<Json, std::string> render_template_value(const Json& value, const TemplateVariables& vars) {
  if (value.is_string()) {
    auto s = render_template_body(value.get_ref<const std::string&>(), vars);
    if (!s) return std::unexpected(s.error());
    return Json(std::move(*s));
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) {
      auto r = render_template_value(e, vars);
      if (!r) return r;
      out.push_back(std::move(*r));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, v] : value.items()) {
      auto k = render_template_body(key, vars);
      if (!k) return std::unexpected(k.error());
      auto r = render_template_value(v, vars);
      if (!r) return r;
      out[*k] = std::move(*r);
    }
    return out;
  }
  return value;
}

std::expected<std::string, std::string> render_template_body(std::string_view text, const TemplateVariables& vars) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return std::unexpected(fmt::format("unclosed '{{{{' in \"{}\"", text));
    std::string_view inside = trim(text.substr(open + 2, close - open - 2));
    std::string_view name = inside;
    std::optional<std::string_view> filter;
    if (auto bar = inside.find('|'); bar != std::string_view::npos) {
      name = trim(inside.substr(0, bar));
      filter = trim(inside.substr(bar + 1));
    }
    auto var = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (var == vars.end()) return std::unexpected(fmt::format("unknown variable '{{{{{}}}}}'", name));
    if (filter) {
      auto filtered = apply_filter(*filter, var->second);
      if (!filtered) return std::unexpected(filtered.error());
      out += *filtered;
    } else {
      out += var->second;
    }
    pos = close + 2;
  }
}

}  // namespace corvane
