#pragma once
// A JSON reader for scenario files and steps. It keeps what a general JSON library
// drops: repeated member names, the written order, and the position of the reader, so
// that a step or a scenario can be checked member by member with exact error texts.
// Errors are thrown as ReadError inside this module only; the public functions catch
// them and return the text.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "services/scenario/step.h"

namespace corvane::scenario_detail {

struct ReadError {
  std::string message;
};

struct Node {
  // A member is defined below, where Node is complete: a std::pair of an incomplete type
  // is not allowed (clang rejects it; g++ happens to accept it).
  struct Member;
  enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool flag = false;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  double real = 0;
  std::string text;  // a string's value, or a number as written
  std::vector<Node> items;
  std::vector<Member> members;  // in the order written, repeats kept
};

struct Node::Member {
  std::string first;
  Node second;
};

// How a found value is named in "invalid type" and "invalid value" texts.
std::string describe(const Node& v);
Node node_from_json(const Json& v);
Json node_to_json(const Node& v);

// Arrays and objects may nest this deep, no deeper.
inline constexpr int kMaxDepth = 127;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void skip_ws();
  bool at_end() const { return i_ >= s_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[i_]); }

  // " at line {} column {}" for the bytes read so far, or for the byte about to be read.
  std::string where() const;
  std::string where_peek() const;
  [[noreturn]] void fail(std::string_view msg) const;
  [[noreturn]] void fail_peek(std::string_view msg) const;

  // Any value, after optional blanks.
  Node value();
  // Reads an object's members (the reader stands before "{"); `on_member` gets each
  // name and must read its value.
  void object(const std::function<void(std::string)>& on_member);
  // Reads an array's elements (the reader stands before "["); `on_item` reads one.
  void array(const std::function<void()>& on_item);
  // Fails with "trailing characters" unless only blanks are left.
  void end();

 private:
  void enter();
  void leave() { --depth_; }
  std::string string_body();
  Node number();
  void ident(std::string_view rest);
  std::string position_of(std::size_t i) const;

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

// Field conversions; `where` is appended to the error text (empty for none).
std::string to_text(const Node& v, std::string_view where);
TextMap to_text_map(const Node& v, std::string_view where);

// Reads one step at the reader's place. `in_document` says whether the step is part of
// a larger document, whose position then follows errors about the kind's fields too.
Step read_step(Reader& r, bool in_document);

std::string invalid_type(const Node& v, std::string_view expected, std::string_view where);

}  // namespace corvane::scenario_detail
