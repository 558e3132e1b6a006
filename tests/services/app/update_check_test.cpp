#include "services/app/update_check.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace corvane {

TEST(UpdateCheck, VersionsAgainstTheBuiltInOne) {
  struct Case {
    const char* manifest_version;
    bool newer;
  } cases[] = {
      {"0.5.24", false},       {"0.5.24-rc1", false}, {"0.5.25", true},  {"v0.5.25", true},
      {"vv0.5.25", true},      {"0.6.0", true},       {"1.0.0", true},   {"0.5.25.1", true},
      {"0.5.25+build7", true}, {"0.5.3", false},      {"0.5", false},    {"V0.5.25", false},
      {" 0.5.25", false},      {"0.5.x", false},      {"0.5.-1", false}, {"4294967296.0.0", false},
      {"+0.+5.25", true},      {"0.5.+25", false},    {"0..25", false},  {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.manifest_version, kAppVersion), c.newer) << c.manifest_version;
  EXPECT_EQ(parse_version("4294967295.0.1"), (Version{4294967295u, 0, 1}));
  EXPECT_EQ(parse_version("1.2.3-beta"), (Version{1, 2, 3}));
}

TEST(UpdateCheck, ManifestReading) {
  const std::string page = "https://example.test/en/apps";
  EXPECT_EQ(update_from_manifest(R"({"version":"v0.5.25","tag":"t"})", page), (UpdateInfo{"v0.5.25", "t", page}));
  EXPECT_EQ(update_from_manifest(R"({"version":"0.6.0","tag":"t","notes":[1]})", page)->version, "0.6.0");
  EXPECT_EQ(update_from_manifest(R"(["0.6.0","t"])", page)->tag, "t");
  const char* unusable[] = {
      R"({"version":"0.9.0"})",                      // no tag
      R"({"version":"0.9.0","tag":"a","tag":"b"})",  // key twice
      R"({"version":0.9,"tag":"t"})",                // wrong type
      R"({"version":"0.9.0","tag":"t"} trailing)",
      "<html><body>404 Not Found</body></html>",
      R"(["0.9.0"])",
  };
  for (const char* body : unusable) EXPECT_FALSE(update_from_manifest(body, page)) << body;
  EXPECT_FALSE(update_from_manifest(R"({"version":"0.5.24","tag":"t"})", page));
}

}  // namespace corvane

#include <cstdlib>
#include <future>
#include <thread>

#include "core/text.h"
#include "platform/process.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {

namespace {

// Python's file server on a free loopback port, serving `root`; its request log is on stderr.
struct FileServer {
  explicit FileServer(const std::filesystem::path& root) {
    platform::Command cmd;
    cmd.program = "/usr/bin/python3";
    cmd.args = {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root.string()};
    child = std::move(*platform::spawn(cmd));
    out = child.take_stdout();
    err = child.take_stderr();
    const std::string line = testing::read_first_line(out);
    // "Serving HTTP on 127.0.0.1 port 41235 (http://127.0.0.1:41235/) ..."
    auto at = line.find(" port ");
    port = std::stoi(line.substr(at + 6));
  }
  ~FileServer() { child.kill_group(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  platform::Child child;
  platform::Fd out, err;
  int port = 0;
};

std::optional<UpdateInfo> run_check(const std::string& url) {
  rt::asio::io_context io;
  std::optional<UpdateInfo> got;
  auto task = [&]() -> rt::awaitable<void> {
    got = co_await check_for_update(url, "https://site.test/en/apps", std::chrono::milliseconds(0));
  };
  rt::asio::co_spawn(io, task, rt::asio::detached);
  io.run();
  return got;
}

}  // namespace

TEST(UpdateCheckRequest, AgainstALocalServer) {
  ::unsetenv("DISABLE_UPDATE_CHECK");
  testing::TempDir dir;
  const std::string path = "/downloads/corvane/latest/latest.json";
  testing::write_file(dir.path().string() + path, R"({"version":"v0.5.25","tag":"t"})");
  FileServer server(dir.path());
  EXPECT_EQ(run_check(server.url(path)), (UpdateInfo{"v0.5.25", "t", "https://site.test/en/apps"}));
  EXPECT_FALSE(run_check(server.url("/missing/latest.json"))) << "a 404 page is no manifest";
  EXPECT_FALSE(run_check("http://127.0.0.1:1/latest.json")) << "no connection";
}

TEST(UpdateCheckRequest, SwitchedOffEvenByAnEmptyValueSendsNothing) {
  testing::TempDir dir;
  const std::string path = "/downloads/corvane/latest/latest.json";
  testing::write_file(dir.path().string() + path, R"({"version":"9.0.0","tag":"t"})");
  FileServer server(dir.path());
  ::setenv("DISABLE_UPDATE_CHECK", "", 1);
  EXPECT_FALSE(run_check(server.url(path)));
  ::unsetenv("DISABLE_UPDATE_CHECK");
  EXPECT_TRUE(run_check(server.url(path)));
  // Exactly one request reached the server: the one made with the switch cleared.
  server.child.kill_group();
  server.child.wait();
  std::string log, chunk(4096, '\0');
  for (ssize_t n; (n = ::read(server.err.get(), chunk.data(), chunk.size())) > 0;) log.append(chunk.data(), n);
  size_t gets = 0;
  for (size_t at = log.find("\"GET "); at != std::string::npos; at = log.find("\"GET ", at + 1)) ++gets;
  EXPECT_EQ(gets, 1u) << log;
}

}  // namespace corvane
