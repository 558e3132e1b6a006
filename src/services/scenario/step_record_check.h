#pragma once
// The check that a step kind is a whole record: its head, fields, summary and executor,
// and an each_field that names every member once, in declaration order. It is heavy for
// the compiler, so it runs once, in step.cpp, not in every file that includes step.h.
#include <boost/pfr/core.hpp>

#include <cstddef>
#include <utility>
#include <variant>

#include "services/scenario/step.h"

namespace corvane {

namespace scenario_detail {
template <class A, class B>
constexpr bool same_member(const A& a, const B& b) {
  if constexpr (std::is_same_v<A, B>) return &a == &b;
  else return false;
}

// Whether each_field visits every member of the record, each once and in declaration
// order: its n-th call is handed the n-th member. Run at compile time on a record that is
// never constructed (only the members' addresses are compared).
template <class T>
consteval bool each_field_visits_every_member() {
  union Shell {
    T record;
    constexpr Shell() {}
    constexpr ~Shell() {}
  } shell;
  constexpr std::size_t count = boost::pfr::tuple_size_v<T>;
  auto members = boost::pfr::structure_tie(shell.record);
  std::size_t n = 0;
  bool in_order = true;
  T::each_field(shell.record, [&](std::string_view, auto& member, StepFieldNeed) {
    in_order = in_order&& [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((I == n && same_member(member, std::get<I>(members))) || ...);
    }
    (std::make_index_sequence<count>{});
    ++n;
  });
  return in_order && n == count;
}

// One check per kind, so that the error names the kind and the part it lacks.
template <class T>
consteval bool is_complete_record() {
  static_assert(StepRecord<T>, "a step kind needs kKind (tag, name, group), each_field, summary() and execute()");
#if !defined(__clang__)
  // clang 16 refuses the union above for a record whose member has a destructor that is
  // not constexpr (a std::map, a Json); g++'s build, which CI makes first, checks them all.
  static_assert(each_field_visits_every_member<T>(),
                "a step kind's each_field must name every member of the record once, in declaration order");
#endif
  return true;
}
template <class... Kinds>
consteval bool all_complete_records(const std::variant<Kinds...>*) {
  return (is_complete_record<Kinds>() && ...);
}
}  // namespace scenario_detail

}  // namespace corvane
