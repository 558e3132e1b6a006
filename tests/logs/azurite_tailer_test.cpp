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
  std::optional<std::uint64_t> offset;
  ui::Signal<std::vector<std::string>> buffer;

  void append(const std::string& text) {
    std::ofstream(log, std::ios::app | std::ios::binary) << text;
  }
  void poll() { apply_azurite_tail(buffer, read_azurite_log_tail(log, offset)); }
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
  auto read = read_azurite_log_tail(log, offset);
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
