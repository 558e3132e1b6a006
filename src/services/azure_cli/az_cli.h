#pragma once
// Running the Azure CLI: finding `az`, building its child process from an argument
// vector, and telling a missing or expired sign-in apart from every other failure.
// Every Azure request of the program is one of these calls; all of them block.
#include "platform/process.h"

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The failure of one Azure CLI call.
struct AzCliError {
  enum Kind {
    NotLoggedIn,  // no usable sign-in: none, expired, or a refresh that failed
    Other,        // anything else; `message` is the text to show
  };
  Kind kind = Other;
  std::string message;
  // NotLoggedIn because nobody is signed in at all (never, or signed out), rather than a
  // sign-in that expired or could not be refreshed: the user is told to sign in, not to
  // renew. It says how the state was told, not which state: two failures compare equal
  // without it.
  bool signed_out = false;

  static AzCliError not_logged_in() { return {NotLoggedIn, {}}; }
  static AzCliError nobody_signed_in() { return {NotLoggedIn, {}, true}; }
  static AzCliError other(std::string message) { return {Other, std::move(message)}; }
  // The NotLoggedIn failure the CLI's output `text` (which holds a sign-in marker) tells.
  static AzCliError sign_in_failure(std::string_view text);
  bool is_not_logged_in() const { return kind == NotLoggedIn; }
  bool is_signed_out() const { return kind == NotLoggedIn && signed_out; }
  bool operator==(const AzCliError& o) const { return kind == o.kind && message == o.message; }
};

template <class T>
using AzResult = std::expected<T, AzCliError>;

// The diagnostic form panels store and show: "NotLoggedIn", or "Other(\"…\")" with the
// message as a quoted literal (\" \\ \t \r \n escaped, other control characters as
// \u{hex}).
std::string debug_text(const AzCliError& e);
std::ostream& operator<<(std::ostream& os, const AzCliError& e);

// The `az` executable to start: the first one along the PATH children get (our PATH and
// the usual tool folders), else the bare word "az". Looked up anew on every call.
std::string find_az_cli();

// An unstarted child running `az` with `args` (without the leading "az"). Each element
// reaches the CLI as exactly one argument; no shell is involved. When `az` was found
// in a folder, the child's PATH is that folder, ":" and our own PATH.
platform::Command build_az_command(const std::vector<std::string>& args);

// Runs the command to its end (standard input empty, no time limit) and gives its
// trimmed standard output, or the failure. Exit codes other than 0 are NotLoggedIn when
// "{stdout} {stderr}" holds a sign-in marker, else Other with the trimmed standard error.
AzResult<std::string> run_az_cli(const std::vector<std::string>& args);

// True when `text` holds one of the texts the CLI prints when its sign-in is missing,
// expired or cannot be refreshed ("AADSTS", "az login", "refresh token"; exact case).
bool has_sign_in_marker(std::string_view text);

// True for a DNS name that can travel as one argument without being read as anything
// else: dot-separated labels of ASCII letters, digits and inner hyphens (1 to 63 each),
// at least two labels, at most 253 characters in all.
bool is_safe_dns_name(std::string_view name);

// The failure of a run that ended with an exit code other than 0, for the DevOps and
// Event Grid commands: NotLoggedIn on a marker in "{stdout} {stderr}", else Other with
// the standard error, or with the standard output when the standard error is empty.
AzCliError classify_az_failure(std::string_view out, std::string_view err);

// The runner of the DevOps commands: run_az_cli with classify_az_failure for failures.
AzResult<std::string> run_az_devops(const std::vector<std::string>& args);

// The child's outputs decoded as UTF-8 (invalid bytes replaced), untrimmed, with its
// exit code; Other "az not found: {}" when it could not be started.
struct AzOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};
AzResult<AzOutput> run_az_raw(const std::vector<std::string>& args);

}  // namespace corvane
