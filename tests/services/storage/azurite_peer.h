#pragma once
// A real storage emulator (npm azurite, Blob service only) on a free port of 127.0.0.1,
// kept in memory, for the tests of the Blob client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "services/storage/azurite_client.h"
#include "support/test_support.h"

namespace corvane::testing {

inline bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Takes an endless lease on a blob: deleting it without the lease then fails.
inline bool lease_blob(const std::string& container, const std::string& blob) {
  const std::string date = storage_date_header();
  const std::string path = "/" + container + "/" + encode_blob_path(blob);
  const HeaderPairs query{{"comp", "lease"}};
  const HeaderPairs extra{{"x-ms-lease-action", "acquire"}, {"x-ms-lease-duration", "-1"}};
  HttpRequest req;
  req.method = "PUT";
  req.url = azurite_client_settings().base_url + path + "?comp=lease";
  req.timeout = std::chrono::seconds(10);
  req.headers.add("x-ms-date", date);
  req.headers.add("x-ms-version", std::string(kAzuriteServiceVersion));
  for (const auto& [name, value] : extra) req.headers.add(name, value);
  req.headers.add("Authorization", sign_storage_request("PUT", "", std::nullopt, date, path, query, extra));
  req.headers.add("Content-Length", "0");
  auto answer = azurite_http_client().send(req);
  return answer && answer->status == 201;
}

class AzuritePeer {
 public:
  // Blob service only, in memory. With a folder: all three services, persisted there.
  explicit AzuritePeer(std::optional<std::filesystem::path> location = std::nullopt) : port_(free_port()) {
    platform::Command cmd;
    if (location) {
      queue_port_ = free_port();
      table_port_ = free_port();
      cmd.program = (source_dir() / "node_modules/.bin/azurite").string();
      cmd.args = {"--blobHost",
                  "127.0.0.1",
                  "--blobPort",
                  std::to_string(port_),
                  "--queueHost",
                  "127.0.0.1",
                  "--queuePort",
                  std::to_string(queue_port_),
                  "--tableHost",
                  "127.0.0.1",
                  "--tablePort",
                  std::to_string(table_port_),
                  "--location",
                  location->string(),
                  "--skipApiVersionCheck",
                  "--loose",
                  "--silent"};
    } else {
      cmd.program = std::filesystem::absolute(source_dir() / "node_modules/.bin/azurite-blob").string();
      cmd.args = {"--blobHost",
                  "127.0.0.1",
                  "--blobPort",
                  std::to_string(port_),
                  "--inMemoryPersistence",
                  "--skipApiVersionCheck",
                  "--loose",
                  "--silent"};
    }
    cmd.working_dir = dir_.path();
    cmd.pipe_stdout = false;
    cmd.pipe_stderr = false;
    cmd.stdin_null = true;
    auto child = platform::spawn(cmd);
    if (!child) {
      error_ = child.error();
      return;
    }
    child_ = std::move(*child);
    // The emulator is ready when its port accepts; give a loaded machine a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!port_open(port_) || (queue_port_ && !port_open(queue_port_)) || (table_port_ && !port_open(table_port_))) {
      if (child_->try_wait()) {
        error_ = "azurite ended before it listened";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "azurite did not listen within 60 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    AzuriteClientSettings s;
    s.base_url = "http://127.0.0.1:" + std::to_string(port_) + "/devstoreaccount1";
    set_azurite_client_settings(s);
  }
  ~AzuritePeer() {
    if (child_) {
      child_->kill_group();
      child_->wait();
    }
    set_azurite_client_settings({});
  }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_;
  std::uint16_t queue_port_ = 0, table_port_ = 0;
  std::optional<platform::Child> child_;
  std::string error_;
};

}  // namespace corvane::testing
