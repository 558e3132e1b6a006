#pragma once
// Follows the storage emulator's debug.log for the log panel's Azurite tab: every 500 ms
// it reads only what was appended since the last read (at most the last 1 MiB), copes
// with the file being emptied or replaced, and keeps the newest 500 lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "ui/reactive.h"

namespace corvane {

inline constexpr std::chrono::milliseconds kAzuriteTailInterval{500};
inline constexpr std::uint64_t kAzuriteTailWindow = 1'048'576;
inline constexpr std::size_t kAzuriteTailLines = 500;

// What one poll found.
struct AzuriteTailRead {
  bool clear = false;               // empty the buffer first
  std::vector<std::string> lines;   // append these (none: leave the buffer alone)
};

// Blocking: one poll of `path`, moving `offset` on. Invalid UTF-8 in a line is replaced.
AzuriteTailRead read_azurite_log_tail(const std::filesystem::path& path, std::optional<std::uint64_t>& offset);

// Applies a poll to the buffer: at most one write, so its readers see one update.
void apply_azurite_tail(const ui::Signal<std::vector<std::string>>& buffer, AzuriteTailRead read);

// Polls `path` until the task is cancelled (the log panel goes away); the reads run on the
// blocking pool. Silent: failures end the poll and the next one retries.
rt::awaitable<void> tail_azurite_log(ui::Signal<std::vector<std::string>> buffer, std::filesystem::path path);

}  // namespace corvane
