#pragma once
// An Azure CLI failure in words the user can act on: what went wrong and what to do
// next, never the error's internal form.
#include <string>
#include <string_view>

#include "services/azure_cli/az_cli.h"

namespace corvane {

// Signed out: sign in. No CLI: install it. No answer in time: the CLI is slow, try
// again. Anything else: the CLI's own message.
std::string az_failure_words(const AzCliError& error);

// A failure for want of a usable sign-in, on a screen under the header's sign-in block:
// nobody signed in points at the header's "Sign in", an expired sign-in at its "⟳";
// `then` says what to do on the screen afterwards ("Load again").
std::string az_sign_in_words(const AzCliError& error, std::string_view then);

}  // namespace corvane
