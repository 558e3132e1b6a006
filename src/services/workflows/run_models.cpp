/*
 * Turns parsed JSON from the management API into run, action and repetition values. An item reader
 * finds the item's `properties` object, then pulls out text fields one by one, and the first field
 * that fails ends the read with nullopt. The list readers run an item reader over an array and
 * keep what it yields, so a malformed element costs only itself.
 */
#include "services/workflows/run_models.h"

namespace corvane {

namespace {

// Field readers: false means the item fails. Keys the model doesn't list are never looked at.
bool req_text(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A missing key and an explicit null both succeed and leave `out` as it was; a value of another
// type, such as a number, fails the whole item.
bool opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An `error` that is present but unreadable fails the item that holds it. An empty object does
// read, as an ActionError with both fields unset.
bool opt_error(const Json& obj, std::optional<ActionError>& out) {
  auto it = obj.find("error");
  if (it == obj.end() || it->is_null()) return true;
  out = read_action_error(*it);
  return out.has_value();
}

// The result points into `v`, so it must not outlive it.
const Json* properties_of(const Json& v) {
  if (!v.is_object()) return nullptr;
  auto it = v.find("properties");
  if (it == v.end() || !it->is_object()) return nullptr;
  return &*it;
}

template <class Item, class Read>
std::vector<Item> read_list(const Json& array, Read read) {
  std::vector<Item> out;
  // Iterating a JSON object would visit its values, so anything but an array ends here as an empty
  // list.
  if (!array.is_array()) return out;
  out.reserve(array.size());
  for (const auto& el : array)
    if (auto item = read(el)) out.push_back(std::move(*item));
  return out;
}

}  // namespace

std::optional<ActionError> read_action_error(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ActionError e;
  if (!opt_text(v, "code", e.code) || !opt_text(v, "message", e.message)) return std::nullopt;
  return e;
}

std::optional<RunItem> read_run_item(const Json& v) {
  const Json* p = properties_of(v);
  RunItem r;
  // `p` is tested first because the later terms dereference it.
  if (!p || !req_text(v, "name", r.name) || !req_text(*p, "status", r.properties.status) ||
      !opt_text(*p, "startTime", r.properties.start_time) || !opt_text(*p, "endTime", r.properties.end_time))
    return std::nullopt;
  return r;
}

std::optional<ActionItem> read_action_item(const Json& v) {
  const Json* p = properties_of(v);
  ActionItem a;
  auto& ap = a.properties;
  if (!p || !req_text(v, "name", a.name) || !req_text(*p, "status", ap.status) ||
      !opt_text(*p, "startTime", ap.start_time) || !opt_text(*p, "endTime", ap.end_time) || !opt_error(*p, ap.error) ||
      !opt_text(*p, "code", ap.code) || !opt_text(*p, "type", ap.type))
    return std::nullopt;
  return a;
}

std::optional<RepetitionItem> read_repetition_item(const Json& v) {
  const Json* p = properties_of(v);
  RepetitionItem r;
  auto& rp = r.properties;
  if (!p || !req_text(v, "name", r.name) || !req_text(*p, "status", rp.status) ||
      !opt_text(*p, "startTime", rp.start_time) || !opt_text(*p, "endTime", rp.end_time) || !opt_error(*p, rp.error))
    return std::nullopt;
  return r;
}

std::vector<RunItem> read_run_list(const Json& array) { return read_list<RunItem>(array, read_run_item); }
std::vector<ActionItem> read_action_list(const Json& array) { return read_list<ActionItem>(array, read_action_item); }
std::vector<RepetitionItem> read_repetition_list(const Json& array) {
  return read_list<RepetitionItem>(array, read_repetition_item);
}

}  // namespace corvane
