#include "services/app/tool_check.h"

#include "core/datetime.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "services/app/tools.h"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDockerInstallHint = "https://docs.docker.com/engine/install/";
constexpr const char* kDockerDaemonHint =
    "Docker is installed but its daemon is not running — start it (sudo systemctl start docker)";

struct ToolRow {
  const char* name;
  const char* hint;
};
constexpr ToolRow kProbedTools[] = {
    {"func", "npm install -g azure-functions-core-tools@4"},
    {"azurite", "npm install -g azurite"},
    {"az", "https://learn.microsoft.com/cli/azure/install-azure-cli-linux"},
    {"node", "https://nodejs.org/en/download"},
    {"mvn", "https://maven.apache.org/install.html"},
};

std::expected<platform::Captured, std::string> run(const std::string& program, const char* arg) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = {arg};
  return platform::run_capture(std::move(cmd), kToolProbeTimeout);
}

// Some tools (mvn) colour their version even into a pipe; the escapes are not part of it.
std::string without_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             (static_cast<unsigned char>(text[j]) < 0x40 || static_cast<unsigned char>(text[j]) > 0x7e))
        ++j;
      i = j;  // skips the final byte too
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> first_line(const std::string& bytes) {
  std::string text = without_terminal_escapes(decode_utf8_lossy(bytes));
  for (auto line : split(text, "\n")) {
    auto t = trim(line);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::string trimmed(const std::string& bytes) { return std::string(trim(decode_utf8_lossy(bytes))); }

std::string joined_lines(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string() : fmt::format("{}\n", fmt::join(lines, "\n"));
}

ToolCheck check_docker() {
  ToolCheck c;
  c.name = "docker";
  c.hint = kDockerInstallHint;
  auto resolved = resolve_tool_path_logged("docker");
  c.report = joined_lines(resolved.lines);
  auto v = run(resolved.path, "--version");
  if (!v) {
    c.report += fmt::format("   docker --version: spawn failed: {}\n", v.error());
    return c;
  }
  if (v->exit_code != 0) {
    c.report += fmt::format("   docker --version: exit={} stderr={}\n", v->exit_code, trimmed(v->err));
    return c;
  }
  c.report += fmt::format("   docker --version: ok ({})\n", trimmed(v->out));
  c.version = first_line(v->out);
  if (!c.version) return c;
  auto info = run(resolved.path, "info");
  if (!info) {
    c.report += fmt::format("   docker info: spawn failed: {}\n", info.error());
    c.hint = kDockerDaemonHint;
  } else if (info->exit_code != 0) {
    c.report += fmt::format("   docker info: exit={} (daemon not running)\n", info->exit_code);
    c.hint = kDockerDaemonHint;
  } else {
    c.report += "   docker info: ok (daemon running)\n";
    c.available = true;
    c.hint.clear();
  }
  return c;
}

}  // namespace

ToolCheck probe_tool_version(std::string_view name, std::string_view hint) {
  ToolCheck c;
  c.name = std::string(name);
  c.hint = std::string(hint);
  auto resolved = resolve_tool_path_logged(name);
  c.report = joined_lines(resolved.lines);
  // The program is started directly; a bare name is looked up along PATH by the
  // start itself, so there is no second try through another search.
  std::string label = fmt::format("{} {}", resolved.path, "--version");
  auto r = run(resolved.path, "--version");
  if (!r) {
    c.report += fmt::format("Spawn: `{}` → error: {}\n", label, r.error());
    if (r.error().starts_with("no answer within")) {
      c.slow = true;
      c.hint = fmt::format("installed but slow: `{} --version` gave {} — reopen the project to check again", name,
                           r.error());
    }
  } else if (r->exit_code == 0) {
    c.report += fmt::format("Spawn: `{}` → ok\n", label);
    c.version = first_line(r->out);
    if (c.version) c.report += fmt::format("Version: {}\n", *c.version);
    c.available = true;
  } else {
    c.report += fmt::format("Spawn: `{}` → exit={} stderr={}\n", label, r->exit_code, trimmed(r->err));
  }
  return c;
}

std::vector<ToolCheck> write_tool_check_report(const ToolCheckSink& on_checked) {
  constexpr std::size_t probed = std::size(kProbedTools);
  std::vector<ToolCheck> checks(probed + 1);
  std::mutex reported;
  {
    // Each probe mostly waits for its child, so they wait together: the check takes as
    // long as its slowest tool, not the sum of them.
    std::vector<std::jthread> probes;
    probes.reserve(checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
      probes.emplace_back([&, i] {
        ToolCheck c;
        try {
          c = i < probed ? probe_tool_version(kProbedTools[i].name, kProbedTools[i].hint) : check_docker();
        } catch (const std::exception& e) {
          c.name = i < probed ? kProbedTools[i].name : "docker";
          c.hint = i < probed ? kProbedTools[i].hint : kDockerInstallHint;
          c.report = fmt::format("   probe failed: {}\n", e.what());
        }
        std::lock_guard lk(reported);
        if (on_checked) on_checked(c);
        checks[i] = std::move(c);
      });
    }
  }

  fs::path dir = platform::app_data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);

  std::string text = fmt::format("── corvane tool check @ {} ──\n\n", format_local_time("%Y-%m-%d %H:%M:%S"));
  const char* path_env = std::getenv("PATH");
  std::string path = path_env && is_valid_utf8(path_env) ? path_env : "";
  auto pieces = platform::split_path_list(path);
  text += fmt::format("PATH ({} entries):\n", pieces.size());
  for (const auto& p : pieces)
    if (!p.empty()) text += fmt::format("  {}\n", p);
  text += "\n";
  for (const auto& c : checks) {
    text += fmt::format("── {} ── {}\n", c.name, c.available ? "✓ available" : "✗ unavailable");
    if (c.version) text += fmt::format("   version: {}\n", *c.version);
    text += fmt::format("   install hint: {}\n", c.hint);
    text += c.report;
    text += "\n\n";
  }
  (void)write_file_atomic(dir / "tool-check.log", text);  // no log is no reason to fail the check
  return checks;
}

}  // namespace corvane
