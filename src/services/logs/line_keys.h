#pragma once
// Stable keys for the lines of a log list that its writer trims at the front and appends
// at the end: a line keeps its key while it stays in the list, so the page can patch the
// one row that arrived instead of redrawing the whole list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils.h"

namespace corvane {

class LineKeyer {
 public:
  // The keys of `lines`, one per line, given the keys of the previous call: the longest
  // run of the previous lines that the new list starts with keeps its keys (lines dropped
  // at the front lose theirs), and every other line gets a fresh key. A list at least as
  // long as the previous one whose first line and line at the previous end are the same
  // is taken to have grown at its end (its writers append, trim at the front or replace
  // it whole): only the new lines are read, so an append costs the same at any length.
  const std::vector<std::uint64_t>& update(const std::vector<std::string>& lines);
  const std::vector<std::uint64_t>& update(const std::vector<LogEntry>& entries);
  const std::vector<std::uint64_t>& keys() const { return keys_; }

 private:
  const std::vector<std::uint64_t>& align(std::vector<std::uint64_t> hashes);
  template <class T, class Hash>
  bool extend(const std::vector<T>& items, Hash hash);
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint64_t> keys_;
  std::uint64_t next_ = 0;
};

std::uint64_t log_line_hash(std::string_view text);

}  // namespace corvane
