#pragma once
// Starts tests/peers/mgmt_host/mgmt_host.py, the stand-in management API of the
// Functions host, and talks to its control endpoint. Header-only: link the platform
// and core layers.
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace corvane::testing {

class MgmtHost {
 public:
  // Serves `scenario` (see the peer's README) on a free port, or on `port` when given.
  explicit MgmtHost(const Json& scenario = Json::object(), std::optional<int> port = std::nullopt) {
    write_file(dir_ / "scenario.json", scenario.dump());
    platform::Command cmd;
    cmd.program = "/usr/bin/python3";
    cmd.args = {peer("mgmt_host/mgmt_host.py").string(), "--scenario", (dir_ / "scenario.json").string(), "--port",
                std::to_string(port.value_or(0))};
    cmd.pipe_stderr = false;
    cmd.stdin_null = true;
    auto child = platform::spawn(cmd);
    if (!child) throw std::runtime_error("mgmt_host: " + child.error());
    child_ = std::move(*child);
    out_ = child_.take_stdout();
    // The first line is "port N"; the peer prints it once it listens.
    std::string line;
    char c;
    while (::read(out_.get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("port ", 0) != 0) throw std::runtime_error("mgmt_host did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What the client is pointed at instead of the real host's base.
  std::string base() const { return origin() + "/runtime/webhooks/workflow/api/management"; }

  // One request to the control endpoint; its JSON answer (null when there is none).
  Json control(const std::string& method, const std::string& what, const Json& body = nullptr) const {
    HttpRequest req;
    req.method = method;
    req.url = origin() + "/__control__/" + what;
    if (!body.is_null()) req.body = body.dump();
    auto res = HttpClient().send(req);
    if (!res) throw std::runtime_error("mgmt_host control: " + res.error());
    return res->body.empty() ? Json() : Json::parse(res->body);
  }
  // Adds scripted routes, matched before everything else.
  void add_route(const Json& route) const { control("POST", "routes", route); }
  // Every request the host answered, oldest first: {method, path, content_type, body}.
  Json requests() const { return control("GET", "requests"); }

 private:
  TempDir dir_;
  platform::Child child_;
  platform::Fd out_;
  int port_ = 0;
};

}  // namespace corvane::testing
