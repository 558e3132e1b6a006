#include "ui/component_tree.h"

#include <boost/asio.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

namespace corvane::ui {

namespace detail {

void fatal(const char* what, const char* component) {
  throw std::logic_error(fmt::format("{} in component {}", what, component ? component : "?"));
}

EffectHook::EffectHook(Scope* scope, std::function<std::function<void()>()> fn) : scope_(scope), fn_(std::move(fn)) {}

EffectHook::~EffectHook() {
  scope_->app_->forget_effect(this);
  try {
    if (cleanup_) untracked(cleanup_);
  } catch (...) {}
}

void EffectHook::on_source_changed() {
  if (pending) return;
  pending = true;
  scope_->app_->queue_effect(this);
}

void EffectHook::run() {
  pending = false;
  clear_sources();
  if (scope_->failed_) return;
  try {
    if (cleanup_) {
      auto c = std::move(cleanup_);
      cleanup_ = nullptr;
      untracked(c);
    }
    cleanup_ = tracking(fn_);
  } catch (...) {
    scope_->fail("effect", what_of(std::current_exception()));
  }
}

}  // namespace detail

namespace {

// The class and the plain attributes of a tag.
void write_attrs(std::string& out, const detail::Node& n) {
  if (!n.classes.empty()) {
    out += " class=\"";
    escape_html(out, detail::page_text(n.classes));
    out += '"';
  }
  for (auto& [k, v] : n.attrs) {
    out += ' ';
    out += detail::page_text(k);
    out += "=\"";
    escape_html(out, detail::page_text(v));
    out += '"';
  }
}

// Writes an element tree that has no handlers or components of its own (head entries).
void write_static(std::string& out, const Element& e) {
  const auto& n = e.node();
  switch (n.kind) {
    case Element::Kind::Empty:
    case Element::Kind::Component: return;
    case Element::Kind::Text: escape_html(out, detail::page_text(n.text)); return;
    case Element::Kind::Raw: out += detail::page_text(n.text); return;
    case Element::Kind::Fragment:
      for (auto& c : n.children) write_static(out, c);
      return;
    case Element::Kind::Tag: break;
  }
  const std::string tag = detail::page_text(n.tag);
  out += '<';
  out += tag;
  write_attrs(out, n);
  out += '>';
  if (is_void_tag(tag)) return;
  for (auto& c : n.children) write_static(out, c);
  out += "</";
  out += tag;
  out += '>';
}

}  // namespace

namespace detail {

// Work of a task that must outlive the scope until the coroutine has finished.
struct TaskState {
  asio::cancellation_signal cancel;
  bool done = false;
};

// The executor of component tasks: the UI io_context's, plus the window the task
// belongs to, so that `ui::eval`, `ui::page` and new signals find it while the task runs.
template <class Inner>
class TaskExecutor {
 public:
  TaskExecutor(Inner inner, std::shared_ptr<const ReactorLink> link)
      : inner_(std::move(inner)), link_(std::move(link)) {}

  template <class P>
  auto query(const P& p) const noexcept(noexcept(asio::query(std::declval<const Inner&>(), p)))
      -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }
  template <class P>
  auto require(const P& p) const
      -> TaskExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), link_};
  }
  template <class P>
  auto prefer(const P& p) const -> TaskExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), link_};
  }
  template <class F>
  void execute(F&& f) const {
    inner_.execute([link = link_, fn = std::forward<F>(f)]() mutable {
      Reactor::Enter enter(link->reactor);
      std::move(fn)();
    });
  }
  bool operator==(const TaskExecutor& o) const noexcept { return inner_ == o.inner_ && link_ == o.link_; }
  bool operator!=(const TaskExecutor& o) const noexcept { return !(*this == o); }

 private:
  template <class>
  friend class TaskExecutor;
  Inner inner_;
  std::shared_ptr<const ReactorLink> link_;
};
}  // namespace detail

// --- Scope ---------------------------------------------------------------------------------

Scope::Scope(App* app, Scope* parent, int id, std::shared_ptr<detail::ComponentSpec> spec)
    : app_(app), parent_(parent), id_(id), depth_(parent ? parent->depth_ + 1 : 0), spec_(std::move(spec)) {
  app_->scopes_[id_] = this;
}

Scope::~Scope() {
  for (auto& t : tasks_) {
    if (!t->done) t->cancel.emit(asio::cancellation_type::terminal);
  }
  for (auto& k : head_keys_) {
    auto& h = app_->head_;
    auto it = std::find_if(h.begin(), h.end(), [&](auto& e) { return e.first == k; });
    if (it != h.end() && it->second.first == id_) {
      h.erase(it);
      app_->head_changed_ = true;
    }
  }
  app_->scopes_.erase(id_);
  // Children go before the hooks, so that their effects clean up first.
  children_.clear();
  hooks_.clear();
}

const char* Scope::name() const { return spec_ ? spec_->name() : "?"; }

void Scope::hook_mismatch() { detail::fatal("hooks called in a different order", name()); }

void Scope::queue_effect(detail::EffectHook* e) { app_->queue_effect(e); }

void Scope::on_source_changed() { app_->mark_dirty(this); }

asio::any_io_executor Scope::executor() const {
  return detail::TaskExecutor<asio::io_context::executor_type>(app_->io().get_executor(), app_->link());
}

void Scope::spawn(asio::awaitable<void> task) {
  std::erase_if(tasks_, [](auto& t) { return t->done; });
  auto st = std::make_shared<detail::TaskState>();
  tasks_.push_back(st);
  asio::co_spawn(executor(), std::move(task),
                 asio::bind_cancellation_slot(st->cancel.slot(), [st](std::exception_ptr e) {
                   st->done = true;
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const boost::system::system_error& se) {
                     if (se.code() != asio::error::operation_aborted)
                       std::fprintf(stderr, "corvane ui: task failed: %s\n", se.what());
                   } catch (const std::exception& ex) {
                     std::fprintf(stderr, "corvane ui: task failed: %s\n", ex.what());
                   } catch (...) {}
                 }));
}

void Scope::spawn_fn(std::move_only_function<asio::awaitable<void>()> fn) {
  spawn(
      [](std::move_only_function<asio::awaitable<void>()> f) -> asio::awaitable<void> { co_await f(); }(std::move(fn)));
}

void Scope::head(const std::string& key, const Element& element) {
  Element e = element;
  e.attr("data-head", key);
  std::string html;
  write_static(html, e);
  if (std::find(head_keys_.begin(), head_keys_.end(), key) == head_keys_.end()) head_keys_.push_back(key);
  app_->set_head(this, key, std::move(html));
}

void Scope::set_title(const std::string& title) { app_->set_title(title); }

Page Scope::page() const { return app_->page(); }

void Scope::fail(const char* during, const std::string& message) {
  failed_ = message;
  app_->report(*this, during, message);
  app_->mark_dirty(this);
}

}  // namespace corvane::ui
