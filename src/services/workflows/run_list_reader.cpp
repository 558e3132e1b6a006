// The management API's list answers read straight from their text. The lists are the
// largest answers the host sends and are read every few seconds; the general JSON
// reader builds a whole document first and is the slower by far.
#include "services/workflows/run_list_reader.h"

#include <simdjson.h>

#include <mutex>

#include "core/json.h"

namespace corvane {
namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kKeptParserBytes = std::size_t{16} << 20;

// The general reader keeps the last of repeated keys; so does this one.
std::optional<dom::element> field(dom::object obj, std::string_view key) {
  std::optional<dom::element> found;
  for (auto [k, v] : obj)
    if (k == key) found = v;
  return found;
}

// The field readers of run_models.cpp, over the fast reader's elements: false means the
// item fails.
bool req_text(dom::object obj, const char* key, std::string& out) {
  auto el = field(obj, key);
  std::string_view s;
  if (!el || el->get_string().get(s)) return false;
  out.assign(s);
  return true;
}

bool opt_text(dom::object obj, const char* key, std::optional<std::string>& out) {
  auto el = field(obj, key);
  if (!el || el->is_null()) return true;
  std::string_view s;
  if (el->get_string().get(s)) return false;
  out.emplace(s);
  return true;
}

bool opt_error(dom::object obj, std::optional<ActionError>& out) {
  auto el = field(obj, "error");
  if (!el || el->is_null()) return true;
  dom::object e;
  if (el->get_object().get(e)) return false;
  ActionError err;
  if (!opt_text(e, "code", err.code) || !opt_text(e, "message", err.message)) return false;
  out = std::move(err);
  return true;
}

// The item and its "properties" object; false when either is missing.
bool item_parts(dom::element v, dom::object& item, dom::object& props) {
  if (v.get_object().get(item)) return false;
  auto p = field(item, "properties");
  return p && !p->get_object().get(props);
}

std::optional<RunItem> read_item(dom::element v, const RunItem*) {
  dom::object o, p;
  RunItem r;
  if (!item_parts(v, o, p) || !req_text(o, "name", r.name) || !req_text(p, "status", r.properties.status) ||
      !opt_text(p, "startTime", r.properties.start_time) || !opt_text(p, "endTime", r.properties.end_time))
    return std::nullopt;
  return r;
}

std::optional<ActionItem> read_item(dom::element v, const ActionItem*) {
  dom::object o, p;
  ActionItem a;
  auto& ap = a.properties;
  if (!item_parts(v, o, p) || !req_text(o, "name", a.name) || !req_text(p, "status", ap.status) ||
      !opt_text(p, "startTime", ap.start_time) || !opt_text(p, "endTime", ap.end_time) || !opt_error(p, ap.error) ||
      !opt_text(p, "code", ap.code) || !opt_text(p, "type", ap.type))
    return std::nullopt;
  return a;
}

std::optional<RepetitionItem> read_item(dom::element v, const RepetitionItem*) {
  dom::object o, p;
  RepetitionItem r;
  auto& rp = r.properties;
  if (!item_parts(v, o, p) || !req_text(o, "name", r.name) || !req_text(p, "status", rp.status) ||
      !opt_text(p, "startTime", rp.start_time) || !opt_text(p, "endTime", rp.end_time) || !opt_error(p, rp.error))
    return std::nullopt;
  return r;
}

}  // namespace

template <class Item>
std::optional<std::vector<Item>> read_value_list_fast(std::string_view body) {
  // One parser's buffers are kept for the next list (fresh ones cost more than the parse
  // itself); a list read while another is, or one too large to keep buffers for, gets
  // its own.
  static std::mutex kept_lock;
  static dom::parser kept;
  std::unique_lock hold(kept_lock, std::try_to_lock);
  if (hold && body.size() > kKeptParserBytes) hold.unlock();
  std::optional<dom::parser> own;
  dom::parser& parser = hold ? kept : own.emplace();
  // As deep as the general reader goes, so that both refuse the same documents.
  if (parser.capacity() < body.size() || parser.max_depth() != kJsonMaxDepth)
    if (parser.allocate(body.size(), kJsonMaxDepth)) return std::nullopt;
  dom::element doc;
  if (parser.parse(body.data(), body.size()).get(doc)) return std::nullopt;
  dom::array items;
  if (doc.get_array().get(items)) {
    dom::object obj;
    if (doc.get_object().get(obj)) return std::nullopt;
    // An object that names an error is left to the general reader and its messages.
    if (field(obj, "error")) return std::nullopt;
    auto value = field(obj, "value");
    if (!value || value->get_array().get(items)) return std::nullopt;
  }
  std::vector<Item> out;
  out.reserve(items.size());
  for (dom::element el : items)
    if (auto item = read_item(el, static_cast<const Item*>(nullptr))) out.push_back(std::move(*item));
  return out;
}

template std::optional<std::vector<RunItem>> read_value_list_fast<RunItem>(std::string_view);
template std::optional<std::vector<ActionItem>> read_value_list_fast<ActionItem>(std::string_view);
template std::optional<std::vector<RepetitionItem>> read_value_list_fast<RepetitionItem>(std::string_view);

}  // namespace corvane
