#include "services/maps_check/sample_input.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <unordered_map>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvane {
namespace {

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (s.find(p) != std::string_view::npos) return true;
  return false;
}

bool is_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  Utf8Step step = utf8_next(text, 0);
  std::string first;
  if (step.cp) {
    std::string one(text.substr(0, step.len));
    auto u = icu::UnicodeString::fromUTF8(one);
    u.toUpper(icu::Locale::getRoot());
    u.toUTF8String(first);
  } else {
    first = std::string(text.substr(0, step.len));
  }
  return first + std::string(text.substr(step.len));
}

Json sample_value_for_field(std::string_view name) {
  const std::string lower = to_lower_unicode(name);
  const std::string_view n = lower;
  if (contains_any(n, {"id"}) && contains_any(n, {"correlation", "trace", "request"}))
    return "3fa85f64-5717-4562-b3fc-2c963f66afa6";
  if (is_any(n, {"valid", "active", "enabled", "success"})) return true;
  if (n.ends_with("id")) return "00000000-0000-0000-0000-000000000001";
  if (contains_any(n, {"date", "time", "createdon", "modifiedon"})) return "2026-01-15T10:00:00Z";
  if (n.starts_with("is") || n.starts_with("has") || n.starts_with("can")) return true;
  if (is_any(n, {"size", "rank", "count", "total", "amount", "version", "revision"})) return 0;
  if (contains_any(n, {"url", "endpoint", "uri", "href"})) return "https://example.com/api";
  if (contains_any(n, {"email", "mail"})) return "user@example.com";
  if (is_any(n, {"env", "environment"})) return "DEV";
  if (n == "type") return "Event";
  if (n == "source") return "LogicApp";
  if (n == "status") return "active";
  if (n == "module") return "Companies";
  if (n == "method") return "POST";
  if (n == "protocol") return "https";
  if (contains_any(n, {"name", "title", "label"})) return "Sample " + capitalize_first(name);
  if (contains_any(n, {"description", "message", "text", "content"})) return "Sample " + std::string(name) + " value";
  return "";
}

void set_sample_path(Json& object, const std::vector<std::string>& segments) {
  // Walked in a loop, each segment once, and cut where the sample would nest deeper than
  // the JSON reader takes back: the last segment kept holds the sample value.
  const size_t kept = std::min(segments.size(), kJsonMaxDepth);
  Json* at = &object;
  for (size_t i = 0; i < kept; ++i) {
    if (!at->is_object()) return;  // a shorter path set a value here first
    const std::string& name = segments[i];
    if (i + 1 == kept) {
      if (!at->contains(name)) (*at)[name] = sample_value_for_field(name);
      return;
    }
    if (!at->contains(name)) (*at)[name] = Json::object();
    at = &(*at)[name];
  }
}

namespace {

// The sample as it is built: members in the order first made, each found again by its name
// through an index, so that many paths cost no more than their segments.
struct SampleNode {
  std::optional<Json> value;  // a sample value; none for an object
  std::vector<std::pair<std::string, std::unique_ptr<SampleNode>>> members;
  std::unordered_map<std::string, size_t> index;

  SampleNode* find(const std::string& name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : members[it->second].second.get();
  }
  SampleNode* add(const std::string& name) {
    index.emplace(name, members.size());
    members.emplace_back(name, std::make_unique<SampleNode>());
    return members.back().second.get();
  }
};

// As `set_sample_path` sets a path in a JSON object.
void add_path(SampleNode& root, const std::vector<std::string>& segments) {
  const size_t kept = std::min(segments.size(), kJsonMaxDepth);
  SampleNode* at = &root;
  for (size_t i = 0; i < kept; ++i) {
    if (at->value) return;  // a shorter path set a value here first
    const std::string& name = segments[i];
    SampleNode* next = at->find(name);
    if (i + 1 == kept) {
      if (!next) at->add(name)->value = sample_value_for_field(name);
      return;
    }
    at = next ? next : at->add(name);
  }
}

std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Written as `json_pretty` writes the same object.
void write_pretty(const SampleNode& n, size_t depth, std::string& out) {
  if (n.value) {
    out += json_text(*n.value);
    return;
  }
  if (n.members.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (size_t i = 0; i < n.members.size(); ++i) {
    out.append(2 * (depth + 1), ' ');
    out += json_text(Json(n.members[i].first));
    out += ": ";
    write_pretty(*n.members[i].second, depth + 1, out);
    if (i + 1 < n.members.size()) out += ',';
    out += '\n';
  }
  out.append(2 * depth, ' ');
  out += '}';
}

// The members of a loop's own object: the template's, not the input's.
bool loop_member(std::string_view root) { return root == "forloop" || root == "tablerowloop"; }

}  // namespace

std::string build_sample_input(std::string_view tpl) {
  static const RE2 output_tag(R"(\{\{-?\s*(.*?)\s*-?\}\})");
  SampleNode sample;
  re2::StringPiece input(tpl.data(), tpl.size());
  std::string expr;
  while (RE2::FindAndConsume(&input, output_tag, &expr)) {
    std::string_view e = expr;
    e = trim(e.substr(0, e.find('|')));
    if (e.empty() || contains_any(e, {"(", "'", "\""}) || e.starts_with("@") || e.starts_with("for ") ||
        e.starts_with("if "))
      continue;
    std::vector<std::string> segments;
    for (auto part : split(e, ".")) segments.emplace_back(part);
    if (loop_member(segments.front())) continue;
    add_path(sample, segments);
  }
  if (sample.members.empty()) return "{}";
  std::string out;
  write_pretty(sample, 0, out);
  return out;
}

}  // namespace corvane
