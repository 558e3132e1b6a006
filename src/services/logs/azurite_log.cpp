#include "services/logs/azurite_log.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text.h"
#include "services/storage/azurite_health.h"

namespace corvane {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next whitespace-separated word at or after `pos`; `pos` moves past it.
std::string_view next_word(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

bool is_request_id(std::string_view word) { return word.size() >= 32 && word.find('-') != std::string_view::npos; }

// "2024-05-01T12:34:56…": the emulator's own stamp in front of its debug-log lines.
bool is_iso_stamp(std::string_view word) {
  auto digit = [&](std::size_t i) { return word[i] >= '0' && word[i] <= '9'; };
  return word.size() >= 19 && digit(0) && digit(1) && digit(2) && digit(3) && word[4] == '-' && word[7] == '-' &&
         word[10] == 'T' && word[13] == ':' && word[16] == ':';
}

std::string_view strip_colons(std::string_view w) {
  while (!w.empty() && w.back() == ':') w.remove_suffix(1);
  return w;
}

bool is_level(std::string_view w) {
  return w == "info" || w == "warn" || w == "verbose" || w == "debug" || w == "error";
}

std::optional<unsigned> digits_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  unsigned value = 0;
  std::size_t n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++n) {
    value = value * 10 + static_cast<unsigned>(line[i] - '0');
    if (value > 65535) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `esc`XX escapes; every byte, decoded or not, stands for the code point of the
// same number (ISO 8859-1), so the result is valid UTF-8.
std::string decode_latin1(std::string_view s, char esc) {
  std::string out;
  out.reserve(s.size());
  auto put = [&](unsigned char b) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == esc && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      put(static_cast<unsigned char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      put(static_cast<unsigned char>(s[i]));
    }
  }
  return out;
}

// Back from the ISO 8859-1 reading: code points below 256 become their byte again, so
// that the second decoding and the comparisons work on the bytes as written.
std::string latin1_to_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

AzuriteRequestWords azurite_request_words(std::string_view line) {
  std::size_t pos = 0;
  std::string_view first = next_word(line, pos);
  if (is_request_id(first)) return {first, strip_colons(next_word(line, pos))};
  if (is_iso_stamp(first)) {
    std::string_view second = next_word(line, pos);
    if (is_request_id(second)) return {second, strip_colons(next_word(line, pos))};
  }
  return {};
}

std::optional<unsigned> azurite_line_status(std::string_view line) {
  if (line.find("Code") == std::string_view::npos && line.find("code: ") == std::string_view::npos) return std::nullopt;
  if (auto v = digits_after(line, "ErrorHTTPStatusCode=")) return v;
  if (auto v = digits_after(line, "StatusCode=")) return v;
  return digits_after(line, "Set HTTP code: ");
}

AzuriteLogFold fold_azurite_log(const std::vector<std::string>& lines) {
  AzuriteLogFold out;
  std::vector<AzuriteRequestWords> words(lines.size());
  std::unordered_map<std::string_view, unsigned> status;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    words[i] = azurite_request_words(lines[i]);
    if (words[i].request.empty()) continue;
    if (auto s = azurite_line_status(lines[i])) {
      auto [it, fresh] = status.try_emplace(words[i].request, *s);
      if (!fresh) it->second = std::max(it->second, *s);
    }
  }
  std::size_t noise = 0;
  std::map<std::string, std::size_t> last_seen;
  out.shown.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& w = words[i];
    bool show;
    if (!w.request.empty() && is_level(w.level)) {
      if (w.level == "error" || w.level == "warn") {
        auto it = status.find(w.request);
        show = it != status.end() && it->second != 404 && it->second != 409;
      } else {
        show = false;
      }
    } else if (is_azurite_flow_table_noise(lines[i])) {
      show = false;
      if (auto name = polled_trigger_name(lines[i])) last_seen[std::move(*name)] = noise;
      ++noise;
    } else {
      show = true;
    }
    if (show) out.shown.push_back(i);
    else ++out.hidden;
  }
  const std::size_t threshold = noise >= 20 ? noise - 20 : 0;
  for (auto& [name, last] : last_seen) (last < threshold ? out.silent : out.polling).push_back(name);
  return out;
}

AzuriteLogAnalysis analyze_azurite_log(const std::vector<std::string>& lines) {
  AzuriteLogFold fold = fold_azurite_log(lines);
  AzuriteLogAnalysis out;
  out.display_lines.reserve(fold.shown.size());
  for (auto i : fold.shown) out.display_lines.push_back(lines[i]);
  out.polling = std::move(fold.polling);
  out.silent = std::move(fold.silent);
  out.hidden = fold.hidden;
  return out;
}

std::optional<std::string> polled_trigger_name(std::string_view line) {
  static constexpr std::string_view kMarker = "FlowTriggerJob-WHEN";
  // Without an escape or the marker itself there is nothing to find.
  if (line.find('%') == std::string_view::npos && line.find(kMarker) == std::string_view::npos) return std::nullopt;
  const std::string decoded = latin1_to_bytes(decode_latin1(line, '%'));
  const auto at = decoded.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view raw = std::string_view(decoded).substr(at + kMarker.size());
  const auto end = raw.find_first_of("')?");
  if (end != std::string_view::npos) raw = raw.substr(0, end);
  std::string name = decode_latin1(raw, ':');
  static constexpr std::string_view kQueueMarker = "_MESSAGES_ARE_AVAILABLE_IN_";
  if (auto q = name.find(kQueueMarker); q != std::string::npos) name = name.substr(q + kQueueMarker.size());
  name = to_lower_unicode(trim(name));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace corvane
