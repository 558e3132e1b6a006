#pragma once
// Where the local Functions host's workflow management API lives. Header-only so that
// the shared helpers below the services layer reach the same base.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view MANAGEMENT_API_BASE =
    "http://localhost:7071/runtime/webhooks/workflow/api/management";

// The limit of one request to the management API. It is a local host, so an answer
// takes far less; callers that wait for the host to come up repeat their request.
inline constexpr std::chrono::seconds kManagementRequestLimit{5};

namespace detail {
struct ManagementBase {
  std::mutex lock;
  std::string value{MANAGEMENT_API_BASE};
};
inline ManagementBase& management_base_state() {
  static ManagementBase state;
  return state;
}
}  // namespace detail

// The base every management request starts with: MANAGEMENT_API_BASE unless a test
// pointed the client at a stand-in host.
inline std::string management_api_base() {
  auto& s = detail::management_base_state();
  std::lock_guard lk(s.lock);
  return s.value;
}

// Points every later request at `base` (no trailing slash); for tests.
inline void set_management_api_base(std::string base) {
  auto& s = detail::management_base_state();
  std::lock_guard lk(s.lock);
  s.value = std::move(base);
}

}  // namespace corvane
