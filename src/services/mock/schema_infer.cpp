#include "services/mock/schema_infer.h"

namespace corvane {

Json mock_example_from_schema(const Json& s) {
  if (!s.is_object()) return nullptr;
  auto t = s.find("type");
  if (t == s.end()) return nullptr;
  if (t->is_array()) {
    for (const auto& e : *t) {
      if (e.is_string() && e.get_ref<const std::string&>() == "null") continue;
      if (!e.is_string()) return nullptr;
      Json copy = s;
      copy["type"] = e;
      return mock_example_from_schema(copy);
    }
    return nullptr;
  }
  if (!t->is_string()) return nullptr;
  const auto& type = t->get_ref<const std::string&>();
  if (type == "object") {
    Json out = Json::object();
    auto props = s.find("properties");
    if (props != s.end() && props->is_object())
      for (const auto& [name, sub] : props->items()) out[name] = mock_example_from_schema(sub);
    return out;
  }
  if (type == "array") {
    auto items = s.find("items");
    Json out = Json::array();
    out.push_back(items == s.end() ? Json(nullptr) : mock_example_from_schema(*items));
    return out;
  }
  if (type == "string") {
    auto f = s.find("format");
    if (f != s.end() && f->is_string()) {
      const auto& format = f->get_ref<const std::string&>();
      if (format == "uuid") return "00000000-0000-0000-0000-000000000000";
      if (format == "date-time") return "1970-01-01T00:00:00Z";
      if (format == "email") return "user@example.com";
    }
    return "";
  }
  if (type == "number" || type == "integer") return 0;
  if (type == "boolean") return false;
  return nullptr;
}

}  // namespace corvane
