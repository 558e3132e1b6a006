#include "handlers/child_watch.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "runtime/timer.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kShownLines = 3;
constexpr std::size_t kShownChars = 240;
// How long the report waits for the readers to take in what the child wrote last.
constexpr auto kTailWait = 500ms;

std::string shortened(const std::string& line) {
  if (line.size() <= kShownChars) return line;
  std::size_t end = kShownChars;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end) + "…";
}

}  // namespace

std::string child_exit_line(const std::string& service, int wait_result, const std::vector<std::string>& last_lines) {
  std::string text = fmt::format("❌ {} ended by itself ({}) — click Start to run it again.", service,
                                 platform::describe_exit(wait_result));
  const std::size_t from = last_lines.size() > kShownLines ? last_lines.size() - kShownLines : 0;
  if (from == last_lines.size()) return text + " It printed nothing.";
  text += " Last output:";
  for (std::size_t i = from; i < last_lines.size(); ++i)
    text += fmt::format(" «{}»", shortened(decode_utf8_lossy(last_lines[i])));
  return text;
}

rt::awaitable<void> watch_child_exit(ChildWatch w) {
  if (!w.slot) co_return;
  ChildFate fate;
  for (;;) {
    if (!co_await rt::sleep_for(w.pause)) co_return;  // the owner went away
    fate = take_ended_child(*w.slot, w.generation);
    if (fate.kind == ChildFate::Kind::Superseded) co_return;
    if (fate.kind == ChildFate::Kind::Ended) break;
  }
  // The group is gone, so its pipes close: the readers have the last lines moments later.
  const auto deadline = std::chrono::steady_clock::now() + kTailWait;
  while (w.tail && !w.tail->streams_ended() && std::chrono::steady_clock::now() < deadline)
    if (!co_await rt::sleep_for(25ms)) break;
  w.status.set(ServiceStatus::Stopped);
  push_log(w.logs, child_exit_line(w.service, fate.wait_result, w.tail ? w.tail->lines() : std::vector<std::string>{}),
           LogLevel::Error);
  if (w.after_exit) co_await w.after_exit();
}

}  // namespace corvane
