#include "tds_peer.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {
// The settings of the test run live in a folder of their own, so the local SQL password
// is the default whatever the developer's own config.json says.
class OwnConfigHome : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }

 private:
  TempDir dir_;
};
[[maybe_unused]] auto* const own_config_home = ::testing::AddGlobalTestEnvironment(new OwnConfigHome);
}  // namespace

TdsPeer::TdsPeer(const Json& script, std::uint16_t port) {
  char tmpl[] = "/tmp/corvane-tds-XXXXXX";
  dir_ = mkdtemp(tmpl);
  write_file(dir_ / "script.json", script.dump());
  write_file(dir_ / "log.jsonl", "");
  platform::Command cmd;
  cmd.program = "python3";
  cmd.args = {peer("tds_responder.py").string(),
              "--script",
              (dir_ / "script.json").string(),
              "--log",
              (dir_ / "log.jsonl").string(),
              "--port",
              std::to_string(port)};
  cmd.pipe_stderr = false;
  cmd.stdin_null = true;
  auto child = platform::spawn(cmd);
  if (!child) throw std::runtime_error("cannot start the TDS responder: " + child.error());
  child_ = std::move(*child);
  platform::Fd out = child_.take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  if (!line.starts_with("PORT ")) throw std::runtime_error("the TDS responder did not start: " + line);
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

TdsPeer::~TdsPeer() {
  child_.kill_group();
  child_.wait();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<Json> TdsPeer::log() const {
  std::vector<Json> out;
  std::ifstream in(dir_ / "log.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

std::vector<std::string> TdsPeer::batches() const {
  std::vector<std::string> out;
  for (const auto& e : log())
    if (e.contains("sql")) out.push_back(e["sql"].get<std::string>());
  return out;
}

}  // namespace corvane::testing
