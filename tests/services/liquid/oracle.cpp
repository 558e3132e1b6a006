#include "services/liquid/oracle.h"

#include <spawn.h>
#include <sys/wait.h>

#include "support/test_support.h"

extern char** environ;

namespace corvane::testing {

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::optional<std::string>> liquidjs_render(const std::vector<OracleCase>& cases) {
  TempDir dir;
  Json list = Json::array();
  for (const auto& c : cases) list.push_back({{"template", c.tpl}, {"input", c.input}});
  write_file(dir / "cases.json", list.dump());
  int rc = run_program({"node", peer("liquid/liquidjs_render.cjs").string(), (dir / "cases.json").string(),
                        (dir / "results.json").string()});
  std::vector<std::optional<std::string>> out;
  if (rc != 0) return out;
  Json results = Json::parse(read_file(dir / "results.json"));
  for (const auto& r : results) {
    if (r.contains("output")) out.emplace_back(r["output"].get<std::string>());
    else out.emplace_back(std::nullopt);
  }
  return out;
}

}  // namespace corvane::testing
