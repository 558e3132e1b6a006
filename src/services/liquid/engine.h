#pragma once
// The built-in Liquid template engine: a parser with its registry of filters, and parsed templates.
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/liquid/value.h"

namespace corvane::liquid {

// Raised inside the engine for a parse or render fault; the public calls turn it into an error text.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raised by a filter or tag for a value or argument it can't take (a division by zero, text
// that is not Base64): as DotLiquid does, the render goes on and the tag's place shows
// "Liquid error: " and the message.
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What DotLiquid (.NET, that is) says of text that is not Base64.
inline constexpr const char* kNotBase64Message =
    "The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
    "characters, or an illegal character among the padding characters.";

// Which Liquid the engine follows where two differ. `DotLiquid20` is DotLiquid at the syntax
// level that Logic Apps maps run at: `plus` and `times` join and repeat texts, a boolean
// equals its text, division works on decimals, and bad values or arguments give
// "Liquid error: …" in the output.
enum class Dialect { Liquid, DotLiquid20 };

class Context;
struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

// The arguments written after a filter: `f: a, b, key: c`.
struct FilterArguments {
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string, ExprPtr>> keyword;
};

struct ParameterInfo {
  std::string name;
  std::string description;
};

// One use of a filter in a template, ready to evaluate.
class FilterEval {
 public:
  virtual ~FilterEval() = default;
  // May raise Error for a fault that ends the render.
  virtual Value evaluate(const Value& input, Context& ctx) const = 0;
  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
};

// A filter as registered with the parser.
class ParseFilter {
 public:
  virtual ~ParseFilter() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual std::vector<ParameterInfo> positional_parameters() const { return {}; }
  virtual std::vector<ParameterInfo> keyword_parameters() const { return {}; }
  // May raise Error when the arguments don't fit the filter.
  virtual std::unique_ptr<FilterEval> parse(FilterArguments args) const = 0;
};

// Evaluates expressions for filters that take arguments.
Value evaluate(const Expr& e, Context& ctx);

struct Node;
using NodePtr = std::unique_ptr<Node>;

// What one render may take before it ends with an error: wall-clock time, and bytes of
// output (also the largest text a variable may hold).
struct RenderLimits {
  std::chrono::milliseconds time = std::chrono::seconds(5);
  std::size_t output_bytes = std::size_t{16} << 20;
};

// How deep tags may nest inside each other, and how deep one expression may go (each `and`
// or `or` term, range bound and bracketed index counts a level).
inline constexpr std::size_t kMaxTagDepth = 100;
inline constexpr std::size_t kMaxExpressionDepth = 100;
// The most items a range may give.
inline constexpr std::int64_t kMaxRangeItems = 1'000'000;

class Template {
 public:
  Dialect dialect() const { return dialect_; }
  Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();
  // The output for the given global variables, or the engine's message.
  std::expected<std::string, std::string> render(const Object& globals, const RenderLimits& limits = {}) const;

 private:
  friend class Parser;
  std::vector<NodePtr> nodes_;
  Dialect dialect_ = Dialect::Liquid;
};

class Parser {
 public:
  // The standard tags and filters.
  explicit Parser(Dialect dialect = Dialect::Liquid);
  Dialect dialect() const { return dialect_; }
  // Adds a filter; a name that is already registered is refused.
  std::expected<void, std::string> register_filter(std::shared_ptr<const ParseFilter> f);
  const ParseFilter* find_filter(std::string_view name) const;
  std::expected<Template, std::string> parse(std::string_view source) const;

 private:
  std::map<std::string, std::shared_ptr<const ParseFilter>, std::less<>> filters_;
  Dialect dialect_;
};

// The running render's limits, for work done inside one tag (a filter, a range): raises
// Error once `bytes` passes the size limit or the render's time is up. Outside a render it
// checks nothing.
void check_budget(std::size_t bytes = 0);
// What a value weighs against the size limit: the bytes of its texts and the size of each
// element or member, so that arrays count as well as texts. Counting stops once past `cap`.
std::size_t value_weight(const Value& v, std::size_t cap);

// Where `needle` first stands in `text` at or after `from` (npos when nowhere), and where
// it last stands: in time linear in both lengths whatever they hold, so that a search for a
// long text over a long text can't outlast the render's limits.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from = 0);
std::size_t rfind_text(std::string_view text, std::string_view needle);

// Registers the standard filters (abs … where) on a parser, in the parser's dialect.
void register_standard_filters(Parser& p);

// The running render's dialect (Liquid outside a render).
Dialect current_dialect();

}  // namespace corvane::liquid
