#include "services/logs/log_lines.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/text.h"
#include "services/app/process.h"

namespace corvane {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::mutex& short_link_mutex() {
  static std::mutex m;
  return m;
}
std::string& short_link_path() {
  static std::string path = std::string(kDefaultSbShortLinkHost) + "/azsdk/net/servicebus/exceptions/troubleshoot";
  return path;
}

}  // namespace

std::pair<std::string_view, std::string_view> split_log_line(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return {std::string_view(), line};
  std::string_view word = line.substr(0, blank);
  std::string_view time = word;
  // A first word with a multi-byte character across byte 11 or 19 can't be cut there;
  // it then shows whole.
  if (word.size() > 18 && !is_utf8_continuation(static_cast<unsigned char>(word[11])) &&
      (word.size() == 19 || !is_utf8_continuation(static_cast<unsigned char>(word[19])))) {
    time = word.substr(11, 8);
  }
  std::string_view rest = line.substr(blank + 1);
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r' || rest[i] == '\n' ||
                             rest[i] == '\v' || rest[i] == '\f'))
    ++i;
  rest = rest.substr(i);
  // Other Unicode white space at the start (no-break spaces and the like) goes too.
  if (!rest.empty() && static_cast<unsigned char>(rest[0]) >= 0x80) rest = trim_start(rest);
  return {time, rest};
}

std::string_view level_class(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return kLogInfo;
    case LogLevel::Success: return kLogOk;
    case LogLevel::Warning: return kLogWarn;
    case LogLevel::Error: break;
  }
  return kLogError;
}

std::string_view word_rule_class(WordRule rule, std::string_view line) {
  switch (rule) {
    case WordRule::Emulator:
      if (has(line, "error") || has(line, "Error")) return kLogError;
      if (has(line, "warn") || has(line, "Warn")) return kLogWarn;
      return kLogInfo;
    case WordRule::SqlDev:
      if (has(line, "✗") || has(line, "error") || has(line, "WARN")) return kLogError;
      if (has(line, "✓")) return kLogOk;
      if (has(line, "↷")) return kLogWarn;
      return kLogInfo;
    case WordRule::Maven:
      if (has(line, "ERROR") || has(line, "SEVERE")) return kLogError;
      if (has(line, "WARN")) return kLogWarn;
      if (has(line, "✅") || has(line, "BUILD SUCCESS")) return kLogOk;
      return kLogInfo;
    case WordRule::Mock:
      if (has(line, "✗") || has(line, "Error") || has(line, "[Error]")) return kLogError;
      if (has(line, "⚠") || has(line, "[Warn]")) return kLogWarn;
      if (has(line, "✓")) return kLogOk;
      return kLogInfo;
  }
  return kLogInfo;
}

LogRow log_entry_row(const LogEntry& entry) {
  return LogRow{entry.time, mask_log_secrets(entry.text), level_class(entry.level)};
}

LogRow log_line_row(std::string_view line, WordRule rule) {
  auto [time, message] = split_log_line(line);
  return LogRow{std::string(time), mask_log_secrets(message), word_rule_class(rule, line)};
}

std::vector<LogRow> log_entry_rows(const std::vector<LogEntry>& entries) {
  std::vector<LogRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back(log_entry_row(e));
  return rows;
}

std::vector<LogRow> log_line_rows(const std::vector<std::string>& lines, WordRule rule) {
  std::vector<LogRow> rows;
  rows.reserve(lines.size());
  for (const auto& l : lines) rows.push_back(log_line_row(l, rule));
  return rows;
}

void set_sb_short_link_host(std::string host) {
  std::lock_guard lock(short_link_mutex());
  short_link_path() = std::move(host) + "/azsdk/net/servicebus/exceptions/troubleshoot";
}

bool is_sb_extension_noise(std::string_view text) {
  if (has(text, "An unhandled exception occurred in the message batch receive loop")) return true;
  if (has(text, "/azsdk/net/servicebus/exceptions/troubleshoot")) {
    std::lock_guard lock(short_link_mutex());
    if (has(text, short_link_path())) return true;
  }
  if (has(text, "serviceBus.ServiceBusServiceOperationsProvider")) return true;
  const bool service_bus = has(text, "serviceBus");
  if (service_bus && (has(text, "ServiceProviderRecurrenceTriggerJob") || has(text, "ServiceProviderActionJob")))
    return true;
  if (has(text, "onNewMessagesFromQueueSession")) return true;
  return has(text, "Outgoing HTTP request ends with server failure") && has(text, "hostName='serviceBus'");
}

bool is_fabric_noise(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kParts = {
      "NotImplementedException",
      "ShouldUseWindowsFabricResolver",
      "Not using SF-based resolver",
      "failed to report load to Winfab",
      "Service 'q.qm' not found",
      "BufferQueue",
      "Entity 'Microsoft.ServiceBus.MessageContainer",
      "Performance Counters are not supported",
      "CounterSet",
      "Recoverable validation failed",
  };
  for (auto p : kParts) {
    if (has(text, p)) return true;
  }
  static constexpr std::array<std::string_view, 6> kTraceIds = {"40065", "40104", "40064", "30588", "32004", "30504"};
  for (std::size_t at = text.find("Trc Id="); at != std::string_view::npos; at = text.find("Trc Id=", at + 1)) {
    std::string_view rest = text.substr(at + 7);
    if (rest.size() < 7 || rest[0] != '"' || rest[6] != '"') continue;
    for (auto id : kTraceIds) {
      if (rest.substr(1, 5) == id) return true;
    }
  }
  return false;
}

bool is_java_noise(std::string_view text) {
  text = trim_start(text);
  return text.starts_with("Progress (") || text.starts_with("Downloaded from ") || has(text, "sun.misc.Unsafe") ||
         has(text, "terminally deprecated method") || has(text, "Please consider reporting this to the maintainers");
}

bool is_hidden_console_text(std::string_view text) {
  return is_sb_extension_noise(text) || is_stack_trace_line(text) || is_java_noise(text);
}

namespace {

constexpr std::array<std::string_view, 6> kSecretNames = {"accountkey", "sharedaccesskey", "password", "pwd", "sig",
                                                          "code"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_secret_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 15) return false;
  return std::any_of(kSecretNames.begin(), kSecretNames.end(),
                     [&](std::string_view k) { return iequals_ascii(name, k); });
}

bool ends_value(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == ';' || c == '&' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ',' || c == ')' || c == '<' ||
      c == '>' || c == '}' || c == ']' || c == '\r' || c == '\n')
    return true;
  // An encoded "&" or ";" ends a value inside an encoded query.
  if (c == '%' && i + 2 < text.size()) {
    const std::string_view code = text.substr(i + 1, 2);
    return iequals_ascii(code, "26") || iequals_ascii(code, "3B");
  }
  return false;
}

// Where a secret value that starts at `start` ends.
std::size_t value_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && !ends_value(text, i)) ++i;
  return i;
}

}  // namespace

std::string mask_log_secrets(std::string_view text) {
  const bool eq = text.find('=') != std::string_view::npos;
  const bool enc = text.find("%3") != std::string_view::npos;
  const bool shared_key = has(text, "SharedKey ");
  if (!eq && !enc && !shared_key) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // name=value or name%3Dvalue, where the name starts the text or follows a non-name byte.
    std::size_t sep_len = 0;
    if (text[i] == '=') sep_len = 1;
    else if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '3' && (text[i + 2] == 'D' || text[i + 2] == 'd'))
      sep_len = 3;
    if (sep_len > 0) {
      std::size_t start = i;
      while (start > 0 && is_name_char(text[start - 1])) --start;
      // In an encoded query the name follows an escape such as "%3F" or "%26".
      if (start > 0 && text[start - 1] == '%' && i - start > 2) start += 2;
      if (is_secret_name(text.substr(start, i - start))) {
        std::size_t vstart = i + sep_len;
        const std::size_t vend = value_end(text, vstart);
        out.append(text.substr(i, sep_len));
        if (vend > vstart) out += "***";
        i = vend;
        continue;
      }
    }
    if (shared_key && text.compare(i, 10, "SharedKey ") == 0) {
      const std::size_t word = i + 10;
      std::size_t j = word;
      while (j < text.size() && text[j] != ':' && !ends_value(text, j)) ++j;
      if (j < text.size() && text[j] == ':') {
        const std::size_t vend = value_end(text, j + 1);
        out.append(text.substr(i, j + 1 - i));
        if (vend > j + 1) out += "***";
        i = vend;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

bool log_filter_matches(std::string_view raw, std::string_view lowered_filter) {
  if (lowered_filter.empty()) return true;
  // The filter sees what the row shows: matched against the unmasked text, guesses typed
  // after "AccountKey=" would tell a secret one character at a time.
  const std::string masked = mask_log_secrets(raw);
  const std::string_view line = masked;
  const bool ascii_line =
      std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const bool ascii_filter = std::all_of(lowered_filter.begin(), lowered_filter.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii_line) {
    // An ASCII line lower-cases to ASCII, so a filter with other characters can't match.
    if (!ascii_filter) return false;
    if (lowered_filter.size() > line.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    auto it = std::search(line.begin(), line.end(), lowered_filter.begin(), lowered_filter.end(),
                          [&](char a, char b) { return lower(a) == b; });
    return it != line.end();
  }
  return to_lower_unicode(line).find(lowered_filter) != std::string::npos;
}

}  // namespace corvane
