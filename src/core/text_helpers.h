#pragma once
// Small text helpers the comparison panels share: cutting a text to a number of
// characters for a table cell, and dropping entries from a list of names.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// `s` cut to its first `n` characters (Unicode scalar values, not bytes) followed by "…";
// a text of `n` characters or fewer comes back whole. An ill-formed byte counts as one
// character.
std::string truncate_chars(std::string_view s, std::size_t n);

// Removes every element byte-equal to `text`; the others keep their order.
void remove_string_from_list(std::vector<std::string>& list, std::string_view text);

}  // namespace corvane
