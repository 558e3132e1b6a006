/*
 * Picks a readable error text for an action from two independent sources. For a JSON document it
 * tries a fixed list of places, best first, and falls back to the error code. For console output
 * it goes through the log from the back, keeps lines that sound like a failure and quote an action
 * name, and maps that name to the text behind it.
 */
#include "screens/run_detail/error_extract.h"

#include <array>
#include <fmt/format.h>

#include "core/text.h"

namespace corvane::screens::run_detail {

namespace {

// Follows a path such as "/error/code" one member at a time: first "error", leaving "/code", then
// "code", leaving nothing. A non-empty path must start with a slash. It steps only through
// objects, so a path can't index an array. The result points into `v` and is valid only as long as
// `v` is.
const Json* at_pointer(const Json& v, const char* pointer) {
  const Json* cur = &v;
  std::string_view p = pointer;
  while (!p.empty()) {
    p.remove_prefix(1);  // '/'
    auto slash = p.find('/');
    std::string key(p.substr(0, slash));
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash);
  }
  return cur;
}

bool is_container_type(std::string_view t) { return t == "If" || t == "Scope" || t == "Until" || t == "Foreach"; }

bool is_data_operation_type(std::string_view t) {
  static constexpr std::array<std::string_view, 8> kinds = {
      "Compose",           "ParseJson",          "SetVariable",           "IncrementVariable",
      "DecrementVariable", "InitializeVariable", "AppendToArrayVariable", "AppendToStringVariable"};
  for (auto k : kinds)
    if (t == k) return true;
  return false;
}

}  // namespace

// The order of the paths is the order of preference, and the first string that isn't blank wins.
// The body itself comes last and counts only when it is plain text; a body that is an object fails
// the string test.
std::optional<std::string> action_error_message(const Json& action) {
  static constexpr std::array<const char*, 7> paths = {
      "/properties/error/message",        "/properties/outputs/body/error/message",
      "/properties/outputs/body/message", "/properties/outputs/error/message",
      "/properties/outputs/message",      "/error/message",
      "/properties/outputs/body"};
  for (const char* p : paths) {
    const Json* v = at_pointer(action, p);
    if (v && v->is_string()) {
      auto t = trim(v->get_ref<const std::string&>());
      if (!t.empty()) return std::string(t);
    }
  }
  const Json* code = at_pointer(action, "/properties/error/code");
  // The second place is tried only when the first is absent, not when it holds a blank or a
  // non-string.
  if (!code) code = at_pointer(action, "/properties/code");
  if (!code || !code->is_string()) return std::nullopt;
  std::string c(trim(code->get_ref<const std::string&>()));
  if (c.empty()) return std::nullopt;
  std::string type;
  if (const Json* t = at_pointer(action, "/properties/type"); t && t->is_string()) type = t->get<std::string>();
  if (iequals_ascii(c, "NotSpecified")) {
    if (is_container_type(type)) return fmt::format("{} — a child action failed; expand to see which.", c);
    if (is_data_operation_type(type))
      return fmt::format(
          "{} — Logic Apps Standard does not expose {} errors via API. Check the func start console (Logs → "
          "console) for the schema/expression message.",
          c, type);
    return fmt::format("{} — runtime did not attach a message. Check the func start console for action-level errors.",
                       c);
  }
  return c;
}

// Looks only at the first occurrence of the marker, and case matters. With the marker "action",
// the line "action 'Get_rows' failed" gives Get_rows; an empty pair of apostrophes or a missing
// closing one gives nothing.
std::optional<std::string> extract_quoted_name(std::string_view line, std::string_view marker) {
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto open = line.find('\'', at + marker.size());
  if (open == std::string_view::npos) return std::nullopt;
  auto close = line.find('\'', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

ConsoleErrors extract_console_errors(const std::vector<LogEntry>& entries) {
  static constexpr std::array<std::string_view, 5> keywords = {"failed", "error", "exception", "invalid",
                                                               "schema validation"};
  ConsoleErrors out;
  // Runs from the last entry to the first. emplace below doesn't replace an existing name, so the
  // line nearest the end of the log wins.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string& text = it->text;
    std::string lower = to_lower_unicode(text);
    bool hit = false;
    for (auto k : keywords) hit = hit || contains(lower, k);
    if (!hit) continue;
    // The name is taken from the original text, not the lowered copy, because it has to match the
    // action's name exactly. That is why both spellings of the marker are tried.
    auto name = extract_quoted_name(text, "action");
    if (!name) name = extract_quoted_name(text, "Action");
    if (!name) continue;
    std::string quoted = "'" + *name + "'";
    std::string message;
    if (auto at = text.find(quoted); at != std::string::npos) {
      std::string_view rest = std::string_view(text).substr(at + quoted.size());
      // Strips punctuation and spaces in any mix until neither is left in front: ": - bad input"
      // becomes "bad input". The break is what ends the loop at the first other character.
      while (!rest.empty()) {
        char c = rest.front();
        if (c == ',' || c == '.' || c == ':' || c == '-') {
          rest.remove_prefix(1);
          continue;
        }
        auto t = trim_start(rest);
        if (t.size() == rest.size()) break;
        rest = t;
      }
      message = std::string(rest);
    }
    // When nothing follows the name, the whole line serves as the message.
    if (message.empty()) message = std::string(trim(text));
    if (trim(message).empty()) continue;
    out.emplace(*name, std::move(message));
  }
  return out;
}

}  // namespace corvane::screens::run_detail
