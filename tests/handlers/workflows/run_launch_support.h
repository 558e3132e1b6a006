#pragma once
// Shared pieces of the run tests: a workspace on disk, handles on fresh signals, a
// notifier that keeps what it was told, and short follow timings.
#include <boost/asio.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../funchost/funchost_support.h"
#include "handlers/workflows/run_request.h"
#include "support/mgmt_host_peer.h"
#include "support/test_support.h"

namespace corvane::testing {

using namespace std::chrono_literals;

struct Notified {
  std::string kind;  // "succeeded", "failed", "timed_out"
  std::string workflow;
  std::string text;
  bool operator==(const Notified&) const = default;
};

struct NotifyLog {
  std::mutex lock;
  std::vector<Notified> calls;
  std::vector<Notified> all() {
    std::lock_guard g(lock);
    return calls;
  }
};

inline RunNotifier recording_notifier(std::shared_ptr<NotifyLog> log) {
  auto make = [log](std::string kind) {
    return [log, kind](const std::string& wf, const std::string& text) {
      std::lock_guard g(log->lock);
      log->calls.push_back({kind, wf, text});
    };
  };
  return RunNotifier{.succeeded = make("succeeded"), .failed = make("failed"), .timed_out = make("timed_out")};
}

inline LiveFollowTiming quick_timing() {
  return LiveFollowTiming{.first_wait = 20ms, .poll_gap = 30ms, .deadline = 20s, .request_limit = 3s};
}

// Fresh signals, a spawner on the test's io_context and the given follow config.
inline RunLaunchHandles fresh_handles(boost::asio::io_context& ctx, std::shared_ptr<int> active,
                                      LiveFollowConfig follow) {
  RunLaunchHandles h;
  h.spawn = spawner_on(ctx, std::move(active));
  h.options.follow = std::move(follow);
  return h;
}

// A Request-triggered workflow with one Compose action.
inline std::string http_workflow() { return workflow_json(); }

inline std::string blob_workflow(const std::string& path) {
  return R"({"definition":{"triggers":{"When_a_blob_is_added":{"type":"ServiceProvider","inputs":{"parameters":{"path":")" +
         path +
         R"("},"serviceProviderConfiguration":{"connectionName":"AzureBlob","operationId":"whenABlobIsAddedOrModified","serviceProviderId":"/serviceProviders/AzureBlob"}}}},"actions":{}},"kind":"Stateful"})";
}

inline Json run_template(const std::string& status, Json actions, int duration_ms = 300) {
  return {{"delay_ms", 0}, {"duration_ms", duration_ms}, {"status", status}, {"actions", std::move(actions)}};
}

inline Json act(const std::string& name, const std::string& status, int after_ms = 20, int duration_ms = 60) {
  return {{"name", name}, {"status", status}, {"after_ms", after_ms}, {"duration_ms", duration_ms}};
}

inline Json host_scenario(const std::string& workflow, const std::string& trigger_type, Json tpl) {
  return {{"workflows", Json::array({{{"name", workflow},
                                      {"triggers", {{"manual", {{"type", trigger_type}}}}},
                                      {"health", {{"state", "Healthy"}}}}})},
          {"templates", {{workflow, std::move(tpl)}}}};
}

}  // namespace corvane::testing
