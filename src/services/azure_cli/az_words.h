#pragma once
// An Azure CLI failure in words the user can act on: what went wrong and what to do
// next, never the error's internal form.
#include <string>

#include "services/azure_cli/az_cli.h"

namespace corvane {

// Signed out: sign in. No CLI: install it. No answer in time: the CLI is slow, try
// again. Anything else: the CLI's own message.
std::string az_failure_words(const AzCliError& error);

}  // namespace corvane
