#pragma once
// The scripted TDS responder of tests/peers, run as a child for one test.
#include "core/json.h"
#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

class TdsPeer {
 public:
  // Starts the responder with `script` (see tests/peers/tds_responder.py) on a free
  // port, or on `port` when given, and waits until it listens.
  explicit TdsPeer(const Json& script, std::uint16_t port = 0);
  ~TdsPeer();
  TdsPeer(const TdsPeer&) = delete;
  TdsPeer& operator=(const TdsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // The logged logins and batches, one JSON object each, in arrival order.
  std::vector<Json> log() const;
  // The SQL texts of the logged batches.
  std::vector<std::string> batches() const;

 private:
  std::filesystem::path dir_;
  platform::Child child_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
