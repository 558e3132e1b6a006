#include "ui/component.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace corvane::ui {

namespace detail {

void fatal(const char* what, const char* component) {
  std::fprintf(stderr, "corvane ui: %s in component %s\n", what, component ? component : "?");
  std::abort();
}

EffectHook::EffectHook(Scope* scope, std::function<std::function<void()>()> fn)
    : scope_(scope), fn_(std::move(fn)) {}

EffectHook::~EffectHook() {
  scope_->app_->forget_effect(this);
  if (cleanup_) untracked(cleanup_);
}

void EffectHook::on_source_changed() {
  if (pending) return;
  pending = true;
  scope_->app_->queue_effect(this);
}

void EffectHook::run() {
  pending = false;
  clear_sources();
  if (cleanup_) {
    auto c = std::move(cleanup_);
    cleanup_ = nullptr;
    untracked(c);
  }
  cleanup_ = tracking(fn_);
}

}  // namespace detail

namespace {

// The class and the plain attributes of a tag.
void write_attrs(std::string& out, const detail::Node& n) {
  if (!n.classes.empty()) {
    out += " class=\"";
    escape_html(out, n.classes);
    out += '"';
  }
  for (auto& [k, v] : n.attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    escape_html(out, v);
    out += '"';
  }
}

// Writes an element tree that has no handlers or components of its own (head entries).
void write_static(std::string& out, const Element& e) {
  const auto& n = e.node();
  switch (n.kind) {
    case Element::Kind::Empty:
    case Element::Kind::Component:
      return;
    case Element::Kind::Text:
      escape_html(out, n.text);
      return;
    case Element::Kind::Raw:
      out += n.text;
      return;
    case Element::Kind::Fragment:
      for (auto& c : n.children) write_static(out, c);
      return;
    case Element::Kind::Tag:
      break;
  }
  out += '<';
  out += n.tag;
  write_attrs(out, n);
  out += '>';
  if (is_void_tag(n.tag)) return;
  for (auto& c : n.children) write_static(out, c);
  out += "</";
  out += n.tag;
  out += '>';
}

}  // namespace

namespace detail {

// Turns one render's element tree into markup, matching child components with the
// instances of the previous render.
class Serializer {
 public:
  Serializer(App& app, Scope& s, std::vector<std::unique_ptr<Scope>> old, int sid)
      : app_(app), s_(s), sid_(sid) {
    old_ = std::move(old);
    for (size_t i = 0; i < old_.size(); ++i) {
      const auto& spec = *old_[i]->spec_;
      if (auto& k = old_[i]->key_) {
        keyed_.emplace(fmt::format("{}|{}", spec.type(), *k), i);
      } else {
        unkeyed_[spec.type()].push_back(i);
      }
    }
  }

  void root(const Element& e) {
    if (e.kind() == Element::Kind::Tag) {
      node(e, true);
    } else if (e.kind() == Element::Kind::Empty) {
      out_ += fmt::format("<template data-c=\"{}\"></template>", sid_);
    } else {
      out_ += fmt::format("<div data-c=\"{}\" style=\"display:contents\">", sid_);
      node(e, false);
      out_ += "</div>";
    }
  }

  std::string out_;
  std::vector<std::pair<size_t, Scope*>> holes_;
  std::vector<std::unique_ptr<Scope>> kids_;
  std::vector<std::unique_ptr<Scope>> old_;
  std::vector<Handler> handlers_;
  // Keys of the children as this render gave them.
  std::vector<std::optional<std::string>> kid_keys_;

 private:
  void node(const Element& e, bool is_root) {
    const auto& n = e.node();
    switch (n.kind) {
      case Element::Kind::Empty:
        return;
      case Element::Kind::Text:
        escape_html(out_, n.text);
        return;
      case Element::Kind::Raw:
        out_ += n.text;
        return;
      case Element::Kind::Fragment:
        for (auto& c : n.children) node(c, false);
        return;
      case Element::Kind::Component:
        component(n);
        return;
      case Element::Kind::Tag:
        break;
    }
    out_ += '<';
    out_ += n.tag;
    if (is_root) fmt::format_to(std::back_inserter(out_), " data-c=\"{}\"", sid_);
    write_attrs(out_, n);
    if (n.key) {
      out_ += " data-key=\"";
      escape_html(out_, *n.key);
      out_ += '"';
    }
    for (auto& [type, h] : n.handlers) {
      fmt::format_to(std::back_inserter(out_), " data-on-{}=\"{}.{}\"", type, sid_,
                     handlers_.size());
      handlers_.push_back(h);
    }
    if (!n.prevent.empty()) {
      out_ += " data-prevent=\"";
      escape_html(out_, n.prevent);
      out_ += '"';
    }
    out_ += '>';
    if (is_void_tag(n.tag)) return;
    for (auto& c : n.children) node(c, false);
    out_ += "</";
    out_ += n.tag;
    out_ += '>';
  }

  void component(const detail::Node& n) {
    const void* type = n.component->type();
    std::optional<size_t> found;
    if (n.key) {
      auto it = keyed_.find(fmt::format("{}|{}", type, *n.key));
      if (it != keyed_.end() && old_[it->second]) found = it->second;
    } else {
      auto it = unkeyed_.find(type);
      if (it != unkeyed_.end()) {
        auto& pos = unkeyed_pos_[type];
        if (pos < it->second.size()) found = it->second[pos++];
      }
    }
    std::unique_ptr<Scope> child;
    if (found) {
      child = std::move(old_[*found]);
      bool differ = child->spec_->props_differ(*n.component);
      // Equal properties still bring the parent's newest callbacks.
      if (child->spec_ != n.component) child->spec_->assign_props(*n.component);
      if (differ || child->dirty_) app_.render(*child);
    } else {
      child.reset(new Scope(&app_, &s_, ++app_.next_scope_id_, n.component));
      child->key_ = n.key;
      app_.render(*child);
    }
    holes_.emplace_back(out_.size(), child.get());
    kids_.push_back(std::move(child));
  }

  App& app_;
  Scope& s_;
  int sid_;
  std::unordered_map<std::string, size_t> keyed_;
  std::unordered_map<const void*, std::vector<size_t>> unkeyed_;
  std::unordered_map<const void*, size_t> unkeyed_pos_;
};

}  // namespace detail

// --- Scope ---------------------------------------------------------------------------------

Scope::Scope(App* app, Scope* parent, int id, std::shared_ptr<detail::ComponentSpec> spec)
    : app_(app),
      parent_(parent),
      id_(id),
      depth_(parent ? parent->depth_ + 1 : 0),
      spec_(std::move(spec)) {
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
  return detail::TaskExecutor<asio::io_context::executor_type>(app_->io().get_executor(),
                                                                app_->link());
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
                   } catch (...) {
                   }
                 }));
}

void Scope::head(const std::string& key, const Element& element) {
  Element e = element;
  e.attr("data-head", key);
  std::string html;
  write_static(html, e);
  if (std::find(head_keys_.begin(), head_keys_.end(), key) == head_keys_.end())
    head_keys_.push_back(key);
  app_->set_head(this, key, std::move(html));
}

void Scope::set_title(const std::string& title) { app_->set_title(title); }

Page Scope::page() const { return app_->page(); }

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
  if (title == title_) return;
  title_ = std::move(title);
  channel_->send_state(Json{{"t", "title"}, {"v", title_}}.dump());
}

void App::render(Scope& s) {
  Reactor::Enter enter(this);
  s.dirty_ = false;
  s.hook_cursor_ = 0;
  s.clear_sources();
  ++s.renders_;
  Element root = s.tracking([&] { return s.spec_->render(s); });
  if (s.renders_ > 1 && s.hook_cursor_ != s.hooks_.size()) s.hook_mismatch();
  // Children render with their own tracking; the markup itself reads nothing.
  untracked([&] {
    detail::Serializer ser(*this, s, std::move(s.children_), s.id_);
    s.children_.clear();
    ser.root(root);
    for (auto& old : ser.old_) {
      if (old) unmount(std::move(old));
    }
    s.html_ = std::move(ser.out_);
    s.holes_ = std::move(ser.holes_);
    s.children_ = std::move(ser.kids_);
    s.handlers_ = std::move(ser.handlers_);
  });
}

void App::unmount(std::unique_ptr<Scope> s) { s.reset(); }

void App::write_html(std::string& out, const Scope& s) const {
  size_t at = 0;
  for (auto& [pos, child] : s.holes_) {
    out.append(s.html_, at, pos - at);
    write_html(out, *child);
    at = pos;
  }
  out.append(s.html_, at, std::string::npos);
}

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
  return Json{{"t", "full"}, {"html", html()}, {"head", head_html()}, {"title", title_}}.dump();
}

void App::tick() {
  if (!dirty_.empty()) {
    auto ids = std::move(dirty_);
    dirty_.clear();
    std::vector<std::pair<int, int>> order;  // depth, id
    for (int id : ids) {
      if (auto it = scopes_.find(id); it != scopes_.end()) order.emplace_back(it->second->depth_, id);
    }
    std::sort(order.begin(), order.end());
    std::vector<int> rendered;
    for (auto& [depth, id] : order) {
      auto it = scopes_.find(id);
      if (it == scopes_.end() || !it->second->dirty_) continue;
      render(*it->second);
      rendered.push_back(id);
    }
    if (channel_->is_connected() && !rendered.empty()) {
      std::unordered_set<int> set(rendered.begin(), rendered.end());
      Json patches = Json::array();
      for (int id : rendered) {
        auto it = scopes_.find(id);
        if (it == scopes_.end()) continue;
        bool inside = false;
        for (Scope* p = it->second->parent_; p && !inside; p = p->parent_) inside = set.contains(p->id_);
        if (inside) continue;
        std::string h;
        write_html(h, *it->second);
        patches.push_back(Json{{"c", std::to_string(id)}, {"html", std::move(h)}});
      }
      if (!patches.empty()) channel_->send_state(Json{{"t", "patch"}, {"p", std::move(patches)}}.dump());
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
    channel_->send_state(Json{{"t", "head"}, {"html", head_html()}}.dump());
  }
}

void App::dispatch(const std::string& handler, const Json& event) {
  auto dot = handler.find('.');
  if (dot == std::string::npos) return;
  int sid = 0;
  size_t idx = 0;
  auto r1 = std::from_chars(handler.data(), handler.data() + dot, sid);
  auto r2 = std::from_chars(handler.data() + dot + 1, handler.data() + handler.size(), idx);
  if (r1.ec != std::errc() || r2.ec != std::errc() || r2.ptr != handler.data() + handler.size())
    return;
  auto it = scopes_.find(sid);
  if (it == scopes_.end() || idx >= it->second->handlers_.size()) return;
  Handler h = it->second->handlers_[idx];
  Event ev = Event::from_json(event);
  Reactor::Enter enter(this);
  untracked([&] { h(ev); });
}

void App::on_message(std::string_view text) {
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  auto t = msg.find("t");
  if (t == msg.end() || !t->is_string()) return;
  const auto& type = t->get_ref<const std::string&>();
  if (type == "hello") {
    channel_->connected(full_message());
    Reactor::Enter enter(this);
    page_loads_.set(page_loads_.peek() + 1);
  } else if (type == "ev") {
    auto h = msg.find("h");
    if (h == msg.end() || !h->is_string()) return;
    auto e = msg.find("e");
    dispatch(h->get<std::string>(), e == msg.end() ? Json::object() : *e);
  } else if (type == "reply") {
    channel_->on_reply(msg);
  } else if (type == "send") {
    auto v = msg.find("v");
    channel_->on_value(v == msg.end() ? Json() : *v);
  }
}

// --- free functions ------------------------------------------------------------------------

Page page() {
  App* a = App::current();
  return a ? a->page() : Page();
}

asio::awaitable<std::expected<Json, std::string>> eval(std::string js) {
  return page().eval(std::move(js));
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
