#include "services/azure_cli/az_cli.h"

#include "core/text.h"
#include "core/utf8.h"
#include "services/app/process.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace corvane {

namespace {

constexpr std::chrono::minutes kAzCommandLimit{2};

constexpr std::array<std::string_view, 3> kSignInMarkers = {"AADSTS", "az login", "refresh token"};

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    auto step = utf8_next(s, pos);
    char32_t cp = step.cp.value_or(kReplacementChar);
    pos += step.len;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string debug_text(const AzCliError& e) {
  if (e.kind == AzCliError::NotLoggedIn) return "NotLoggedIn";
  return "Other(" + quoted_literal(e.message) + ")";
}

std::ostream& operator<<(std::ostream& os, const AzCliError& e) { return os << debug_text(e); }

bool is_safe_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t labels = 0;
  for (auto label : split(name, ".")) {
    ++labels;
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return labels >= 2;
}

std::string find_az_cli() { return find_in_path("az"); }

platform::Command build_az_command(const std::vector<std::string>& args) {
  platform::Command cmd;
  cmd.program = find_az_cli();
  cmd.args = args;
  // The CLI's own folder first, so that it finds the Python it was installed with.
  if (cmd.program != "az") {
    auto dir = std::filesystem::path(cmd.program).parent_path();
    if (!dir.empty()) {
      const char* path = std::getenv("PATH");
      std::string inherited = path && is_valid_utf8(path) ? path : "";
      cmd.env.emplace_back("PATH", dir.string() + platform::kPathListSeparator + inherited);
    }
  }
  return cmd;
}

AzResult<AzOutput> run_az_raw(const std::vector<std::string>& args) {
  // The CLI talks to Azure; a call that hangs ends as an error instead of holding its thread.
  auto r = platform::run_capture(build_az_command(args), kAzCommandLimit);
  if (!r) {
    // A call past its limit did start: its failure is the limit, not a missing CLI.
    if (r.error().starts_with("no answer within")) return std::unexpected(AzCliError::other(r.error()));
    return std::unexpected(AzCliError::other(fmt::format("az not found: {}", r.error())));
  }
  return AzOutput{r->exit_code, decode_utf8_lossy(r->out), decode_utf8_lossy(r->err)};
}

AzCliError AzCliError::sign_in_failure(std::string_view text) {
  // With no account at all the CLI asks to "setup account" or to "access your accounts";
  // an expired or unrefreshable one names its AADSTS code or the refresh token.
  const bool expired = text.find("AADSTS") != std::string_view::npos ||
                       text.find("refresh token") != std::string_view::npos ||
                       text.find("expired") != std::string_view::npos;
  const bool nobody = text.find("to setup account") != std::string_view::npos ||
                      text.find("to access your accounts") != std::string_view::npos ||
                      text.find("No subscription found") != std::string_view::npos;
  return nobody && !expired ? nobody_signed_in() : not_logged_in();
}

bool has_sign_in_marker(std::string_view text) {
  for (auto marker : kSignInMarkers)
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

namespace {

// Trimmed standard output on exit code 0, else `classify` of the trimmed outputs.
template <class Classify>
AzResult<std::string> run_trimmed(const std::vector<std::string>& args, Classify classify) {
  auto r = run_az_raw(args);
  if (!r) return std::unexpected(r.error());
  std::string out(trim(r->out));
  std::string err(trim(r->err));
  if (r->exit_code == 0) return out;
  return std::unexpected(classify(std::move(out), std::move(err)));
}

}  // namespace

AzResult<std::string> run_az_cli(const std::vector<std::string>& args) {
  return run_trimmed(args, [](std::string out, std::string err) {
    if (has_sign_in_marker(out + " " + err)) return AzCliError::sign_in_failure(out + " " + err);
    return AzCliError::other(std::move(err));
  });
}

AzCliError classify_az_failure(std::string_view out, std::string_view err) {
  if (const std::string both = fmt::format("{} {}", out, err); has_sign_in_marker(both))
    return AzCliError::sign_in_failure(both);
  return AzCliError::other(std::string(err.empty() ? out : err));
}

AzResult<std::string> run_az_devops(const std::vector<std::string>& args) {
  return run_trimmed(args,
                     [](const std::string& out, const std::string& err) { return classify_az_failure(out, err); });
}

}  // namespace corvane
