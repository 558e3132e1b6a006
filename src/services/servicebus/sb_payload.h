#pragma once
// Message bodies of the Service Bus tab: preparing a hand-written body before it is sent
// (a field set to null, a pasted trigger envelope unwrapped), finding how the consuming
// workflow reads the queue, and the short preview of an Adaptive Card in a peeked body.
#include "core/json.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// A body nested deeper than this is left as it came: never pretty-printed, never searched
// for a card, never changed by the payload helpers.
inline constexpr std::size_t kSbBodyMaxDepth = 64;

// True when an array or object of the text opens more than kSbBodyMaxDepth levels deep
// (brackets inside strings do not count).
bool sb_body_too_deep(std::string_view text);

// The body's JSON value; an error when it is not JSON or nests deeper than kSbBodyMaxDepth.
std::expected<Json, std::string> parse_sb_body(std::string_view text);

// Sets the member at a dot path (objects only) to null and writes the document pretty.
std::expected<std::string, std::string> null_out_payload_field(std::string_view json_text, std::string_view path);

// A whole trigger envelope ({contentData, contentType, userProperties}) → its pretty
// contentData and true; any other text unchanged and false.
std::pair<std::string, bool> unwrap_content_data(std::string_view body);

struct QueueConsumer {
  enum class Kind { None, Base64, RawJson };
  Kind kind = Kind::None;
  std::string workflow;
  bool operator==(const QueueConsumer&) const = default;
};

// The workflow whose Service Bus trigger reads `queue` (folders taken in name order, the
// first match decides) and whether it decodes the base64 $content.
QueueConsumer find_queue_consumer(const std::filesystem::path& folder, std::string_view queue);
std::string consumer_read_hint(const QueueConsumer& consumer);
// "application/octet-stream" for a base64 consumer, else "application/json".
std::string consumer_content_type(const QueueConsumer& consumer);

struct AdaptiveCardPreview {
  std::string accent = "Default";
  std::vector<std::string> lines;
  std::vector<std::string> facts;
  std::vector<std::string> actions;
  bool operator==(const AdaptiveCardPreview&) const = default;
};

std::optional<AdaptiveCardPreview> adaptive_card_preview(std::string_view body);
// The first object of type "AdaptiveCard", depth first; cards carried as JSON text
// inside a string are found too.
std::optional<Json> find_adaptive_card(const Json& value);
void collect_card_elements(const Json& elements, AdaptiveCardPreview& preview);

}  // namespace corvane
