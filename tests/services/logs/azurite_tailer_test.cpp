#include "services/logs/azurite_tailer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "support/test_support.h"

using namespace corvane;

namespace {

struct Counter : ui::Observer {
  int n = 0;
  void on_source_changed() override { ++n; }
  void watch(const ui::Signal<std::vector<std::string>>& s) {
    tracking([&] { s.get(); });
  }
};

class Tailer : public ::testing::Test {
 protected:
  corvane::testing::TempDir dir;
  std::filesystem::path log = dir.path() / "debug.log";
  AzuriteTailPosition at;
  std::optional<std::uint64_t>& offset = at.offset;
  ui::Signal<std::vector<std::string>> buffer;

  void append(const std::string& text) { std::ofstream(log, std::ios::app | std::ios::binary) << text; }
  void poll() { apply_azurite_tail(buffer, read_azurite_log_tail(log, at)); }
};

TEST_F(Tailer, MissingFileThenCreated) {
  poll();
  EXPECT_TRUE(buffer.peek().empty());
  EXPECT_FALSE(offset);
  append("a\nb\n");
  poll();
  EXPECT_EQ(buffer.peek(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(offset, 4u);
  poll();
  EXPECT_EQ(buffer.peek().size(), 2u);
}

TEST_F(Tailer, ReadsOnlyWhatWasAppended) {
  append("one\n");
  poll();
  append("two\r\n\n\nthree");
  poll();
  EXPECT_EQ(buffer.peek(), (std::vector<std::string>{"one", "two", "three"}));
  append(" continued\n");
  poll();
  EXPECT_EQ(buffer.peek().back(), " continued");
}

TEST_F(Tailer, TrailingCarriageReturnWithoutLineFeedStays) {
  append("x\r");
  poll();
  EXPECT_EQ(buffer.peek(), std::vector<std::string>{"x\r"});
}

TEST_F(Tailer, EmptiedFileStartsOver) {
  append("old 1\nold 2\n");
  poll();
  std::filesystem::resize_file(log, 0);
  append("new\n");
  poll();
  EXPECT_EQ(buffer.peek(), std::vector<std::string>{"new"});
}

TEST_F(Tailer, ReplacedShorterFileStartsOver) {
  append("a long first line\n");
  poll();
  std::filesystem::remove(log);
  append("b\n");
  poll();
  EXPECT_EQ(buffer.peek(), std::vector<std::string>{"b"});
}

// A restarted emulator's log is another file, or the same one emptied and written again;
// within one poll it can grow past the old run's length. Either way the new run's lines
// are shown from its first one, and none of the old run's stays.
TEST_F(Tailer, ANewRunsFileIsToldByItsIdentityNotItsLength) {
  const std::string old_run = "2026-01-01T10:00:00.001Z old run starts\n2026-01-01T10:00:00.002Z old 2\n";
  const std::string new_run = "2026-01-01T11:30:00.500Z new run starts\n2026-01-01T11:30:00.501Z new 2\n"
                              "2026-01-01T11:30:00.502Z new 3 is a longer line than the old run had\n";
  const std::vector<std::string> new_lines{"2026-01-01T11:30:00.500Z new run starts", "2026-01-01T11:30:00.501Z new 2",
                                           "2026-01-01T11:30:00.502Z new 3 is a longer line than the old run had"};
  enum class How { EmptiedAndRefilled, ReplacedByALongerFile, RenamedOver };
  for (How how : {How::EmptiedAndRefilled, How::ReplacedByALongerFile, How::RenamedOver}) {
    std::filesystem::remove(log);
    at = AzuriteTailPosition{};
    buffer.set({});
    append(old_run);
    poll();
    ASSERT_EQ(buffer.peek().size(), 2u);
    switch (how) {
      case How::EmptiedAndRefilled:
        std::filesystem::resize_file(log, 0);
        append(new_run);
        break;
      case How::ReplacedByALongerFile:
        std::filesystem::remove(log);
        append(new_run);
        break;
      case How::RenamedOver: {
        const auto next = dir.path() / "debug.log.next";
        std::ofstream(next, std::ios::binary) << new_run;
        std::filesystem::rename(next, log);
        break;
      }
    }
    ASSERT_GT(new_run.size(), old_run.size());
    poll();
    EXPECT_EQ(buffer.peek(), new_lines) << static_cast<int>(how);
    append("2026-01-01T11:30:01.000Z new 4\n");
    poll();
    EXPECT_EQ(buffer.peek().back(), "2026-01-01T11:30:01.000Z new 4");
    EXPECT_EQ(buffer.peek().size(), 4u);
  }
}

TEST_F(Tailer, RemovedFileEmptiesTheBuffer) {
  append("a\n");
  poll();
  std::filesystem::remove(log);
  poll();
  EXPECT_TRUE(buffer.peek().empty());
  EXPECT_FALSE(offset);
}

TEST_F(Tailer, KeepsTheNewest500) {
  std::string text;
  for (int i = 1; i <= 520; ++i) text += fmt::format("line {}\n", i);
  append(text);
  poll();
  ASSERT_EQ(buffer.peek().size(), 500u);
  EXPECT_EQ(buffer.peek().front(), "line 21");
  EXPECT_EQ(buffer.peek().back(), "line 520");
}

TEST_F(Tailer, ThreeMebibytesReadsOnlyTheLastOne) {
  append("first\n");
  poll();
  std::string big;
  int n = 0;
  while (big.size() < 3 * 1024 * 1024) big += fmt::format("appended line number {:08}\n", ++n);
  append(big);
  const auto before = *offset;
  auto read = read_azurite_log_tail(log, at);
  EXPECT_EQ(*offset, before + big.size());
  // Only the last MiB was read, less its first (possibly cut) line.
  std::size_t bytes = 0;
  for (auto& l : read.lines) bytes += l.size() + 1;
  EXPECT_LT(bytes, kAzuriteTailWindow);
  EXPECT_GT(bytes, kAzuriteTailWindow - 64);
  EXPECT_EQ(read.lines.back(), fmt::format("appended line number {:08}", n));
  apply_azurite_tail(buffer, std::move(read));
  EXPECT_EQ(buffer.peek().size(), 500u);
  EXPECT_EQ(buffer.peek().back(), fmt::format("appended line number {:08}", n));
}

TEST_F(Tailer, InvalidUtf8IsReplaced) {
  append("ok \xFF\xFE bytes\n");
  poll();
  ASSERT_EQ(buffer.peek().size(), 1u);
  EXPECT_EQ(buffer.peek()[0], "ok \xEF\xBF\xBD\xEF\xBF\xBD bytes");
}

TEST_F(Tailer, OneWritePerPoll) {
  Counter counter;
  counter.watch(buffer);
  append("a\nb\nc\n");
  poll();
  EXPECT_EQ(counter.n, 1);
  std::filesystem::resize_file(log, 0);
  append("d\n");
  poll();
  EXPECT_EQ(counter.n, 2);
  EXPECT_EQ(buffer.peek(), std::vector<std::string>{"d"});
}

}  // namespace
