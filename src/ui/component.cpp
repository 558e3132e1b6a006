#include "ui/component.h"

#include <boost/asio.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "ui/component_tree.h"
#include "ui/page_channel.h"

namespace corvane::ui {

namespace detail {

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

namespace {

// A message for the page. Its texts passed page_text already; were one to slip past, it
// would show U+FFFD rather than throw.
std::string page_message(const Json& m) { return m.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// --- App -----------------------------------------------------------------------------------

App::App(asio::io_context& io, std::shared_ptr<detail::ComponentSpec> root)
    : Reactor(io), channel_(std::make_shared<PageChannel>(io)) {
  channel_->set_sender([this](std::string m) { send(std::move(m)); });
  root_.reset(new Scope(this, nullptr, ++next_scope_id_, std::move(root)));
  render(*root_);
  request_tick();
}

App::~App() {
  root_.reset();
  effects_.clear();
}

App* App::current() { return dynamic_cast<App*>(Reactor::current()); }

void App::mark_dirty(Scope* s) {
  if (s->dirty_) return;
  s->dirty_ = true;
  dirty_.push_back(s->id_);
  request_tick();
}

void App::queue_effect(detail::EffectHook* e) {
  effects_.push_back(e);
  request_tick();
}

void App::forget_effect(detail::EffectHook* e) { std::erase(effects_, e); }

void App::set_head(Scope* owner, const std::string& key, std::string html) {
  for (auto& [k, v] : head_) {
    if (k != key) continue;
    if (v.second == html && v.first == owner->id_) return;
    v = {owner->id_, std::move(html)};
    head_changed_ = true;
    request_tick();
    return;
  }
  head_.emplace_back(key, std::make_pair(owner->id_, std::move(html)));
  head_changed_ = true;
  request_tick();
}

void App::set_title(std::string title) {
  title = detail::page_text(title);
  if (title == title_) return;
  title_ = std::move(title);
  channel_->send_state(page_message(Json{{"t", "title"}, {"v", title_}}));
}

namespace {

std::mutex reporter_m;
std::function<void(const ComponentFailure&)> reporter;

// What shows instead of a component that threw.
Element error_box(const std::string& component, const std::string& message) {
  return div()
      .cls("ui-error-box")
      .attr("role", "alert")(strong()(fmt::format("{} stopped working", component)),
                             pre().cls("ui-error-message")(message));
}

}  // namespace

void set_failure_reporter(std::function<void(const ComponentFailure&)> report) {
  std::lock_guard lk(reporter_m);
  reporter = std::move(report);
}


void App::report(Scope& s, const char* during, const std::string& message) {
  ComponentFailure f{s.name(), during, message};
  {
    std::lock_guard lk(reporter_m);
    if (reporter) {
      reporter(f);
    } else {
      std::fprintf(stderr, "corvane ui: component %s failed in %s: %s\n", f.component.c_str(), during, message.c_str());
    }
  }
  if (auto* log = s.try_use_context<FailureLog>(); log && log->push) {
    try {
      untracked([&] { log->push(fmt::format("✗ {} failed ({}): {}", f.component, during, message)); });
    } catch (...) {}
  }
}

void App::render(Scope& s) {
  Reactor::Enter enter(this);
  s.dirty_ = false;
  s.hook_cursor_ = 0;
  s.clear_sources();
  ++s.renders_;
  Element root;
  if (s.failed_) {
    root = error_box(s.name(), *s.failed_);
  } else {
    std::exception_ptr failure;
    try {
      root = s.tracking([&] { return s.spec_->render(s); });
      if (s.renders_ > 1 && s.hook_cursor_ != s.hooks_.size()) s.hook_mismatch();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Signals read before the throw stay subscribed: a change tries the render again.
      std::string msg = detail::what_of(failure);
      report(s, "render", msg);
      root = error_box(s.name(), msg);
    }
  }
  // Children render with their own tracking; the tree itself reads nothing.
  untracked([&] {
    auto old = std::move(s.children_);
    s.children_.clear();
    detail::BuiltTree built;
    Json ops;
    auto build = [&](std::vector<std::unique_ptr<Scope>> from, const Element& e) {
      built = detail::build_tree(*this, s, std::move(from), e);
      // A first render travels whole inside its parent's markup (or the full page).
      ops = s.renders_ > 1 ? detail::diff_roots(s.vroot_, built.root) : Json();
    };
    try {
      build(std::move(old), root);
    } catch (...) {
      // A tree that could not be built shows the component's error instead, built afresh:
      // the children the builder held went with it.
      std::string msg = detail::what_of(std::current_exception());
      report(s, "render", msg);
      build({}, error_box(s.name(), msg));
    }
    if (!ops.empty()) patches_.emplace_back(s.id_, std::move(ops));
    for (auto& gone : built.unmatched) {
      if (gone) unmount(std::move(gone));
    }
    s.vroot_ = std::move(built.root);
    s.children_ = std::move(built.kids);
    s.handlers_ = std::move(built.handlers);
  });
}

void App::unmount(std::unique_ptr<Scope> s) { s.reset(); }

void App::write_html(std::string& out, const Scope& s) const { detail::write_node(out, s.vroot_); }

std::string App::html() const {
  std::string out;
  if (root_) write_html(out, *root_);
  return out;
}

std::string App::head_html() const {
  std::string out;
  for (auto& [k, v] : head_) out += v.second;
  return out;
}

std::string App::full_message() const {
  return page_message(
      Json{{"t", "full"}, {"html", html()}, {"head", head_html()}, {"title", title_}, {"ack", event_seq_}});
}

void App::tick() {
  auto once = [this] {
    if (!dirty_.empty()) {
      auto ids = std::move(dirty_);
      dirty_.clear();
      std::vector<std::pair<int, int>> order;  // depth, id
      for (int id : ids) {
        if (auto it = scopes_.find(id); it != scopes_.end()) order.emplace_back(it->second->depth_, id);
      }
      std::sort(order.begin(), order.end());
      for (auto& [depth, id] : order) {
        auto it = scopes_.find(id);
        if (it == scopes_.end() || !it->second->dirty_) continue;
        render(*it->second);
      }
    }
    if (!patches_.empty()) {
      auto patches = std::move(patches_);
      patches_.clear();
      if (channel_->is_connected()) {
        Json p = Json::array();
        for (auto& [id, ops] : patches) {
          // A component unmounted later in the tick has nothing left to patch.
          if (!scopes_.contains(id)) continue;
          p.push_back(Json{{"c", std::to_string(id)}, {"o", std::move(ops)}});
        }
        if (!p.empty())
          channel_->send_state(page_message(Json{{"t", "patch"}, {"ack", event_seq_}, {"p", std::move(p)}}));
      }
    }
    // Effects queued so far run now; those queued while they run wait for the next tick.
    size_t n = effects_.size();
    for (size_t i = 0; i < n && !effects_.empty(); ++i) {
      auto* e = effects_.front();
      effects_.erase(effects_.begin());
      e->run();
    }
    if (head_changed_) {
      head_changed_ = false;
      channel_->send_state(page_message(Json{{"t", "head"}, {"html", head_html()}}));
    }
    // Renders that effects caused wait for the next tick, which they requested.
  };
  // Renders, handlers and effects catch their own failures; anything else that throws
  // here is reported and the page gets the whole state again, rather than the throw
  // leaving the event loop (and ending the program).
  try {
    once();
  } catch (...) {
    if (root_) report(*root_, "update", detail::what_of(std::current_exception()));
    // Components the throw kept from rendering render on the next tick.
    dirty_.clear();
    for (auto& [id, scope] : scopes_) {
      if (scope->dirty_) dirty_.push_back(id);
    }
    if (!dirty_.empty()) request_tick();
    try {
      if (channel_->is_connected()) channel_->send_state(full_message());
    } catch (...) {}
  }
}

void App::dispatch(const std::string& handler, const Json& event) {
  auto dot = handler.find('.');
  if (dot == std::string::npos) return;
  int sid = 0;
  auto r1 = std::from_chars(handler.data(), handler.data() + dot, sid);
  if (r1.ec != std::errc() || r1.ptr != handler.data() + dot) return;
  auto it = scopes_.find(sid);
  if (it == scopes_.end()) return;
  Scope* scope = it->second;
  if (scope->failed_) return;
  std::string type = event.is_object() ? event.value("type", std::string()) : std::string();
  // An element that is gone, or whose id now names another element, finds nothing.
  auto h = scope->handlers_.find(handler + "/" + type);
  if (h == scope->handlers_.end()) return;
  Handler fn = h->second;
  Event ev = Event::from_json(event);
  Reactor::Enter enter(this);
  try {
    untracked([&] { fn(ev); });
  } catch (...) {
    // The scope may have gone while the handler ran.
    auto again = scopes_.find(sid);
    if (again != scopes_.end()) again->second->fail("handler", detail::what_of(std::current_exception()));
  }
}

void App::on_message(std::string_view text) {
  bool hello = false;
  auto handle = [&] {
    Json msg = Json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    auto t = msg.find("t");
    if (t == msg.end() || !t->is_string()) return;
    const auto& type = t->get_ref<const std::string&>();
    if (type == "hello") {
      hello = true;
      channel_->connected(full_message());
      Reactor::Enter enter(this);
      page_loads_.set(page_loads_.peek() + 1);
    } else if (type == "ev") {
      if (auto n = msg.find("n"); n != msg.end() && n->is_number_integer())
        event_seq_ = std::max(event_seq_, n->get<std::int64_t>());
      auto h = msg.find("h");
      if (h == msg.end() || !h->is_string()) return;
      auto e = msg.find("e");
      dispatch(h->get<std::string>(), e == msg.end() ? Json::object() : *e);
    } else if (type == "resync") {
      // The page could not apply a patch: it gets the whole state again.
      channel_->send_state(full_message());
    } else if (type == "reply") {
      channel_->on_reply(msg);
    } else if (type == "send") {
      auto v = msg.find("v");
      channel_->on_value(v == msg.end() ? Json() : *v);
    }
  };
  try {
    handle();
  } catch (...) {
    // What the message asked for failed outside any component's own guard: it is
    // reported and the page is sent the whole state again, so that no window is left
    // without its "full".
    const std::string msg = detail::what_of(std::current_exception());
    if (root_) report(*root_, "page message", msg);
    try {
      if (hello) {
        channel_->connected(full_message());
      } else {
        channel_->send_state(full_message());
      }
    } catch (...) {}
  }
}

// --- free functions ------------------------------------------------------------------------

Page page() {
  App* a = App::current();
  return a ? a->page() : Page();
}

asio::awaitable<std::expected<Json, std::string>> eval(std::string js, std::chrono::milliseconds limit) {
  // Page::eval's task holds its own copy of the channel handle: the temporary may go.
  return page().eval(std::move(js), limit);
}

void run_script(std::string js) { page().run(std::move(js)); }

namespace {
// Text inside style and script elements is not markup; only an end tag could break out.
std::string guard_end_tags(std::string s) {
  for (size_t p = 0; (p = s.find("</", p)) != std::string::npos; p += 3) s.replace(p, 2, "<\\/");
  return s;
}
}  // namespace

Element style_sheet(std::string css) { return el("style")(raw_html(guard_end_tags(std::move(css)))); }
Element script(std::string js) { return el("script")(raw_html(guard_end_tags(std::move(js)))); }

}  // namespace corvane::ui
