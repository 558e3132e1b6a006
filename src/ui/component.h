#pragma once
// Components: functions `Element Name(Scope& cx, const NameProps& props)`
// rendered in scopes that keep their hooks (by call order), their tasks and
// their context, and `App`, the page session that mounts a root component and
// keeps the page in step with it.
#include "ui/clock.h"
#include "ui/element.h"
#include "ui/page.h"
#include "ui/protocol.h"
#include "ui/reactive.h"

#include <any>
#include <cstdio>
#include <cstdlib>
#include <typeindex>
#include <unordered_map>

namespace corvane::ui {

class App;
class Scope;

// A component whose render, handler or effect threw.
struct ComponentFailure {
  std::string component;  // its name
  std::string during;     // "render", "handler", "effect"
  std::string message;
};
// Where failures go besides the error box: the program writes them to crash.log. By
// default they go to standard error. Call before the first window opens.
void set_failure_reporter(std::function<void(const ComponentFailure&)> report);
// Provided by a screen that keeps a console log: the failures of components below it
// are added there as one line each.
struct FailureLog {
  std::function<void(const std::string& line)> push;
};

namespace detail {

class Builder;
// A programming error in a component (hooks out of order, a missing context): the
// component's error boundary shows it instead of its output.
[[noreturn]] void fatal(const char* what, const char* component);

// One node of what a component last rendered, as the page holds it: the tree the next
// render is compared with, so that a patch carries only what changed.
struct VNode {
  enum class Kind : std::uint8_t { Tag, Text, Raw, Component };
  Kind kind = Kind::Tag;
  // Holds raw markup among its children (or is a table whose rows the parser would move):
  // its children are compared and replaced as markup, never addressed one by one.
  bool opaque = false;
  std::string tag;
  std::string text;  // Text, Raw
  std::optional<std::string> key;
  std::vector<std::pair<std::string, std::string>> attrs;  // as written, data-c and data-on-* included
  std::vector<VNode> kids;
  Scope* component = nullptr;
  // The component's id: what identifies it in an old tree whose instance may be gone.
  int component_id = 0;
};

struct HookBase {
  virtual ~HookBase() = default;
};
template <class T>
struct ValueHook final : HookBase {
  template <class... A>
  explicit ValueHook(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};

// An effect: runs after render, again after a source it read changed; its cleanup
// runs before each new run and when the component goes away.
class EffectHook final : public HookBase, public Observer {
 public:
  EffectHook(Scope* scope, std::function<std::function<void()>()> fn);
  ~EffectHook() override;
  void on_source_changed() override;
  void run();
  bool pending = true;

 private:
  Scope* scope_;
  std::function<std::function<void()>()> fn_;
  std::function<void()> cleanup_;
};

// Work of a task that must outlive the scope until the coroutine has finished (scope.cpp).
struct TaskState;

}  // namespace detail

// The scope of one mounted component instance.
class Scope : public Observer {
 public:
  ~Scope() override;

  // --- hooks: identified by their call order; call them all on every render --------------
  // A signal owned by this component, made from `init` on the first render.
  template <class T>
  Signal<T> use_signal(T init) {
    return use_hook<Signal<T>>([&] { return Signal<T>(std::move(init)); });
  }
  template <class F>
  requires std::invocable<F&>
  auto use_signal_with(F init) {
    using T = std::invoke_result_t<F&>;
    return use_hook<Signal<T>>([&] { return Signal<T>(init()); });
  }
  // A memo, recomputed only after what `fn` read changed.
  template <class F>
  auto use_memo(F fn) {
    using T = std::invoke_result_t<F&>;
    return use_hook<Memo<T>>([&] { return Memo<T>(std::function<T()>(std::move(fn))); });
  }
  // An effect; `fn` returns nothing or a cleanup function.
  template <class F>
  void use_effect(F fn) {
    if (hook_cursor_ < hooks_.size()) {
      if (!dynamic_cast<detail::EffectHook*>(hooks_[hook_cursor_].get())) hook_mismatch();
      ++hook_cursor_;
      return;
    }
    std::function<std::function<void()>()> wrapped;
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      wrapped = [f = std::move(fn)]() mutable -> std::function<void()> {
        f();
        return {};
      };
    } else {
      wrapped = [f = std::move(fn)]() mutable -> std::function<void()> { return f(); };
    }
    hooks_.push_back(std::make_unique<detail::EffectHook>(this, std::move(wrapped)));
    ++hook_cursor_;
    queue_effect(static_cast<detail::EffectHook*>(hooks_.back().get()));
  }
  // A coroutine started on the first render, cancelled when the component unmounts.
  // `fn()` returns asio::awaitable<void>.
  template <class F>
  void use_coroutine(F fn) {
    use_hook<bool>([&] {
      spawn(std::move(fn));
      return true;
    });
  }
  // A value made once by `init` and kept for the life of the component.
  template <class T, class F>
  T& use_hook(F init) {
    if (hook_cursor_ < hooks_.size()) {
      auto* h = dynamic_cast<detail::ValueHook<T>*>(hooks_[hook_cursor_].get());
      if (!h) hook_mismatch();
      ++hook_cursor_;
      return h->value;
    }
    auto h = std::make_unique<detail::ValueHook<T>>(untracked(init));
    auto& v = h->value;
    hooks_.push_back(std::move(h));
    ++hook_cursor_;
    return v;
  }

  // Starts a task bound to this component: it is cancelled when the component unmounts.
  void spawn(asio::awaitable<void> task);
  // The same for a callable returning the task; the callable (and so a lambda's
  // captures) lives as long as the task.
  template <class F>
  requires std::invocable<F&>
  void spawn(F fn) { spawn_fn(std::move_only_function<asio::awaitable<void>()>(std::move(fn))); }
  void spawn_fn(std::move_only_function<asio::awaitable<void>()> fn);
  // The executor that component tasks run on.
  asio::any_io_executor executor() const;

  // --- context -----------------------------------------------------------------------------
  template <class T>
  void provide_context(T value) {
    contexts_[std::type_index(typeid(T))] = std::move(value);
  }
  // The nearest provided T above (or in) this scope; none when nobody provides it.
  template <class T>
  T* try_use_context() {
    for (Scope* s = this; s; s = s->parent_) {
      auto it = s->contexts_.find(std::type_index(typeid(T)));
      if (it != s->contexts_.end()) return std::any_cast<T>(&it->second);
    }
    return nullptr;
  }
  // Like try_use_context, but a missing provider is a programming error.
  template <class T>
  T& use_context() {
    if (T* v = try_use_context<T>()) return *v;
    detail::fatal("missing context", name());
  }

  // --- the page ----------------------------------------------------------------------------
  // Puts `element` (a style, link or script element) in the document head under `key`;
  // the same key replaces, and the entry goes away when this component unmounts.
  void head(const std::string& key, const Element& element);
  void set_title(const std::string& title);
  Page page() const;

  int id() const { return id_; }
  const char* name() const;
  App& app() const { return *app_; }
  // How many times this component rendered; for tests.
  std::uint64_t render_count() const { return renders_; }
  // What it rendered last, as the page holds it.
  const detail::VNode& vnode() const { return vroot_; }

  void on_source_changed() override;

 private:
  friend class App;
  friend class detail::EffectHook;
  friend class detail::Builder;
  Scope(App* app, Scope* parent, int id, std::shared_ptr<detail::ComponentSpec> spec);
  [[noreturn]] void hook_mismatch();
  void queue_effect(detail::EffectHook* e);
  // The component threw: it shows an error box from now on; `during` names the phase.
  void fail(const char* during, const std::string& message);

  App* app_;
  Scope* parent_;
  int id_;
  int depth_;
  std::shared_ptr<detail::ComponentSpec> spec_;
  std::optional<std::string> key_;
  std::vector<std::unique_ptr<detail::HookBase>> hooks_;
  size_t hook_cursor_ = 0;
  std::unordered_map<std::type_index, std::any> contexts_;
  std::vector<std::shared_ptr<detail::TaskState>> tasks_;
  std::vector<std::string> head_keys_;
  bool dirty_ = true;
  std::uint64_t renders_ = 0;

  // Output of the last render, as the page holds it.
  detail::VNode vroot_;
  std::vector<std::unique_ptr<Scope>> children_;
  // Handlers by "<element id>/<event type>"; element ids follow keys and structure, not
  // render positions, so that an event finds the element it was meant for.
  std::unordered_map<std::string, Handler> handlers_;
  // The message of a handler or effect that threw: the error box stays up.
  std::optional<std::string> failed_;
};

// The page session of one window: mounts the root component, answers the page's
// messages and sends what changed, once per tick.
class App : public PageSession, public Reactor {
 public:
  App(asio::io_context& io, std::shared_ptr<detail::ComponentSpec> root);
  ~App() override;

  void on_message(std::string_view json) override;

  // The whole markup of the mounted tree (what "full" carries as html).
  std::string html() const;
  std::string head_html() const;
  const std::string& title() const { return title_; }
  Page page() const { return Page(channel_); }
  // Counts the page's hellos: its first load and every reload. A reload loses what
  // scripts changed in the page, so effects that change it that way read this to
  // apply their change again.
  Signal<std::uint64_t> page_loads() const { return page_loads_; }
  // The app whose component, handler or task runs now.
  static App* current();

  // Used by scopes.
  void mark_dirty(Scope* s);
  void queue_effect(detail::EffectHook* e);
  void forget_effect(detail::EffectHook* e);
  void set_head(Scope* owner, const std::string& key, std::string html);
  void set_title(std::string title);

 protected:
  void tick() override;

 private:
  friend class Scope;
  friend class detail::Builder;
  void render(Scope& s);
  void write_html(std::string& out, const Scope& s) const;
  void unmount(std::unique_ptr<Scope> s);
  std::string full_message() const;
  void dispatch(const std::string& handler, const Json& event);
  void report(Scope& s, const char* during, const std::string& message);

  int next_scope_id_ = 0;
  std::unique_ptr<Scope> root_;
  std::unordered_map<int, Scope*> scopes_;
  std::vector<int> dirty_;
  std::vector<detail::EffectHook*> effects_;
  std::vector<std::pair<std::string, std::pair<int, std::string>>> head_;  // key → (scope, html)
  bool head_changed_ = false;
  std::string title_;
  std::shared_ptr<PageChannel> channel_;
  Signal<std::uint64_t> page_loads_;
  // Changes of this tick's renders, per component, in render order.
  std::vector<std::pair<int, Json>> patches_;
  // The sequence number of the newest page event handled: patches carry it, so that the
  // page knows whether an input value it gets already reflects what the user typed.
  std::int64_t event_seq_ = 0;
};

template <class P>
Element detail::TypedSpec<P>::render(Scope& cx) const {
  return fn_(cx, props_);
}

// Makes the page session of a window whose root is `Root(cx, props)`.
template <class P>
std::unique_ptr<App> make_app(asio::io_context& io, Element (*root)(Scope&, const P&), P props,
                              const char* name = "root") {
  return std::make_unique<App>(io, std::make_shared<detail::TypedSpec<P>>(root, name, std::move(props)));
}

// The page of the window whose component, handler or task runs now.
Page page();
// Runs `js` in the current window's page and returns its value; an error when the page
// does not answer within `limit`.
asio::awaitable<std::expected<Json, std::string>> eval(std::string js,
                                                       std::chrono::milliseconds limit = Page::kEvalLimit);
// Runs `js` in the current window's page, ignoring its result.
void run_script(std::string js);

// A style element with `css` as its text; for `Scope::head`.
Element style_sheet(std::string css);
// A script element with `js` as its text.
Element script(std::string js);

}  // namespace corvane::ui
