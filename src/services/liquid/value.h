#pragma once
// Values of the built-in Liquid engine.
#include <cstdint>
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

// Members keep the order in which they were added, so output follows the input's order.
class Object {
 public:
  void set(std::string key, Value v);
  const Value* find(std::string_view key) const;
  // Defined below Value: a member list of an incomplete type can't be asked its size yet.
  size_t size() const;
  bool empty() const;
  auto begin() const;
  auto end() const;

 private:
  std::vector<std::pair<std::string, Value>> members_;
  std::unordered_map<std::string, size_t> index_;
};

// The two special literals of comparisons: `empty` and `blank`.
enum class State { Empty, Blank };

struct Value {
  using ArrayPtr = std::shared_ptr<const Array>;
  using ObjectPtr = std::shared_ptr<const Object>;
  std::variant<std::monostate, bool, int64_t, double, std::string, ArrayPtr, ObjectPtr, State> v;
  // A [key, value] array made by iterating an object: prints as "[key, value]".
  bool pair = false;

  Value() = default;
  Value(bool b) : v(b) {}
  Value(int64_t i) : v(i) {}
  Value(int i) : v(int64_t{i}) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Array a) : v(std::make_shared<const Array>(std::move(a))) {}
  Value(Object o) : v(std::make_shared<const Object>(std::move(o))) {}
  Value(State s) : v(s) {}

  bool is_nil() const { return std::holds_alternative<std::monostate>(v); }
  bool is_bool() const { return std::holds_alternative<bool>(v); }
  bool is_int() const { return std::holds_alternative<int64_t>(v); }
  bool is_float() const { return std::holds_alternative<double>(v); }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return std::holds_alternative<std::string>(v); }
  bool is_array() const { return std::holds_alternative<ArrayPtr>(v); }
  bool is_object() const { return std::holds_alternative<ObjectPtr>(v); }
  bool is_state() const { return std::holds_alternative<State>(v); }

  bool as_bool() const { return std::get<bool>(v); }
  int64_t as_int() const { return std::get<int64_t>(v); }
  double as_float() const { return std::get<double>(v); }
  const std::string& as_string() const { return std::get<std::string>(v); }
  const Array& as_array() const { return *std::get<ArrayPtr>(v); }
  const Object& as_object() const { return *std::get<ObjectPtr>(v); }
  State as_state() const { return std::get<State>(v); }
};

inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline auto Object::begin() const { return members_.begin(); }
inline auto Object::end() const { return members_.end(); }

// What the engine prints for a value: nil prints nothing, arrays their elements joined.
std::string to_text(const Value& v);
// Whole floats print without a fraction, as Liquid output does.
std::string number_text(double d);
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

}  // namespace corvane::liquid
