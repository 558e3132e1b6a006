#include "ui/element.h"

#include <unordered_set>

namespace corvane::ui {

namespace {
const std::shared_ptr<detail::Node>& empty_node() {
  static const auto n = std::make_shared<detail::Node>();
  return n;
}

std::string str_or(const Json& e, const char* k) {
  auto it = e.find(k);
  if (it == e.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}
bool bool_or(const Json& e, const char* k) {
  auto it = e.find(k);
  return it != e.end() && it->is_boolean() && it->get<bool>();
}
double num_or(const Json& e, const char* k) {
  auto it = e.find(k);
  return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}
}  // namespace

Event Event::from_json(const Json& e) {
  Event ev;
  if (!e.is_object()) return ev;
  ev.type = str_or(e, "type");
  ev.value = str_or(e, "value");
  ev.checked = bool_or(e, "checked");
  ev.key = str_or(e, "key");
  ev.code = str_or(e, "code");
  ev.ctrl = bool_or(e, "ctrl");
  ev.shift = bool_or(e, "shift");
  ev.alt = bool_or(e, "alt");
  ev.meta = bool_or(e, "meta");
  ev.repeat = bool_or(e, "repeat");
  ev.x = num_or(e, "x");
  ev.y = num_or(e, "y");
  ev.button = static_cast<int>(num_or(e, "button"));
  ev.offset_x = num_or(e, "offset_x");
  ev.offset_y = num_or(e, "offset_y");
  ev.buttons = static_cast<int>(num_or(e, "buttons"));
  ev.dx = num_or(e, "dx");
  ev.dy = num_or(e, "dy");
  ev.scroll_top = num_or(e, "scroll_top");
  ev.scroll_left = num_or(e, "scroll_left");
  ev.scroll_height = num_or(e, "scroll_height");
  ev.scroll_width = num_or(e, "scroll_width");
  ev.client_height = num_or(e, "client_height");
  ev.client_width = num_or(e, "client_width");
  ev.drag_text = str_or(e, "drag_text");
  for (const char* k : {"drag_types", "files"}) {
    auto it = e.find(k);
    if (it == e.end() || !it->is_array()) continue;
    auto& out = std::string_view(k) == "files" ? ev.files : ev.drag_types;
    for (auto& v : *it) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  }
  ev.target_id = str_or(e, "target_id");
  if (auto it = e.find("data"); it != e.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) ev.data[k] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  return ev;
}

Element::Element() : node_(empty_node()) {}

Element::Kind Element::kind() const { return node_->kind; }

detail::Node& Element::mut() {
  if (node_.use_count() > 1 || node_ == empty_node()) node_ = std::make_shared<detail::Node>(*node_);
  return *node_;
}

Element& Element::cls(std::string_view classes) & {
  if (classes.empty()) return *this;
  auto& n = mut();
  if (!n.classes.empty()) n.classes += ' ';
  n.classes += classes;
  return *this;
}

Element& Element::cls_if(bool on, std::string_view classes) & { return on ? cls(classes) : *this; }

Element& Element::id(std::string_view v) & { return attr("id", v); }

Element& Element::attr(std::string_view name, std::string_view value) & {
  auto& n = mut();
  if (name == "class") {
    n.classes = value;
    return *this;
  }
  for (auto& [k, v] : n.attrs) {
    if (k == name) {
      v = value;
      return *this;
    }
  }
  n.attrs.emplace_back(std::string(name), std::string(value));
  return *this;
}

Element& Element::flag(std::string_view name, bool on) & {
  if (!on) return *this;
  return attr(name, "");
}

Element& Element::key(std::string_view k) & {
  mut().key = std::string(k);
  return *this;
}

Element& Element::prevent(std::string_view type) & {
  auto& n = mut();
  if (!n.prevent.empty()) n.prevent += ' ';
  n.prevent += type;
  return *this;
}

void Element::add_handler(std::string_view type, Handler h) {
  auto& n = mut();
  for (auto& [t, fn] : n.handlers) {
    if (t == type) {
      fn = std::move(h);
      return;
    }
  }
  n.handlers.emplace_back(std::string(type), std::move(h));
}

Element& Element::add_child(Element child) & {
  if (child.empty()) return *this;
  mut().children.push_back(std::move(child));
  return *this;
}

void Element::add_child_any(const char* t) { add_child(text(t)); }
void Element::add_child_any(std::string t) { add_child(text(std::move(t))); }

Element Element::make_tag(std::string tag) {
  Element e;
  auto& n = e.mut();
  n.kind = Kind::Tag;
  n.tag = std::move(tag);
  return e;
}

Element Element::make_text(std::string t, bool raw) {
  Element e;
  auto& n = e.mut();
  n.kind = raw ? Kind::Raw : Kind::Text;
  n.text = std::move(t);
  return e;
}

Element Element::make_component(std::shared_ptr<detail::ComponentSpec> spec) {
  Element e;
  auto& n = e.mut();
  n.kind = Kind::Component;
  n.component = std::move(spec);
  return e;
}

Element Element::make_fragment(std::vector<Element> children) {
  Element e;
  auto& n = e.mut();
  n.kind = Kind::Fragment;
  for (auto& c : children) {
    if (!c.empty()) n.children.push_back(std::move(c));
  }
  return e;
}

Element el(std::string tag) { return Element::make_tag(std::move(tag)); }
Element text(std::string t) { return Element::make_text(std::move(t), false); }
Element raw_html(std::string html) { return Element::make_text(std::move(html), true); }
Element fragment(std::vector<Element> children) { return Element::make_fragment(std::move(children)); }

bool is_void_tag(std::string_view t) {
  static const std::unordered_set<std::string_view> v = {"area",  "base", "br",   "col",    "embed", "hr", "img",
                                                         "input", "link", "meta", "source", "track", "wbr"};
  return v.contains(t);
}

void escape_html(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&#39;"; break;
      default: continue;
    }
    out.append(text.data() + start, i - start);
    out += rep;
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_html(out, text);
  return out;
}

}  // namespace corvane::ui
