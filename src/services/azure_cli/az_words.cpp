#include "services/azure_cli/az_words.h"

#include <fmt/format.h>

#include "services/azure_cli/sign_in.h"

namespace corvane {

std::string az_failure_words(const AzCliError& error) {
  if (error.is_not_logged_in())
    return "Not signed in to Azure — click Sign in in the toolbar (or run az login in a terminal), then try again.";
  const std::string& text = error.message;
  if (text.starts_with("az not found"))
    return fmt::format("The Azure CLI (az) was not found — install it from {}, then try again.", kAzInstallPage);
  if (text.starts_with("no answer within"))
    return fmt::format("The Azure CLI is slow: it gave {} — it is installed; try again in a moment.", text);
  if (text.starts_with("Failed to start 'az login'"))
    return fmt::format(
        "{} — no terminal window could be started; install xterm, or run az login in a terminal yourself.", text);
  if (text == "check failed")
    return "The sign-in check did not finish — the Azure CLI may be slow; try again in a moment.";
  if (text.empty()) return "The Azure CLI failed without saying why — try again.";
  return text;
}

std::string az_sign_in_words(const AzCliError& error, std::string_view then) {
  if (error.is_signed_out()) return fmt::format("Not signed in to Azure — click Sign in in the header, then {}.", then);
  return fmt::format("Azure session expired — click ⟳ in the header to re-authenticate, then {}.", then);
}

}  // namespace corvane
