#pragma once
// Message templates: JSON files under `.corvane/message-templates` that turn a blob's name
// into a Service Bus message body.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace re2 {
class RE2;
}

namespace corvane {

struct MessageTemplate {
  std::string name;
  std::string queue;
  std::string match_source;               // the pattern as the file writes it
  std::shared_ptr<const re2::RE2> match;  // compiled; searched anywhere in the blob name
  Json body;
  bool operator==(const MessageTemplate&) const = default;
};

struct MessageTemplates {
  std::vector<MessageTemplate> templates;  // sorted by name
  std::vector<std::string> problems;       // "{path}: {problem}", in listing order
};

// Ordered (name, value) pairs; the first pair with a name wins.
using TemplateVariables = std::vector<std::pair<std::string, std::string>>;

// Reads every "*.json" file of `folder`/.corvane/message-templates (else of the same folder
// under `folder`'s parent). Files are taken in name order; only files inside that folder are
// read, so a link that leads out of it is reported instead. Never fails as a whole.
MessageTemplates load_message_templates(const std::filesystem::path& folder);

// Whether the template's pattern finds a match anywhere in `text`.
bool message_template_matches(const MessageTemplate& tpl, std::string_view text);

// The rendered message body (pretty JSON) for `blob_name`, or the error text.
std::expected<std::string, std::string> match_message_template(const MessageTemplate& tpl, std::string_view blob_name,
                                                               std::string_view env, std::string_view blob_endpoint);

std::expected<Json, std::string> render_template_value(const Json& value, const TemplateVariables& vars);
std::expected<std::string, std::string> render_template_body(std::string_view text, const TemplateVariables& vars);

// Compiles a template's "match" pattern; `(?<name>…)` groups are accepted beside `(?P<name>…)`.
// The error is the compiler's text.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_template_pattern(std::string_view pattern);

// The "guid" variable's text for a clock reading in nanoseconds since the Unix epoch.
std::string template_guid(std::uint64_t epoch_nanos);

}  // namespace corvane
