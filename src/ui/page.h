#pragma once
// The page side of one window as components reach it: script evaluation with
// its reply, values the page sends with corvane.send, and the document title.
#include "core/json.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace corvane::ui {

namespace asio = boost::asio;

class PageChannel;

// A copyable handle to a window's page; safe to keep in tasks after the window is gone
// (every call then fails or does nothing).
class Page {
 public:
  Page() = default;
  explicit Page(std::weak_ptr<PageChannel> ch) : ch_(std::move(ch)) {}

  // How long eval waits for the page's answer unless told otherwise.
  static constexpr std::chrono::milliseconds kEvalLimit{30000};

  // Runs `js` in the page and returns its value (or the awaited promise's value); an
  // error when the page does not answer within `limit`. The returned task keeps what it
  // needs itself, so the Page it came from may go before it ends.
  asio::awaitable<std::expected<Json, std::string>> eval(std::string js,
                                                         std::chrono::milliseconds limit = kEvalLimit) const;
  // Runs `js` in the page; its result and errors are ignored.
  void run(std::string js) const;
  // The next value the page sent with corvane.send; an error when the task is cancelled
  // or the window went away.
  asio::awaitable<std::expected<Json, std::string>> recv() const;

 private:
  std::weak_ptr<PageChannel> ch_;
};

}  // namespace corvane::ui
