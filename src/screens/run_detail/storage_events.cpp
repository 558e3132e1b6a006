/*
 * Turns lines of the storage emulator's log into requests and picks those that belong to one run.
 * The lines are first cut to the run's time window, then parsed into events, then filtered by the
 * container and queue names taken from the workflow's definition. Access lines describe a whole
 * request at once, while debug lines are joined by their request id. Both the event URLs and the
 * workflow's names are reduced to a lower-cased first path segment, which is what makes them
 * comparable.
 */
#include "screens/run_detail/storage_events.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/text.h"
#include "services/storage/azurite_health.h"

namespace corvane::screens::run_detail {

namespace {

// An unsigned 16-bit decimal with an optional leading "+".
std::optional<std::uint16_t> parse_status(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be digits, so "200," is refused. The range test comes before the narrowing
  // cast, which would otherwise turn 65736 into 200.
  if (ec != std::errc() || p != s.data() + s.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The first whitespace-separated piece after the first `marker`.
std::optional<std::string_view> piece_after(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto pieces = split_whitespace(text.substr(at + marker.size()));
  if (pieces.empty()) return std::nullopt;
  return pieces.front();
}

// UTF-8 continuation bytes have the top bits 10, so a position holding one lies inside a
// character. The end of the text counts as a boundary; positions past it do not.
bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i == s.size();
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::optional<std::string> leading_timestamp(std::string_view line) {
  auto sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  std::string_view t = line.substr(0, sp);
  // The length test comes first so that index 10 exists. Twenty characters is the shortest
  // accepted form: date, T, time to the second and Z.
  if (t.size() <= 19 || t[10] != 'T' || t.back() != 'Z') return std::nullopt;
  return std::string(t);
}

std::string time_of_day(std::string_view stamp) {
  // The time occupies the 8 bytes from offset 11, hence the minimum of 19. The boundary tests keep
  // the cut from splitting a multi-byte character.
  if (stamp.size() >= 19 && is_char_boundary(stamp, 11) && is_char_boundary(stamp, 19))
    return std::string(stamp.substr(11, 8));
  return std::string(stamp);
}

std::vector<std::string> lines_in_run_window(const std::vector<std::string>& lines, std::string_view start,
                                             const std::optional<std::string>& end) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto ts = leading_timestamp(line);
    // A line without a leading stamp can't be placed in time and is dropped, even when it follows
    // one that was kept.
    if (!ts) continue;
    // Comparing texts gives time order because the stamp's fields run from year down to second; it
    // relies on both stamps having the same layout and precision. Both ends of the window are
    // included.
    if (std::string_view(*ts) < start) continue;
    if (end && std::string_view(*ts) > std::string_view(*end)) continue;
    if (is_azurite_flow_table_noise(line)) continue;
    out.push_back(line);
  }
  return out;
}

// The query goes first, so a "://" inside it can't be taken for the scheme.
// "/devstoreaccount1/q1/messages?n=1" loses its query, its leading slash, the account and the next
// slash, leaving "q1/messages". An absolute URL with no path keeps its scheme and host.
std::string shorten_storage_url(std::string_view url) {
  std::string_view s = url.substr(0, url.find('?'));
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) {
    auto slash = s.find('/', scheme + 3);
    if (slash != std::string_view::npos) s = s.substr(slash);
  }
  auto strip_slashes = [&] {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  };
  strip_slashes();
  constexpr std::string_view account = "devstoreaccount1";
  while (s.starts_with(account)) s.remove_prefix(account.size());
  strip_slashes();
  return std::string(s);
}

// The map finds a request by its key, while the key list remembers first-seen order, which the
// unordered map does not keep. A line that fits none of the expected forms is skipped without
// ending the parse.
std::vector<StorageEvent> parse_storage_events(const std::vector<std::string>& lines) {
  std::unordered_map<std::string, StorageEvent> events;
  std::vector<std::string> keys;
  for (const std::string& line_s : lines) {
    std::string_view line = line_s;
    if (contains(line, "HTTP/1.1")) {
      std::string_view t = trim_end(line);
      // Access lines may end in " -" after the status. With that removed, the text after the last
      // space is the status: a line ending in 200 - gives 200.
      if (t.ends_with(" -")) t.remove_suffix(2);
      auto sp = t.rfind(' ');
      if (sp == std::string_view::npos) continue;
      auto status = parse_status(t.substr(sp + 1));
      if (!status) continue;
      auto quote = line.find('"');
      if (quote == std::string_view::npos) continue;
      auto pieces = split_whitespace(line.substr(quote + 1));
      if (pieces.empty()) continue;
      StorageEvent e;
      auto ts = leading_timestamp(line);
      e.time = ts ? time_of_day(*ts) : std::string();
      e.method = std::string(pieces[0]);
      e.url = pieces.size() > 1 ? shorten_storage_url(pieces[1]) : std::string();
      e.status = status;
      // The key list only grows, so its size gives each access line a new key and equal requests
      // stay separate events.
      std::string key = "access-" + std::to_string(keys.size());
      keys.push_back(key);
      events.emplace(std::move(key), std::move(e));
      continue;
    }
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) continue;
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) continue;
    std::string_view stamp = line.substr(0, sp1);
    std::string_view id = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view msg = line.substr(sp2 + 1);
    // Debug lines are read as stamp, request id and message. The Z ending and the minimum id
    // length weed out ordinary text that merely has two spaces.
    if (stamp.empty() || stamp.back() != 'Z' || id.size() < 8) continue;
    std::string key(id);
    if (contains(msg, "RequestMethod=")) {
      std::string method(piece_after(msg, "RequestMethod=").value_or("?"));
      std::string url;
      if (contains(msg, "RequestURL=")) url = shorten_storage_url(piece_after(msg, "RequestURL=").value_or(""));
      auto it = events.find(key);
      if (it == events.end()) {
        keys.push_back(key);
        it = events.emplace(key, StorageEvent{time_of_day(stamp), {}, {}, std::nullopt, std::nullopt}).first;
      }
      // A repeated request line for the same id replaces method and URL but keeps the first time
      // and position.
      it->second.method = std::move(method);
      it->second.url = std::move(url);
    } else if (contains(msg, "StatusCode=")) {
      // "StatusCode=" also matches the tail of "ErrorHTTPStatusCode=", so one marker serves both
      // accepted kinds of line; other mentions of a status are passed over.
      if (!contains(msg, "End response") && !contains(msg, "ErrorHTTPStatusCode")) continue;
      auto piece = piece_after(msg, "StatusCode=");
      if (!piece) continue;
      auto status = parse_status(*piece);
      if (!status) continue;
      auto it = events.find(key);
      // The first status seen for a request stands, and a status whose request line was not seen
      // before it is ignored. The error code below follows the same rule.
      if (it != events.end() && !it->second.status) it->second.status = status;
    } else if (auto at = msg.find("x-ms-error-code="); at != std::string_view::npos) {
      // 16 is the length of "x-ms-error-code=", so the rest starts at the code itself.
      std::string_view rest = msg.substr(at + 16);
      std::size_t n = 0;
      while (n < rest.size()) {
        std::size_t len = 1;
        char32_t cp = static_cast<unsigned char>(rest[n]);
        // Whitespace ends the code; multi-byte spaces are rare enough to check by decoding.
        if (cp >= 0x80) {
          unsigned char c0 = static_cast<unsigned char>(rest[n]);
          len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 1;
          // A sequence cut off by the end of the text is stepped over as a single byte, which
          // keeps the reads below within the text. For a complete one, the bytes C2 A0 decode to
          // (2 << 6) | 0x20 = 0xA0, the no-break space.
          if (n + len > rest.size()) len = 1;
          cp = 0;
          if (len == 2) cp = ((c0 & 0x1F) << 6) | (rest[n + 1] & 0x3F);
          if (len == 3) cp = ((c0 & 0x0F) << 12) | ((rest[n + 1] & 0x3F) << 6) | (rest[n + 2] & 0x3F);
          if (len == 4)
            cp =
                ((c0 & 0x07) << 18) | ((rest[n + 1] & 0x3F) << 12) | ((rest[n + 2] & 0x3F) << 6) | (rest[n + 3] & 0x3F);
        }
        if (cp == '"' || cp == ',' || is_unicode_space(cp)) break;
        n += len;
      }
      std::string code(rest.substr(0, n));
      if (code.empty()) continue;
      auto it = events.find(key);
      if (it != events.end() && !it->second.error_code) it->second.error_code = std::move(code);
    }
  }
  std::vector<StorageEvent> out;
  for (const auto& k : keys) {
    auto it = events.find(k);
    if (it == events.end()) continue;
    if (!it->second.method.empty() || it->second.status) out.push_back(std::move(it->second));
    // The event was moved out just above, so its emptied entry is removed from the map.
    events.erase(it);
  }
  return out;
}

namespace {
// "/Orders/2/item" gives "orders". A path that is empty or all slashes gives an empty text, which
// both callers treat as no name.
std::string first_segment_lower(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return to_lower_ascii(path.substr(0, path.find('/')));
}
}  // namespace

std::vector<std::string> storage_names_of(const WorkflowIoSummary& summary) {
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    std::string n = first_segment_lower(name);
    if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  };
  using K = TriggerSummary::Kind;
  // The trigger's text is used as a storage name for these two kinds alone; it comes first in the
  // result, and later duplicates are dropped.
  if (summary.trigger.kind == K::Blob || summary.trigger.kind == K::ServiceBus) add(summary.trigger.text);
  for (const auto* list :
       {&summary.queues_read, &summary.queues_sent, &summary.containers_read, &summary.containers_written})
    for (const auto& n : *list) add(n);
  return out;
}

// The names must already be lower-cased, as storage_names_of returns them, since only the event's
// side is converted here. Requests on the account itself shorten to an empty URL and are removed.
std::vector<StorageEvent> events_touching(std::vector<StorageEvent> events, const std::vector<std::string>& names) {
  std::erase_if(events, [&](const StorageEvent& e) {
    const std::string n = first_segment_lower(e.url);
    return n.empty() || std::find(names.begin(), names.end(), n) == names.end();
  });
  return events;
}

bool is_expected_storage_event(const StorageEvent& e) {
  return e.status && *e.status == 404 && e.error_code && *e.error_code == "TableNotFound";
}

// A 404 with TableNotFound is no error, a 404 with another code or none is, and an event whose
// status never arrived is not counted.
bool is_error_storage_event(const StorageEvent& e) {
  return e.status && *e.status >= 400 && !is_expected_storage_event(e);
}

}  // namespace corvane::screens::run_detail
