#include "ui/component_tree.h"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

#include "core/utf8.h"

namespace corvane::ui {

namespace detail {

std::string page_text(std::string_view s) { return is_valid_utf8(s) ? std::string(s) : decode_utf8_lossy(s); }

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
  v.text = page_text(text);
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
    v.tag = page_text(n.tag);
    if (n.key) v.key = page_text(*n.key);
    if (sid) v.attrs.emplace_back("data-c", *sid);
    if (!n.classes.empty()) v.attrs.emplace_back("class", page_text(n.classes));
    for (auto& [name, value] : n.attrs) v.attrs.emplace_back(page_text(name), page_text(value));
    if (v.key) v.attrs.emplace_back("data-key", *v.key);
    if (!n.handlers.empty()) {
      std::string id = fmt::format("{}.{}", s_.id_, base36(h));
      // Siblings with the same key would share an id: later ones get a suffix.
      if (!ids_.insert(id).second) {
        id += fmt::format("~{}", ++duplicates_);
        ids_.insert(id);
      }
      for (auto& [type, fn] : n.handlers) {
        v.attrs.emplace_back(page_text("data-on-" + type), id);
        handlers_[id + "/" + type] = fn;
      }
    }
    if (!n.prevent.empty()) v.attrs.emplace_back("data-prevent", page_text(n.prevent));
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
      case Element::Kind::Empty: return;
      case Element::Kind::Text:
        // The page's parser makes one text node of adjacent texts and none of an empty one.
        if (n.text.empty()) return;
        if (!parent.kids.empty() && parent.kids.back().kind == VNode::Kind::Text) {
          parent.kids.back().text += page_text(n.text);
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
      case Element::Kind::Tag: break;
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

BuiltTree build_tree(App& app, Scope& s, std::vector<std::unique_ptr<Scope>> old, const Element& root) {
  Builder b(app, s, std::move(old));
  BuiltTree out;
  out.root = b.root(root);
  out.kids = std::move(b.kids_);
  out.unmatched = std::move(b.old_);
  out.handlers = std::move(b.handlers_);
  return out;
}

}  // namespace detail

}  // namespace corvane::ui
