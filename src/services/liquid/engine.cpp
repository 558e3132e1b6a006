#include "services/liquid/engine.h"

#include <fmt/format.h>

#include <string.h>

#include <algorithm>
#include <unordered_map>

namespace corvane::liquid {

namespace {

// A name as C#'s naming writes it (`DividedBy`, `Last`, `ColFirst`) in Liquid's own, lower
// case with underscores (`divided_by`, `last`, `col_first`); empty when the name does not
// begin with a capital, so that it has no other spelling.
std::string liquid_name(std::string_view name) {
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name.front()))) return {};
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

const Value kNil;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Expressions

struct Accessor {
  std::string key;     // `.key`; empty when `index` is set
  std::string liquid;  // `key` in Liquid's naming when it is written in C#'s (`Last`: `last`)
  ExprPtr index;       // `[expr]`
};

enum class CompareOp { Eq, Ne, Lt, Gt, Le, Ge, Contains, StartsWith, EndsWith, HasKey };

struct Expr {
  enum class Kind { Literal, Variable, Range, Compare, And, Or } kind = Kind::Literal;
  Value literal;
  std::string root;    // the variable's first name; empty when `root_index` is set
  ExprPtr root_index;  // `["name"]` at the start of a variable
  std::vector<Accessor> path;
  ExprPtr a, b;  // range bounds, comparison and logic operands
  CompareOp op = CompareOp::Eq;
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
// The clock is read once in this many checks (a power of two): each check stands for a
// node or a step of a filter's loop, none of which takes long on its own.
constexpr unsigned kClockEvery = 64;
}  // namespace

class Context {
 public:
  // A loop's own variable (the item, `forloop`): either a value of its own or one that
  // stays where it is in the collection being walked.
  struct Local {
    std::string_view name;
    const Value* ref = nullptr;
    Value owned;
  };

  Context(const Object& globals, const RenderLimits& limits, Dialect dialect)
      : globals_(globals), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time),
        dialect_(dialect), outer_(current_render) {
    current_render = this;
  }
  ~Context() { current_render = outer_; }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Dialect dialect() const { return dialect_; }

  // Loop variables first (the innermost loop's), then assigned ones, then counters, then
  // the input's.
  const Value* lookup(std::string_view name) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it)
      if (it->name.size() == name.size() && !name.empty() && it->name[0] == name[0] && it->name == name)
        return it->ref ? it->ref : &it->owned;
    if (!assigns_.empty())
      if (auto f = assigns_.find(name); f != assigns_.end()) return &f->second;
    if (!counters_.empty())
      if (const Value* c = counters_.find(name)) return c;
    return globals_.find(name);
  }
  // `assign` and `capture` outlive the loops they stand in.
  void assign(const std::string& name, Value v) { assigns_.insert_or_assign(name, std::move(v)); }

  // A loop's variables live from `add_local` until `drop_locals` with the count before.
  size_t locals() const { return locals_.size(); }
  size_t add_local(std::string_view name) {
    locals_.emplace_back();
    locals_.back().name = name;
    return locals_.size() - 1;
  }
  Local& local(size_t i) { return locals_[i]; }
  void drop_locals(size_t count) { locals_.resize(count); }

  // `increment` and `decrement` keep counters of their own; one starts from an input
  // variable of its name when that is an integer.
  const Value* counter(std::string_view name) const {
    if (const Value* c = counters_.find(name)) return c;
    return globals_.find(name);
  }
  void set_counter(const std::string& name, int64_t v) { counters_.set(name, Value(v)); }
  std::unordered_map<std::string, size_t>& cycles() { return cycles_; }

  // Ends the render once a text has grown past the output limit or the render has run too
  // long.
  void check(const std::string& text) {
    if (text.size() > limits_.output_bytes)
      throw Error(fmt::format("output is larger than {} bytes", limits_.output_bytes));
    tick();
  }
  void check_value(const Value& v) {
    if (v.is_string()) {
      check(v.as_string());
    } else if (v.is_array() || v.is_object()) {
      check_size(value_weight(v, limits_.output_bytes));
      tick();
    }
  }
  void check_size(std::size_t bytes) const {
    if (bytes > limits_.output_bytes) throw Error(fmt::format("a value is larger than {} bytes", limits_.output_bytes));
  }
  // Inside a filter: the size on every call, the clock as for every check.
  void check_budget(std::size_t bytes) {
    check_size(bytes);
    tick();
  }

  // Where each `for … offset: continue` loop, by its name, goes on.
  std::unordered_map<std::string, int64_t>& for_offsets() { return for_offsets_; }
  // The last output of `ifchanged`.
  std::optional<std::string>& last_changed() { return last_changed_; }

  Interrupt interrupt = Interrupt::None;

 private:
  void tick() {
    if ((++ticks_ & (kClockEvery - 1)) == 0 && std::chrono::steady_clock::now() > deadline_)
      throw Error(fmt::format("render took longer than {} ms", limits_.time.count()));
  }

  const Object& globals_;
  RenderLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  Dialect dialect_;
  std::vector<Local> locals_;
  std::unordered_map<std::string, Value, TextHash, std::equal_to<>> assigns_;
  Object counters_;
  std::unordered_map<std::string, size_t> cycles_;
  std::unordered_map<std::string, int64_t> for_offsets_;
  std::optional<std::string> last_changed_;
  Context* outer_;
  unsigned ticks_ = 0;
};

void check_budget(std::size_t bytes) {
  if (current_render) current_render->check_budget(bytes);
}

Dialect current_dialect() { return current_render ? current_render->dialect() : Dialect::Liquid; }

// glibc's memmem searches long needles with the two-way algorithm: linear, whatever the
// texts repeat.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? std::size_t(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

std::size_t rfind_text(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  const std::string rtext(text.rbegin(), text.rend()), rneedle(needle.rbegin(), needle.rend());
  const std::size_t r = find_text(rtext, rneedle);
  return r == std::string_view::npos ? r : text.size() - r - needle.size();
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

int64_t code_points(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// `base.key`, or nil. A member that is computed rather than stored (a size) is put in
// `scratch`; the others are read where they are.
const Value& member(const Value& base, std::string_view key, std::string_view liquid, Value& scratch) {
  auto is = [&](std::string_view w) { return key == w || liquid == w; };
  if (base.is_object()) {
    const Object& o = base.as_object();
    if (const Value* v = o.find(key)) return *v;
    if (!liquid.empty() && o.answers_csharp_names())
      if (const Value* v = o.find(liquid)) return *v;
    if (is("size")) return scratch = Value(int64_t(o.size()));
    return kNil;
  }
  if (base.is_array()) {
    const auto& arr = base.as_array();
    // DotLiquid's key-value pairs: Key, Value, and the value's own members; as Liquid's
    // [key, value] arrays they also have an array's members.
    const bool pair = base.pair && arr.size() == 2;
    if (pair) {
      if (key == "Key") return arr[0];
      if (key == "Value") return arr[1];
      if (arr[1].is_object())
        if (const Value* v = arr[1].as_object().find(key)) return *v;
    }
    if (is("size")) return scratch = Value(int64_t(arr.size()));
    if (is("first")) return arr.empty() ? kNil : arr.front();
    if (is("last")) return arr.empty() ? kNil : arr.back();
    if (pair && arr[1].is_object()) return member(arr[1], key, liquid, scratch);
    return kNil;
  }
  if (base.is_string() && is("size")) return scratch = Value(code_points(base.as_string()));
  return kNil;
}

// `base[key]`: an element by its position, or a member by its name.
const Value& indexed(const Value& base, const Value& key, Value& scratch) {
  if (key.is_string()) return member(base, key.as_string(), liquid_name(key.as_string()), scratch);
  if (base.is_array() && key.is_number()) {
    const auto& arr = base.as_array();
    int64_t i = key.is_int() ? key.as_int() : saturate_int(key.as_float());
    if (i < 0 && i != INT64_MIN) i += int64_t(arr.size());
    if (i < 0 || i >= int64_t(arr.size())) return kNil;
    return arr[size_t(i)];
  }
  return kNil;
}

// A float bound out of the 64-bit range saturates instead of being undefined.
int64_t range_bound(const Value& v) { return v.is_int() ? v.as_int() : saturate_int(v.as_float()); }

struct Range {
  int64_t lo = 0;
  uint64_t count = 0;
};

// The bounds of `(lo..hi)`; the count is taken without overflow, so bounds near the 64-bit
// limits are refused like any other range that is too large.
Range range_of(Context& ctx, const Expr& e) {
  const int64_t lo = range_bound(to_number(evaluate(*e.a, ctx)));
  const int64_t hi = range_bound(to_number(evaluate(*e.b, ctx)));
  if (hi < lo) return {lo, 0};
  const uint64_t count = uint64_t(hi) - uint64_t(lo) + 1;  // wraps to 0 only for the full 64-bit range
  if (count == 0 || count > uint64_t(kMaxRangeItems)) throw Error(fmt::format("range ({}..{}) is too large", lo, hi));
  return {lo, count};
}

int64_t range_item(const Range& r, uint64_t i) { return int64_t(uint64_t(r.lo) + i); }

Array range_items(Context& ctx, const Expr& e) {
  const Range r = range_of(ctx, e);
  Array out;
  out.reserve(size_t(r.count));
  for (uint64_t i = 0; i < r.count; ++i) out.emplace_back(range_item(r, i));
  return out;
}

// What an expression's value is, read in place where it can be: a variable's value in the
// input or a loop, a literal in the template; a value made here (a range, a comparison, a
// computed member) is kept in `scratch`.
const Value& resolve(const Expr& e, Context& ctx, Value& scratch) {
  switch (e.kind) {
    case Expr::Kind::Literal: return e.literal;
    case Expr::Kind::Variable: {
      const Value* cur = nullptr;
      if (e.root_index) {
        Value k = evaluate(*e.root_index, ctx);
        cur = ctx.lookup(to_text(k));
      } else {
        cur = ctx.lookup(e.root);
      }
      if (!cur) return kNil;
      for (const auto& acc : e.path) {
        if (cur->is_nil()) return kNil;
        if (acc.index) {
          Value k = evaluate(*acc.index, ctx);
          cur = &indexed(*cur, k, scratch);
        } else {
          cur = &member(*cur, acc.key, acc.liquid, scratch);
        }
      }
      return *cur;
    }
    default: return scratch = evaluate(e, ctx);
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A text read as .NET reads a boolean: "true" or "false" in any letter case, blanks around.
std::optional<bool> parse_bool(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  if (iequals(t, "true")) return true;
  if (iequals(t, "false")) return false;
  return std::nullopt;
}

// `==` of the render's dialect. DotLiquid turns the right side into the left side's type
// before it compares: a boolean on the left equals the text that reads as it, and a text
// on the left equals a boolean's .NET text ("True", "False").
bool same(Context& ctx, const Value& a, const Value& b) {
  if (ctx.dialect() == Dialect::DotLiquid20) {
    if (a.is_bool() && b.is_string()) return parse_bool(b.as_string()) == a.as_bool();
    if (a.is_string() && b.is_bool()) return a.as_string() == (b.as_bool() ? "True" : "False");
  }
  return equals(a, b);
}

bool compared(Context& ctx, const Expr& e) {
  Value ls, rs;
  const Value& l = resolve(*e.a, ctx, ls);
  const Value& r = resolve(*e.b, ctx, rs);
  switch (e.op) {
    case CompareOp::Eq: return same(ctx, l, r);
    case CompareOp::Ne: return !same(ctx, l, r);
    case CompareOp::StartsWith:
    case CompareOp::EndsWith: {
      const bool start = e.op == CompareOp::StartsWith;
      if (l.is_string()) {
        if (r.is_nil()) return false;
        const std::string t = to_text(r);
        return start ? l.as_string().starts_with(t) : l.as_string().ends_with(t);
      }
      if (l.is_array()) {
        const auto& arr = l.as_array();
        return !arr.empty() && equals(start ? arr.front() : arr.back(), r);
      }
      return false;
    }
    case CompareOp::HasKey: return l.is_object() && r.is_string() && l.as_object().find(r.as_string()) != nullptr;
    case CompareOp::Contains: {
      if (l.is_string()) return r.is_nil() ? false : find_text(l.as_string(), to_text(r)) != std::string::npos;
      if (l.is_array()) {
        for (const auto& x : l.as_array())
          if (equals(x, r)) return true;
        return false;
      }
      if (l.is_object() && r.is_string()) return l.as_object().find(r.as_string()) != nullptr;
      return false;
    }
    default: break;
  }
  auto c = compare(l, r);
  if (!c) return false;
  switch (e.op) {
    case CompareOp::Lt: return *c < 0;
    case CompareOp::Gt: return *c > 0;
    case CompareOp::Le: return *c <= 0;
    case CompareOp::Ge: return *c >= 0;
    default: return false;
  }
}

// Whether a condition holds, its values read in place.
bool holds(const Expr& e, Context& ctx) {
  switch (e.kind) {
    case Expr::Kind::And: return holds(*e.a, ctx) && holds(*e.b, ctx);
    case Expr::Kind::Or: return holds(*e.a, ctx) || holds(*e.b, ctx);
    case Expr::Kind::Compare: return compared(ctx, e);
    default: {
      Value scratch;
      return truthy(resolve(e, ctx, scratch));
    }
  }
}

}  // namespace

Value evaluate(const Expr& e, Context& ctx) {
  switch (e.kind) {
    case Expr::Kind::Literal: return e.literal;
    case Expr::Kind::Variable: {
      Value scratch;
      const Value& v = resolve(e, ctx, scratch);
      return &v == &scratch ? std::move(scratch) : v;
    }
    case Expr::Kind::Range: return Value(range_items(ctx, e));
    default: return Value(holds(e, ctx));
  }
}

namespace {

// Each step of a chain is measured, so that a chain of growing filters stops at the limit
// rather than after its last step. The first filter reads its input where it is.
Value evaluate_filtered(const FilteredExpr& f, Context& ctx) {
  Value scratch;
  const Value& base = resolve(*f.base, ctx, scratch);
  if (f.filters.empty()) return &base == &scratch ? std::move(scratch) : base;
  Value v = f.filters.front()->evaluate(base, ctx);
  ctx.check_value(v);
  for (size_t i = 1; i < f.filters.size(); ++i) {
    v = f.filters[i]->evaluate(v, ctx);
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

// A value or argument that a tag can't take shows as DotLiquid shows it, where the tag
// stands, and the render goes on.
void render_body(const Body& body, Context& ctx, std::string& out) {
  for (const auto& n : body) {
    try {
      n->render(ctx, out);
    } catch (const ValueError& e) {
      out += "Liquid error: ";
      out += e.what();
    }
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
  void render(Context& ctx, std::string& out) const override {
    if (expr.filters.empty()) {
      Value scratch;
      append_text(out, resolve(*expr.base, ctx, scratch));
      return;
    }
    append_text(out, evaluate_filtered(expr, ctx));
  }
};

struct IfNode : Node {
  bool unless = false;
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
  void render(Context& ctx, std::string& out) const override {
    for (size_t i = 0; i < branches.size(); ++i) {
      bool t = holds(*branches[i].first, ctx);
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
        Value scratch;
        if (same(ctx, v, resolve(*w, ctx, scratch))) {
          hit = true;
          render_body(body, ctx, out);
          if (ctx.interrupt != Interrupt::None) return;
        }
      }
    }
    if (!hit) render_body(otherwise, ctx, out);
  }
};

// What a loop goes over, walked in place: a range's numbers, an array's elements, an
// object's [key, value] pairs, or a single other value that is not empty.
struct LoopItems {
  Value::ArrayPtr array;  // none for a range
  Range range;
  size_t size() const { return array ? array->size() : size_t(range.count); }
};

LoopItems loop_items(Context& ctx, const Expr& collection) {
  if (collection.kind == Expr::Kind::Range) return {nullptr, range_of(ctx, collection)};
  Value scratch;
  const Value& c = resolve(collection, ctx, scratch);
  if (c.is_array()) return {c.array_ptr(), {}};
  Array items;
  if (c.is_object()) {
    items.reserve(c.as_object().size());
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
  return {std::make_shared<const Array>(std::move(items)), {}};
}

// A loop's `limit:` or `offset:`; none when not given or nil. DotLiquid reads it as .NET
// reads a whole number, so text that is not one is an error there.
std::optional<int64_t> count_of(Context& ctx, const ExprPtr& e) {
  if (!e) return std::nullopt;
  Value scratch;
  const Value& v = resolve(*e, ctx, scratch);
  if (v.is_nil()) return std::nullopt;
  if (ctx.dialect() == Dialect::DotLiquid20 && v.is_string()) {
    auto n = parse_integer_text(v.as_string());
    if (!n) throw ValueError("Input string was not in a correct format.");
    return *n;
  }
  return to_count(v);
}

// The window of items that a loop's offset and limit leave.
struct Window {
  size_t begin = 0, count = 0;
};

Window window_of(size_t size, int64_t off, std::optional<int64_t> lim) {
  const size_t b = size_t(std::clamp<int64_t>(off, 0, int64_t(size)));
  size_t n = size - b;
  if (lim) n = std::min(n, size_t(std::max<int64_t>(0, *lim)));
  return {b, n};
}

// The members of `forloop` and `tablerowloop` that tell where item `i` of `n` stands, at
// `at` in the loop object, in this order.
constexpr size_t kPositionMembers = 7;
void add_position(Object& loop, int64_t n) {
  for (const char* m : {"length", "index", "index0", "rindex", "rindex0", "first", "last"}) loop.set(m, Value());
  loop.value_at(loop.size() - kPositionMembers) = Value(n);
}
void set_position(Object& loop, size_t at, int64_t i, int64_t n) {
  loop.value_at(at + 1) = Value(i + 1);
  loop.value_at(at + 2) = Value(i);
  loop.value_at(at + 3) = Value(n - i);
  loop.value_at(at + 4) = Value(n - i - 1);
  loop.value_at(at + 5) = Value(i == 0);
  loop.value_at(at + 6) = Value(i == n - 1);
}

// A loop object kept in a loop variable and updated in place for each item. When the
// template has kept the object itself (assigned it, or a nested loop holds it as its
// parentloop), the next item gets a copy, so that what was kept stays as it was.
class LoopObject {
 public:
  LoopObject(Context& ctx, size_t slot, Object init)
      : ctx_(ctx), slot_(slot), obj_(std::make_shared<Object>(std::move(init))) {
    obj_->answer_csharp_names();
    ctx_.local(slot_).owned = Value(Value::ObjectPtr(obj_));
  }
  Object& for_update() {
    if (obj_.use_count() > 2) {
      obj_ = std::make_shared<Object>(*obj_);
      ctx_.local(slot_).owned = Value(Value::ObjectPtr(obj_));
    }
    return *obj_;
  }

 private:
  Context& ctx_;
  size_t slot_;
  std::shared_ptr<Object> obj_;
};

// Drops a loop's variables however its body ends.
class LocalsFrame {
 public:
  explicit LocalsFrame(Context& ctx) : ctx_(ctx), count_(ctx.locals()) {}
  ~LocalsFrame() { ctx_.drop_locals(count_); }
  LocalsFrame(const LocalsFrame&) = delete;
  LocalsFrame& operator=(const LocalsFrame&) = delete;

 private:
  Context& ctx_;
  size_t count_;
};

// Puts item `i` of the walk in the loop variable: an element where it is, a range's number
// as a value of its own.
void set_item(Context::Local& var, const LoopItems& items, size_t i) {
  if (items.array) {
    var.ref = &(*items.array)[i];
  } else {
    var.ref = nullptr;
    var.owned = Value(range_item(items.range, i));
  }
}

struct ForNode : Node {
  std::string var;
  std::string name;  // "var-collection", as `forloop.name` and `offset: continue` know the loop
  ExprPtr collection;
  ExprPtr limit, offset;
  bool offset_continue = false;  // `offset: continue`: on from where the last loop of this name stopped
  bool reversed = false;
  Body body, otherwise;

  void render(Context& ctx, std::string& out) const override {
    const LoopItems items = loop_items(ctx, *collection);
    int64_t off = 0;
    if (offset_continue) {
      if (auto it = ctx.for_offsets().find(name); it != ctx.for_offsets().end()) off = it->second;
    } else {
      off = std::max<int64_t>(0, count_of(ctx, offset).value_or(0));
    }
    const Window w = window_of(items.size(), off, count_of(ctx, limit));
    ctx.for_offsets()[name] = int64_t(w.begin + w.count);
    if (w.count == 0) return render_body(otherwise, ctx, out);

    const Value* parent = ctx.lookup("forloop");
    Object init;
    init.set("name", Value(name));
    add_position(init, int64_t(w.count));
    init.set("parentloop", parent ? *parent : Value());
    LocalsFrame frame(ctx);
    const size_t loop_slot = ctx.add_local("forloop");
    const size_t var_slot = ctx.add_local(var);
    LoopObject loop(ctx, loop_slot, std::move(init));
    const int64_t n = int64_t(w.count);
    for (int64_t i = 0; i < n; ++i) {
      set_position(loop.for_update(), 1, i, n);
      const size_t at = w.begin + size_t(reversed ? n - 1 - i : i);
      set_item(ctx.local(var_slot), items, at);
      render_body(body, ctx, out);
      ctx.check(out);  // an empty body checks nothing itself
      if (ctx.interrupt == Interrupt::Break) {
        ctx.interrupt = Interrupt::None;
        break;
      }
      ctx.interrupt = Interrupt::None;
    }
  }
};

// `tablerow`: the items as cells of an HTML table, `cols` to a row.
struct TableRowNode : Node {
  std::string var;
  ExprPtr collection;
  ExprPtr cols, limit, offset;
  Body body;

  void render(Context& ctx, std::string& out) const override {
    const LoopItems items = loop_items(ctx, *collection);
    const Window w = window_of(items.size(), count_of(ctx, offset).value_or(0), count_of(ctx, limit));
    const int64_t ncols = count_of(ctx, cols).value_or(0);
    const int64_t n = int64_t(w.count);
    out += "<tr class=\"row1\">\n";
    Object init;
    add_position(init, n);
    for (const char* m : {"col", "col0", "col_first", "col_last", "row"}) init.set(m, Value());
    LocalsFrame frame(ctx);
    const size_t loop_slot = ctx.add_local("tablerowloop");
    const size_t var_slot = ctx.add_local(var);
    LoopObject loop(ctx, loop_slot, std::move(init));
    int64_t col = 0, row = 1;
    for (int64_t i = 0; i < n; ++i) {
      ++col;
      const bool col_last = ncols > 0 && col == ncols;
      Object& o = loop.for_update();
      set_position(o, 0, i, n);
      o.value_at(kPositionMembers) = Value(col);
      o.value_at(kPositionMembers + 1) = Value(col - 1);
      o.value_at(kPositionMembers + 2) = Value(col == 1);
      o.value_at(kPositionMembers + 3) = Value(col_last);
      o.value_at(kPositionMembers + 4) = Value(row);
      set_item(ctx.local(var_slot), items, w.begin + size_t(i));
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
    const Value* cur = ctx.counter(name);
    int64_t v = cur && cur->is_int() ? cur->as_int() : 0;
    if ((delta > 0 && v == INT64_MAX) || (delta < 0 && v == INT64_MIN))
      throw Error(fmt::format("counter '{}' is at the end of the integer range", name));
    if (delta > 0) {
      out += std::to_string(v);
      ctx.set_counter(name, v + 1);
    } else {
      ctx.set_counter(name, v - 1);
      out += std::to_string(v - 1);
    }
  }
};

struct CycleNode : Node {
  std::string key;
  std::vector<ExprPtr> values;
  void render(Context& ctx, std::string& out) const override {
    size_t& i = ctx.cycles()[key];
    Value scratch;
    append_text(out, resolve(*values[i % values.size()], ctx, scratch));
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

CompareOp compare_op(std::string_view op) {
  if (op == "==") return CompareOp::Eq;
  if (op == "!=" || op == "<>") return CompareOp::Ne;
  if (op == "<") return CompareOp::Lt;
  if (op == ">") return CompareOp::Gt;
  if (op == "<=") return CompareOp::Le;
  if (op == ">=") return CompareOp::Ge;
  if (op == "contains") return CompareOp::Contains;
  if (op == "startswith") return CompareOp::StartsWith;
  if (op == "endswith") return CompareOp::EndsWith;
  return CompareOp::HasKey;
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
        std::string key = identifier();
        std::string liquid = liquid_name(key);
        e.path.push_back({std::move(key), std::move(liquid), nullptr});
      } else if (is_punct("[")) {
        next();
        e.path.push_back({"", "", primary()});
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
      e->op = compare_op(t.kind == Lex::Kind::Op ? next().text : lower_ascii(next().text));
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
      n->name = n->var + "-" + std::string(coll.substr(0, cut));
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
    Context ctx(globals, limits, dialect_);
    std::string out;
    render_body(nodes_, ctx, out);
    return out;
  } catch (const Error& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Parser::Parser(Dialect dialect) : dialect_(dialect) { register_standard_filters(*this); }

std::expected<void, std::string> Parser::register_filter(std::shared_ptr<const ParseFilter> f) {
  std::string name = f->name();
  if (filters_.contains(name)) return std::unexpected(fmt::format("filter '{}' is already registered", name));
  filters_.emplace(std::move(name), std::move(f));
  return {};
}

const ParseFilter* Parser::find_filter(std::string_view name) const {
  if (auto it = filters_.find(name); it != filters_.end()) return it->second.get();
  const std::string liquid = liquid_name(name);
  if (liquid.empty()) return nullptr;
  auto it = filters_.find(liquid);
  return it == filters_.end() ? nullptr : it->second.get();
}

std::expected<Template, std::string> Parser::parse(std::string_view source) const {
  try {
    TemplateParser tp(*this, tokenize(source));
    Template t;
    t.nodes_ = tp.parse_all();
    t.dialect_ = dialect_;
    return t;
  } catch (const Error& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace corvane::liquid
