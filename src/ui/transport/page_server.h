#pragma once
// The page transport: an HTTP + WebSocket server on 127.0.0.1 that serves each
// window's page shell and assets and carries the protocol of ui/protocol.h
// between the page and that window's PageSession.
//
// Every URL starts with a random 256-bit token drawn at start-up:
//   /<token>/w/<n>         page shell of window n
//   /<token>/a/<name>      embedded asset (bootstrap.js, morphdom.js, icon.png, …)
//   /<token>/ws/<n>        WebSocket of window n
//   /<token>/u/<key>       POST: the bytes of the file a page was asked to choose
//   /<token>/d/<key>       GET: a file handed to a page as a download, once
// A request without the token, with an Origin other than our own, or with a Host other
// than 127.0.0.1:<port> gets 403: any other local web page (also one reaching us through
// a name rebound to 127.0.0.1) could otherwise drive the program. A connection that has
// not shown the token is kept only briefly, and only so many of them at once, so idle
// connections cannot use up the program's open files. The page shell carries a
// Content-Security-Policy that admits scripts of our own origin and, inline, only those
// carrying the nonce drawn for that page load. The upload and download keys are drawn
// afresh for each file and sent only to the page of the window concerned, so no other
// page, even of this program, can send a file in its place or fetch a file handed to it.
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
#include <string_view>
#include <vector>

namespace corvane::ui {

// The name of the private folder of files received from the pages and handed to them, in
// the temporary folder: this prefix and six characters.
inline constexpr std::string_view kReceivedFilesPrefix = "corvane-files-";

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
  // The largest file a page may send, and how long a download waits to be fetched.
  std::uintmax_t max_upload = 100 * 1024 * 1024;
  std::chrono::milliseconds download_time{10 * 60 * 1000};
};

// The name a file sent by a page (or handed to one) is kept under: the part after its
// last "/" or a backslash; none when that is empty, "." or "..", not UTF-8, holds a control
// character or is longer than 255 bytes.
std::optional<std::string> page_file_name(std::string_view name);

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

  // Asks a page (the window chosen as for pick_folder) to choose a file in an
  // <input type="file"> of its own and send it; `accept` lists extensions with their dot,
  // empty for any file. `done` gets the file as received, kept in the server's private
  // folder under its own name until the server stops, or none when the user cancelled,
  // the window closed or no page is there.
  void pick_file(const std::string& title, const std::vector<std::string>& accept,
                 std::function<void(std::optional<std::filesystem::path>)> done);
  // A fresh path in the server's private folder, named `name` (made safe), where a file
  // to hand to a page may be written; none when the folder cannot be made.
  std::optional<std::filesystem::path> download_path(const std::string& name);
  // Hands a file written at a download_path to a page as a download, which the page
  // fetches once within the download time. False for any other path or without a page.
  bool offer_download(const std::filesystem::path& file);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::ui
