#include "services/scenario/step.h"

#include <fmt/format.h>

#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "services/scenario/json_reader.h"
#include "services/scenario/step_record_check.h"

namespace corvane {

// Every kind checked once, here, rather than in each file that includes the header.
static_assert(scenario_detail::all_complete_records(static_cast<const Step*>(nullptr)));

namespace {

using scenario_detail::invalid_type;
using scenario_detail::Node;
using scenario_detail::Reader;
using scenario_detail::ReadError;

// Every field of a step in declaration order, as its record lists them.
template <class S, class F>
void each_field(S& s, F&& f) {
  std::remove_const_t<S>::each_field(s, std::forward<F>(f));
}

template <std::size_t... I>
constexpr auto make_factories(std::index_sequence<I...>) {
  return std::array<Step (*)(), kStepKindCount>{+[]() { return Step(std::in_place_index<I>); }...};
}
constexpr auto kFactories = make_factories(std::make_index_sequence<kStepKindCount>{});

// ---- converting one value to a field's type -------------------------------------------

template <class T>
T unsigned_of(const Node& v, std::string_view type_name, std::string_view where) {
  if (v.kind == Node::Kind::UInt) {
    if (v.uint <= std::numeric_limits<T>::max()) return static_cast<T>(v.uint);
    throw ReadError{fmt::format("invalid value: {}, expected {}{}", scenario_detail::describe(v), type_name, where)};
  }
  if (v.kind == Node::Kind::Int)
    throw ReadError{fmt::format("invalid value: {}, expected {}{}", scenario_detail::describe(v), type_name, where)};
  throw ReadError{invalid_type(v, type_name, where)};
}

void convert(const Node& v, std::string& out, std::string_view w) { out = scenario_detail::to_text(v, w); }
void convert(const Node& v, std::optional<std::string>& out, std::string_view w) {
  if (v.kind == Node::Kind::Null) out.reset();
  else out = scenario_detail::to_text(v, w);
}
void convert(const Node& v, std::uint64_t& out, std::string_view w) { out = unsigned_of<std::uint64_t>(v, "u64", w); }
void convert(const Node& v, std::optional<std::uint16_t>& out, std::string_view w) {
  if (v.kind == Node::Kind::Null) out.reset();
  else out = unsigned_of<std::uint16_t>(v, "u16", w);
}
void convert(const Node& v, bool& out, std::string_view w) {
  if (v.kind != Node::Kind::Bool) throw ReadError{invalid_type(v, "a boolean", w)};
  out = v.flag;
}
void convert(const Node& v, std::vector<std::string>& out, std::string_view w) {
  if (v.kind != Node::Kind::Array) throw ReadError{invalid_type(v, "a sequence", w)};
  out.clear();
  for (const auto& e : v.items) out.push_back(scenario_detail::to_text(e, w));
}
void convert(const Node& v, TextMap& out, std::string_view w) { out = scenario_detail::to_text_map(v, w); }
void convert(const Node& v, Json& out, std::string_view) { out = scenario_detail::node_to_json(v); }

// ---- building a step of a known kind --------------------------------------------------

using Members = std::vector<Node::Member>;

Step from_members(std::size_t kind, const Members& members, std::string_view w) {
  Step step = kFactories[kind]();
  std::visit(
      [&](auto& s) {
        std::vector<bool> seen;
        for (const auto& [name, value] : members) {
          std::size_t index = 0;
          each_field(s, [&](std::string_view field, auto& slot, StepFieldNeed) {
            const std::size_t k = index++;
            if (field != name) return;
            if (seen.size() <= k) seen.resize(k + 1, false);
            if (seen[k]) throw ReadError{fmt::format("duplicate field `{}`{}", field, w)};
            seen[k] = true;
            convert(value, slot, w);
          });
        }
        std::size_t index = 0;
        each_field(s, [&](std::string_view field, auto&, StepFieldNeed need) {
          const std::size_t k = index++;
          if (need == kRequired && (k >= seen.size() || !seen[k]))
            throw ReadError{fmt::format("missing field `{}`{}", field, w)};
        });
      },
      step);
  return step;
}

Step from_items(std::size_t kind, std::span<const Node> items, std::string_view w) {
  Step step = kFactories[kind]();
  std::visit(
      [&](auto& s) {
        std::size_t count = 0;
        each_field(s, [&](std::string_view, auto&, StepFieldNeed) { ++count; });
        const auto length_error = [&](std::size_t got) {
          return ReadError{fmt::format("invalid length {}, expected struct variant Step::{} with {} element{}{}", got,
                                       kStepKinds[kind].name, count, count == 1 ? "" : "s", w)};
        };
        std::size_t index = 0;
        each_field(s, [&](std::string_view, auto& slot, StepFieldNeed need) {
          const std::size_t k = index++;
          if (k < items.size()) convert(items[k], slot, w);
          else if (need == kRequired) throw length_error(k);
        });
        if (items.size() > count) throw length_error(items.size());
      },
      step);
  return step;
}

// The kind a tag value names; `w` is the position to report.
std::size_t kind_of_tag(const Node& tag, std::string_view w) {
  if (tag.kind != Node::Kind::String) throw ReadError{invalid_type(tag, "variant identifier", w)};
  for (std::size_t k = 0; k < kStepKindCount; ++k)
    if (kStepTags[k] == tag.text) return k;
  std::string all;
  for (auto t : kStepTags) all += fmt::format("{}`{}`", all.empty() ? "" : ", ", t);
  throw ReadError{fmt::format("unknown variant `{}`, expected one of {}{}", tag.text, all, w)};
}

constexpr std::string_view kStepExpected = "internally tagged enum Step";

// ---- writing ---------------------------------------------------------------------------

Json field_json(const std::string& v) { return v; }
Json field_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json field_json(std::uint64_t v) { return v; }
Json field_json(const std::optional<std::uint16_t>& v) {
  return v ? Json(static_cast<std::uint64_t>(*v)) : Json(nullptr);
}
Json field_json(bool v) { return v; }
Json field_json(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(e);
  return a;
}
Json field_json(const TextMap& v) {
  Json o = Json::object();
  for (const auto& [k, e] : v) o[k] = e;
  return o;
}
Json field_json(const Json& v) { return v; }

}  // namespace

namespace scenario_detail {

Step read_step(Reader& r, bool in_document) {
  r.skip_ws();
  const int c = r.peek();
  if (c == '{') {
    std::optional<std::size_t> kind;
    Members members;
    r.object([&](std::string key) {
      if (key == "action") {
        if (kind) r.fail("duplicate field `action`");
        const Node tag = r.value();
        kind = kind_of_tag(tag, r.where());
      } else {
        Node v = r.value();
        members.emplace_back(std::move(key), std::move(v));
      }
    });
    if (!kind) r.fail("missing field `action`");
    return from_members(*kind, members, in_document ? r.where() : "");
  }
  if (c == '[') {
    std::optional<std::size_t> kind;
    std::vector<Node> items;
    r.array([&] {
      if (!kind) {
        const Node tag = r.value();
        kind = kind_of_tag(tag, r.where());
      } else {
        items.push_back(r.value());
      }
    });
    if (!kind) r.fail("missing field `action`");
    return from_items(*kind, items, in_document ? r.where() : "");
  }
  const Node other = r.value();
  throw ReadError{invalid_type(other, kStepExpected, r.where())};
}

}  // namespace scenario_detail

Json step_to_json(const Step& step) {
  Json out = Json::object();
  out["action"] = std::string(step_tag(step));
  std::visit(
      [&](const auto& s) {
        each_field(
            s, [&](std::string_view name, const auto& v, StepFieldNeed) { out[std::string(name)] = field_json(v); });
      },
      step);
  return out;
}

std::string serialize_step(const Step& step) { return json_pretty(step_to_json(step)); }

std::expected<Step, std::string> parse_step_text(std::string_view text) {
  try {
    Reader r(text);
    Step step = scenario_detail::read_step(r, false);
    r.end();
    return step;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
}

std::expected<Step, std::string> step_from_json(const Json& value) {
  try {
    const Node v = scenario_detail::node_from_json(value);
    if (v.kind == Node::Kind::Object) {
      std::optional<std::size_t> kind;
      Members members;
      for (const auto& [k, e] : v.members) {
        if (k == "action") kind = kind_of_tag(e, "");
        else members.emplace_back(k, e);
      }
      if (!kind) throw ReadError{"missing field `action`"};
      return from_members(*kind, members, "");
    }
    if (v.kind == Node::Kind::Array) {
      if (v.items.empty()) throw ReadError{"missing field `action`"};
      const std::size_t kind = kind_of_tag(v.items.front(), "");
      return from_items(kind, std::span<const Node>(v.items).subspan(1), "");
    }
    throw ReadError{invalid_type(v, kStepExpected, "")};
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace corvane
