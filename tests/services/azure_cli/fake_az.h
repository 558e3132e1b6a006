#pragma once
// The fake `az` of tests/peers/fake-az, put first on PATH with a home, npm prefix and
// settings folder of the test's own. Rules say how it answers; calls() tells what it
// was asked.
#include "core/json.h"
#include "services/azure_cli/az_cli.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::testing {

// What az prints when its sign-in has lapsed.
inline const std::string kExpiredText = "ERROR: AADSTS700082: The refresh token has expired due to inactivity.";

struct FakeAz {
  TempDir t;
  std::filesystem::path dir = t / "az";
  std::filesystem::path bin = peer("fake-az");
  ScopedEnv path{"PATH", bin.string() + ":" + inherited_path()};
  ScopedEnv home{"HOME", (t / "home").string()};
  ScopedEnv npm{"NPM_CONFIG_PREFIX", (t / "npm").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  ScopedEnv az_dir{"FAKE_AZ_DIR", dir.string()};
  Json rules = Json::array();

  FakeAz() { std::filesystem::create_directories(dir); }

  // Answers calls with exactly `args`.
  FakeAz& on(const std::vector<std::string>& args, const std::string& out, int exit = 0, const std::string& err = "",
             std::optional<int> times = std::nullopt) {
    return add(Json{{"args", args}}, out, exit, err, times);
  }
  // Answers calls whose arguments begin with `prefix`.
  FakeAz& on_prefix(const std::vector<std::string>& prefix, const std::string& out, int exit = 0,
                    const std::string& err = "", std::optional<int> times = std::nullopt) {
    return add(Json{{"prefix", prefix}}, out, exit, err, times);
  }
  FakeAz& on_file(const std::vector<std::string>& args, const std::string& fixture_name) {
    Json r{{"args", args}, {"stdout_file", fixture("azcli/" + fixture_name).string()}};
    rules.push_back(r);
    save();
    return *this;
  }
  FakeAz& add_rule(Json rule) {
    rules.push_back(std::move(rule));
    save();
    return *this;
  }

  std::vector<Json> records() const {
    std::vector<Json> out;
    std::ifstream in(dir / "calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : records()) out.push_back(r["args"].get<std::vector<std::string>>());
    return out;
  }

 private:
  FakeAz& add(Json rule, const std::string& out, int exit, const std::string& err, std::optional<int> times) {
    rule["stdout"] = out;
    rule["exit"] = exit;
    rule["stderr"] = err;
    if (times) rule["times"] = *times;
    rules.push_back(std::move(rule));
    save();
    return *this;
  }
  void save() { write_file(dir / "answers.json", rules.dump()); }
};

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

}  // namespace corvane::testing

namespace corvane {

// Readable failures: Ok(value) or the error's diagnostic text.
template <class T>
void PrintTo(const std::expected<T, AzCliError>& r, std::ostream* os) {
  if (r) *os << "Ok(" << ::testing::PrintToString(*r) << ")";
  else *os << debug_text(r.error());
}

}  // namespace corvane
