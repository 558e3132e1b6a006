#pragma once
// Where the project's storage endpoints point, and the project's blob, SFTP and Cosmos DB
// connections as the data panel lists them.
#include <optional>
#include <string>

namespace corvane {

enum class StorageEnvironment { Local = 0, Azure = 1, Mixed = 2, Unknown = 3 };

struct BlobConnection {
  std::string name;
  std::string display_name{};
  std::string endpoint_setting{};
  std::string endpoint{};
  bool has_endpoint = false;
  bool operator==(const BlobConnection&) const = default;
};

// The password's value is never kept; only the name of its setting.
struct SftpConnection {
  std::string name;
  std::string display_name{};
  std::string host_setting{};
  std::string user_setting{};
  std::string password_setting{};
  std::string host{};
  std::string user{};
  bool ready = false;
  bool operator==(const SftpConnection&) const = default;
};

struct CosmosConnection {
  std::string name;
  std::string display_name{};
  std::string endpoint{};
  std::string account_key;
  std::optional<std::string> endpoint_setting{};
  std::optional<std::string> key_setting{};
  bool operator==(const CosmosConnection&) const = default;
};

}  // namespace corvane
