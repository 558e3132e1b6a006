#pragma once
// The page transport: an HTTP + WebSocket server on 127.0.0.1 that serves each
// window's page shell and assets and carries the protocol of ui/protocol.h
// between the page and that window's PageSession.
//
// Every URL starts with a random 256-bit token drawn at start-up:
//   /<token>/w/<n>         page shell of window n
//   /<token>/a/<name>      embedded asset (bootstrap.js, morphdom.js, icon.png, …)
//   /<token>/ws/<n>        WebSocket of window n
// A request without the token, with an Origin other than our own, or with a Host other
// than 127.0.0.1:<port> gets 403: any other local web page (also one reaching us through
// a name rebound to 127.0.0.1) could otherwise drive the program. A connection that has
// not shown the token is kept only briefly, and only so many of them at once, so idle
// connections cannot use up the program's open files. The page shell carries a
// Content-Security-Policy that admits scripts of our own origin and, inline, only those
// carrying the nonce drawn for that page load.
//
// The server runs on the UI io_context, so sessions are created, fed and destroyed
// on the UI thread; every member function must be called there too.
#include "ui/protocol.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

struct PageServerOptions {
  // Document title until the session sets one.
  std::string title = "Corvane";
  // The page icon (served as PNG); none when empty or the sizes do not fit.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  // A window whose page has been gone this long is closed; zero keeps windows open
  // until close_window (the desktop window owns their lifetime then).
  std::chrono::milliseconds grace{0};
  // Tell the opening page to open a further window's page in a new tab (browser mode).
  bool open_in_new_tab = false;
  // Called after a window opened (index, page URL) and after one closed (index).
  std::function<void(int, const std::string&)> on_open;
  std::function<void(int)> on_close;
  // How long a new connection may take to send a request carrying the token, and how
  // many such connections are held at once (past it the oldest one is dropped).
  std::chrono::milliseconds token_time{5000};
  std::size_t max_waiting = 64;
};

class PageServer {
 public:
  PageServer(boost::asio::io_context& ui, PageServerOptions options);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds an ephemeral port on 127.0.0.1 and starts accepting.
  std::expected<void, std::string> start();
  // Closes the listener, every connection and every window (destroying the sessions).
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  std::string page_url(int window_index) const;

  // Opens a window whose session `make` creates; `opener` is the index of the window
  // that asked for it, or -1. Returns the new window's index.
  int open_window(const SessionFactory& make, int opener = -1);
  // Closes a window: its page connections end and its session is destroyed.
  void close_window(int window_index);
  bool has_window(int window_index) const;
  std::size_t window_count() const;

  // Asks a page to choose a folder in the page's own chooser: the window whose page spoke
  // last, else any window with a page. `done` gets the folder, or none when the user
  // cancelled, the window closed or no page is there. Folders only; hidden ones on demand.
  void pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                   std::function<void(std::optional<std::filesystem::path>)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::ui
