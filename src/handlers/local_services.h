#pragma once
// The local services of a project window as one table: for each, its label and command
// text, whether it runs a child of ours, its log tab, the service it needs, and its
// start, stop, reset and close. The window's records are made from it
// (new_main_context), the toolbar draws its blocks from the records, and the window's
// close runs every record's close.
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "window_state/main_context.h"

namespace corvane {

// The table, in ServiceKey order.
std::span<const ServiceKind> local_service_kinds();

// A start click: the service's start, or, while a service it needs is starting, a wait
// for that one (the service shown Starting meanwhile, within kNeedWaitLimit), then its
// start, which takes the status on from there (and sets it back when it refuses).
void start_local_service(const ServiceCall& call);

// How long a start waits for a service it needs to finish starting: the storage
// emulator's own readiness limit, with room for freeing its port first.
inline constexpr std::chrono::seconds kNeedWaitLimit{30};

// Runs the close of every service of the window: what its Stop does (console lines,
// file restores), as tasks of their own on `ex` (the window's UI loop, which outlives
// it) that need the window no longer; a service that does not run is left alone. No
// slot of the window takes a child afterwards.
void close_local_services(MainContext ctx, std::string workspace, rt::asio::any_io_executor ex);

// Waits on the calling thread (not the UI thread) until every close has ended, at most
// `limit`; true when they all did.
bool wait_for_service_closes(std::chrono::milliseconds limit);

// What the window keeps while it lives: destroying it (the window closes, or goes back
// to the welcome screen) closes the window's services.
class ServicesCloser {
 public:
  ServicesCloser(MainContext ctx, std::string workspace, rt::asio::any_io_executor ex);
  ServicesCloser(ServicesCloser&& o) noexcept;
  ServicesCloser& operator=(ServicesCloser&&) = delete;
  ~ServicesCloser();

 private:
  std::optional<MainContext> ctx_;
  std::string workspace_;
  rt::asio::any_io_executor ex_;
};

}  // namespace corvane
