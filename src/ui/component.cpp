#include "ui/component.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace corvane::ui {

namespace {
std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

namespace detail {

void fatal(const char* what, const char* component) {
  throw std::logic_error(fmt::format("{} in component {}", what, component ? component : "?"));
}

EffectHook::EffectHook(Scope* scope, std::function<std::function<void()>()> fn)
    : scope_(scope), fn_(std::move(fn)) {}

EffectHook::~EffectHook() {
  scope_->app_->forget_effect(this);
  try {
    if (cleanup_) untracked(cleanup_);
  } catch (...) {
  }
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

namespace {

std::uint64_t mix(std::uint64_t h, std::string_view seg) {
  // FNV-1a over the segment, chained from the parent's hash.
  h ^= 0x9e3779b97f4a7c15ULL;
  for (unsigned char c : seg) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= 0xff;
  h *= 0x100000001b3ULL;
  return h;
}

std::string base36(std::uint64_t v) {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buf[16];
  int n = 0;
  do {
    buf[n++] = digits[v % 36];
    v /= 36;
  } while (v);
  return std::string(std::reverse_iterator(buf + n), std::reverse_iterator(buf));
}

VNode leaf(VNode::Kind kind, const std::string& text) {
  VNode v;
  v.kind = kind;
  v.text = text;
  return v;
}

const std::string* attr_of(const Node& n, std::string_view name) {
  for (auto& [k, v] : n.attrs) {
    if (k == name) return &v;
  }
  return nullptr;
}

}  // namespace

// Turns one render's element tree into the node tree the page will hold, matching
// child components with the instances of the previous render.
class Builder {
 public:
  Builder(App& app, Scope& s, std::vector<std::unique_ptr<Scope>> old) : app_(app), s_(s) {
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

  VNode root(const Element& e) {
    VNode v;
    v.kind = VNode::Kind::Tag;
    const auto sid = std::to_string(s_.id_);
    if (e.kind() == Element::Kind::Tag) {
      tag(e.node(), v, mix(0, "r"), &sid);
    } else {
      v.tag = e.kind() == Element::Kind::Empty ? "template" : "div";
      v.attrs.emplace_back("data-c", sid);
      if (e.kind() != Element::Kind::Empty) {
        v.attrs.emplace_back("style", "display:contents");
        Counters counters;
        child(e, v, mix(0, "r"), counters);
      }
    }
    return v;
  }

  std::vector<std::unique_ptr<Scope>> kids_;
  std::vector<std::unique_ptr<Scope>> old_;
  std::unordered_map<std::string, Handler> handlers_;

 private:
  // How many unkeyed siblings of each tag came before: the identity of an unkeyed element.
  using Counters = std::vector<std::pair<std::string_view, int>>;

  void tag(const Node& n, VNode& v, std::uint64_t h, const std::string* sid) {
    v.tag = n.tag;
    v.key = n.key;
    if (sid) v.attrs.emplace_back("data-c", *sid);
    if (!n.classes.empty()) v.attrs.emplace_back("class", n.classes);
    for (auto& a : n.attrs) v.attrs.push_back(a);
    if (n.key) v.attrs.emplace_back("data-key", *n.key);
    if (!n.handlers.empty()) {
      std::string id = fmt::format("{}.{}", s_.id_, base36(h));
      // Siblings with the same key would share an id: later ones get a suffix.
      if (!ids_.insert(id).second) {
        id += fmt::format("~{}", ++duplicates_);
        ids_.insert(id);
      }
      for (auto& [type, fn] : n.handlers) {
        v.attrs.emplace_back("data-on-" + type, id);
        handlers_[id + "/" + type] = fn;
      }
    }
    if (!n.prevent.empty()) v.attrs.emplace_back("data-prevent", n.prevent);
    if (is_void_tag(n.tag)) return;
    Counters counters;
    for (auto& c : n.children) child(c, v, h, counters);
    if (n.tag == "table") {
      // The parser puts rows written straight into a table into a tbody of its own.
      for (auto& k : v.kids) v.opaque = v.opaque || (k.kind == VNode::Kind::Tag && k.tag == "tr");
    }
  }

  void child(const Element& e, VNode& parent, std::uint64_t h, Counters& counters) {
    const auto& n = e.node();
    switch (n.kind) {
      case Element::Kind::Empty:
        return;
      case Element::Kind::Text:
        // The page's parser makes one text node of adjacent texts and none of an empty one.
        if (n.text.empty()) return;
        if (!parent.kids.empty() && parent.kids.back().kind == VNode::Kind::Text) {
          parent.kids.back().text += n.text;
          return;
        }
        parent.kids.push_back(leaf(VNode::Kind::Text, n.text));
        return;
      case Element::Kind::Raw:
        if (n.text.empty()) return;
        parent.opaque = true;
        parent.kids.push_back(leaf(VNode::Kind::Raw, n.text));
        return;
      case Element::Kind::Fragment:
        for (auto& c : n.children) child(c, parent, h, counters);
        return;
      case Element::Kind::Component:
        parent.kids.push_back(leaf(VNode::Kind::Component, {}));
        parent.kids.back().component = component(n);
        parent.kids.back().component_id = parent.kids.back().component->id();
        return;
      case Element::Kind::Tag:
        break;
    }
    std::uint64_t ch;
    if (n.key) {
      ch = mix(h, "k" + *n.key);
    } else if (const std::string* id = attr_of(n, "id")) {
      ch = mix(h, "i" + *id);
    } else {
      int ord = 0;
      auto it = std::find_if(counters.begin(), counters.end(), [&](auto& c) { return c.first == n.tag; });
      if (it == counters.end()) {
        counters.emplace_back(n.tag, 1);
      } else {
        ord = it->second++;
      }
      ch = mix(h, fmt::format("{}#{}", n.tag, ord));
    }
    parent.kids.emplace_back();
    VNode& v = parent.kids.back();
    v.kind = VNode::Kind::Tag;
    tag(n, v, ch, nullptr);
  }

  Scope* component(const Node& n) {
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
    Scope* raw = child.get();
    kids_.push_back(std::move(child));
    return raw;
  }

  App& app_;
  Scope& s_;
  std::unordered_map<std::string, size_t> keyed_;
  std::unordered_map<const void*, std::vector<size_t>> unkeyed_;
  std::unordered_map<const void*, size_t> unkeyed_pos_;
  std::unordered_set<std::string> ids_;
  int duplicates_ = 0;
};

namespace {

void write_node(std::string& out, const VNode& v, bool mark_components = false);

void write_kids(std::string& out, const VNode& v, bool mark_components = false) {
  for (auto& k : v.kids) write_node(out, k, mark_components);
}

// `mark_components` writes a child component as a marker instead of its markup: how an
// opaque node's own content is compared.
void write_node(std::string& out, const VNode& v, bool mark_components) {
  switch (v.kind) {
    case VNode::Kind::Text:
      escape_html(out, v.text);
      return;
    case VNode::Kind::Raw:
      out += v.text;
      return;
    case VNode::Kind::Component:
      if (mark_components) {
        fmt::format_to(std::back_inserter(out), "\x01{}\x01", v.component_id);
      } else {
        write_node(out, v.component->vnode());
      }
      return;
    case VNode::Kind::Tag:
      break;
  }
  out += '<';
  out += v.tag;
  for (auto& [k, val] : v.attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    escape_html(out, val);
    out += '"';
  }
  out += '>';
  if (is_void_tag(v.tag)) return;
  write_kids(out, v);
  out += "</";
  out += v.tag;
  out += '>';
}

std::string node_html(const VNode& v) {
  std::string out;
  write_node(out, v);
  return out;
}

// The identity of a child among its siblings: its component instance, its key, or the
// count of unkeyed siblings of its kind before it.
std::vector<std::string> identities(const std::vector<VNode>& kids) {
  std::vector<std::string> out;
  out.reserve(kids.size());
  std::unordered_map<std::string_view, int> ord;
  int texts = 0;
  for (auto& k : kids) {
    switch (k.kind) {
      case VNode::Kind::Component:
        out.push_back(fmt::format("c{}", k.component_id));
        break;
      case VNode::Kind::Text:
      case VNode::Kind::Raw:
        out.push_back(fmt::format("t{}", texts++));
        break;
      case VNode::Kind::Tag:
        if (k.key) {
          out.push_back(fmt::format("k{}\x1f{}", k.tag, *k.key));
        } else {
          out.push_back(fmt::format("u{}\x1f{}", k.tag, ord[k.tag]++));
        }
        break;
    }
  }
  return out;
}

// Positions (into `seq`) of one longest increasing run of values.
std::vector<char> longest_increasing(const std::vector<int>& seq) {
  std::vector<int> tails, tail_at, prev(seq.size(), -1);
  for (int i = 0; i < static_cast<int>(seq.size()); ++i) {
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i]);
    int pos = static_cast<int>(it - tails.begin());
    if (it == tails.end()) {
      tails.push_back(seq[i]);
      tail_at.push_back(i);
    } else {
      *it = seq[i];
      tail_at[pos] = i;
    }
    if (pos > 0) prev[i] = tail_at[pos - 1];
  }
  std::vector<char> in(seq.size(), 0);
  for (int i = tail_at.empty() ? -1 : tail_at.back(); i >= 0; i = prev[i]) in[i] = 1;
  return in;
}

using Path = std::vector<int>;

Json op_at(const Path& p, const VNode& target) {
  return Json{{"p", p}, {"g", target.kind == VNode::Kind::Text ? std::string("#text") : target.tag}};
}

void diff_node(const VNode& o, const VNode& n, Path& p, Json& ops);

// The children op of one element: removals, moves of the nodes outside the longest run
// that kept its order, insertions; then what changed inside the kept ones.
void diff_kids(const VNode& o, const VNode& n, Path& p, Json& ops) {
  auto ido = identities(o.kids);
  auto idn = identities(n.kids);
  const int no = static_cast<int>(o.kids.size());
  const int nn = static_cast<int>(n.kids.size());
  std::vector<int> match(nn, -1);
  if (ido == idn) {
    for (int j = 0; j < nn; ++j) match[j] = j;
  } else {
    std::unordered_map<std::string_view, int> oldpos;
    oldpos.reserve(no);
    for (int i = 0; i < no; ++i) oldpos.emplace(ido[i], i);
    std::vector<char> used(no, 0);
    for (int j = 0; j < nn; ++j) {
      auto it = oldpos.find(idn[j]);
      if (it != oldpos.end() && !used[it->second]) {
        match[j] = it->second;
        used[it->second] = 1;
      }
    }
    Json k = Json::array();
    for (int i = no - 1; i >= 0; --i) {
      if (!used[i]) k.push_back(Json::array({"r", i}));
    }
    std::vector<int> cur;  // kept old children, in their old order
    std::vector<int> newpos(no, -1);
    for (int j = 0; j < nn; ++j) {
      if (match[j] >= 0) newpos[match[j]] = j;
    }
    for (int i = 0; i < no; ++i) {
      if (used[i]) cur.push_back(i);
    }
    std::vector<int> seq;
    seq.reserve(cur.size());
    for (int i : cur) seq.push_back(newpos[i]);
    auto stay = longest_increasing(seq);
    std::vector<int> slot(no, -1);
    int slots = 0;
    for (int q = static_cast<int>(cur.size()) - 1; q >= 0; --q) {
      if (stay[q]) continue;
      k.push_back(Json::array({"t", q}));
      slot[cur[q]] = slots++;
    }
    for (int j = 0; j < nn;) {
      if (match[j] < 0) {
        int j0 = j;
        std::string html;
        while (j < nn && match[j] < 0) write_node(html, n.kids[j++]);
        k.push_back(Json::array({"i", j0, std::move(html)}));
        continue;
      }
      if (slot[match[j]] >= 0) k.push_back(Json::array({"s", slot[match[j]], j}));
      ++j;
    }
    if (!k.empty()) {
      Json op = op_at(p, n);
      op["k"] = std::move(k);
      ops.push_back(std::move(op));
    }
  }
  for (int j = 0; j < nn; ++j) {
    if (match[j] < 0) continue;
    p.push_back(j);
    diff_node(o.kids[match[j]], n.kids[j], p, ops);
    p.pop_back();
  }
}

void diff_node(const VNode& o, const VNode& n, Path& p, Json& ops) {
  switch (n.kind) {
    case VNode::Kind::Component:
      return;  // the child component sends its own changes
    case VNode::Kind::Text:
    case VNode::Kind::Raw:
      if (o.text != n.text) {
        Json op = op_at(p, n);
        op["x"] = n.text;
        ops.push_back(std::move(op));
      }
      return;
    case VNode::Kind::Tag:
      break;
  }
  if (o.attrs != n.attrs) {
    Json a = Json::object();
    for (auto& [k, v] : n.attrs) {
      auto it = std::find_if(o.attrs.begin(), o.attrs.end(), [&](auto& x) { return x.first == k; });
      if (it == o.attrs.end() || it->second != v) a[k] = v;
    }
    for (auto& [k, v] : o.attrs) {
      if (std::none_of(n.attrs.begin(), n.attrs.end(), [&](auto& x) { return x.first == k; })) a[k] = nullptr;
    }
    if (!a.empty()) {
      Json op = op_at(p, n);
      op["a"] = std::move(a);
      ops.push_back(std::move(op));
    }
  }
  if (o.opaque || n.opaque) {
    std::string before, after;
    write_kids(before, o, true);
    write_kids(after, n, true);
    if (before != after || o.opaque != n.opaque) {
      std::string html;
      write_kids(html, n);
      Json op = op_at(p, n);
      op["h"] = std::move(html);
      ops.push_back(std::move(op));
    }
    return;
  }
  diff_kids(o, n, p, ops);
}

}  // namespace

// The ops that turn the page's copy of `o` into `n`.
Json diff_roots(const VNode& o, const VNode& n) {
  Json ops = Json::array();
  Path p;
  if (o.tag != n.tag) {
    Json op = op_at(p, o);
    op["r"] = node_html(n);
    ops.push_back(std::move(op));
    return ops;
  }
  diff_node(o, n, p, ops);
  return ops;
}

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

namespace {

std::mutex reporter_m;
std::function<void(const ComponentFailure&)> reporter;

// What shows instead of a component that threw.
Element error_box(const std::string& component, const std::string& message) {
  return div().cls("ui-error-box").attr("role", "alert")(
      strong()(fmt::format("{} stopped working", component)), pre().cls("ui-error-message")(message));
}

}  // namespace

void set_failure_reporter(std::function<void(const ComponentFailure&)> report) {
  std::lock_guard lk(reporter_m);
  reporter = std::move(report);
}

void Scope::fail(const char* during, const std::string& message) {
  failed_ = message;
  app_->report(*this, during, message);
  app_->mark_dirty(this);
}

void App::report(Scope& s, const char* during, const std::string& message) {
  ComponentFailure f{s.name(), during, message};
  {
    std::lock_guard lk(reporter_m);
    if (reporter) {
      reporter(f);
    } else {
      std::fprintf(stderr, "corvane ui: component %s failed in %s: %s\n", f.component.c_str(), during,
                   message.c_str());
    }
  }
  if (auto* log = s.try_use_context<FailureLog>(); log && log->push) {
    try {
      untracked([&] { log->push(fmt::format("✗ {} failed ({}): {}", f.component, during, message)); });
    } catch (...) {
    }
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
      std::string msg = what_of(failure);
      report(s, "render", msg);
      root = error_box(s.name(), msg);
    }
  }
  // Children render with their own tracking; the tree itself reads nothing.
  untracked([&] {
    detail::Builder b(*this, s, std::move(s.children_));
    s.children_.clear();
    detail::VNode next = b.root(root);
    // A first render travels whole inside its parent's markup (or the full page).
    if (s.renders_ > 1) {
      Json ops = detail::diff_roots(s.vroot_, next);
      if (!ops.empty()) patches_.emplace_back(s.id_, std::move(ops));
    }
    for (auto& old : b.old_) {
      if (old) unmount(std::move(old));
    }
    s.vroot_ = std::move(next);
    s.children_ = std::move(b.kids_);
    s.handlers_ = std::move(b.handlers_);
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
  return Json{{"t", "full"}, {"html", html()}, {"head", head_html()}, {"title", title_}, {"ack", event_seq_}}.dump();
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
      if (!p.empty()) channel_->send_state(Json{{"t", "patch"}, {"ack", event_seq_}, {"p", std::move(p)}}.dump());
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
  // Renders that effects caused wait for the next tick, which they requested.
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
    if (again != scopes_.end()) again->second->fail("handler", what_of(std::current_exception()));
  }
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
