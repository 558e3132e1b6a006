#pragma once
// Values of the built-in Liquid engine.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::liquid {

struct Value;
using Array = std::vector<Value>;

// Hashes texts and views alike, so that lookups by a view need no copy of the key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Members keep the order in which they were added, so output follows the input's order.
// Small objects (most of a map's input) are searched member by member; larger ones through
// an index built once they grow past that size.
class Object {
 public:
  void set(std::string key, Value v);
  const Value* find(std::string_view key) const;
  // Defined below Value: a member list of an incomplete type can't be asked its size yet.
  size_t size() const;
  bool empty() const;
  auto begin() const;
  auto end() const;
  // The value of the member at `i` (in the order of adding), for an owner that updates its
  // own object in place.
  Value& value_at(size_t i);
  // The engine's own objects (`forloop`, `tablerowloop`) also answer to their members' names
  // in C#'s naming (`Last` for `last`), as DotLiquid's do; the input's objects answer only
  // to their keys as written, as DotLiquid's dictionaries do.
  void answer_csharp_names() { csharp_names_ = true; }
  bool answers_csharp_names() const { return csharp_names_; }

 private:
  static constexpr size_t kLinear = 12;
  std::vector<std::pair<std::string, Value>> members_;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index_;
  bool csharp_names_ = false;
};

// The two special literals of comparisons: `empty` and `blank`.
enum class State { Empty, Blank };

// A decimal number as .NET's System.Decimal holds one: `digits` × 10^-`scale`, the digits
// below 2^96 and the scale at most 28. DotLiquid's division gives them; they print with
// all their digits.
struct Decimal {
  int64_t high = 0;  // the signed 128-bit digits, in two halves
  uint64_t low = 0;
  int scale = 0;
  Decimal() = default;
  Decimal(__int128 digits, int scale_) : high(int64_t(digits >> 64)), low(uint64_t(digits)), scale(scale_) {}
  __int128 digits() const { return (__int128(high) << 64) | __int128(low); }
  double to_double() const;
};

struct Value {
  using ArrayPtr = std::shared_ptr<const Array>;
  using ObjectPtr = std::shared_ptr<const Object>;
  std::variant<std::monostate, bool, int64_t, double, std::string, ArrayPtr, ObjectPtr, State, Decimal> v;
  // A [key, value] array made by iterating an object: prints as "[key, value]" and has the
  // members Key and Value (and the value's members) as DotLiquid's pairs do.
  bool pair = false;

  Value() = default;
  Value(bool b) : v(b) {}
  Value(int64_t i) : v(i) {}
  Value(int i) : v(int64_t{i}) {}
  Value(double d) : v(d) {}
  Value(Decimal d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Array a) : v(std::make_shared<const Array>(std::move(a))) {}
  Value(Object o) : v(std::make_shared<const Object>(std::move(o))) {}
  Value(ArrayPtr a) : v(std::move(a)) {}
  Value(ObjectPtr o) : v(std::move(o)) {}
  Value(State s) : v(s) {}

  bool is_nil() const { return std::holds_alternative<std::monostate>(v); }
  bool is_bool() const { return std::holds_alternative<bool>(v); }
  bool is_int() const { return std::holds_alternative<int64_t>(v); }
  // Fractions: floating-point numbers and decimals.
  bool is_float() const { return std::holds_alternative<double>(v) || is_decimal(); }
  bool is_decimal() const { return std::holds_alternative<Decimal>(v); }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return std::holds_alternative<std::string>(v); }
  bool is_array() const { return std::holds_alternative<ArrayPtr>(v); }
  bool is_object() const { return std::holds_alternative<ObjectPtr>(v); }
  bool is_state() const { return std::holds_alternative<State>(v); }

  bool as_bool() const { return std::get<bool>(v); }
  int64_t as_int() const { return std::get<int64_t>(v); }
  // A decimal reads as the nearest double.
  double as_float() const { return is_decimal() ? std::get<Decimal>(v).to_double() : std::get<double>(v); }
  const Decimal& as_decimal() const { return std::get<Decimal>(v); }
  const std::string& as_string() const { return std::get<std::string>(v); }
  const Array& as_array() const { return *std::get<ArrayPtr>(v); }
  const ArrayPtr& array_ptr() const { return std::get<ArrayPtr>(v); }
  const Object& as_object() const { return *std::get<ObjectPtr>(v); }
  State as_state() const { return std::get<State>(v); }
};

inline Value& Object::value_at(size_t i) { return members_[i].second; }
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline auto Object::begin() const { return members_.begin(); }
inline auto Object::end() const { return members_.end(); }

// What the engine prints for a value: nil prints nothing, arrays their elements joined.
std::string to_text(const Value& v);
// The same, appended to `out` without a text of its own.
void append_text(std::string& out, const Value& v);
// Whole floats print without a fraction, as Liquid output does.
std::string number_text(double d);
// A decimal with all its places: 3.3333333333333333333333333333.
std::string decimal_text(const Decimal& d);
// A float as a 64-bit integer, saturating at the ends of the range; not-a-number gives 0.
int64_t saturate_int(double d);
// A whole number from a value the way counts and indexes are read: numbers and numeric texts,
// floats cut towards zero and saturated; anything else is 0.
int64_t to_count(const Value& v);
// Only nil and false are false.
bool truthy(const Value& v);
// `==` of Liquid: numbers compare by value across int and float; `empty` and `blank` match their kinds.
bool equals(const Value& a, const Value& b);
// Ordering for `<` and friends: numbers with numbers, texts with texts; none otherwise.
std::optional<int> compare(const Value& a, const Value& b);
// A number from a number or a text that reads in full as one (surrounding blanks allowed);
// anything else counts as 0, as arithmetic filters expect.
Value to_number(const Value& v);
// A number when the value is one or a text that reads in full as one.
std::optional<Value> parse_number(std::string_view text);
// A whole number from a text as .NET reads one into an integer: blanks around it, a sign,
// digits only; none for anything else. Values past the 64-bit range saturate.
std::optional<int64_t> parse_integer_text(std::string_view text);

}  // namespace corvane::liquid
