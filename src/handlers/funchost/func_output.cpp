#include "handlers/funchost/func_output.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/folders.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

bool has(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

enum Hint : std::uint8_t { kInstall, kFunctionConnections, kJsWorker, kNativeModule, kBundleCache, kHintCount };

struct Rule {
  bool write = true;
  LogLevel level = LogLevel::Info;
  int hint = -1;
};

const char* hint_text(int hint) {
  switch (hint) {
    case kFunctionConnections:
      return "⚠ functionConnections: @{appsetting(...)} interpolation in function.id is not supported locally — "
             "triggerUrl is used for invocation and is unaffected.";
    case kJsWorker:
      return "⚠ That 'actively refused (localhost:PORT)' is the inline-JavaScript (Node language worker) failing to "
             "start — not your workflow. Check Node.js is installed and on PATH, then restart func.";
    case kNativeModule:
      return "⚠ The extension bundle ships no build of this native module for your platform/Node version — "
             "inline-JavaScript actions will fail. Clearing the bundle cache will NOT help (it re-downloads the same "
             "bundle). Workflows without a JavaScriptCode action are unaffected.";
    case kBundleCache:
      return "⚠ Extension bundle cache looks corrupt. Click ⟳ Clear bundle cache (next to func), then Start again — "
             "func will re-download it.";
    default: return "";
  }
}

// The first rule of the table that matches the line.
Rule classify(const OutputLine& item) {
  const std::string_view line = item.text;
  if (has(line, "Error extracting zip file") ||
      (has(line, "Azure.Functions.Cli") && has(line, "no such file or directory")))
    return {true, LogLevel::Error, kInstall};
  if (has(line, "functionConnections") && has(line, "cannot be parsed"))
    return {false, LogLevel::Info, kFunctionConnections};
  if (has(line, "Workflow processing failed") && has(line, "functionConnections")) return {false, LogLevel::Info, -1};
  if (has(line, "Host unavailable after check")) return {false, LogLevel::Info, -1};
  if (has(line, "cannot be changed from 'Stateless' to 'Stateful'")) return {false, LogLevel::Info, -1};
  if (is_js_worker_refused_line(line)) return {true, LogLevel::Error, kJsWorker};
  if (is_native_module_missing_line(line)) return {true, LogLevel::Error, kNativeModule};
  if (is_bundle_cache_corrupt_line(line)) return {true, LogLevel::Error, kBundleCache};
  return {true, item.is_stderr ? LogLevel::Error : LogLevel::Info, -1};
}

std::string entry_name(const fs::path& p) { return decode_utf8_lossy(p.filename().string()); }

}  // namespace

bool is_js_worker_refused_line(std::string_view line) {
  const std::string l = to_lower_unicode(line);
  return has(l, "actively refused") || (has(l, "no connection could be made") && has(l, "localhost"));
}

bool is_native_module_missing_line(std::string_view line) {
  const std::string l = to_lower_unicode(line);
  return has(l, "prebuilds") && (has(l, "cannot find module") || has(l, "not available"));
}

bool is_bundle_cache_corrupt_line(std::string_view line) {
  if (is_native_module_missing_line(line)) return false;
  const std::string l = to_lower_unicode(line);
  if (!has(l, "extensionbundle") && !has(l, "extension bundle")) return false;
  for (std::string_view w : {"already exists", "could not", "failed", "ssl", "handshake", "unable to", "error"})
    if (has(l, w)) return true;
  return false;
}

rt::awaitable<void> classify_func_output(OutputReceiver rx, ConsoleLog logs) {
  bool shown[kHintCount] = {};
  while (auto item = co_await rx.recv()) {
    const Rule rule = classify(*item);
    if (rule.write) push_log(logs, std::move(item->text), rule.level);
    if (rule.hint < 0 || shown[rule.hint]) continue;
    shown[rule.hint] = true;
    if (rule.hint == kInstall) {
      push_log(logs,
               fmt::format("❌ The Core Tools install is incomplete — `func` is on PATH but the CLI it downloads at "
                           "install time is missing. Reinstall with: {}",
                           kFuncInstallCommand),
               LogLevel::Error);
    } else {
      push_log(logs, hint_text(rule.hint), LogLevel::Warning);
    }
  }
}

std::vector<std::string> list_inline_javascript_workflows(const fs::path& workspace_root) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(resolve_project_dir(workspace_root), ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path candidate = it->path() / "workflow.json";
    std::error_code fec;
    if (!fs::is_regular_file(candidate, fec)) continue;
    auto text = read_file(candidate);
    if (!text || !is_valid_utf8(*text)) continue;
    if (text->find("\"JavaScriptCode\"") != std::string::npos) names.push_back(entry_name(it->path()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string inline_javascript_notice(const std::vector<std::string>& names) {
  return fmt::format(
      "  ℹ {} workflow(s) use inline JavaScript ({}). These run in the Node language worker — ensure Node.js is "
      "installed. If a run fails with 'actively refused (localhost:PORT)', that's the JS worker not starting, not "
      "your workflow.",
      names.size(), fmt::join(names, ", "));
}

std::vector<fs::path> extension_bundle_cache_dirs() {
  std::vector<fs::path> dirs;
  if (auto home = platform::home_dir())
    dirs.push_back(*home / ".azure-functions-core-tools" / "Functions" / "ExtensionBundles");
  dirs.push_back(platform::temp_dir() / "Functions" / "ExtensionBundles");
  if (auto local = platform::local_data_dir()) dirs.push_back(*local / "Temp" / "Functions" / "ExtensionBundles");
  return dirs;
}

std::expected<std::vector<std::string>, std::string> delete_bundle_cache_dirs() {
  std::vector<fs::path> present;
  for (auto& d : extension_bundle_cache_dirs()) {
    std::error_code ec;
    const auto type = fs::symlink_status(d, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::none) present.push_back(d);
  }
  std::vector<std::string> removed, failures;
  for (const auto& d : present) {
    std::error_code ec;
    const auto count = fs::remove_all(d, ec);
    if (!ec && count > 0) {
      removed.push_back(d.string());
    } else {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      failures.push_back(fmt::format("{}: {}", d.string(), ec.message()));
    }
  }
  if (!removed.empty()) return removed;
  if (!failures.empty()) {
    std::string text;
    for (const auto& f : failures) text += (text.empty() ? "" : "; ") + f;
    return std::unexpected(text);
  }
  return removed;
}

}  // namespace corvane
