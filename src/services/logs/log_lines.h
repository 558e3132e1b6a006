#pragma once
// How one log line becomes one row of the log panel (time column, message and a colour
// class), and the tests that recognise the known noise of the local services. All pure:
// they run again for every line at every render.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/app/process.h"
#include "common/utils.h"

namespace corvane {

// The four colour classes of a row's message.
inline constexpr std::string_view kLogInfo = "log-msg info";
inline constexpr std::string_view kLogOk = "log-msg ok";
inline constexpr std::string_view kLogWarn = "log-msg warn";
inline constexpr std::string_view kLogError = "log-msg error";

// One drawn row; `message` is already masked (see mask_log_secrets).
struct LogRow {
  std::string time;
  std::string message;
  std::string_view cls;
  bool operator==(const LogRow&) const = default;
};

// How a text tab tells a line's severity from its words.
enum class WordRule {
  Emulator,  // storage emulator and Service Bus emulator output
  SqlDev,    // the SQL script runner's progress symbols
  Maven,     // the Java function app's build and run output
  Mock,      // the Mock tab's own lines
};

// The time column and the message of a text line: a first word longer than 18 bytes is
// taken as an ISO 8601 stamp and shows its clock part (bytes 11 to 19).
std::pair<std::string_view, std::string_view> split_log_line(std::string_view line);

std::string_view level_class(LogLevel level);

std::string_view word_rule_class(WordRule rule, std::string_view line);

std::vector<LogRow> log_entry_rows(const std::vector<LogEntry>& entries);
std::vector<LogRow> log_line_rows(const std::vector<std::string>& lines, WordRule rule);
LogRow log_entry_row(const LogEntry& entry);
LogRow log_line_row(std::string_view line, WordRule rule);

// The host of the short link that the Service Bus client library prints before its
// troubleshooting path; a setting, with this default.
inline constexpr std::string_view kDefaultSbShortLinkHost = "aka.ms";
void set_sb_short_link_host(std::string host);

// The Service Bus extension's routine errors in the Functions host console.
bool is_sb_extension_noise(std::string_view text);
// The Service Bus emulator's (and SQL Edge's) complaints about running without Windows Fabric.
bool is_fabric_noise(std::string_view text);
// A .NET or Java stack frame: is_stack_trace_line of services/process.h.
// Maven's download progress and the JVM's deprecation chatter.
bool is_java_noise(std::string_view text);
// The console entries the Console tab leaves out: the three kinds above it folds away.
bool is_hidden_console_text(std::string_view text);

// `text` with secrets replaced by "***": the values of AccountKey, SharedAccessKey,
// Password, Pwd, sig and code (names in any case, as `name=value` items of a connection
// string or URL query, also percent-encoded as in "sig%3D") and the signature of a
// "SharedKey account:signature" or "SharedAccessSignature …" header. Texts without a
// candidate come back unchanged.
std::string mask_log_secrets(std::string_view text);

// The filter of a tab: an empty filter keeps everything; otherwise the line as its row
// shows it (secrets masked) must contain `lowered_filter` (already lower-cased) in its
// Unicode lower-case form.
bool log_filter_matches(std::string_view line, std::string_view lowered_filter);

}  // namespace corvane
