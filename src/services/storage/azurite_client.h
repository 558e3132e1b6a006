#pragma once
// Blocking client of the storage emulator's Blob service: Shared Key signed REST requests
// over plain HTTP, and the container and blob operations built on them. Every operation
// blocks its calling thread (each request bounded by 10 s); call it from a blocking worker.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http.h"

namespace corvane {

// Where the client talks to and with which key. The defaults are the emulator's fixed
// endpoint and its published development account key.
struct AzuriteClientSettings {
  std::string base_url = "http://127.0.0.1:10000/devstoreaccount1";
  std::string account_name = "devstoreaccount1";
  std::string account_key;  // standard Base64 of 64 bytes; empty means the development key
};

// The emulator's published development account key.
std::string_view azurite_default_account_key();

// Replaces the process-wide settings (tests point the client at an emulator on other ports).
void set_azurite_client_settings(AzuriteClientSettings settings);
AzuriteClientSettings azurite_client_settings();

inline constexpr std::string_view kAzuriteServiceVersion = "2021-08-06";

// The one shared HTTP client of the module, created on first use.
const HttpClient& azurite_http_client();

// The current UTC time as the x-ms-date header wants it: "Mon, 15 Dec 2025 09:05:03 GMT".
std::string storage_date_header();

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The Authorization value "SharedKey <account>:<signature>" of one request.
std::string sign_storage_request(std::string_view verb, std::string_view content_type,
                                 std::optional<std::uint64_t> content_length, std::string_view date,
                                 std::string_view path, const HeaderPairs& query, const HeaderPairs& extra_headers);

// The text that `sign_storage_request` signs (exposed so its exact form can be checked).
std::string storage_string_to_sign(std::string_view verb, std::string_view content_type,
                                   std::optional<std::uint64_t> content_length, std::string_view date,
                                   std::string_view path, const HeaderPairs& query, const HeaderPairs& extra_headers);

// The <Message> of an error answer, trimmed; else the first 200 characters of the body.
std::string storage_error_message(std::string_view body);

// The text of a request that got no HTTP answer.
std::string azurite_unreachable_error(std::string_view transport_failure);

struct BlobEntry {
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const BlobEntry&) const = default;
};

struct ContainerListing {
  std::string name;
  std::vector<BlobEntry> blobs;
  bool operator==(const ContainerListing&) const = default;
};

using BlobResult = std::expected<void, std::string>;

std::expected<std::vector<std::string>, std::string> list_containers();
std::expected<std::vector<BlobEntry>, std::string> list_blobs(std::string_view container);
std::expected<std::vector<ContainerListing>, std::string> list_containers_with_blobs();
std::expected<bool, std::string> blob_exists(std::string_view container, std::string_view blob);
BlobResult get_blob(std::string_view container, std::string_view blob, const std::filesystem::path& local_file);
BlobResult upload_local_file(std::string_view container, const std::filesystem::path& local_file,
                             std::string_view blob);
BlobResult upload_blob(std::string_view container, std::string_view blob, std::string_view bytes);
BlobResult delete_blob(std::string_view container, std::string_view blob);

// Many blobs at once: up to kBlobBatchWidth requests side by side over the client's
// shared connections. A blob that fails is recorded with its error and the rest go on;
// the failures come in the order of the input.
inline constexpr std::size_t kBlobBatchWidth = 16;
struct BlobFailure {
  std::string blob;
  std::string error;
  bool operator==(const BlobFailure&) const = default;
};
struct BlobBatchResult {
  std::size_t done = 0;
  std::vector<BlobFailure> failures;
};
BlobBatchResult delete_blobs(std::string_view container, const std::vector<std::string>& blobs);
struct BlobUpload {
  std::string name;
  std::string bytes;
};
BlobBatchResult upload_blobs(std::string_view container, const std::vector<BlobUpload>& blobs);

// Deletes every listed blob (side by side, as `delete_blobs`); the count deleted.
std::expected<std::size_t, std::string> clear_container(std::string_view container);
BlobResult create_container(std::string_view name);
// Nothing when the name follows the Blob service's rules, else the error text.
std::optional<std::string> validate_container_name(std::string_view name);
std::string suggest_container_name(std::string_view name);
std::expected<std::size_t, std::string> rename_blob_folder(std::string_view container, std::string_view old_folder,
                                                           std::string_view new_folder);
// A blob name as it goes into a URL path and a signed path ("/" kept, blank as %20).
std::string encode_blob_path(std::string_view blob);
// The five predefined XML entities of a listing's text decoded.
std::string decode_xml_entities(std::string_view text);

}  // namespace corvane
