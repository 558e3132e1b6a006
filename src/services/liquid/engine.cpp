#include "services/liquid/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace corvane::liquid {

// ---------------------------------------------------------------------------------------------
// Expressions

struct Accessor {
  std::string key;  // `.key`; empty when `index` is set
  ExprPtr index;    // `[expr]`
};

struct Expr {
  enum class Kind { Literal, Variable, Range, Compare, And, Or } kind = Kind::Literal;
  Value literal;
  std::string root;    // the variable's first name; empty when `root_index` is set
  ExprPtr root_index;  // `["name"]` at the start of a variable
  std::vector<Accessor> path;
  ExprPtr a, b;  // range bounds, comparison and logic operands
  std::string op;
};

struct FilteredExpr {
  ExprPtr base;
  std::vector<std::shared_ptr<const FilterEval>> filters;
};

// ---------------------------------------------------------------------------------------------
// Render context

enum class Interrupt { None, Break, Continue };

namespace {
// The render under way on this thread, for the checks made inside filters.
thread_local Context* current_render = nullptr;
}  // namespace

class Context {
 public:
  Context(const Object& globals, const RenderLimits& limits)
      : env_(globals), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time),
        outer_(current_render) {
    scopes_.emplace_back();
    current_render = this;
  }
  ~Context() { current_render = outer_; }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Value* lookup(const std::string& name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      if (auto f = it->find(name); f != it->end()) return &f->second;
    return env_.find(name);
  }
  // `assign` and `capture` write the outermost scope, so values outlive loops.
  void assign(const std::string& name, Value v) { scopes_.front()[name] = std::move(v); }
  void push() { scopes_.emplace_back(); }
  void pop() { scopes_.pop_back(); }
  void set_local(const std::string& name, Value v) { scopes_.back()[name] = std::move(v); }
  // `increment` and `decrement` keep their counters beside the input variables.
  Object& env() { return env_; }
  std::unordered_map<std::string, size_t>& cycles() { return cycles_; }

  // Ends the render once it has run too long or a text has grown past the output limit.
  void check(const std::string& text) const {
    if (text.size() > limits_.output_bytes)
      throw Error(fmt::format("output is larger than {} bytes", limits_.output_bytes));
    if (std::chrono::steady_clock::now() > deadline_)
      throw Error(fmt::format("render took longer than {} ms", limits_.time.count()));
  }
  void check_value(const Value& v) const {
    if (v.is_string()) {
      check(v.as_string());
    } else if (v.is_array() || v.is_object()) {
      check_size(value_weight(v, limits_.output_bytes));
      check_time();
    }
  }
  void check_size(std::size_t bytes) const {
    if (bytes > limits_.output_bytes) throw Error(fmt::format("a value is larger than {} bytes", limits_.output_bytes));
  }
  void check_time() const {
    if (std::chrono::steady_clock::now() > deadline_)
      throw Error(fmt::format("render took longer than {} ms", limits_.time.count()));
  }
  // Inside a filter: the size on every call, the clock on every 64th, as the callers loop.
  void check_budget(std::size_t bytes) {
    check_size(bytes);
    if ((++budget_calls_ & 63) == 0) check_time();
  }

  // Where each `for … offset: continue` loop, by its name, goes on.
  std::unordered_map<std::string, int64_t>& for_offsets() { return for_offsets_; }
  // The last output of `ifchanged`.
  std::optional<std::string>& last_changed() { return last_changed_; }

  Interrupt interrupt = Interrupt::None;

 private:
  Object env_;
  RenderLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::unordered_map<std::string, Value>> scopes_;
  std::unordered_map<std::string, size_t> cycles_;
  std::unordered_map<std::string, int64_t> for_offsets_;
  std::optional<std::string> last_changed_;
  Context* outer_;
  unsigned budget_calls_ = 0;
};

void check_budget(std::size_t bytes) {
  if (current_render) current_render->check_budget(bytes);
}

std::size_t value_weight(const Value& v, std::size_t cap) {
  std::size_t total = 0;
  std::vector<const Value*> todo{&v};
  while (!todo.empty() && total <= cap) {
    const Value* x = todo.back();
    todo.pop_back();
    if (x->is_string()) {
      total += x->as_string().size();
    } else if (x->is_array()) {
      for (const auto& e : x->as_array()) {
        total += sizeof(Value);
        if (total > cap) break;
        todo.push_back(&e);
      }
    } else if (x->is_object()) {
      for (const auto& [k, e] : x->as_object()) {
        total += sizeof(Value) + k.size();
        if (total > cap) break;
        todo.push_back(&e);
      }
    }
  }
  return total;
}

namespace {

Value member(const Value& base, const Value& key) {
  if (base.is_object()) {
    if (key.is_string()) {
      if (const Value* v = base.as_object().find(key.as_string())) return *v;
      if (key.as_string() == "size") return Value(int64_t(base.as_object().size()));
    }
    return {};
  }
  if (base.is_array()) {
    const auto& arr = base.as_array();
    if (key.is_number()) {
      int64_t i = key.is_int() ? key.as_int() : saturate_int(key.as_float());
      if (i < 0 && i != INT64_MIN) i += int64_t(arr.size());
      if (i < 0 || i >= int64_t(arr.size())) return {};
      return arr[size_t(i)];
    }
    if (key.is_string()) {
      const auto& k = key.as_string();
      if (k == "size") return Value(int64_t(arr.size()));
      if (k == "first") return arr.empty() ? Value() : arr.front();
      if (k == "last") return arr.empty() ? Value() : arr.back();
    }
    return {};
  }
  if (base.is_string() && key.is_string() && key.as_string() == "size") {
    int64_t n = 0;
    for (unsigned char c : base.as_string())
      if ((c & 0xC0) != 0x80) ++n;
    return Value(n);
  }
  return {};
}

// A float bound out of the 64-bit range saturates instead of being undefined.
int64_t range_bound(const Value& v) { return v.is_int() ? v.as_int() : saturate_int(v.as_float()); }

// The items of `(lo..hi)`; the count is taken without overflow, so bounds near the 64-bit
// limits are refused like any other range that is too large.
Array range_items(Context& ctx, const Expr& e) {
  const int64_t lo = range_bound(to_number(evaluate(*e.a, ctx)));
  const int64_t hi = range_bound(to_number(evaluate(*e.b, ctx)));
  Array out;
  if (hi < lo) return out;
  const uint64_t count = uint64_t(hi) - uint64_t(lo) + 1;  // wraps to 0 only for the full 64-bit range
  if (count == 0 || count > uint64_t(kMaxRangeItems)) throw Error(fmt::format("range ({}..{}) is too large", lo, hi));
  out.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) out.emplace_back(int64_t(uint64_t(lo) + i));
  return out;
}

}  // namespace

Value evaluate(const Expr& e, Context& ctx) {
  switch (e.kind) {
    case Expr::Kind::Literal: return e.literal;
    case Expr::Kind::Variable: {
      Value cur;
      if (e.root_index) {
        Value k = evaluate(*e.root_index, ctx);
        if (const Value* v = ctx.lookup(to_text(k))) cur = *v;
      } else if (const Value* v = ctx.lookup(e.root)) {
        cur = *v;
      }
      for (const auto& acc : e.path) {
        if (cur.is_nil()) return {};
        cur = acc.index ? member(cur, evaluate(*acc.index, ctx)) : member(cur, Value(acc.key));
      }
      return cur;
    }
    case Expr::Kind::Range: return Value(range_items(ctx, e));
    case Expr::Kind::And: return Value(truthy(evaluate(*e.a, ctx)) && truthy(evaluate(*e.b, ctx)));
    case Expr::Kind::Or: return Value(truthy(evaluate(*e.a, ctx)) || truthy(evaluate(*e.b, ctx)));
    case Expr::Kind::Compare: {
      Value l = evaluate(*e.a, ctx);
      Value r = evaluate(*e.b, ctx);
      if (e.op == "==") return Value(equals(l, r));
      if (e.op == "!=" || e.op == "<>") return Value(!equals(l, r));
      if (e.op == "startswith" || e.op == "endswith") {
        const bool start = e.op == "startswith";
        if (l.is_string()) {
          if (r.is_nil()) return Value(false);
          const std::string t = to_text(r);
          return Value(start ? l.as_string().starts_with(t) : l.as_string().ends_with(t));
        }
        if (l.is_array()) {
          const auto& arr = l.as_array();
          return Value(!arr.empty() && equals(start ? arr.front() : arr.back(), r));
        }
        return Value(false);
      }
      if (e.op == "haskey")
        return Value(l.is_object() && r.is_string() && l.as_object().find(r.as_string()) != nullptr);
      if (e.op == "contains") {
        if (l.is_string()) return Value(r.is_nil() ? false : l.as_string().find(to_text(r)) != std::string::npos);
        if (l.is_array()) {
          for (const auto& x : l.as_array())
            if (equals(x, r)) return Value(true);
          return Value(false);
        }
        if (l.is_object() && r.is_string()) return Value(l.as_object().find(r.as_string()) != nullptr);
        return Value(false);
      }
      auto c = compare(l, r);
      if (!c) return Value(false);
      if (e.op == "<") return Value(*c < 0);
      if (e.op == ">") return Value(*c > 0);
      if (e.op == "<=") return Value(*c <= 0);
      if (e.op == ">=") return Value(*c >= 0);
      return Value(false);
    }
  }
  return {};
}

namespace {

// Each step of a chain is measured, so that a chain of growing filters stops at the limit
// rather than after its last step.
Value evaluate_filtered(const FilteredExpr& f, Context& ctx) {
  Value v = evaluate(*f.base, ctx);
  for (const auto& filter : f.filters) {
    v = filter->evaluate(v, ctx);
    ctx.check_value(v);
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

struct Node {
  virtual ~Node() = default;
  virtual void render(Context& ctx, std::string& out) const = 0;
};

namespace {

using Body = std::vector<NodePtr>;

void render_body(const Body& body, Context& ctx, std::string& out) {
  for (const auto& n : body) {
    n->render(ctx, out);
    ctx.check(out);
    if (ctx.interrupt != Interrupt::None) return;
  }
}

struct TextNode : Node {
  std::string text;
  void render(Context&, std::string& out) const override { out += text; }
};

struct OutputNode : Node {
  FilteredExpr expr;
  void render(Context& ctx, std::string& out) const override { out += to_text(evaluate_filtered(expr, ctx)); }
};

struct IfNode : Node {
  bool unless = false;
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
  void render(Context& ctx, std::string& out) const override {
    for (size_t i = 0; i < branches.size(); ++i) {
      bool t = truthy(evaluate(*branches[i].first, ctx));
      if (i == 0 && unless) t = !t;
      if (t) return render_body(branches[i].second, ctx, out);
    }
    render_body(otherwise, ctx, out);
  }
};

struct CaseNode : Node {
  FilteredExpr subject;
  std::vector<std::pair<std::vector<ExprPtr>, Body>> whens;
  Body otherwise;
  void render(Context& ctx, std::string& out) const override {
    Value v = evaluate_filtered(subject, ctx);
    bool hit = false;
    // Every value of a `when` that matches renders its body once more, as each value of a
    // `when` is a branch of its own.
    for (const auto& [values, body] : whens) {
      for (const auto& w : values) {
        if (equals(v, evaluate(*w, ctx))) {
          hit = true;
          render_body(body, ctx, out);
          if (ctx.interrupt != Interrupt::None) return;
        }
      }
    }
    if (!hit) render_body(otherwise, ctx, out);
  }
};

// The items a loop goes over: a range's numbers, an array's elements, an object's
// [key, value] pairs, or a single other value that is not empty.
Array loop_items(Context& ctx, const Expr& collection) {
  Array items;
  if (collection.kind == Expr::Kind::Range) return range_items(ctx, collection);
  Value c = evaluate(collection, ctx);
  if (c.is_array()) {
    items = c.as_array();
  } else if (c.is_object()) {
    for (const auto& [k, v] : c.as_object()) {
      Value pair(Array{Value(k), v});
      pair.pair = true;
      items.push_back(std::move(pair));
    }
  } else if (c.is_string()) {
    if (!c.as_string().empty()) items.push_back(c);
  } else if (!c.is_nil() && !c.is_state() && !(c.is_bool() && !c.as_bool())) {
    items.push_back(c);
  }
  return items;
}

// A loop's `limit:` or `offset:`; none when not given or nil.
std::optional<int64_t> count_of(Context& ctx, const ExprPtr& e) {
  if (!e) return std::nullopt;
  Value v = evaluate(*e, ctx);
  if (v.is_nil()) return std::nullopt;
  return to_count(v);
}

// The members of `forloop` and `tablerowloop` that tell where item `i` of `n` stands.
void set_position(Object& loop, int64_t i, int64_t n) {
  loop.set("length", Value(n));
  loop.set("index", Value(i + 1));
  loop.set("index0", Value(i));
  loop.set("rindex", Value(n - i));
  loop.set("rindex0", Value(n - i - 1));
  loop.set("first", Value(i == 0));
  loop.set("last", Value(i == n - 1));
}

struct ForNode : Node {
  std::string var;
  std::string collection_text;
  ExprPtr collection;
  ExprPtr limit, offset;
  bool offset_continue = false;  // `offset: continue`: on from where the last loop of this name stopped
  bool reversed = false;
  Body body, otherwise;

  void render(Context& ctx, std::string& out) const override {
    Array items = loop_items(ctx, *collection);
    auto as_count = [&](const ExprPtr& e) { return count_of(ctx, e); };
    const std::string name = var + "-" + collection_text;
    int64_t off = 0;
    if (offset_continue) {
      if (auto it = ctx.for_offsets().find(name); it != ctx.for_offsets().end()) off = it->second;
    } else {
      off = std::max<int64_t>(0, as_count(offset).value_or(0));
    }
    const int64_t size = int64_t(items.size());
    off = std::min(off, size);
    items.erase(items.begin(), items.begin() + off);
    if (auto lim = as_count(limit)) {
      int64_t l = std::max<int64_t>(0, *lim);
      if (l < int64_t(items.size())) items.resize(size_t(l));
    }
    ctx.for_offsets()[name] = off + int64_t(items.size());
    if (reversed) std::reverse(items.begin(), items.end());
    if (items.empty()) return render_body(otherwise, ctx, out);

    const Value* parent = ctx.lookup("forloop");
    Value parentloop = parent ? *parent : Value();
    ctx.push();
    const int64_t n = int64_t(items.size());
    for (int64_t i = 0; i < n; ++i) {
      Object loop;
      loop.set("name", Value(name));
      set_position(loop, i, n);
      loop.set("parentloop", parentloop);
      ctx.set_local("forloop", Value(std::move(loop)));
      ctx.set_local(var, items[size_t(i)]);
      render_body(body, ctx, out);
      ctx.check(out);  // an empty body checks nothing itself
      if (ctx.interrupt == Interrupt::Break) {
        ctx.interrupt = Interrupt::None;
        break;
      }
      ctx.interrupt = Interrupt::None;
    }
    ctx.pop();
  }
};

// `tablerow`: the items as cells of an HTML table, `cols` to a row.
struct TableRowNode : Node {
  std::string var;
  ExprPtr collection;
  ExprPtr cols, limit, offset;
  Body body;

  void render(Context& ctx, std::string& out) const override {
    Array items = loop_items(ctx, *collection);
    int64_t off = std::clamp<int64_t>(count_of(ctx, offset).value_or(0), 0, int64_t(items.size()));
    items.erase(items.begin(), items.begin() + off);
    if (auto lim = count_of(ctx, limit); lim && std::max<int64_t>(0, *lim) < int64_t(items.size()))
      items.resize(size_t(std::max<int64_t>(0, *lim)));
    const int64_t ncols = count_of(ctx, cols).value_or(0);
    const int64_t n = int64_t(items.size());
    out += "<tr class=\"row1\">\n";
    ctx.push();
    int64_t col = 0, row = 1;
    for (int64_t i = 0; i < n; ++i) {
      ++col;
      const bool col_last = ncols > 0 && col == ncols;
      Object loop;
      set_position(loop, i, n);
      loop.set("col", Value(col));
      loop.set("col0", Value(col - 1));
      loop.set("col_first", Value(col == 1));
      loop.set("col_last", Value(col_last));
      loop.set("row", Value(row));
      ctx.set_local("tablerowloop", Value(std::move(loop)));
      ctx.set_local(var, items[size_t(i)]);
      out += fmt::format("<td class=\"col{}\">", col);
      render_body(body, ctx, out);
      out += "</td>";
      ctx.check(out);
      ctx.interrupt = Interrupt::None;
      if (col_last && i != n - 1) {
        col = 0;
        ++row;
        out += fmt::format("</tr>\n<tr class=\"row{}\">", row);
      }
    }
    ctx.pop();
    out += "</tr>\n";
  }
};

// `ifchanged`: its body's output, unless it is what the last `ifchanged` printed.
struct IfChangedNode : Node {
  Body body;
  void render(Context& ctx, std::string& out) const override {
    std::string text;
    render_body(body, ctx, text);
    if (ctx.last_changed() != text) {
      out += text;
      ctx.last_changed() = std::move(text);
    }
  }
};

struct InterruptNode : Node {
  Interrupt kind;
  explicit InterruptNode(Interrupt k) : kind(k) {}
  void render(Context& ctx, std::string&) const override { ctx.interrupt = kind; }
};

struct AssignNode : Node {
  std::string name;
  FilteredExpr expr;
  void render(Context& ctx, std::string&) const override {
    Value v = evaluate_filtered(expr, ctx);
    ctx.check_value(v);
    ctx.assign(name, std::move(v));
  }
};

struct CaptureNode : Node {
  std::string name;
  Body body;
  void render(Context& ctx, std::string&) const override {
    std::string text;
    render_body(body, ctx, text);
    ctx.assign(name, Value(std::move(text)));
  }
};

struct CounterNode : Node {
  std::string name;
  int delta = 1;
  void render(Context& ctx, std::string& out) const override {
    const Value* cur = ctx.env().find(name);
    int64_t v = cur && cur->is_int() ? cur->as_int() : 0;
    if ((delta > 0 && v == INT64_MAX) || (delta < 0 && v == INT64_MIN))
      throw Error(fmt::format("counter '{}' is at the end of the integer range", name));
    if (delta > 0) {
      out += std::to_string(v);
      ctx.env().set(name, Value(v + 1));
    } else {
      ctx.env().set(name, Value(v - 1));
      out += std::to_string(v - 1);
    }
  }
};

struct CycleNode : Node {
  std::string key;
  std::vector<ExprPtr> values;
  void render(Context& ctx, std::string& out) const override {
    size_t& i = ctx.cycles()[key];
    out += to_text(evaluate(*values[i % values.size()], ctx));
    ++i;
  }
};

// ---------------------------------------------------------------------------------------------
// Template tokens

struct Token {
  enum class Kind { Text, Output, Tag } kind;
  std::string text;  // inner text for tags and outputs
  int line = 1;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// The 1-based line of a position, counted on from the last position asked about, so that
// asking in ascending order costs one pass over the source in all.
class LineCounter {
 public:
  explicit LineCounter(std::string_view src) : src_(src) {}
  int line_of(size_t pos) {
    pos = std::min(pos, src_.size());
    if (pos < at_) at_ = 0, line_ = 1;
    for (; at_ < pos; ++at_)
      if (src_[at_] == '\n') ++line_;
    return line_;
  }

 private:
  std::string_view src_;
  size_t at_ = 0;
  int line_ = 1;
};

// The name of a tag's inner text: its first word.
std::string_view tag_name(std::string_view inner) {
  inner = trim(inner);
  size_t n = 0;
  while (n < inner.size() && !is_ws(inner[n])) ++n;
  return inner.substr(0, n);
}

struct RawTag {
  size_t begin, end;  // of the whole tag in the source
  std::string inner;
  bool trim_left, trim_right;
};

// Finds the next `{% ... %}` at or after `pos`.
std::optional<RawTag> next_tag(std::string_view src, size_t pos) {
  size_t b = src.find("{%", pos);
  if (b == std::string_view::npos) return std::nullopt;
  size_t e = src.find("%}", b + 2);
  if (e == std::string_view::npos) return std::nullopt;
  RawTag t{b, e + 2, {}, false, false};
  size_t ib = b + 2, ie = e;
  if (ib < ie && src[ib] == '-') t.trim_left = true, ++ib;
  if (ie > ib && src[ie - 1] == '-') t.trim_right = true, --ie;
  t.inner = std::string(src.substr(ib, ie - ib));
  return t;
}

// Finds the next `{% endraw %}` at or after `pos`, with or without its dashes.
std::optional<RawTag> next_endraw(std::string_view src, size_t pos) {
  while (true) {
    size_t b = src.find("{%", pos);
    if (b == std::string_view::npos) return std::nullopt;
    size_t i = b + 2;
    if (i < src.size() && src[i] == '-') ++i;
    while (i < src.size() && is_ws(src[i])) ++i;
    if (src.substr(i, 6) == "endraw") {
      size_t j = i + 6;
      while (j < src.size() && is_ws(src[j])) ++j;
      if (j < src.size() && src[j] == '-') ++j;
      if (src.substr(j, 2) == "%}") return next_tag(src, b);
    }
    pos = b + 2;
  }
}

std::vector<Token> tokenize(std::string_view src) {
  std::vector<Token> out;
  LineCounter lines(src);
  size_t pos = 0;
  // The next "{{" and "{%" at or after `pos`, found again only once passed: searching
  // afresh for each tag would scan the rest of the source every time.
  size_t next_output = 0, next_tag_open = 0;
  bool output_known = false, tag_known = false;
  bool trim_next = false;
  auto push_text = [&](std::string_view text, bool trim_right_side) {
    std::string t(text);
    if (trim_next) {
      size_t n = 0;
      while (n < t.size() && is_ws(t[n])) ++n;
      t.erase(0, n);
    }
    if (trim_right_side) {
      while (!t.empty() && is_ws(t.back())) t.pop_back();
    }
    trim_next = false;
    if (!t.empty()) out.push_back({Token::Kind::Text, std::move(t), 0});
  };
  while (pos < src.size()) {
    if (!output_known || (next_output != std::string_view::npos && next_output < pos))
      next_output = src.find("{{", pos), output_known = true;
    if (!tag_known || (next_tag_open != std::string_view::npos && next_tag_open < pos))
      next_tag_open = src.find("{%", pos), tag_known = true;
    size_t o = next_output, g = next_tag_open;
    size_t b = std::min(o, g);
    if (b == std::string_view::npos) {
      push_text(src.substr(pos), false);
      break;
    }
    bool is_output = b == o;
    size_t e = src.find(is_output ? "}}" : "%}", b + 2);
    if (e == std::string_view::npos)
      throw Error(
          fmt::format("line {}: {} was not closed", lines.line_of(b), is_output ? "output tag '{{'" : "tag '{%'"));
    size_t ib = b + 2, ie = e;
    bool tl = false, tr = false;
    if (ib < ie && src[ib] == '-') tl = true, ++ib;
    if (ie > ib && src[ie - 1] == '-') tr = true, --ie;
    push_text(src.substr(pos, b - pos), tl);
    std::string inner(src.substr(ib, ie - ib));
    int line = lines.line_of(b);
    pos = e + 2;
    trim_next = tr;
    if (!is_output) {
      std::string_view name = tag_name(inner);
      if (name == "raw" || name == "comment") {
        // Their content is not parsed: raw keeps it, comment drops it; comments nest.
        size_t depth = 1, scan = pos, content_end = pos;
        std::optional<RawTag> t;
        while (depth > 0) {
          // Inside raw only an `endraw` tag counts, so a stray "{%" in the text stays text.
          t = name == "raw" ? next_endraw(src, scan) : next_tag(src, scan);
          if (!t) throw Error(fmt::format("line {}: tag '{}' was never closed", line, name));
          std::string_view n = tag_name(t->inner);
          if (name == "comment" && n == "comment") ++depth;
          if (n == (name == "raw" ? "endraw" : "endcomment")) --depth;
          scan = t->end;
          content_end = t->begin;
        }
        std::string_view content = src.substr(pos, content_end - pos);
        if (name == "raw") {
          std::string c(content);
          if (trim_next) {
            size_t n = 0;
            while (n < c.size() && is_ws(c[n])) ++n;
            c.erase(0, n);
          }
          if (t->trim_left)
            while (!c.empty() && is_ws(c.back())) c.pop_back();
          if (!c.empty()) out.push_back({Token::Kind::Text, std::move(c), 0});
        }
        pos = t->end;
        trim_next = t->trim_right;
        continue;
      }
      if (name == "liquid") {
        // Each line is a tag of its own, written without its delimiters.
        std::string_view body = trim(std::string_view(inner).substr(inner.find("liquid") + 6));
        int at = line;
        bool in_comment = false;
        while (true) {
          const size_t nl = body.find('\n');
          const std::string_view one = trim(body.substr(0, nl));
          const std::string_view word = tag_name(one);
          if (in_comment) {
            in_comment = word != "endcomment";
          } else if (word == "comment") {
            in_comment = true;
          } else if (!one.empty()) {
            out.push_back({Token::Kind::Tag, std::string(one), at});
          }
          if (nl == std::string_view::npos) break;
          body = body.substr(nl + 1);
          ++at;
        }
        continue;
      }
    }
    out.push_back({is_output ? Token::Kind::Output : Token::Kind::Tag, std::move(inner), line});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Expression lexer and parser

struct Lex {
  enum class Kind { Ident, String, Int, Float, Op, Punct, End } kind;
  std::string text;
};

std::vector<Lex> lex(std::string_view s, int line) {
  std::vector<Lex> out;
  size_t i = 0;
  auto is_id_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  auto is_id = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  while (i < s.size()) {
    char c = s[i];
    if (is_ws(c)) {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t e = s.find(c, i + 1);
      if (e == std::string_view::npos) throw Error(fmt::format("line {}: unterminated string in '{}'", line, trim(s)));
      out.push_back({Lex::Kind::String, std::string(s.substr(i + 1, e - i - 1))});
      i = e + 1;
      continue;
    }
    bool neg = c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]));
    if (std::isdigit(static_cast<unsigned char>(c)) || neg) {
      size_t j = i + 1;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      bool is_float = false;
      if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
        is_float = true;
        j += 1;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      out.push_back({is_float ? Lex::Kind::Float : Lex::Kind::Int, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (is_id_start(c)) {
      size_t j = i + 1;
      while (j < s.size() && is_id(s[j])) ++j;
      if (j < s.size() && s[j] == '?') ++j;
      out.push_back({Lex::Kind::Ident, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    std::string_view two = s.substr(i, 2);
    if (two == "==" || two == "!=" || two == "<>" || two == "<=" || two == ">=") {
      out.push_back({Lex::Kind::Op, std::string(two)});
      i += 2;
      continue;
    }
    if (two == "..") {
      out.push_back({Lex::Kind::Punct, ".."});
      i += 2;
      continue;
    }
    if (c == '<' || c == '>') {
      out.push_back({Lex::Kind::Op, std::string(1, c)});
      ++i;
      continue;
    }
    if (std::string_view("|:,.()[]=").find(c) != std::string_view::npos) {
      out.push_back({Lex::Kind::Punct, std::string(1, c)});
      ++i;
      continue;
    }
    throw Error(fmt::format("line {}: unexpected character '{}' in '{}'", line, c, trim(s)));
  }
  out.push_back({Lex::Kind::End, ""});
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The operators written as words; their letter case does not matter (`startsWith`).
bool word_operator(std::string_view w) {
  const std::string l = lower_ascii(w);
  return l == "contains" || l == "startswith" || l == "endswith" || l == "haskey";
}

class ExprParser {
 public:
  ExprParser(const Parser& parser, std::string_view text, int line)
      : parser_(parser), text_(trim(text)), line_(line), toks_(lex(text, line)) {}

  bool at_end() const { return peek().kind == Lex::Kind::End; }
  const Lex& peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  bool is_punct(std::string_view p, size_t k = 0) const {
    return peek(k).kind == Lex::Kind::Punct && peek(k).text == p;
  }
  bool is_word(std::string_view w, size_t k = 0) const { return peek(k).kind == Lex::Kind::Ident && peek(k).text == w; }
  Lex next() {
    Lex t = peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  [[noreturn]] void fail(std::string_view what) const {
    // A long expression is cut, so that a message stays one readable line.
    constexpr size_t kShown = 200;
    std::string_view shown = text_.substr(0, kShown);
    while (shown.size() < text_.size() && !shown.empty() &&
           (static_cast<unsigned char>(text_[shown.size()]) & 0xC0) == 0x80)
      shown.remove_suffix(1);
    throw Error(fmt::format("line {}: {} in '{}{}'", line_, what, shown, shown.size() < text_.size() ? "…" : ""));
  }
  void expect_punct(std::string_view p) {
    if (!is_punct(p)) fail(fmt::format("expected '{}'", p));
    next();
  }
  void expect_end() {
    if (!at_end()) fail(fmt::format("unexpected '{}'", peek().text));
  }
  std::string identifier() {
    if (peek().kind != Lex::Kind::Ident) fail("expected a name");
    return next().text;
  }

  // Counts one level of the expression for as long as it lives.
  class Level {
   public:
    explicit Level(ExprParser& p) : p_(p) {
      if (++p_.depth_ > kMaxExpressionDepth)
        p_.fail(fmt::format("expression nested deeper than {} levels", kMaxExpressionDepth));
    }
    ~Level() { --p_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    ExprParser& p_;
  };

  ExprPtr primary() {
    Level level(*this);
    auto e = std::make_shared<Expr>();
    const Lex& t = peek();
    switch (t.kind) {
      case Lex::Kind::String: e->literal = Value(next().text); return e;
      case Lex::Kind::Int: {
        auto n = parse_number(next().text);
        e->literal = n ? *n : Value();
        return e;
      }
      case Lex::Kind::Float: e->literal = Value(std::stod(next().text)); return e;
      case Lex::Kind::Punct:
        if (t.text == "(") {
          next();
          e->kind = Expr::Kind::Range;
          e->a = primary();
          expect_punct("..");
          e->b = primary();
          expect_punct(")");
          return e;
        }
        if (t.text == "[") {
          next();
          e->kind = Expr::Kind::Variable;
          e->root_index = primary();
          expect_punct("]");
          accessors(*e);
          return e;
        }
        break;
      case Lex::Kind::Ident: {
        const std::string& w = t.text;
        if (!is_punct(".", 1) && !is_punct("[", 1)) {
          if (w == "true" || w == "false") {
            e->literal = Value(w == "true");
            next();
            return e;
          }
          if (w == "nil" || w == "null") {
            next();
            return e;
          }
          if (w == "empty" || w == "blank") {
            e->literal = Value(w == "empty" ? State::Empty : State::Blank);
            next();
            return e;
          }
        }
        e->kind = Expr::Kind::Variable;
        e->root = next().text;
        accessors(*e);
        return e;
      }
      default: break;
    }
    fail(t.kind == Lex::Kind::End ? "expected a value" : fmt::format("unexpected '{}'", t.text));
  }

  void accessors(Expr& e) {
    while (true) {
      if (is_punct(".")) {
        next();
        e.path.push_back({identifier(), nullptr});
      } else if (is_punct("[")) {
        next();
        e.path.push_back({"", primary()});
        expect_punct("]");
      } else {
        return;
      }
    }
  }

  ExprPtr comparison() {
    ExprPtr l = primary();
    const Lex& t = peek();
    if (t.kind == Lex::Kind::Op || (t.kind == Lex::Kind::Ident && word_operator(t.text))) {
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::Compare;
      e->op = t.kind == Lex::Kind::Op ? next().text : lower_ascii(next().text);
      e->a = l;
      e->b = primary();
      return e;
    }
    return l;
  }

  // `and` and `or` group from the right, as Liquid evaluates them.
  ExprPtr condition() {
    Level level(*this);
    ExprPtr l = comparison();
    if (is_word("and") || is_word("or")) {
      auto e = std::make_shared<Expr>();
      e->kind = next().text == "and" ? Expr::Kind::And : Expr::Kind::Or;
      e->a = l;
      e->b = condition();
      return e;
    }
    return l;
  }

  FilteredExpr filtered() {
    FilteredExpr f;
    f.base = primary();
    while (is_punct("|")) {
      next();
      std::string name = identifier();
      FilterArguments args;
      if (is_punct(":")) {
        next();
        while (true) {
          if (peek().kind == Lex::Kind::Ident && is_punct(":", 1)) {
            std::string key = next().text;
            next();
            args.keyword.emplace_back(std::move(key), primary());
          } else {
            args.positional.push_back(primary());
          }
          if (!is_punct(",")) break;
          next();
        }
      }
      const ParseFilter* pf = parser_.find_filter(name);
      if (!pf) fail(fmt::format("unknown filter '{}'", name));
      f.filters.push_back(std::shared_ptr<const FilterEval>(pf->parse(std::move(args))));
    }
    return f;
  }

  int line() const { return line_; }
  std::string_view text() const { return text_; }

 private:
  const Parser& parser_;
  std::string_view text_;
  int line_;
  std::vector<Lex> toks_;
  size_t pos_ = 0;
  size_t depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Template parser

class TemplateParser {
 public:
  TemplateParser(const Parser& p, std::vector<Token> tokens) : parser_(p), toks_(std::move(tokens)) {}

  Body parse_all() {
    std::string end;
    Body b = parse_body({}, end);
    return b;
  }

 private:
  // Parses nodes until one of `stops` (a tag name) is met; its name is left in `stopped`
  // and its token is the current one.
  Body parse_body(const std::vector<std::string_view>& stops, std::string& stopped) {
    Body body;
    while (pos_ < toks_.size()) {
      const Token& t = toks_[pos_];
      if (t.kind == Token::Kind::Text) {
        auto n = std::make_unique<TextNode>();
        n->text = t.text;
        body.push_back(std::move(n));
        ++pos_;
        continue;
      }
      if (t.kind == Token::Kind::Output) {
        ExprParser ep(parser_, t.text, t.line);
        auto n = std::make_unique<OutputNode>();
        if (!ep.at_end()) {
          n->expr = ep.filtered();
          ep.expect_end();
        } else {
          n->expr.base = std::make_shared<Expr>();
        }
        body.push_back(std::move(n));
        ++pos_;
        continue;
      }
      std::string_view name = tag_name(t.text);
      for (auto s : stops) {
        if (s == name) {
          stopped = std::string(name);
          return body;
        }
      }
      body.push_back(parse_tag(name, t));
    }
    if (!stops.empty()) throw Error(fmt::format("'{}' tag was never closed", opened_.empty() ? "" : opened_.back()));
    return body;
  }

  std::string_view args_of(const Token& t) const {
    std::string_view s = trim(t.text);
    return trim(s.substr(tag_name(s).size()));
  }

  NodePtr parse_tag(std::string_view name, const Token& t) {
    std::string_view args = args_of(t);
    int line = t.line;
    ++pos_;
    if (name == "if" || name == "unless") return parse_if(name == "unless", args, line);
    if (name == "case") return parse_case(args, line);
    if (name == "for") return parse_for(args, line);
    if (name == "capture") {
      ExprParser ep(parser_, args, line);
      auto n = std::make_unique<CaptureNode>();
      n->name = ep.identifier();
      ep.expect_end();
      n->body = block("capture", "endcapture");
      return n;
    }
    if (name == "assign") {
      ExprParser ep(parser_, args, line);
      auto n = std::make_unique<AssignNode>();
      n->name = ep.identifier();
      ep.expect_punct("=");
      n->expr = ep.filtered();
      ep.expect_end();
      return n;
    }
    if (name == "increment" || name == "decrement") {
      ExprParser ep(parser_, args, line);
      auto n = std::make_unique<CounterNode>();
      n->name = ep.identifier();
      n->delta = name == "increment" ? 1 : -1;
      ep.expect_end();
      return n;
    }
    if (name == "break" || name == "continue") {
      if (!trim(args).empty()) throw Error(fmt::format("line {}: '{}' takes no arguments", line, name));
      return std::make_unique<InterruptNode>(name == "break" ? Interrupt::Break : Interrupt::Continue);
    }
    if (name == "cycle") return parse_cycle(args, line);
    if (name == "echo") {
      ExprParser ep(parser_, args, line);
      auto n = std::make_unique<OutputNode>();
      n->expr = ep.filtered();
      ep.expect_end();
      return n;
    }
    if (name == "ifchanged") {
      if (!trim(args).empty()) throw Error(fmt::format("line {}: 'ifchanged' takes no arguments", line));
      auto n = std::make_unique<IfChangedNode>();
      n->body = block("ifchanged", "endifchanged");
      return n;
    }
    if (name == "tablerow") return parse_tablerow(args, line);
    if (!name.empty() && name.front() == '#') return std::make_unique<TextNode>();
    if (name.empty()) throw Error(fmt::format("line {}: empty tag", line));
    throw Error(fmt::format("line {}: unknown tag '{}'", line, name));
  }

  // A block without branches: its body up to the end tag.
  Body block(std::string_view opener, std::string_view end) {
    open_block(opener);
    std::string stopped;
    Body b = parse_body({end}, stopped);
    take_stop();
    opened_.pop_back();
    return b;
  }

  // Called with the stop tag current; moves past it and returns its arguments.
  std::string_view take_stop() { return args_of(toks_[pos_++]); }

  void close() { opened_.pop_back(); }

  // Each open block parses (and later renders) one level deeper, so their nesting is bounded.
  void open_block(std::string_view opener) {
    if (opened_.size() >= kMaxTagDepth)
      throw Error(fmt::format("line {}: tags nested deeper than {} levels", toks_[pos_ - 1].line, kMaxTagDepth));
    opened_.emplace_back(opener);
  }

  NodePtr parse_if(bool unless, std::string_view args, int line) {
    auto n = std::make_unique<IfNode>();
    n->unless = unless;
    const char* opener = unless ? "unless" : "if";
    std::string_view end = unless ? "endunless" : "endif";
    open_block(opener);
    ExprPtr cond;
    {
      ExprParser ep(parser_, args, line);
      cond = ep.condition();
      ep.expect_end();
    }
    bool in_else = false;
    while (true) {
      std::string stopped;
      Body b = parse_body({"elsif", "else", end}, stopped);
      const Token& stop = toks_[pos_];
      std::string_view sargs = take_stop();
      if (in_else) {
        n->otherwise = std::move(b);
        if (stopped != end) throw Error(fmt::format("line {}: unexpected '{}' after 'else'", stop.line, stopped));
      } else {
        n->branches.emplace_back(cond, std::move(b));
      }
      if (stopped == end) break;
      if (stopped == "else") {
        in_else = true;
        continue;
      }
      ExprParser ep(parser_, sargs, stop.line);
      cond = ep.condition();
      ep.expect_end();
    }
    close();
    return n;
  }

  NodePtr parse_case(std::string_view args, int line) {
    auto n = std::make_unique<CaseNode>();
    {
      ExprParser ep(parser_, args, line);
      n->subject = ep.filtered();
      ep.expect_end();
    }
    open_block("case");
    std::string stopped;
    parse_body({"when", "else", "endcase"}, stopped);  // text before the first `when` is dropped
    bool in_else = false;
    while (stopped != "endcase") {
      const Token& stop = toks_[pos_];
      std::string_view sargs = take_stop();
      if (stopped == "else") {
        if (in_else) throw Error(fmt::format("line {}: second 'else' in 'case'", stop.line));
        in_else = true;
        n->otherwise = parse_body({"when", "else", "endcase"}, stopped);
        if (stopped != "endcase") throw Error(fmt::format("line {}: unexpected '{}' after 'else'", stop.line, stopped));
        continue;
      }
      ExprParser ep(parser_, sargs, stop.line);
      std::vector<ExprPtr> values;
      values.push_back(ep.primary());
      while (ep.is_punct(",") || ep.is_word("or")) {
        ep.next();
        values.push_back(ep.primary());
      }
      ep.expect_end();
      Body b = parse_body({"when", "else", "endcase"}, stopped);
      n->whens.emplace_back(std::move(values), std::move(b));
    }
    take_stop();
    close();
    return n;
  }

  // `NAME in COLLECTION` at the start of a loop tag.
  template <class Loop>
  static void loop_head(ExprParser& ep, Loop& n) {
    n.var = ep.identifier();
    if (!ep.is_word("in")) ep.fail("expected 'in'");
    ep.next();
    n.collection = ep.primary();
  }

  NodePtr parse_for(std::string_view args, int line) {
    auto n = std::make_unique<ForNode>();
    ExprParser ep(parser_, args, line);
    loop_head(ep, *n);
    while (!ep.at_end()) {
      if (ep.is_word("reversed")) {
        ep.next();
        n->reversed = true;
      } else if ((ep.is_word("limit") || ep.is_word("offset")) && ep.is_punct(":", 1)) {
        bool lim = ep.next().text == "limit";
        ep.next();
        if (!lim && ep.is_word("continue")) {
          ep.next();
          n->offset_continue = true;
        } else {
          (lim ? n->limit : n->offset) = ep.primary();
        }
      } else if (ep.is_punct(",")) {
        ep.next();
      } else {
        ep.fail(fmt::format("unexpected '{}'", ep.peek().text));
      }
    }
    {
      std::string_view rest = trim(args);
      size_t in = rest.find(" in ");
      std::string_view coll = in == std::string_view::npos ? rest : trim(rest.substr(in + 4));
      size_t cut = coll.find_first_of(" \t\n\r");
      n->collection_text = std::string(coll.substr(0, cut));
    }
    open_block("for");
    std::string stopped;
    n->body = parse_body({"else", "endfor"}, stopped);
    take_stop();
    if (stopped == "else") {
      n->otherwise = parse_body({"endfor"}, stopped);
      take_stop();
    }
    close();
    return n;
  }

  NodePtr parse_tablerow(std::string_view args, int line) {
    auto n = std::make_unique<TableRowNode>();
    ExprParser ep(parser_, args, line);
    loop_head(ep, *n);
    while (!ep.at_end()) {
      if ((ep.is_word("cols") || ep.is_word("limit") || ep.is_word("offset")) && ep.is_punct(":", 1)) {
        std::string key = ep.next().text;
        ep.next();
        (key == "cols" ? n->cols : key == "limit" ? n->limit : n->offset) = ep.primary();
      } else if (ep.is_punct(",")) {
        ep.next();
      } else {
        ep.fail(fmt::format("unexpected '{}'", ep.peek().text));
      }
    }
    n->body = block("tablerow", "endtablerow");
    return n;
  }

  NodePtr parse_cycle(std::string_view args, int line) {
    auto n = std::make_unique<CycleNode>();
    ExprParser ep(parser_, args, line);
    std::optional<std::string> group;
    ExprPtr first = ep.primary();
    if (ep.is_punct(":")) {
      ep.next();
      group = to_text(first->literal);
      if (first->kind == Expr::Kind::Variable) group = first->root;
      first = ep.primary();
    }
    n->values.push_back(first);
    while (ep.is_punct(",")) {
      ep.next();
      n->values.push_back(ep.primary());
    }
    ep.expect_end();
    n->key = group ? "group:" + *group : "values:" + std::string(trim(args));
    return n;
  }

  const Parser& parser_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::vector<std::string> opened_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public surface

Template::Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

std::expected<std::string, std::string> Template::render(const Object& globals, const RenderLimits& limits) const {
  try {
    Context ctx(globals, limits);
    std::string out;
    render_body(nodes_, ctx, out);
    return out;
  } catch (const Error& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Parser::Parser() { register_standard_filters(*this); }

std::expected<void, std::string> Parser::register_filter(std::shared_ptr<const ParseFilter> f) {
  std::string name = f->name();
  if (filters_.contains(name)) return std::unexpected(fmt::format("filter '{}' is already registered", name));
  filters_.emplace(std::move(name), std::move(f));
  return {};
}

namespace {

// A filter's name as C# naming writes it (`DividedBy`, `Upcase`) in the lower-case form with
// underscores (`divided_by`, `upcase`).
std::string snake_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      if (i > 0 && (std::islower(static_cast<unsigned char>(name[i - 1])) ||
                    std::isdigit(static_cast<unsigned char>(name[i - 1]))))
        out += '_';
      out += char(std::tolower(c));
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

const ParseFilter* Parser::find_filter(std::string_view name) const {
  if (auto it = filters_.find(name); it != filters_.end()) return it->second.get();
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name.front()))) return nullptr;
  auto it = filters_.find(snake_name(name));
  return it == filters_.end() ? nullptr : it->second.get();
}

std::expected<Template, std::string> Parser::parse(std::string_view source) const {
  try {
    TemplateParser tp(*this, tokenize(source));
    Template t;
    t.nodes_ = tp.parse_all();
    return t;
  } catch (const Error& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace corvane::liquid
