#include "services/storage/azurite_client.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/crypto.h"
#include "core/datetime.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kDevelopmentKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
constexpr std::string_view kResetAdvice =
    "Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the storage, and restarts both.";
constexpr auto kRequestTimeout = std::chrono::seconds(10);

std::mutex g_settings_mutex;
AzuriteClientSettings g_settings;

// Header and query lists sorted by name only, stably, in byte order.
HeaderPairs sorted_by_name(HeaderPairs items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return items;
}

// One signed request of the module's common pattern. `accept` names the statuses outside
// 2xx that still count as success.
struct SignedRequest {
  std::string verb;
  std::string path;   // below the account, already encoded
  HeaderPairs query;  // decoded names and values, in URL order
  HeaderPairs extra;  // the operation's own x-ms headers
  std::string content_type;
  std::optional<std::uint64_t> content_length;
  bool send_content_length = false;
  std::string body;
  std::vector<int> accept;
};

std::string query_text(const HeaderPairs& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    out += out.empty() ? "?" : "&";
    out += percent_encode_component(name) + "=" + percent_encode_component(value);
  }
  return out;
}

std::string status_failure(const HttpResponse& r) {
  return fmt::format("HTTP {}: {}", http_status_text(r.status), storage_error_message(r.text()));
}

std::expected<HttpResponse, std::string> send_signed(const SignedRequest& sr) {
  const AzuriteClientSettings settings = azurite_client_settings();
  const std::string date = storage_date_header();
  const std::string auth =
      sign_storage_request(sr.verb, sr.content_type, sr.content_length, date, sr.path, sr.query, sr.extra);
  HttpRequest req;
  req.method = sr.verb;
  req.url = settings.base_url + sr.path + query_text(sr.query);
  req.timeout = kRequestTimeout;
  req.follow_redirects = false;
  req.headers.add("x-ms-date", date);
  req.headers.add("x-ms-version", std::string(kAzuriteServiceVersion));
  for (const auto& [name, value] : sr.extra) req.headers.add(name, value);
  req.headers.add("Authorization", auth);
  if (!sr.content_type.empty()) req.headers.add("Content-Type", sr.content_type);
  if (sr.send_content_length) req.headers.add("Content-Length", std::to_string(sr.body.size()));
  req.body = sr.body;
  auto result = azurite_http_client().send(req);
  if (!result) return std::unexpected(azurite_unreachable_error(result.error()));
  const int status = result->status;
  const bool ok = (status >= 200 && status <= 299) || std::ranges::find(sr.accept, status) != sr.accept.end();
  if (!ok) return std::unexpected(status_failure(*result));
  return std::move(*result);
}

// Container names go into URLs as they are, so only names the service's rules allow are
// used: a name such as "c?comp=list" or "c/../d" would change what the request addresses.
std::optional<std::string> container_fault(std::string_view container) { return validate_container_name(container); }

std::string container_path(std::string_view container) { return "/" + std::string(container); }
std::string blob_path(std::string_view container, std::string_view blob) {
  return container_path(container) + "/" + encode_blob_path(blob);
}

std::optional<std::string> next_marker(const std::string& body) {
  static const RE2 kMarker("<NextMarker>([^<]+)</NextMarker>");
  std::string marker;
  if (!RE2::PartialMatch(body, kMarker, &marker)) return std::nullopt;
  return decode_xml_entities(marker);
}

// Pages of a listing, following NextMarker until the service reports none.
template <typename OnPage>
BlobResult list_pages(std::string path, HeaderPairs query, OnPage on_page) {
  std::optional<std::string> marker;
  for (;;) {
    SignedRequest sr;
    sr.verb = "GET";
    sr.path = path;
    sr.query = query;
    if (marker) sr.query.emplace_back("marker", *marker);
    auto answer = send_signed(sr);
    if (!answer) return std::unexpected(answer.error());
    const std::string body = answer->text();
    on_page(body);
    marker = next_marker(body);
    if (!marker) return {};
  }
}

// Runs `op(i)` for i in [0, n) on up to kBlobBatchWidth threads, each taking the next
// index as it finishes one, so a slow request holds up only its own thread.
template <typename Op>
BlobBatchResult side_by_side(std::size_t n, const std::vector<std::string_view>& names, Op op) {
  std::atomic<std::size_t> next{0};
  std::mutex m;
  std::vector<std::pair<std::size_t, std::string>> failed;
  std::size_t done = 0;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      BlobResult r = op(i);
      std::lock_guard lock(m);
      if (r) ++done;
      else failed.emplace_back(i, std::move(r.error()));
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(n, kBlobBatchWidth); ++t) helpers.emplace_back(work);
    work();
  }
  std::ranges::sort(failed, {}, &std::pair<std::size_t, std::string>::first);
  BlobBatchResult out{.done = done, .failures = {}};
  for (auto& [i, error] : failed) out.failures.push_back({std::string(names[i]), std::move(error)});
  return out;
}

std::string trim_folder(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::string suggestion_suffix(std::string_view name) {
  std::string s = suggest_container_name(name);
  if (s.size() < 3) return "";
  return fmt::format(" Try '{}'.", s);
}

}  // namespace

std::string_view azurite_default_account_key() { return kDevelopmentKey; }

void set_azurite_client_settings(AzuriteClientSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(settings);
}

AzuriteClientSettings azurite_client_settings() {
  std::lock_guard lock(g_settings_mutex);
  AzuriteClientSettings s = g_settings;
  if (s.account_key.empty()) s.account_key = std::string(kDevelopmentKey);
  return s;
}

const HttpClient& azurite_http_client() {
  static const HttpClient client;  // thread-safe one-time creation
  return client;
}

std::string storage_date_header() { return format_utc_time("%a, %d %b %Y %H:%M:%S GMT"); }

std::string storage_string_to_sign(std::string_view verb, std::string_view content_type,
                                   std::optional<std::uint64_t> content_length, std::string_view date,
                                   std::string_view path, const HeaderPairs& query, const HeaderPairs& extra_headers) {
  const AzuriteClientSettings settings = azurite_client_settings();
  HeaderPairs headers = extra_headers;
  headers.emplace_back("x-ms-date", std::string(date));
  headers.emplace_back("x-ms-version", std::string(kAzuriteServiceVersion));
  std::string canonical_headers;
  for (const auto& [name, value] : sorted_by_name(std::move(headers))) canonical_headers += name + ":" + value + "\n";
  std::string resource = "/" + settings.account_name + "/" + settings.account_name + std::string(path);
  for (const auto& [name, value] : sorted_by_name(query)) resource += "\n" + name + ":" + value;
  const std::string length = content_length && *content_length != 0 ? std::to_string(*content_length) : "";
  return fmt::format("{}\n\n\n{}\n\n{}\n\n\n\n\n\n\n{}{}", verb, length, content_type, canonical_headers, resource);
}

std::string sign_storage_request(std::string_view verb, std::string_view content_type,
                                 std::optional<std::uint64_t> content_length, std::string_view date,
                                 std::string_view path, const HeaderPairs& query, const HeaderPairs& extra_headers) {
  const AzuriteClientSettings settings = azurite_client_settings();
  // A key that is not valid Base64 signs with no key: the service then answers 403,
  // which names the fault better than a silent substitute would.
  const std::string key = base64_decode(settings.account_key).value_or(std::string());
  const std::string to_sign =
      storage_string_to_sign(verb, content_type, content_length, date, path, query, extra_headers);
  return fmt::format("SharedKey {}:{}", settings.account_name, base64_encode(hmac_sha256(key, to_sign)));
}

std::string storage_error_message(std::string_view body) {
  static const RE2 kMessage("<Message>([^<]+)</Message>");
  std::string message;
  if (RE2::PartialMatch(body, kMessage, &message)) return std::string(trim(message));
  std::size_t pos = 0;
  for (int n = 0; n < 200 && pos < body.size(); ++n) pos += std::max<std::size_t>(1, utf8_next(body, pos).len);
  return std::string(body.substr(0, std::min(pos, body.size())));
}

std::string azurite_unreachable_error(std::string_view failure) {
  const bool unreachable = failure.starts_with("connection refused") || failure.starts_with("could not connect") ||
                           failure.starts_with("operation timed out");
  if (!unreachable) return std::string(failure);
  return fmt::format(
      "Azurite is not responding on 127.0.0.1:10000 (it was reachable earlier if previous steps passed, so it stopped "
      "mid-run) — {}",
      kResetAdvice);
}

std::string decode_xml_entities(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string encode_blob_path(std::string_view blob) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t segment_start = 0;
  auto close_segment = [&](std::size_t end) {
    // A segment of only dots would be folded away by URL normalisation, addressing
    // another blob; its dots are encoded instead.
    std::string_view seg = std::string_view(out).substr(segment_start, end - segment_start);
    if (seg == "." || seg == "..") out.replace(segment_start, seg.size(), seg.size() == 1 ? "%2E" : "%2E%2E");
  };
  for (unsigned char c : blob) {
    if (c == '/') {
      close_segment(out.size());
      out += '/';
      segment_start = out.size();
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  close_segment(out.size());
  return out;
}

std::expected<std::vector<std::string>, std::string> list_containers() {
  static const RE2 kName("<Container><Name>([^<]+)</Name>");
  std::vector<std::string> names;
  auto done = list_pages("", {{"comp", "list"}}, [&](const std::string& body) {
    re2::StringPiece input(body);
    std::string name;
    while (RE2::FindAndConsume(&input, kName, &name)) names.push_back(decode_xml_entities(name));
  });
  if (!done) return std::unexpected(done.error());
  return names;
}

std::expected<std::vector<BlobEntry>, std::string> list_blobs(std::string_view container) {
  if (auto fault = container_fault(container)) return std::unexpected(*fault);
  static const RE2 kBlob("<Blob><Name>([^<]+)</Name>.*?<Content-Length>(\\d+)</Content-Length>");
  std::vector<BlobEntry> blobs;
  auto done =
      list_pages(container_path(container), {{"comp", "list"}, {"restype", "container"}}, [&](const std::string& body) {
        re2::StringPiece input(body);
        std::string name, length;
        while (RE2::FindAndConsume(&input, kBlob, &name, &length)) {
          std::uint64_t size = 0;
          auto [p, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
          if (ec != std::errc() || p != length.data() + length.size()) size = 0;
          blobs.push_back({decode_xml_entities(name), size});
        }
      });
  if (!done) return std::unexpected(done.error());
  return blobs;
}

std::expected<std::vector<ContainerListing>, std::string> list_containers_with_blobs() {
  auto names = list_containers();
  if (!names) return std::unexpected(fmt::format("list containers: {}", names.error()));
  std::vector<ContainerListing> out;
  for (auto& name : *names) {
    auto blobs = list_blobs(name);
    out.push_back({std::move(name), blobs ? std::move(*blobs) : std::vector<BlobEntry>{}});
  }
  return out;
}

std::expected<bool, std::string> blob_exists(std::string_view container, std::string_view blob) {
  auto blobs = list_blobs(container);
  if (!blobs) return std::unexpected(blobs.error());
  return std::ranges::any_of(*blobs, [&](const BlobEntry& e) { return e.name == blob; });
}

BlobResult get_blob(std::string_view container, std::string_view blob, const std::filesystem::path& local_file) {
  if (auto fault = container_fault(container)) return std::unexpected(*fault);
  SignedRequest sr;
  sr.verb = "GET";
  sr.path = blob_path(container, blob);
  auto answer = send_signed(sr);
  if (!answer) return std::unexpected(answer.error());
  return write_file_atomic(local_file, answer->body);
}

BlobResult upload_blob(std::string_view container, std::string_view blob, std::string_view bytes) {
  if (auto fault = container_fault(container)) return std::unexpected(*fault);
  SignedRequest sr;
  sr.verb = "PUT";
  sr.path = blob_path(container, blob);
  sr.extra = {{"x-ms-blob-type", "BlockBlob"}};
  sr.content_type = "application/octet-stream";
  sr.content_length = bytes.size();
  sr.send_content_length = true;
  sr.body = std::string(bytes);
  auto answer = send_signed(sr);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

BlobResult upload_local_file(std::string_view container, const std::filesystem::path& local_file,
                             std::string_view blob) {
  auto bytes = read_file(local_file);
  if (!bytes) return std::unexpected(bytes.error());
  return upload_blob(container, blob, *bytes);
}

BlobResult delete_blob(std::string_view container, std::string_view blob) {
  if (auto fault = container_fault(container)) return std::unexpected(*fault);
  SignedRequest sr;
  sr.verb = "DELETE";
  sr.path = blob_path(container, blob);
  sr.accept = {404};
  auto answer = send_signed(sr);
  if (!answer) {
    if (answer.error().starts_with("HTTP "))
      return std::unexpected(fmt::format("Delete '{}': {}", blob, answer.error()));
    return std::unexpected(answer.error());
  }
  return {};
}

BlobBatchResult delete_blobs(std::string_view container, const std::vector<std::string>& blobs) {
  const std::vector<std::string_view> names(blobs.begin(), blobs.end());
  return side_by_side(blobs.size(), names, [&](std::size_t i) { return delete_blob(container, blobs[i]); });
}

BlobBatchResult upload_blobs(std::string_view container, const std::vector<BlobUpload>& blobs) {
  std::vector<std::string_view> names;
  for (const auto& b : blobs) names.push_back(b.name);
  return side_by_side(blobs.size(), names,
                      [&](std::size_t i) { return upload_blob(container, blobs[i].name, blobs[i].bytes); });
}

std::expected<std::size_t, std::string> clear_container(std::string_view container) {
  auto blobs = list_blobs(container);
  if (!blobs) return std::unexpected(blobs.error());
  std::vector<std::string> names;
  for (const auto& entry : *blobs) names.push_back(entry.name);
  const BlobBatchResult r = delete_blobs(container, names);
  if (r.failures.empty()) return r.done;
  return std::unexpected(fmt::format("Deleted {}/{} — {} failed. First error: {}", r.done, blobs->size(),
                                     r.failures.size(), r.failures.front().error));
}

BlobResult create_container(std::string_view name) {
  if (auto fault = validate_container_name(name)) return std::unexpected(*fault);
  SignedRequest sr;
  sr.verb = "PUT";
  sr.path = container_path(name);
  sr.query = {{"restype", "container"}};
  sr.send_content_length = true;
  sr.accept = {409};
  auto answer = send_signed(sr);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::optional<std::string> validate_container_name(std::string_view name) {
  auto fail = [&](std::string_view text) {
    return std::optional<std::string>(fmt::format("{}{}", text, suggestion_suffix(name)));
  };
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.size() < 3 || name.size() > 63) return fail("Container name must be 3–63 characters.");
  if (name.find('.') != std::string_view::npos)
    return fail("Container names can't contain dots — only lowercase letters, digits, and hyphens.");
  if (!std::ranges::all_of(name, allowed))
    return fail("Container names allow only lowercase letters, digits, and hyphens.");
  if (!alnum(name.front()) || !alnum(name.back()))
    return fail("Container name must start and end with a letter or digit.");
  if (name.find("--") != std::string_view::npos) return fail("Container name can't contain consecutive hyphens.");
  return std::nullopt;
}

std::string suggest_container_name(std::string_view name) {
  const std::string lower = to_lower_unicode(name);
  std::string out;
  for (std::size_t pos = 0; pos < lower.size();) {
    const auto step = utf8_next(lower, pos);
    const std::size_t len = std::max<std::size_t>(1, step.len);
    const char c = lower[pos];
    const bool ascii_alnum = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (ascii_alnum) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    pos += len;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::expected<std::size_t, std::string> rename_blob_folder(std::string_view container, std::string_view old_text,
                                                           std::string_view new_text) {
  const std::string old_folder = trim_folder(old_text);
  const std::string new_folder = trim_folder(new_text);
  if (new_folder.empty()) return std::unexpected(std::string("New folder name is empty"));
  if (old_folder == new_folder) return std::size_t{0};
  if (new_folder.find("//") != std::string::npos)
    return std::unexpected(fmt::format("Invalid folder name '{}'", new_folder));
  if (new_folder.starts_with(old_folder + "/"))
    return std::unexpected(fmt::format("Cannot move '{}' inside itself ('{}')", old_folder, new_folder));
  auto blobs = list_blobs(container);
  if (!blobs) return std::unexpected(blobs.error());

  const std::string prefix = old_folder + "/";
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& entry : *blobs)
    if (entry.name.starts_with(prefix))
      moves.emplace_back(entry.name, new_folder + "/" + entry.name.substr(prefix.size()));
  if (moves.empty()) return std::unexpected(fmt::format("No folder '{}/' in container '{}'", old_folder, container));
  std::set<std::string_view> listed;
  for (const auto& entry : *blobs) listed.insert(entry.name);
  for (const auto& [source, destination] : moves)
    if (listed.contains(destination))
      return std::unexpected(fmt::format("Destination '{}' already exists — rename aborted", destination));

  const std::string base = azurite_client_settings().base_url;
  std::size_t moved = 0;
  for (const auto& [source, destination] : moves) {
    SignedRequest sr;
    sr.verb = "PUT";
    sr.path = blob_path(container, destination);
    sr.extra = {{"x-ms-copy-source", base + blob_path(container, source)}};
    sr.send_content_length = true;
    auto copied = send_signed(sr);
    if (!copied) {
      if (copied.error().starts_with("HTTP "))
        return std::unexpected(fmt::format("Copy '{}' → '{}': {}", source, destination, copied.error()));
      return std::unexpected(copied.error());
    }
    if (auto removed = delete_blob(container, source); !removed) return std::unexpected(removed.error());
    ++moved;
  }
  return moved;
}

}  // namespace corvane
