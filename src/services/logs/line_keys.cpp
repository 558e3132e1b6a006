#include "services/logs/line_keys.h"

#include <algorithm>

namespace corvane {

std::uint64_t log_line_hash(std::string_view text) {
  // FNV-1a, 64 bits: cheap, and a clash only costs a redrawn row.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

namespace {

std::uint64_t entry_hash(const LogEntry& e) {
  std::uint64_t h = log_line_hash(e.text);
  h ^= log_line_hash(e.time) * 31 + static_cast<std::uint8_t>(e.level);
  return h;
}

}  // namespace

template <class T, class Hash>
bool LineKeyer::extend(const std::vector<T>& items, Hash hash) {
  const std::size_t had = hashes_.size();
  if (had == 0 || items.size() < had) return false;
  if (hash(items.front()) != hashes_.front() || hash(items[had - 1]) != hashes_.back()) return false;
  hashes_.reserve(items.size());
  keys_.reserve(items.size());
  for (std::size_t i = had; i < items.size(); ++i) {
    hashes_.push_back(hash(items[i]));
    keys_.push_back(next_++);
  }
  return true;
}

const std::vector<std::uint64_t>& LineKeyer::update(const std::vector<std::string>& lines) {
  if (extend(lines, [](const std::string& l) { return log_line_hash(l); })) return keys_;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(lines.size());
  for (const auto& l : lines) hashes.push_back(log_line_hash(l));
  return align(std::move(hashes));
}

const std::vector<std::uint64_t>& LineKeyer::update(const std::vector<LogEntry>& entries) {
  if (extend(entries, entry_hash)) return keys_;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(entries.size());
  for (const auto& e : entries) hashes.push_back(entry_hash(e));
  return align(std::move(hashes));
}

const std::vector<std::uint64_t>& LineKeyer::align(std::vector<std::uint64_t> hashes) {
  // The usual change: d lines dropped at the front, some appended. Find the smallest d for
  // which the rest of the old list is the start of the new one.
  std::size_t keep_from = hashes_.size();
  std::size_t kept = 0;
  if (!hashes.empty()) {
    for (std::size_t d = 0; d < hashes_.size(); ++d) {
      if (hashes_[d] != hashes[0]) continue;
      const std::size_t overlap = std::min(hashes_.size() - d, hashes.size());
      if (std::equal(hashes_.begin() + static_cast<std::ptrdiff_t>(d),
                     hashes_.begin() + static_cast<std::ptrdiff_t>(d + overlap), hashes.begin())) {
        keep_from = d;
        kept = overlap;
        break;
      }
    }
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(hashes.size());
  keys.insert(keys.end(), keys_.begin() + static_cast<std::ptrdiff_t>(keep_from),
              keys_.begin() + static_cast<std::ptrdiff_t>(keep_from + kept));
  while (keys.size() < hashes.size()) keys.push_back(next_++);
  hashes_ = std::move(hashes);
  keys_ = std::move(keys);
  return keys_;
}

}  // namespace corvane
