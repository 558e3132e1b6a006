#include "ui/component_tree.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>

namespace corvane::ui {

namespace detail {

namespace {

void write_kids(std::string& out, const VNode& v, bool mark_components = false) {
  for (auto& k : v.kids) write_node(out, k, mark_components);
}

}  // namespace

void write_node(std::string& out, const VNode& v, bool mark_components) {
  switch (v.kind) {
    case VNode::Kind::Text: escape_html(out, v.text); return;
    case VNode::Kind::Raw: out += v.text; return;
    case VNode::Kind::Component:
      if (mark_components) {
        // Not fmt::format_to: the shared libfmt is built by g++, which mangles the
        // template it calls otherwise than clang does, so clang builds could not link it.
        out += fmt::format("\x01{}\x01", v.component_id);
      } else {
        write_node(out, v.component->vnode());
      }
      return;
    case VNode::Kind::Tag: break;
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

namespace {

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
      case VNode::Kind::Component: out.push_back(fmt::format("c{}", k.component_id)); break;
      case VNode::Kind::Text:
      case VNode::Kind::Raw: out.push_back(fmt::format("t{}", texts++)); break;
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
    case VNode::Kind::Component: return;  // the child component sends its own changes
    case VNode::Kind::Text:
    case VNode::Kind::Raw:
      if (o.text != n.text) {
        Json op = op_at(p, n);
        op["x"] = n.text;
        ops.push_back(std::move(op));
      }
      return;
    case VNode::Kind::Tag: break;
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

}  // namespace corvane::ui
