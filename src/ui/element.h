#pragma once
// The element tree that components return: tags with classes, attributes,
// handlers and children, text (always escaped), raw markup where a caller asks
// for it, and child components.
#include "core/json.h"

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::ui {

class Scope;
class Element;

// The page's serialized DOM event. Fields an event type does not have stay at their zero.
struct Event {
  std::string type{};
  std::string value{};
  bool checked = false;
  // Keys and modifiers.
  std::string key{};
  std::string code{};
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool repeat = false;
  // Pointer: viewport coordinates, coordinates inside the handling element, buttons held.
  double x = 0;
  double y = 0;
  int button = 0;
  double offset_x = 0;
  double offset_y = 0;
  int buttons = 0;
  // Wheel deltas (pixels).
  double dx = 0;
  double dy = 0;
  // Scroll position and sizes of the handling element (scroll events; wheel events too).
  double scroll_top = 0;
  double scroll_left = 0;
  double scroll_height = 0;
  double scroll_width = 0;
  double client_height = 0;
  double client_width = 0;
  // Drag and drop: the types offered, the plain text (readable on drop), dropped file names.
  std::vector<std::string> drag_types{};
  std::string drag_text{};
  std::vector<std::string> files{};
  std::string target_id{};
  // data-* attributes of the handling element, without the "data-" prefix.
  std::map<std::string, std::string> data{};

  static Event from_json(const Json& e);
};

using Handler = std::function<void(const Event&)>;

// A callback passed down in properties. Callbacks never make properties differ:
// a child whose other properties are unchanged is not re-rendered, but it calls
// the newest callback its parent gave.
template <class... Args>
class Callback {
 public:
  Callback() = default;
  // clang-format 14 misreads this requires-clause (it glues "&&(" and indents the
  // constructor as a continuation).
  // clang-format off
  template <class F>
    requires std::invocable<F&, Args...> && (!std::same_as<std::decay_t<F>, Callback>)
  Callback(F f) : fn_(std::move(f)) {}
  // clang-format on
  void operator()(Args... args) const {
    if (fn_) fn_(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  bool operator==(const Callback&) const { return true; }

 private:
  std::function<void(Args...)> fn_;
};

namespace detail {

// A child component inside an element tree: its function, its properties and
// how to compare them with the properties of the instance already mounted.
class ComponentSpec {
 public:
  virtual ~ComponentSpec() = default;
  virtual const void* type() const = 0;
  virtual const char* name() const = 0;
  // True when `other` (same type) has properties that differ from ours.
  virtual bool props_differ(const ComponentSpec& other) const = 0;
  // Takes the properties of `other` (same type) in place, so that references to ours stay valid.
  virtual void assign_props(const ComponentSpec& other) = 0;
  virtual Element render(Scope& cx) const = 0;
};

template <class P>
class TypedSpec final : public ComponentSpec {
 public:
  using Fn = Element (*)(Scope&, const P&);
  TypedSpec(Fn fn, const char* name, P props) : fn_(fn), name_(name), props_(std::move(props)) {}
  const void* type() const override { return reinterpret_cast<const void*>(fn_); }
  const char* name() const override { return name_; }
  bool props_differ(const ComponentSpec& other) const override {
    if constexpr (std::equality_comparable<P>) {
      return !(props_ == static_cast<const TypedSpec&>(other).props_);
    } else {
      return true;
    }
  }
  void assign_props(const ComponentSpec& other) override { props_ = static_cast<const TypedSpec&>(other).props_; }
  Element render(Scope& cx) const override;

 private:
  Fn fn_;
  const char* name_;
  P props_;
};

struct Node;

}  // namespace detail

// One node of a component's output. Copies share the node; builders copy it
// first when it is shared.
class Element {
 public:
  enum class Kind { Empty, Tag, Text, Raw, Fragment, Component };

  // The empty element: renders nothing.
  Element();

  Kind kind() const;
  bool empty() const { return kind() == Kind::Empty; }

  // --- builders; each returns the element itself -------------------------------------------
  // Adds classes (space-separated); empty texts add nothing.
  Element& cls(std::string_view classes) &;
  Element&& cls(std::string_view classes) && { return std::move(cls(classes)); }
  // Adds `classes` when `on` holds.
  Element& cls_if(bool on, std::string_view classes) &;
  Element&& cls_if(bool on, std::string_view classes) && { return std::move(cls_if(on, classes)); }
  Element& id(std::string_view id) &;
  Element&& id(std::string_view v) && { return std::move(id(v)); }
  Element& attr(std::string_view name, std::string_view value) &;
  Element&& attr(std::string_view name, std::string_view value) && { return std::move(attr(name, value)); }
  // A boolean attribute (disabled, checked, …), present only when `on` holds.
  Element& flag(std::string_view name, bool on) &;
  Element&& flag(std::string_view name, bool on) && { return std::move(flag(name, on)); }
  Element& style(std::string_view css) & { return attr("style", css); }
  Element&& style(std::string_view css) && { return std::move(attr("style", css)); }
  Element& title(std::string_view t) & { return attr("title", t); }
  Element&& title(std::string_view t) && { return std::move(attr("title", t)); }
  Element& value(std::string_view v) & { return attr("value", v); }
  Element&& value(std::string_view v) && { return std::move(attr("value", v)); }
  Element& disabled(bool on) & { return flag("disabled", on); }
  Element&& disabled(bool on) && { return std::move(flag("disabled", on)); }
  // The identity of a list item among its siblings (components and tags alike).
  Element& key(std::string_view k) &;
  Element&& key(std::string_view k) && { return std::move(key(k)); }
  // Asks the page to prevent the default action of this event type on the element.
  Element& prevent(std::string_view type) &;
  Element&& prevent(std::string_view type) && { return std::move(prevent(type)); }

  // A handler for a DOM event type ("click", "input", …). `fn` takes the Event or nothing.
  template <class F>
  Element& on(std::string_view type, F fn) & {
    if constexpr (std::invocable<F&, const Event&>) {
      add_handler(type, Handler(std::move(fn)));
    } else {
      add_handler(type, [f = std::move(fn)](const Event&) mutable { f(); });
    }
    return *this;
  }
  template <class F>
  Element&& on(std::string_view type, F fn) && {
    return std::move(on(type, std::move(fn)));
  }
#define CORVANE_UI_EVENT(name, type)                                                                                   \
  template <class F>                                                                                                   \
  Element& name(F fn)& {                                                                                               \
    return on(type, std::move(fn));                                                                                    \
  }                                                                                                                    \
  template <class F>                                                                                                   \
  Element&& name(F fn)&& {                                                                                             \
    return std::move(on(type, std::move(fn)));                                                                         \
  }
  CORVANE_UI_EVENT(on_click, "click")
  CORVANE_UI_EVENT(on_dblclick, "dblclick")
  CORVANE_UI_EVENT(on_contextmenu, "contextmenu")
  CORVANE_UI_EVENT(on_input, "input")
  CORVANE_UI_EVENT(on_change, "change")
  CORVANE_UI_EVENT(on_keydown, "keydown")
  CORVANE_UI_EVENT(on_keyup, "keyup")
  CORVANE_UI_EVENT(on_submit, "submit")
  CORVANE_UI_EVENT(on_focus, "focus")
  CORVANE_UI_EVENT(on_blur, "blur")
  CORVANE_UI_EVENT(on_mousedown, "mousedown")
  CORVANE_UI_EVENT(on_mouseup, "mouseup")
  CORVANE_UI_EVENT(on_mousemove, "mousemove")
  CORVANE_UI_EVENT(on_mouseenter, "mouseenter")
  CORVANE_UI_EVENT(on_mouseleave, "mouseleave")
  CORVANE_UI_EVENT(on_mouseover, "mouseover")
  CORVANE_UI_EVENT(on_mouseout, "mouseout")
  CORVANE_UI_EVENT(on_wheel, "wheel")
  CORVANE_UI_EVENT(on_scroll, "scroll")
  CORVANE_UI_EVENT(on_drag, "drag")
  CORVANE_UI_EVENT(on_dragstart, "dragstart")
  CORVANE_UI_EVENT(on_dragend, "dragend")
  CORVANE_UI_EVENT(on_dragenter, "dragenter")
  CORVANE_UI_EVENT(on_dragover, "dragover")
  CORVANE_UI_EVENT(on_dragleave, "dragleave")
  CORVANE_UI_EVENT(on_drop, "drop")
#undef CORVANE_UI_EVENT

  // Appends children: elements, texts (escaped), vectors of elements, optional elements.
  template <class... C>
  Element& children(C&&... c) & {
    (add_child_any(std::forward<C>(c)), ...);
    return *this;
  }
  template <class... C>
  Element&& children(C&&... c) && {
    return std::move(children(std::forward<C>(c)...));
  }
  template <class... C>
  Element& operator()(C&&... c) & {
    return children(std::forward<C>(c)...);
  }
  template <class... C>
  Element&& operator()(C&&... c) && {
    return std::move(children(std::forward<C>(c)...));
  }
  Element& add_child(Element child) &;

  // --- reading (renderer and test harness) -------------------------------------------------
  const detail::Node& node() const { return *node_; }

  // Internal constructors.
  static Element make_tag(std::string tag);
  static Element make_text(std::string text, bool raw);
  static Element make_component(std::shared_ptr<detail::ComponentSpec> spec);
  static Element make_fragment(std::vector<Element> children);

 private:
  void add_handler(std::string_view type, Handler h);
  detail::Node& mut();
  void add_child_any(Element e) { add_child(std::move(e)); }
  void add_child_any(const char* t);
  void add_child_any(std::string t);
  void add_child_any(std::string_view t) { add_child_any(std::string(t)); }
  void add_child_any(std::vector<Element> v) {
    for (auto& e : v) add_child(std::move(e));
  }
  void add_child_any(std::optional<Element> e) {
    if (e) add_child(std::move(*e));
  }

  std::shared_ptr<detail::Node> node_;
};

namespace detail {
struct Node {
  Element::Kind kind = Element::Kind::Empty;
  std::string tag;
  std::string text;  // Text and Raw
  std::string classes;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::pair<std::string, Handler>> handlers;
  std::string prevent;
  std::vector<Element> children;
  std::optional<std::string> key;
  std::shared_ptr<ComponentSpec> component;
};
}  // namespace detail

// Tags.
Element el(std::string tag);
#define CORVANE_UI_TAG(name)                                                                                           \
  inline Element name() { return el(#name); }
CORVANE_UI_TAG(div)
CORVANE_UI_TAG(span)
CORVANE_UI_TAG(button)
CORVANE_UI_TAG(input)
CORVANE_UI_TAG(textarea)
CORVANE_UI_TAG(select)
CORVANE_UI_TAG(option)
CORVANE_UI_TAG(label)
CORVANE_UI_TAG(form)
CORVANE_UI_TAG(a)
CORVANE_UI_TAG(p)
CORVANE_UI_TAG(pre)
CORVANE_UI_TAG(code)
CORVANE_UI_TAG(strong)
CORVANE_UI_TAG(em)
CORVANE_UI_TAG(small)
CORVANE_UI_TAG(ul)
CORVANE_UI_TAG(ol)
CORVANE_UI_TAG(li)
CORVANE_UI_TAG(table)
CORVANE_UI_TAG(thead)
CORVANE_UI_TAG(tbody)
CORVANE_UI_TAG(tr)
CORVANE_UI_TAG(th)
CORVANE_UI_TAG(td)
CORVANE_UI_TAG(h1)
CORVANE_UI_TAG(h2)
CORVANE_UI_TAG(h3)
CORVANE_UI_TAG(h4)
CORVANE_UI_TAG(img)
CORVANE_UI_TAG(br)
CORVANE_UI_TAG(hr)
CORVANE_UI_TAG(details)
CORVANE_UI_TAG(summary)
CORVANE_UI_TAG(header)
CORVANE_UI_TAG(footer)
CORVANE_UI_TAG(section)
CORVANE_UI_TAG(nav)
CORVANE_UI_TAG(main)
CORVANE_UI_TAG(svg)
CORVANE_UI_TAG(iframe)
#undef CORVANE_UI_TAG

// Text, always escaped.
Element text(std::string t);
// Markup inserted as it is; only for the few places that must show generated markup.
Element raw_html(std::string html);
Element fragment(std::vector<Element> children);

// A child component: `Name(cx, props)` rendered in a scope of its own.
template <class P>
Element component(Element (*fn)(Scope&, const P&), P props, const char* name = "component") {
  return Element::make_component(std::make_shared<detail::TypedSpec<P>>(fn, name, std::move(props)));
}

// Tags that have no end tag and no children.
bool is_void_tag(std::string_view tag);

// HTML escaping of text and attribute values.
void escape_html(std::string& out, std::string_view text);
std::string escape_html(std::string_view text);

}  // namespace corvane::ui
