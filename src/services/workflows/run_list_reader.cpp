// The management API's list answers read straight from their text. The lists are the
// largest answers the host sends and are read every few seconds; the general JSON
// reader builds a whole document first and is the slower by far.
#include "services/workflows/run_list_reader.h"

#include <simdjson.h>

#include <array>
#include <mutex>
#include <optional>

#include "core/json.h"

namespace corvane {
namespace {

namespace dom = simdjson::dom;

// The members named by `keys`, found in one walk over the object (the last of repeated
// keys, as the general reader keeps).
template <std::size_t N>
std::array<std::optional<dom::element>, N> members(dom::object obj, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<dom::element>, N> found;
  for (auto [k, v] : obj) {
    for (std::size_t i = 0; i < N; ++i) {
      if (k == keys[i]) {
        found[i] = v;
        break;
      }
    }
  }
  return found;
}

std::optional<dom::element> field(dom::object obj, std::string_view key) { return members<1>(obj, {key})[0]; }

// The field readers of run_models.cpp, over the fast reader's elements: false means the
// item fails.
bool req_text(const std::optional<dom::element>& el, std::string& out) {
  std::string_view s;
  if (!el || el->get_string().get(s)) return false;
  out.assign(s);
  return true;
}

bool opt_text(const std::optional<dom::element>& el, std::optional<std::string>& out) {
  if (!el || el->is_null()) return true;
  std::string_view s;
  if (el->get_string().get(s)) return false;
  out.emplace(s);
  return true;
}

bool opt_error(const std::optional<dom::element>& el, std::optional<ActionError>& out) {
  if (!el || el->is_null()) return true;
  dom::object e;
  if (el->get_object().get(e)) return false;
  const auto m = members<2>(e, {"code", "message"});
  ActionError err;
  if (!opt_text(m[0], err.code) || !opt_text(m[1], err.message)) return false;
  out = std::move(err);
  return true;
}

// The item's "name" and its "properties" object; false when either is missing.
bool item_parts(dom::element v, std::optional<dom::element>& name, dom::object& props) {
  dom::object item;
  if (v.get_object().get(item)) return false;
  const auto m = members<2>(item, {"name", "properties"});
  name = m[0];
  return m[1] && !m[1]->get_object().get(props);
}

std::optional<RunItem> read_item(dom::element v, const RunItem*) {
  std::optional<dom::element> name;
  dom::object p;
  if (!item_parts(v, name, p)) return std::nullopt;
  const auto m = members<3>(p, {"status", "startTime", "endTime"});
  RunItem r;
  if (!req_text(name, r.name) || !req_text(m[0], r.properties.status) || !opt_text(m[1], r.properties.start_time) ||
      !opt_text(m[2], r.properties.end_time))
    return std::nullopt;
  return r;
}

std::optional<ActionItem> read_item(dom::element v, const ActionItem*) {
  std::optional<dom::element> name;
  dom::object p;
  if (!item_parts(v, name, p)) return std::nullopt;
  const auto m = members<6>(p, {"status", "startTime", "endTime", "error", "code", "type"});
  ActionItem a;
  auto& ap = a.properties;
  if (!req_text(name, a.name) || !req_text(m[0], ap.status) || !opt_text(m[1], ap.start_time) ||
      !opt_text(m[2], ap.end_time) || !opt_error(m[3], ap.error) || !opt_text(m[4], ap.code) ||
      !opt_text(m[5], ap.type))
    return std::nullopt;
  return a;
}

std::optional<RepetitionItem> read_item(dom::element v, const RepetitionItem*) {
  std::optional<dom::element> name;
  dom::object p;
  if (!item_parts(v, name, p)) return std::nullopt;
  const auto m = members<4>(p, {"status", "startTime", "endTime", "error"});
  RepetitionItem r;
  auto& rp = r.properties;
  if (!req_text(name, r.name) || !req_text(m[0], rp.status) || !opt_text(m[1], rp.start_time) ||
      !opt_text(m[2], rp.end_time) || !opt_error(m[3], rp.error))
    return std::nullopt;
  return r;
}

// One parser per kind of list, its buffers kept from one list to the next: fresh ones
// cost more than the parse itself, as every page of them faults in. The client takes
// lists of at most kManagementListBytes, which bounds what is kept.
struct KeptParser {
  std::mutex lock;
  dom::parser parser;
};
template <class Item>
KeptParser& kept_parser() {
  static KeptParser kept;
  return kept;
}

}  // namespace

template <class Item>
std::optional<std::vector<Item>> read_value_list_fast(std::string_view body) {
  // A list of this kind read while another is gets a parser of its own.
  KeptParser& kept = kept_parser<Item>();
  std::unique_lock hold(kept.lock, std::try_to_lock);
  std::optional<dom::parser> own;
  dom::parser& parser = hold ? kept.parser : own.emplace();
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
