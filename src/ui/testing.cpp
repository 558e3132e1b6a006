#include "ui/testing.h"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corvane::ui::testing {

// --- a small parser for the framework's own markup ------------------------------------------

namespace {

std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out += s[i];
      continue;
    }
    auto ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "#39") out += '\'';
    else {
      out += s.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

}  // namespace

std::unique_ptr<DomNode> parse_html(std::string_view h) {
  auto root = std::make_unique<DomNode>();
  root->tag = "#root";
  DomNode* cur = root.get();
  size_t i = 0;
  auto add = [&](std::unique_ptr<DomNode> n) {
    n->parent = cur;
    DomNode* raw = n.get();
    cur->children.push_back(std::move(n));
    return raw;
  };
  while (i < h.size()) {
    if (h[i] != '<') {
      auto lt = h.find('<', i);
      if (lt == std::string_view::npos) lt = h.size();
      auto t = std::make_unique<DomNode>();
      t->text = decode(h.substr(i, lt - i));
      add(std::move(t));
      i = lt;
      continue;
    }
    if (h.substr(i, 4) == "<!--") {
      auto end = h.find("-->", i);
      i = end == std::string_view::npos ? h.size() : end + 3;
      continue;
    }
    if (i + 1 < h.size() && h[i + 1] == '/') {
      auto gt = h.find('>', i);
      std::string name(h.substr(i + 2, gt - i - 2));
      for (DomNode* n = cur; n && n->parent; n = n->parent) {
        if (n->tag == name) {
          cur = n->parent;
          break;
        }
      }
      i = gt == std::string_view::npos ? h.size() : gt + 1;
      continue;
    }
    ++i;
    size_t s = i;
    while (i < h.size() && name_char(h[i])) ++i;
    auto el = std::make_unique<DomNode>();
    el->tag = std::string(h.substr(s, i - s));
    while (i < h.size() && h[i] != '>') {
      if (std::isspace(static_cast<unsigned char>(h[i])) || h[i] == '/') {
        ++i;
        continue;
      }
      size_t ns = i;
      while (i < h.size() && name_char(h[i])) ++i;
      std::string name(h.substr(ns, i - ns));
      if (name.empty()) {
        ++i;
        continue;
      }
      std::string value;
      if (i < h.size() && h[i] == '=') {
        ++i;
        char q = h[i];
        if (q == '"' || q == '\'') {
          auto e = h.find(q, i + 1);
          value = decode(h.substr(i + 1, e - i - 1));
          i = e + 1;
        } else {
          size_t vs = i;
          while (i < h.size() && !std::isspace(static_cast<unsigned char>(h[i])) && h[i] != '>') ++i;
          value = decode(h.substr(vs, i - vs));
        }
      }
      el->attrs.emplace_back(std::move(name), std::move(value));
    }
    ++i;
    std::string tag = el->tag;
    DomNode* n = add(std::move(el));
    if (tag == "style" || tag == "script") {
      auto end = h.find("</" + tag, i);
      if (end == std::string_view::npos) end = h.size();
      auto t = std::make_unique<DomNode>();
      t->text = std::string(h.substr(i, end - i));
      t->parent = n;
      n->children.push_back(std::move(t));
      auto gt = h.find('>', end);
      i = gt == std::string_view::npos ? h.size() : gt + 1;
    } else if (!is_void_tag(tag)) {
      cur = n;
    }
  }
  return root;
}

const std::string* DomNode::attr(std::string_view name) const {
  for (auto& [k, v] : attrs) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::vector<std::string> DomNode::classes() const {
  std::vector<std::string> out;
  const std::string* c = attr("class");
  if (!c) return out;
  size_t i = 0;
  while (i < c->size()) {
    while (i < c->size() && (*c)[i] == ' ') ++i;
    size_t s = i;
    while (i < c->size() && (*c)[i] != ' ') ++i;
    if (i > s) out.push_back(c->substr(s, i - s));
  }
  return out;
}

bool DomNode::has_class(std::string_view c) const {
  for (auto& x : classes()) {
    if (x == c) return true;
  }
  return false;
}

std::string DomNode::inner_text() const {
  if (tag.empty()) return text;
  std::string out;
  for (auto& c : children) out += c->inner_text();
  return out;
}

namespace {

struct Compound {
  std::string tag;
  std::string id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
};

std::vector<Compound> parse_selector(std::string_view sel) {
  std::vector<Compound> out;
  size_t i = 0;
  auto word = [&] {
    size_t s = i;
    while (i < sel.size() && name_char(sel[i])) ++i;
    return std::string(sel.substr(s, i - s));
  };
  while (i < sel.size()) {
    while (i < sel.size() && sel[i] == ' ') ++i;
    if (i >= sel.size()) break;
    Compound c;
    while (i < sel.size() && sel[i] != ' ') {
      if (sel[i] == '.') {
        ++i;
        c.classes.push_back(word());
      } else if (sel[i] == '#') {
        ++i;
        c.id = word();
      } else if (sel[i] == '[') {
        auto end = sel.find(']', i);
        auto inside = sel.substr(i + 1, end - i - 1);
        auto eq = inside.find('=');
        if (eq == std::string_view::npos) {
          c.attrs.emplace_back(std::string(inside), std::nullopt);
        } else {
          auto v = inside.substr(eq + 1);
          if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
          c.attrs.emplace_back(std::string(inside.substr(0, eq)), std::string(v));
        }
        i = end + 1;
      } else {
        c.tag = word();
        if (c.tag.empty()) ++i;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool matches(const DomNode& n, const Compound& c) {
  if (n.tag.empty() || n.tag == "#root") return false;
  if (!c.tag.empty() && n.tag != c.tag) return false;
  if (!c.id.empty()) {
    auto* id = n.attr("id");
    if (!id || *id != c.id) return false;
  }
  for (auto& cl : c.classes) {
    if (!n.has_class(cl)) return false;
  }
  for (auto& [k, v] : c.attrs) {
    auto* a = n.attr(k);
    if (!a || (v && *a != *v)) return false;
  }
  return true;
}

bool matches_chain(const DomNode& n, const std::vector<Compound>& chain, size_t idx) {
  if (!matches(n, chain[idx])) return false;
  if (idx == 0) return true;
  for (const DomNode* p = n.parent; p; p = p->parent) {
    if (matches_chain(*p, chain, idx - 1)) return true;
  }
  return false;
}

void walk(const DomNode& n, const std::vector<Compound>& chain, std::vector<const DomNode*>& out) {
  for (auto& c : n.children) {
    if (matches_chain(*c, chain, chain.size() - 1)) out.push_back(c.get());
    walk(*c, chain, out);
  }
}

}  // namespace

std::vector<const DomNode*> select_all(const DomNode& root, std::string_view selector) {
  std::vector<const DomNode*> out;
  auto chain = parse_selector(selector);
  if (chain.empty()) return out;
  walk(root, chain, out);
  return out;
}

// --- El ---------------------------------------------------------------------------------------

std::optional<std::string> El::attr(std::string_view name) const {
  if (auto* a = n_->attr(name)) return *a;
  return std::nullopt;
}

bool El::fire(const std::string& type, Event e) {
  const std::string key = "data-on-" + type;
  bool self_only =
      type == "mouseenter" || type == "mouseleave" || type == "focus" || type == "blur" || type == "scroll";
  const DomNode* h = nullptr;
  for (const DomNode* p = n_; p && p->tag != "#root"; p = self_only ? nullptr : p->parent) {
    if (p->attr(key)) {
      h = p;
      break;
    }
  }
  if (!h) return false;
  Json ev = {{"type", type},
             {"value", e.value},
             {"checked", e.checked},
             {"key", e.key},
             {"code", e.code},
             {"ctrl", e.ctrl},
             {"shift", e.shift},
             {"alt", e.alt},
             {"meta", e.meta},
             {"repeat", e.repeat},
             {"x", e.x},
             {"y", e.y},
             {"button", e.button},
             {"offset_x", e.offset_x},
             {"offset_y", e.offset_y},
             {"buttons", e.buttons},
             {"dx", e.dx},
             {"dy", e.dy},
             {"scroll_top", e.scroll_top},
             {"scroll_left", e.scroll_left},
             {"scroll_height", e.scroll_height},
             {"scroll_width", e.scroll_width},
             {"client_height", e.client_height},
             {"client_width", e.client_width},
             {"drag_types", e.drag_types},
             {"drag_text", e.drag_text},
             {"files", e.files}};
  auto* id = h->attr("id");
  ev["target_id"] = id ? *id : "";
  Json data = Json::object();
  for (auto& [k, v] : h->attrs) {
    if (k.starts_with("data-") && k != "data-c" && k != "data-prevent" && !k.starts_with("data-on-"))
      data[k.substr(5)] = v;
  }
  for (auto& [k, v] : e.data) data[k] = v;
  ev["data"] = data;
  m_->page_message(Json{{"t", "ev"}, {"h", *h->attr(key)}, {"e", ev}});
  return true;
}

bool El::input(std::string value) {
  Event e;
  e.value = std::move(value);
  return fire("input", e);
}

// --- Mounted ----------------------------------------------------------------------------------

Mounted::Mounted() : io_(std::make_unique<asio::io_context>()) { Clock::use_fake(); }

Mounted::~Mounted() {
  // Dropped inside the context, as a window drops its app: the tasks' cancellations are
  // then delivered at once. Posted from outside, one could run after its task had ended
  // and freed what it points at.
  asio::post(*io_, [this] { app_.reset(); });
  settle();
  // Work handed to the runtime's pools comes back to this io_context when it ends, so the
  // context waits for it; one that does not end in time is left behind rather than freed
  // under it.
  io_->restart();
  io_->run_for(std::chrono::seconds(10));
  if (!io_->stopped()) (void)io_.release();
  Clock::use_real();
}

void Mounted::connect() {
  app_->set_sender([this](std::string m) {
    Json j = Json::parse(m, nullptr, false);
    if (j.is_object() && j.value("t", "") == "eval" && answer_evals_) {
      auto id = j.value("id", std::int64_t{0});
      auto js = j.value("js", std::string());
      asio::post(*io_, [this, id, js] {
        auto r = eval_ ? eval_(js) : std::expected<Json, std::string>(Json());
        Json reply = r ? Json{{"t", "reply"}, {"id", id}, {"ok", true}, {"v", *r}}
                       : Json{{"t", "reply"}, {"id", id}, {"ok", false}, {"error", r.error()}};
        if (app_) app_->on_message(reply.dump());
      });
    }
    apply_to_page(j);
    sent_.push_back(std::move(j));
  });
  app_->on_message(R"({"t":"hello"})");
  settle();
}

void Mounted::settle() {
  for (int rounds = 0; rounds < 100000; ++rounds) {
    io_->restart();
    if (io_->poll() == 0) return;
  }
  throw HarnessError("ui::testing: the app never became idle");
}

void Mounted::advance(std::chrono::steady_clock::duration d) {
  settle();
  auto target = Clock::now() + d;
  while (auto next = Clock::next_deadline()) {
    if (*next > target) break;
    Clock::wake_until(*next);
    settle();
  }
  Clock::wake_until(target);
  settle();
}

void Mounted::refresh_dom() {
  auto h = app_->html();
  if (dom_ && h == dom_html_) return;
  dom_html_ = std::move(h);
  dom_ = parse_html(dom_html_);
}

std::vector<El> Mounted::find_all(std::string_view selector) {
  refresh_dom();
  std::vector<El> out;
  for (auto* n : select_all(*dom_, selector)) out.emplace_back(this, n);
  return out;
}

std::optional<El> Mounted::find(std::string_view selector) {
  auto all = find_all(selector);
  if (all.empty()) return std::nullopt;
  return all.front();
}

El Mounted::get(std::string_view selector) {
  auto e = find(selector);
  if (!e) {
    throw HarnessError(fmt::format("ui::testing: no element matches \"{}\" in:\n{}", selector, dom_html_));
  }
  return *e;
}

std::vector<Json> Mounted::sent_of(const std::string& type) const {
  std::vector<Json> out;
  for (auto& m : sent_) {
    if (m.value("t", "") == type) out.push_back(m);
  }
  return out;
}

void Mounted::page_send(Json v) { page_message(Json{{"t", "send"}, {"v", std::move(v)}}); }

void Mounted::page_message(const Json& msg) {
  app_->on_message(msg.dump());
  settle();
}

// --- the page's copy ----------------------------------------------------------------------

namespace {

void canonical(std::string& out, const DomNode& n) {
  if (n.tag.empty()) {
    escape_html(out, n.text);
    return;
  }
  bool root = n.tag == "#root";
  if (!root) {
    out += '<';
    out += n.tag;
    auto attrs = n.attrs;
    std::sort(attrs.begin(), attrs.end());
    for (auto& [k, v] : attrs) {
      out += ' ';
      out += k;
      out += "=\"";
      escape_html(out, v);
      out += '"';
    }
    out += '>';
    if (is_void_tag(n.tag)) return;
  }
  if (n.tag == "style" || n.tag == "script") {
    for (auto& c : n.children) out += c->text;
  } else {
    // Adjacent texts read as one, as the page's parser would have made them.
    for (auto& c : n.children) canonical(out, *c);
  }
  if (!root) {
    out += "</";
    out += n.tag;
    out += '>';
  }
}

DomNode* find_component(DomNode& n, const std::string& id) {
  if (auto* c = n.attr("data-c"); c && *c == id) return &n;
  for (auto& k : n.children) {
    if (auto* f = find_component(*k, id)) return f;
  }
  return nullptr;
}

std::vector<std::unique_ptr<DomNode>> parse_nodes(std::string_view html, DomNode* parent) {
  auto root = parse_html(html);
  std::vector<std::unique_ptr<DomNode>> out;
  for (auto& c : root->children) {
    c->parent = parent;
    out.push_back(std::move(c));
  }
  return out;
}

bool apply_kids(DomNode& el, const Json& ops) {
  std::vector<std::unique_ptr<DomNode>> stash;
  auto& kids = el.children;
  for (auto& op : ops) {
    if (!op.is_array() || op.empty()) return false;
    std::string k = op[0].get<std::string>();
    if (k == "r" || k == "t") {
      size_t i = op[1].get<size_t>();
      if (i >= kids.size()) return false;
      auto node = std::move(kids[i]);
      kids.erase(kids.begin() + static_cast<long>(i));
      if (k == "t") stash.push_back(std::move(node));
    } else if (k == "s") {
      size_t slot = op[1].get<size_t>(), at = op[2].get<size_t>();
      if (slot >= stash.size() || !stash[slot] || at > kids.size()) return false;
      kids.insert(kids.begin() + static_cast<long>(at), std::move(stash[slot]));
    } else if (k == "i") {
      size_t at = op[1].get<size_t>();
      if (at > kids.size()) return false;
      auto nodes = parse_nodes(op[2].get<std::string>(), &el);
      kids.insert(kids.begin() + static_cast<long>(at), std::make_move_iterator(nodes.begin()),
                  std::make_move_iterator(nodes.end()));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void Mounted::apply_to_page(const Json& msg) {
  if (!msg.is_object()) return;
  auto t = msg.value("t", "");
  if (t == "full") {
    page_ = parse_html(msg.value("html", ""));
    return;
  }
  if (t != "patch" || !page_ || !page_error_.empty()) return;
  for (auto& p : msg["p"]) {
    DomNode* root = find_component(*page_, p.value("c", ""));
    if (!root) {
      page_error_ = "no component " + p.value("c", "") + " for " + msg.dump();
      return;
    }
    for (auto& op : p["o"]) {
      DomNode* n = root;
      for (auto& i : op["p"]) {
        size_t idx = i.get<size_t>();
        if (idx >= n->children.size()) {
          page_error_ = "path out of range in " + op.dump();
          return;
        }
        n = n->children[idx].get();
      }
      std::string want = op.value("g", "");
      std::string have = n->tag.empty() ? "#text" : n->tag;
      if (want != have) {
        page_error_ = "found " + have + " where " + want + " was expected: " + op.dump();
        return;
      }
      if (op.contains("r")) {
        DomNode* parent = n->parent;
        auto nodes = parse_nodes(op["r"].get<std::string>(), parent);
        auto& sib = parent->children;
        auto it = std::find_if(sib.begin(), sib.end(), [n](auto& c) { return c.get() == n; });
        it = sib.erase(it);
        sib.insert(it, std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
        if (n == root) root = nullptr;
        continue;
      }
      if (op.contains("a")) {
        for (auto& [k, v] : op["a"].items()) {
          auto it = std::find_if(n->attrs.begin(), n->attrs.end(), [&](auto& a) { return a.first == k; });
          if (v.is_null()) {
            if (it != n->attrs.end()) n->attrs.erase(it);
          } else if (it != n->attrs.end()) {
            it->second = v.get<std::string>();
          } else {
            n->attrs.emplace_back(k, v.get<std::string>());
          }
        }
      }
      if (op.contains("x")) n->text = op["x"].get<std::string>();
      if (op.contains("h")) n->children = parse_nodes(op["h"].get<std::string>(), n);
      if (op.contains("k") && !apply_kids(*n, op["k"])) {
        page_error_ = "children op does not fit: " + op.dump();
        return;
      }
    }
  }
}

std::string Mounted::page_html() const {
  std::string out;
  if (page_) canonical(out, *page_);
  return out;
}

std::string Mounted::canonical_html() const {
  std::string out;
  canonical(out, *parse_html(app_->html()));
  return out;
}

}  // namespace corvane::ui::testing
