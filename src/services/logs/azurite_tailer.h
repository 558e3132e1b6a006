#pragma once
// Follows the storage emulator's debug.log for the log panel's Azurite tab: every 500 ms
// it reads only what was appended since the last read (at most the last 1 MiB), starts
// over when the file is another one than last time (emptied, replaced, restarted: told
// by its inode, its size and its first bytes), and keeps the newest 500 lines.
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

inline constexpr std::size_t kAzuriteTailHead = 256;

// Where the last poll left the file: how far it was read and which file it was.
struct AzuriteTailPosition {
  std::optional<std::uint64_t> offset;  // none until the file is seen
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string head;  // its first bytes (at most kAzuriteTailHead) as last read
};

// What one poll found.
struct AzuriteTailRead {
  bool clear = false;              // empty the buffer first
  std::vector<std::string> lines;  // append these (none: leave the buffer alone)
};

// Blocking: one poll of `path`, moving `at` on. Invalid UTF-8 in a line is replaced.
AzuriteTailRead read_azurite_log_tail(const std::filesystem::path& path, AzuriteTailPosition& at);

// Applies a poll to the buffer: at most one write, so its readers see one update.
void apply_azurite_tail(const ui::Signal<std::vector<std::string>>& buffer, AzuriteTailRead read);

// Polls `path` until the task is cancelled (the log panel goes away); the reads run on the
// blocking pool. Silent: failures end the poll and the next one retries.
rt::awaitable<void> tail_azurite_log(ui::Signal<std::vector<std::string>> buffer, std::filesystem::path path);

}  // namespace corvane
