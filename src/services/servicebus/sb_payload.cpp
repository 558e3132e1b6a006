#include "services/servicebus/sb_payload.h"

#include "common/utils.h"
#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

bool sb_body_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kSbBodyMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<Json, std::string> parse_sb_body(std::string_view text) {
  if (sb_body_too_deep(text)) return std::unexpected(fmt::format("nested deeper than {} levels", kSbBodyMaxDepth));
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  return std::move(*parsed);
}

std::expected<std::string, std::string> null_out_payload_field(std::string_view json_text, std::string_view path) {
  auto doc = parse_sb_body(json_text);
  if (!doc) return std::unexpected(fmt::format("payload is not valid JSON: {}", doc.error()));
  std::vector<std::string_view> segments;
  for (auto seg : split(path, ".")) {
    if (!seg.empty()) segments.push_back(seg);
  }
  if (segments.empty()) return std::unexpected(std::string("empty field path"));
  Json* at = &*doc;
  for (auto seg : segments) {
    if (!at->is_object())
      return std::unexpected(fmt::format("field '{}' not found in payload (non-object parent)", path));
    auto it = at->find(std::string(seg));
    if (it == at->end()) return std::unexpected(fmt::format("field '{}' not found in payload", path));
    at = &*it;
  }
  *at = nullptr;
  return json_pretty(*doc);
}

std::pair<std::string, bool> unwrap_content_data(std::string_view body) {
  auto unchanged = std::pair<std::string, bool>(std::string(body), false);
  auto doc = parse_sb_body(body);
  if (!doc || !doc->is_object() || !doc->contains("contentData")) return unchanged;
  const std::size_t n = doc->size();
  auto only = [&](std::initializer_list<std::string_view> names) {
    for (const auto& [key, _] : doc->items()) {
      if (std::find(names.begin(), names.end(), std::string_view(key)) == names.end()) return false;
    }
    return true;
  };
  const bool ok = n == 1 || (n == 2 && only({"contentData", "contentType"})) ||
                  (n == 3 && only({"contentData", "contentType", "userProperties"}));
  if (!ok) return unchanged;
  return {json_pretty((*doc)["contentData"]), true};
}

namespace {

bool trigger_reads_queue(const Json& trigger, std::string_view queue) {
  const Json& id = json_member_at(trigger, {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
  if (!id.is_string() || id.get_ref<const std::string&>() != "/serviceProviders/serviceBus") return false;
  const Json& name = json_member_at(trigger, {"inputs", "parameters", "queueName"});
  return name.is_string() && name.get_ref<const std::string&>() == queue;
}

}  // namespace

QueueConsumer find_queue_consumer(const fs::path& folder, std::string_view queue) {
  const fs::path project = resolve_project_dir(folder);
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec && entries.empty()) return {};
  // Name order: two consumers of one queue give the same answer on every machine.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& entry : entries) {
    auto text = read_file(entry / "workflow.json");
    if (!text) continue;
    auto doc = parse_json(*text);
    if (!doc) continue;
    const Json* def = json_find(*doc, "definition");
    if (!def) def = &*doc;
    const Json* triggers = json_find_object(*def, "triggers");
    if (!triggers) continue;
    for (const auto& [_, trigger] : triggers->items()) {
      if (!trigger_reads_queue(trigger, queue)) continue;
      const bool base64 =
          contains(*text, "$content") && (contains(*text, "decodeBase64") || contains(*text, "base64ToString"));
      return {base64 ? QueueConsumer::Kind::Base64 : QueueConsumer::Kind::RawJson, entry.filename().string()};
    }
  }
  return {};
}

std::string consumer_read_hint(const QueueConsumer& c) {
  switch (c.kind) {
    case QueueConsumer::Kind::Base64:
      return fmt::format("base64-wrapped — {} decodes contentData.$content", c.workflow);
    case QueueConsumer::Kind::RawJson: return fmt::format("raw JSON — {} reads contentData directly", c.workflow);
    case QueueConsumer::Kind::None: break;
  }
  return "raw JSON (no consumer found)";
}

std::string consumer_content_type(const QueueConsumer& c) {
  return c.kind == QueueConsumer::Kind::Base64 ? "application/octet-stream" : "application/json";
}

namespace {

// `depth` counts the levels of JSON text parsed on the way here: a card nested as text
// inside text inside text … stops being searched once the levels add up past the limit.
std::optional<Json> find_card_in(const Json& v, std::size_t depth) {
  if (depth > kSbBodyMaxDepth) return std::nullopt;
  if (v.is_object()) {
    const Json* type = json_find(v, "type");
    if (type && type->is_string() && type->get_ref<const std::string&>() == "AdaptiveCard") return v;
    for (const auto& [_, member] : v.items()) {
      if (auto c = find_card_in(member, depth + 1)) return c;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    for (const auto& e : v) {
      if (auto c = find_card_in(e, depth + 1)) return c;
    }
    return std::nullopt;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (!contains(s, "AdaptiveCard")) return std::nullopt;
    if (auto inner = parse_sb_body(s)) return find_card_in(*inner, depth + 1);
  }
  return std::nullopt;
}

const std::string* text_of(const Json& v, std::string_view key) { return json_find_text(v, key); }

void collect_in(const Json& elements, AdaptiveCardPreview& p, std::size_t depth) {
  if (!elements.is_array() || depth > kSbBodyMaxDepth) return;
  for (const auto& e : elements) {
    const std::string* type = text_of(e, "type");
    if (!type) continue;
    if (*type == "TextBlock") {
      if (const std::string* t = text_of(e, "text")) p.lines.push_back(*t);
      if (p.accent == "Default") {
        if (const std::string* color = text_of(e, "color")) p.accent = *color;
      }
    } else if (*type == "Container" || *type == "ColumnSet" || *type == "Column") {
      collect_in(json_member(e, "items"), p, depth + 1);
      collect_in(json_member(e, "columns"), p, depth + 1);
    } else if (*type == "FactSet") {
      const Json& facts = json_member(e, "facts");
      if (!facts.is_array()) continue;
      for (const auto& f : facts) {
        const std::string* title = text_of(f, "title");
        const std::string* value = text_of(f, "value");
        p.facts.push_back(fmt::format("{} {}", title ? *title : "", value ? *value : ""));
      }
    }
  }
}

}  // namespace

std::optional<Json> find_adaptive_card(const Json& value) { return find_card_in(value, 0); }

void collect_card_elements(const Json& elements, AdaptiveCardPreview& preview) { collect_in(elements, preview, 0); }

std::optional<AdaptiveCardPreview> adaptive_card_preview(std::string_view body) {
  auto doc = parse_sb_body(body);
  if (!doc) return std::nullopt;
  auto card = find_adaptive_card(*doc);
  if (!card) return std::nullopt;
  AdaptiveCardPreview p;
  collect_card_elements(json_member(*card, "body"), p);
  const Json& actions = json_member(*card, "actions");
  if (actions.is_array()) {
    for (const auto& a : actions) {
      if (const std::string* t = text_of(a, "title")) p.actions.push_back(*t);
    }
  }
  return p;
}

}  // namespace corvane
