#include "ui/transport/page_server.h"

#include "core/fs.h"
#include "core/private_folders.h"
#include "core/json.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/folders.h"
#include "ui/element.h"
#include "ui/transport/assets.h"
#include "ui/transport/png.h"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <thread>

#include <stdlib.h>

namespace corvane::ui {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Evals a session sends while its page is away are kept for the next connection
// (page script the session wants run); everything else is replaced by the "full"
// that answers the page's "hello".
constexpr std::size_t kMaxPendingEvals = 256;

namespace fs = std::filesystem;

// What the folder chooser shows of one folder.
struct Listing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<std::pair<std::string, std::string>> dirs;  // name, path
  std::optional<std::string> error;
};

fs::path default_start() {
  if (auto home = platform::home_dir()) return *home;
  return fs::path("/");
}

// Sub-folders of `path` (of the home folder when empty), sorted without regard to case;
// names starting with a dot only when `hidden`. Names that are not UTF-8 cannot be shown.
Listing list_folders(const std::string& path, bool hidden) {
  Listing out;
  fs::path p = path.empty() ? default_start() : fs::path(path);
  std::error_code ec;
  if (!p.is_absolute()) {
    out.error = "Not an absolute path";
    return out;
  }
  fs::path canon = fs::weakly_canonical(p, ec);
  if (!ec) p = canon;
  if (!fs::is_directory(p, ec)) {
    out.error = "This folder cannot be opened";
    return out;
  }
  out.path = p.string();
  if (p.has_relative_path()) out.parent = p.parent_path().string();
  fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    out.error = "This folder cannot be read";
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || (!hidden && name.starts_with('.'))) continue;
    out.dirs.emplace_back(name, it->path().string());
  }
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  std::sort(out.dirs.begin(), out.dirs.end(), [&](auto& a, auto& b) {
    auto la = lower(a.first), lb = lower(b.first);
    return la != lb ? la < lb : a.first < b.first;
  });
  if (!is_valid_utf8(out.path)) {
    out.error = "This folder's name cannot be shown";
    out.dirs.clear();
  }
  return out;
}

std::string random_hex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool parse_index(std::string_view s, int& out) {
  if (s.empty() || s.size() > 9) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

// "/<token>/<kind>/<rest>" without the query.
struct Route {
  std::string_view token, kind, rest;
};

Route split_target(std::string_view target) {
  Route r;
  if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
  if (target.empty() || target.front() != '/') return r;
  target.remove_prefix(1);
  auto slash = target.find('/');
  r.token = target.substr(0, slash);
  if (slash == std::string_view::npos) return r;
  target.remove_prefix(slash + 1);
  slash = target.find('/');
  r.kind = target.substr(0, slash);
  if (slash != std::string_view::npos) r.rest = target.substr(slash + 1);
  return r;
}

// "%XX" sequences decoded ("+" stays); none for a "%" not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The value of `name` in the target's query, still encoded; none when it is not there.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// "1.5 MB", "300.2 KB", "12 bytes".
std::string size_text(std::uintmax_t n) {
  if (n >= 1024 * 1024) return fmt::format("{:.1f} MB", static_cast<double>(n) / (1024.0 * 1024.0));
  if (n >= 1024) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{} bytes", n);
}

// The header that makes the browser save the response as `name`: a plain-ASCII fallback
// and the UTF-8 name itself.
std::string attachment_header(const std::string& name) {
  std::string plain;
  for (unsigned char c : name)
    plain.push_back(c < 0x20 || c >= 0x7f || c == '"' || c == '\\' ? '_' : static_cast<char>(c));
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, percent_encode_component(name));
}

// The body of any request but a file's upload.
constexpr std::uint64_t kMaxRequestBody = 64 * 1024;

// Answers `status` with `text` and ends the connection: what the peer may still be sending
// is not read.
asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version, http::status status, std::string text) {
  http::response<http::string_body> res{status, version};
  res.keep_alive(false);
  res.set(http::field::cache_control, "no-store");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(text);
  res.prepare_payload();
  co_await http::async_write(stream, res, use_tuple);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

class WsConn;

}  // namespace

std::optional<std::string> page_file_name(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > 255 || !is_valid_utf8(name)) return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(name);
}

struct PageServer::Impl {
  struct Window : WindowHost {
    Impl* server = nullptr;
    int index = 0;
    std::unique_ptr<PageSession> session;
    std::vector<std::shared_ptr<WsConn>> conns;
    std::deque<std::string> pending_evals;
    asio::steady_timer grace;
    explicit Window(asio::io_context& io) : grace(io) {}
    int open_window(std::function<std::unique_ptr<PageSession>(int)> make) override {
      return server->open_window(make, index);
    }
  };

  asio::io_context& io;
  PageServerOptions opts;
  std::string token = random_token();
  std::string icon_png;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::map<int, std::unique_ptr<Window>> windows;
  int next_index = 0;
  // The window whose session is handling a page message right now, or -1.
  int dispatching = -1;
  // The window whose page spoke last: the folder chooser opens there.
  int last_active = -1;
  struct Pick {
    int window;
    std::string title;
    std::string start;
    std::function<void(std::optional<fs::path>)> done;
  };
  std::map<std::int64_t, Pick> picks;
  std::int64_t next_pick = 0;
  // Files a page was asked to choose; `key` names the upload route of each.
  struct FilePick {
    int window;
    std::string title;
    std::vector<std::string> accept;
    std::string key;
    std::function<void(std::optional<fs::path>)> done;
    bool receiving = false;
  };
  std::map<std::int64_t, FilePick> file_picks;
  // Files offered to a page, by the key of their download route.
  struct Download {
    fs::path path;
    std::chrono::steady_clock::time_point until;
  };
  std::map<std::string, Download> downloads;
  // Paths handed out by download_path and not offered yet.
  std::set<fs::path> reserved;
  // The private folder of received and offered files (made on first use), and the
  // folders of received files, oldest first.
  fs::path files_dir;
  // Held while the program lives, so that a later start removes it only once this
  // program has ended (a kill leaves it behind).
  HeldFolder files_hold;
  std::deque<fs::path> received;
  std::int64_t next_file = 0;
  bool stopped = false;
  // Connections that have not shown the token yet, oldest first.
  struct Waiting {
    beast::tcp_stream* stream = nullptr;
    std::list<Waiting*>::iterator at;
    bool listed = false;
  };
  std::list<Waiting*> waiting;
  // Lets handlers posted before the server went away see that it did.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Impl(asio::io_context& ui, PageServerOptions o) : io(ui), opts(std::move(o)), acceptor(ui) {
    icon_png = encode_png_rgba(opts.icon_rgba, opts.icon_width, opts.icon_height);
  }

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
  std::string host() const { return fmt::format("127.0.0.1:{}", port); }

  void list_waiting(Waiting& w) {
    w.at = waiting.insert(waiting.end(), &w);
    w.listed = true;
  }
  void unlist_waiting(Waiting& w) {
    if (!w.listed) return;
    waiting.erase(w.at);
    w.listed = false;
  }
  // Ends the connection that has waited longest without showing the token.
  void drop_oldest_waiting() {
    if (waiting.empty()) return;
    Waiting* w = waiting.front();
    unlist_waiting(*w);
    w->stream->close();
  }

  std::string page_url(int index) const { return fmt::format("{}/{}/w/{}", origin(), token, index); }

  Window* find(int index) {
    auto it = windows.find(index);
    return it == windows.end() ? nullptr : it->second.get();
  }

  int open_window(const SessionFactory& make, int opener);
  void close_window(int index);
  void deliver(int index, std::string msg);
  void attach(int index, const std::shared_ptr<WsConn>& c);
  void detach(int index, const WsConn* c);
  void arm_grace(Window& w);
  void handle_text(int index, const std::string& text);
  void handle_pick(int index, const Json& msg);
  void finish_pick(std::int64_t id, std::optional<fs::path> result);
  void send_to(int index, const std::string& msg);
  // The window whose page spoke last, else any window with a page; -1 when none has one.
  int page_window();
  std::optional<fs::path> private_folder();
  void finish_file(std::int64_t id, std::optional<fs::path> result);
  // Ends ask `id` of `asks` (folder or file choices): the page closes its chooser with the
  // message `close`, and the asker gets `result`.
  template <class Asks>
  void finish_ask(Asks& asks, std::int64_t id, std::string_view close, std::optional<fs::path> result) {
    auto it = asks.find(id);
    if (it == asks.end()) return;
    auto ask = std::move(it->second);
    asks.erase(it);
    send_to(ask.window, Json{{"t", std::string(close)}, {"id", id}}.dump());
    if (ask.done) ask.done(std::move(result));
  }
  void handle_file(int index, const Json& msg);
  void drop_expired_downloads();
  std::string file_pick_message(std::int64_t id, const FilePick& p) const {
    return Json{{"t", "file.pick"},        {"id", id}, {"title", p.title}, {"accept", p.accept}, {"url", "u/" + p.key},
                {"limit", opts.max_upload}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  struct Reply {
    http::status status;
    std::string body;
  };
  asio::awaitable<Reply> receive_file(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      http::request_parser<http::empty_body>& head);
  asio::awaitable<void> send_download(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                      std::string_view key);
  std::string pick_message(std::int64_t id, const Pick& p) const {
    return Json{{"t", "pick"}, {"id", id}, {"title", p.title}, {"start", p.start}}.dump(-1, ' ', false,
                                                                                        Json::error_handler_t::replace);
  }

  // The Content-Security-Policy of a page load whose inline scripts carry `nonce`.
  std::string csp(const std::string& nonce) const {
    return fmt::format("default-src 'none'; script-src 'self' 'nonce-{0}'; style-src 'self' 'unsafe-inline'; "
                       "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:{1}; "
                       "frame-src 'self'; worker-src 'self' blob:; base-uri 'self'; form-action 'none'; "
                       "frame-ancestors 'none'; object-src 'none'",
                       nonce, port);
  }

  bool token_ok(std::string_view t) const {
    return t.size() == token.size() && !token.empty() && CRYPTO_memcmp(t.data(), token.data(), token.size()) == 0;
  }

  std::string shell_html(int index, const std::string& nonce) const {
    return fmt::format("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                       "<meta name=\"referrer\" content=\"no-referrer\">"
                       "<base href=\"/{}/\"><title>{}</title>{}"
                       "<script defer src=\"a/morphdom.js\"></script>"
                       "<script defer src=\"a/bootstrap.js\" nonce=\"{}\" data-window=\"{}\"></script>"
                       "</head><body><div id=\"app\"></div></body></html>\n",
                       token, escape_html(opts.title),
                       icon_png.empty() ? "" : "<link rel=\"icon\" type=\"image/png\" href=\"a/icon.png\">", nonce,
                       index);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
};

namespace {

class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  explicit WsConn(beast::tcp_stream stream) : ws_(std::move(stream)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  void send(std::string msg) {
    if (closed_) return;
    out_.push_back(std::move(msg));
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), asio::detached);
    }
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    out_.clear();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  bool closed() const { return closed_; }

 private:
  static asio::awaitable<void> write_loop(std::shared_ptr<WsConn> self) {
    while (!self->out_.empty() && !self->closed_) {
      std::string msg = std::move(self->out_.front());
      self->out_.pop_front();
      self->ws_.text(true);
      auto [ec, n] = co_await self->ws_.async_write(asio::buffer(msg), use_tuple);
      if (ec) {
        self->close();
        break;
      }
    }
    self->writing_ = false;
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

int PageServer::Impl::open_window(const SessionFactory& make, int opener) {
  if (stopped) return -1;
  int index = next_index++;
  auto w = std::make_unique<Window>(io);
  w->server = this;
  w->index = index;
  Window& win = *w;
  windows.emplace(index, std::move(w));
  // The address goes out before the session is made (its first render reads files and
  // starts tasks): nothing reaches the window before this call returns, as it runs on
  // the server's own thread.
  std::string url = page_url(index);
  if (opts.on_open) opts.on_open(index, url);
  win.session = make ? make(index) : nullptr;
  if (win.session) {
    win.session->set_host(&win);
    std::weak_ptr<bool> weak = alive;
    win.session->set_sender([this, weak, index](std::string msg) {
      if (io.get_executor().running_in_this_thread()) {
        if (!weak.expired()) deliver(index, std::move(msg));
        return;
      }
      asio::post(io, [this, weak, index, m = std::move(msg)]() mutable {
        if (!weak.expired()) deliver(index, std::move(m));
      });
    });
  }
  // A further window whose page never comes is closed like one whose page went away.
  if (opener >= 0) arm_grace(win);
  if (opts.open_in_new_tab && opener >= 0) {
    if (Window* o = find(opener)) {
      std::string msg = Json{{"t", "open"}, {"url", url}}.dump();
      for (auto& c : o->conns) c->send(msg);
    }
  }
  return index;
}

void PageServer::Impl::close_window(int index) {
  auto it = windows.find(index);
  if (it == windows.end()) return;
  std::unique_ptr<Window> w = std::move(it->second);
  windows.erase(it);
  w->grace.cancel();
  for (auto& c : w->conns) c->close();
  w->conns.clear();
  std::vector<std::int64_t> open_picks;
  for (auto& [id, p] : picks) {
    if (p.window == index) open_picks.push_back(id);
  }
  for (auto id : open_picks) finish_pick(id, std::nullopt);
  std::vector<std::int64_t> open_files;
  for (auto& [id, p] : file_picks) {
    if (p.window == index) open_files.push_back(id);
  }
  for (auto id : open_files) finish_file(id, std::nullopt);
  if (last_active == index) last_active = -1;
  if (opts.on_close) opts.on_close(index);
  // A session closing its own window from its handler is destroyed once the handler returns.
  if (dispatching == index) asio::post(io, [w = std::move(w)]() mutable { w.reset(); });
  w.reset();
}

void PageServer::Impl::deliver(int index, std::string msg) {
  Window* w = find(index);
  if (!w) return;
  if (w->conns.empty()) {
    auto parsed = Json::parse(msg, nullptr, false);
    if (parsed.is_object() && parsed.value("t", "") == "eval" && w->pending_evals.size() < kMaxPendingEvals)
      w->pending_evals.push_back(std::move(msg));
    return;
  }
  if (w->conns.size() == 1) {
    w->conns.front()->send(std::move(msg));
    return;
  }
  for (auto& c : w->conns) c->send(msg);
}

void PageServer::Impl::attach(int index, const std::shared_ptr<WsConn>& c) {
  Window* w = find(index);
  if (!w) return;
  w->grace.cancel();
  w->conns.push_back(c);
  while (!w->pending_evals.empty()) {
    c->send(std::move(w->pending_evals.front()));
    w->pending_evals.pop_front();
  }
  // A reloaded page shows the chooser that was open again.
  for (auto& [id, p] : picks) {
    if (p.window == index) c->send(pick_message(id, p));
  }
  for (auto& [id, p] : file_picks) {
    if (p.window == index) c->send(file_pick_message(id, p));
  }
}

void PageServer::Impl::send_to(int index, const std::string& msg) {
  Window* w = find(index);
  if (!w) return;
  for (auto& c : w->conns) c->send(msg);
}

void PageServer::Impl::finish_pick(std::int64_t id, std::optional<fs::path> result) {
  finish_ask(picks, id, "pick.close", std::move(result));
}

void PageServer::Impl::handle_pick(int index, const Json& msg) {
  auto idp = msg.find("id");
  if (idp == msg.end() || !idp->is_number_integer()) return;
  std::int64_t id = idp->get<std::int64_t>();
  auto it = picks.find(id);
  // Only the window that was asked may list folders, and only while it is asked.
  if (it == picks.end() || it->second.window != index) return;
  std::string t = msg.value("t", "");
  if (t == "pick.done") {
    auto path = msg.find("path");
    std::optional<fs::path> result;
    if (path != msg.end() && path->is_string()) {
      fs::path p(path->get<std::string>());
      std::error_code ec;
      if (p.is_absolute() && fs::is_directory(p, ec)) result = p;
    }
    finish_pick(id, std::move(result));
    return;
  }
  if (t != "pick.list") return;
  std::string path = msg.value("path", "");
  if (path.empty()) path = it->second.start;
  bool hidden = msg.value("hidden", false);
  // Folders are read off the UI thread.
  std::weak_ptr<bool> weak = alive;
  asio::io_context* ui = &io;
  std::thread([this, ui, weak, index, id, path, hidden] {
    Listing l = list_folders(path, hidden);
    Json dirs = Json::array();
    for (auto& [name, p] : l.dirs) dirs.push_back(Json{{"name", name}, {"path", p}});
    Json reply{{"t", "pick.entries"}, {"id", id}, {"path", l.path}, {"dirs", std::move(dirs)}};
    reply["parent"] = l.parent ? Json(*l.parent) : Json(nullptr);
    reply["error"] = l.error ? Json(*l.error) : Json(nullptr);
    std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    // `this` is touched only back on the UI thread, where the server also goes away.
    asio::post(*ui, [this, weak, index, id, text = std::move(text)] {
      if (weak.expired() || !picks.contains(id)) return;
      send_to(index, text);
    });
  }).detach();
}

void PageServer::Impl::detach(int index, const WsConn* c) {
  Window* w = find(index);
  if (!w) return;
  std::erase_if(w->conns, [c](const auto& p) { return p.get() == c; });
  if (w->conns.empty()) arm_grace(*w);
}

void PageServer::Impl::arm_grace(Window& w) {
  if (opts.grace.count() <= 0) return;
  w.grace.expires_after(opts.grace);
  int index = w.index;
  w.grace.async_wait([this, index, weak = std::weak_ptr<bool>(alive)](beast::error_code ec) {
    if (ec || weak.expired()) return;
    Window* win = find(index);
    if (win && win->conns.empty()) close_window(index);
  });
}

void PageServer::Impl::handle_text(int index, const std::string& text) {
  Window* w = find(index);
  if (!w) return;
  last_active = index;
  if (text.starts_with(R"({"t":"pick.)")) {
    auto msg = Json::parse(text, nullptr, false);
    if (msg.is_object()) handle_pick(index, msg);
    return;
  }
  if (text.starts_with(R"({"t":"file.)")) {
    auto msg = Json::parse(text, nullptr, false);
    if (msg.is_object()) handle_file(index, msg);
    return;
  }
  if (!w->session) return;
  // A session that throws on a malformed message loses that message, not the connection.
  dispatching = index;
  try {
    w->session->on_message(text);
  } catch (...) {}
  dispatching = -1;
}

int PageServer::Impl::page_window() {
  if (Window* w = find(last_active); w && !w->conns.empty()) return last_active;
  for (auto& [i, w] : windows) {
    if (!w->conns.empty()) return i;
  }
  return -1;
}

std::optional<fs::path> PageServer::Impl::private_folder() {
  if (!files_dir.empty()) return files_dir;
  auto made = make_held_private_folder(platform::temp_dir(), kReceivedFilesPrefix);
  if (!made) return std::nullopt;
  files_hold = std::move(*made);
  files_dir = files_hold.path();
  return files_dir;
}

void PageServer::Impl::finish_file(std::int64_t id, std::optional<fs::path> result) {
  finish_ask(file_picks, id, "file.close", std::move(result));
}

void PageServer::Impl::handle_file(int index, const Json& msg) {
  auto idp = msg.find("id");
  if (idp == msg.end() || !idp->is_number_integer()) return;
  auto it = file_picks.find(idp->get<std::int64_t>());
  // A file that is arriving is no longer the page's to cancel.
  if (it == file_picks.end() || it->second.window != index || it->second.receiving) return;
  if (msg.value("t", "") == "file.cancel") finish_file(it->first, std::nullopt);
}

void PageServer::Impl::drop_expired_downloads() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = downloads.begin(); it != downloads.end();) {
    if (it->second.until > now) {
      ++it;
      continue;
    }
    std::error_code ec;
    fs::remove_all(it->second.path.parent_path(), ec);
    it = downloads.erase(it);
  }
}

asio::awaitable<PageServer::Impl::Reply> PageServer::Impl::receive_file(beast::tcp_stream& stream,
                                                                        beast::flat_buffer& buffer,
                                                                        http::request_parser<http::empty_body>& head) {
  std::weak_ptr<bool> weak = alive;
  const auto& h = head.get();
  const std::string target(h.target());
  Route route = split_target(target);
  // A file comes only from a script of our own page, which always names its origin.
  if (!token_ok(route.token) || h[http::field::host] != host() || h[http::field::origin] != origin())
    co_return Reply{http::status::forbidden, "Forbidden\n"};
  auto it = std::find_if(file_picks.begin(), file_picks.end(),
                         [&](const auto& f) { return same_secret(f.second.key, route.rest); });
  if (it == file_picks.end() || it->second.receiving)
    co_return Reply{http::status::not_found, "This file is no longer asked for.\n"};
  const std::int64_t id = it->first;
  std::optional<std::string> name;
  if (auto raw = query_value(target, "name"))
    if (auto decoded = percent_decode(*raw)) name = page_file_name(*decoded);
  if (!name) co_return Reply{http::status::bad_request, "The file's name cannot be used.\n"};
  auto length = head.content_length();
  if (!length) co_return Reply{http::status::length_required, "The file's size was not sent.\n"};
  if (*length > opts.max_upload)
    co_return Reply{http::status::payload_too_large, fmt::format("The file is {}; files up to {} can be sent.\n",
                                                                 size_text(*length), size_text(opts.max_upload))};
  auto dir = private_folder();
  if (!dir) co_return Reply{http::status::internal_server_error, "The file cannot be kept: no private folder.\n"};
  const fs::path folder = *dir / fmt::format("u{}", ++next_file);
  std::error_code fec;
  fs::create_directory(folder, fec);
  const fs::path path = folder / *name;
  http::request_parser<http::file_body> body(std::move(head));
  body.body_limit(opts.max_upload);
  beast::error_code oec;
  if (!fec) body.get().body().open(path.c_str(), beast::file_mode::write_new, oec);
  if (fec || oec) {
    std::string why = fec ? fec.message() : oec.message();
    fs::remove_all(folder, fec);
    co_return Reply{http::status::internal_server_error, fmt::format("The file cannot be kept: {}.\n", why)};
  }
  it->second.receiving = true;
  stream.expires_after(std::chrono::minutes(10));
  auto [rec, n] = co_await http::async_read(stream, buffer, body, use_tuple);
  body.get().body().close();
  if (weak.expired()) co_return Reply{http::status::service_unavailable, "Closed\n"};
  auto now = file_picks.find(id);
  if (rec || now == file_picks.end()) {
    fs::remove_all(folder, fec);
    if (now == file_picks.end()) co_return Reply{http::status::gone, "This file is no longer asked for.\n"};
    now->second.receiving = false;
    co_return Reply{http::status::bad_request, "The file did not arrive whole.\n"};
  }
  // The newest few received files are kept for the actions that still hold them.
  received.push_back(folder);
  while (received.size() > 4) {
    fs::remove_all(received.front(), fec);
    received.pop_front();
  }
  finish_file(id, path);
  co_return Reply{http::status::ok, "Received\n"};
}

asio::awaitable<void> PageServer::Impl::send_download(beast::tcp_stream& stream,
                                                      const http::request<http::string_body>& req,
                                                      std::string_view key) {
  drop_expired_downloads();
  auto it = std::find_if(downloads.begin(), downloads.end(), [&](const auto& d) { return same_secret(d.first, key); });
  http::response<http::file_body> res;
  res.version(req.version());
  res.keep_alive(false);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  beast::error_code ec;
  if (it != downloads.end()) {
    // Fetched once: the key is gone from now on.
    Download d = std::move(it->second);
    downloads.erase(it);
    res.body().open(d.path.c_str(), beast::file_mode::scan, ec);
    fs::path folder = d.path.parent_path();
    if (!ec) {
      res.result(http::status::ok);
      res.set(http::field::content_type, "application/octet-stream");
      res.set(http::field::content_disposition, attachment_header(d.path.filename().string()));
      res.prepare_payload();
      stream.expires_after(std::chrono::minutes(10));
      // A page that went away before the end leaves nothing to do but clean up.
      co_await http::async_write(stream, res, use_tuple);
      res.body().close();
      std::error_code rec;
      fs::remove_all(folder, rec);
      co_return;
    }
    std::error_code rec;
    fs::remove_all(folder, rec);
  }
  http::response<http::string_body> gone;
  gone.version(req.version());
  gone.keep_alive(false);
  gone.result(http::status::not_found);
  gone.set(http::field::content_type, "text/plain; charset=utf-8");
  gone.set(http::field::cache_control, "no-store");
  gone.body() = "This download is no longer offered.\n";
  gone.prepare_payload();
  co_await http::async_write(stream, gone, use_tuple);
}

asio::awaitable<void> PageServer::Impl::accept_loop() {
  std::weak_ptr<bool> weak = alive;
  asio::steady_timer pause(io);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (weak.expired() || stopped) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of open files, or another fault that the next accept would meet at once:
      // free a waiting connection and try again a little later instead of spinning.
      drop_oldest_waiting();
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      if (weak.expired() || stopped) co_return;
      continue;
    }
    if (waiting.size() >= opts.max_waiting) drop_oldest_waiting();
    // Small messages go out at once: a patch waiting for a delayed ACK costs 40 ms.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> PageServer::Impl::serve(tcp::socket socket) {
  std::weak_ptr<bool> weak = alive;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  Waiting me;
  me.stream = &stream;
  list_waiting(me);
  struct Unlist {
    Impl* server;
    Waiting* w;
    std::weak_ptr<bool> weak;
    ~Unlist() {
      if (!weak.expired()) server->unlist_waiting(*w);
    }
  } unlist{this, &me, weak};
  bool shown = false;
  for (;;) {
    if (shown) stream.expires_after(std::chrono::seconds(60));
    else stream.expires_after(opts.token_time);
    http::request_parser<http::empty_body> head;
    // The head alone is read here; each route sets the size it takes and answers a larger
    // one itself, so the parser's own default must not cut the request off unanswered.
    head.body_limit(boost::none);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, head, use_tuple);
    if (hec || weak.expired()) co_return;
    // A request naming its host twice may be read one way here and another way by a proxy
    // on its path; such a request is refused whole.
    if (head.get().count(http::field::host) > 1) {
      co_await refuse(stream, head.get().version(), http::status::bad_request, "Bad request: more than one Host\n");
      co_return;
    }
    // A file a page sends is written to disk as it arrives; every other request is small.
    if (head.get().method() == http::verb::post && split_target(head.get().target()).kind == "u") {
      if (token_ok(split_target(head.get().target()).token) && head.get()[http::field::host] == host()) {
        shown = true;
        unlist_waiting(me);
      }
      auto got = co_await receive_file(stream, buffer, head);
      if (weak.expired()) co_return;
      http::response<http::string_body> res{got.status, 11};
      // A refused body may still be on its way: the connection ends with the answer.
      res.keep_alive(false);
      res.set(http::field::cache_control, "no-store");
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.set("X-Content-Type-Options", "nosniff");
      res.body() = std::move(got.body);
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
      if (wec || weak.expired()) co_return;
      // What is left of a refused body is read and dropped for a moment before the
      // connection closes: closing on unread bytes would reset it, and the sender would
      // lose the answer.
      beast::error_code sec;
      stream.socket().shutdown(tcp::socket::shutdown_send, sec);
      stream.expires_after(std::chrono::seconds(2));
      std::array<char, 16384> scrap;
      for (std::size_t dropped = 0; dropped < 4 * 1024 * 1024;) {
        auto [dec, dn] = co_await stream.async_read_some(asio::buffer(scrap), use_tuple);
        if (dec || weak.expired()) break;
        dropped += dn;
      }
      co_return;
    }
    if (auto length = head.content_length(); length && *length > kMaxRequestBody) {
      co_await refuse(stream, head.get().version(), http::status::payload_too_large, "Request too large\n");
      co_return;
    }
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(kMaxRequestBody);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec || weak.expired()) co_return;
    http::request<http::string_body> req = parser.release();

    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    auto reply = [&](http::status status, std::string_view mime, std::string body) {
      res.result(status);
      res.set(http::field::content_type, mime);
      res.body() = std::move(body);
      res.prepare_payload();
    };

    Route route = split_target(req.target());
    auto origin_hdr = req[http::field::origin];
    bool allowed =
        token_ok(route.token) && req[http::field::host] == host() && (origin_hdr.empty() || origin_hdr == origin());
    if (allowed && !shown) {
      shown = true;
      unlist_waiting(me);
    }
    int index = -1;
    if (!allowed) {
      reply(http::status::forbidden, "text/plain; charset=utf-8", "Forbidden\n");
      // A refused connection is not kept for another try.
      res.keep_alive(false);
    } else if (websocket::is_upgrade(req)) {
      if (route.kind == "ws" && parse_index(route.rest, index) && find(index)) {
        stream.expires_never();
        auto conn = std::make_shared<WsConn>(std::move(stream));
        auto& ws = conn->ws();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        auto [aec] = co_await ws.async_accept(req, use_tuple);
        if (aec || weak.expired() || !find(index)) co_return;
        attach(index, conn);
        beast::flat_buffer in;
        for (;;) {
          auto [rec, bytes] = co_await ws.async_read(in, use_tuple);
          if (weak.expired()) co_return;
          if (rec) break;
          if (ws.got_text()) handle_text(index, beast::buffers_to_string(in.data()));
          in.consume(in.size());
          if (conn->closed()) break;
        }
        conn->close();
        detach(index, conn.get());
        co_return;
      }
      reply(http::status::not_found, "text/plain; charset=utf-8", "Not found\n");
    } else if (req.method() != http::verb::get) {
      reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "Method not allowed\n");
    } else if (route.kind == "w" && parse_index(route.rest, index)) {
      if (find(index)) {
        std::string nonce = random_hex(16);
        res.set("Content-Security-Policy", csp(nonce));
        reply(http::status::ok, "text/html; charset=utf-8", shell_html(index, nonce));
      } else
        reply(http::status::not_found, "text/html; charset=utf-8",
              "<!DOCTYPE html><meta charset=\"utf-8\"><title>Closed</title><p>This window has closed.</p>\n");
    } else if (route.kind == "d") {
      co_await send_download(stream, req, route.rest);
      break;
    } else if (route.kind == "a" && route.rest == "icon.png" && !icon_png.empty()) {
      reply(http::status::ok, "image/png", icon_png);
    } else if (const PageAsset* a = route.kind == "a" ? find_page_asset(route.rest) : nullptr) {
      std::string mime(a->mime);
      if (mime.starts_with("text/")) mime += "; charset=utf-8";
      reply(http::status::ok, mime, std::string(a->data));
    } else {
      reply(http::status::not_found, "text/plain; charset=utf-8", "Not found\n");
    }
    bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
    if (wec || !keep || weak.expired()) break;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

PageServer::PageServer(asio::io_context& ui, PageServerOptions options)
    : impl_(std::make_unique<Impl>(ui, std::move(options))) {}

PageServer::~PageServer() { stop(); }

std::expected<void, std::string> PageServer::start() {
  if (impl_->token.empty()) return std::unexpected("no random bytes for the page token");
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1: {}", ec.message()));
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  return {};
}

void PageServer::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ec;
  impl_->acceptor.close(ec);
  while (!impl_->waiting.empty()) impl_->drop_oldest_waiting();
  std::vector<int> indices;
  for (auto& [i, w] : impl_->windows) indices.push_back(i);
  for (int i : indices) {
    Impl::Window* w = impl_->find(i);
    w->grace.cancel();
    for (auto& c : w->conns) c->close();
  }
  std::vector<std::int64_t> open_picks;
  for (auto& [id, p] : impl_->picks) open_picks.push_back(id);
  for (auto id : open_picks) impl_->finish_pick(id, std::nullopt);
  open_picks.clear();
  for (auto& [id, p] : impl_->file_picks) open_picks.push_back(id);
  for (auto id : open_picks) impl_->finish_file(id, std::nullopt);
  // Received and offered files go with the server.
  if (!impl_->files_dir.empty()) {
    std::error_code fec;
    std::filesystem::remove_all(impl_->files_dir, fec);
  }
  // Sessions go now, on this (the UI) thread.
  impl_->windows.clear();
  impl_->alive.reset();
}

std::uint16_t PageServer::port() const { return impl_->port; }
const std::string& PageServer::token() const { return impl_->token; }
std::string PageServer::origin() const { return impl_->origin(); }
std::string PageServer::page_url(int window_index) const { return impl_->page_url(window_index); }
int PageServer::open_window(const SessionFactory& make, int opener) { return impl_->open_window(make, opener); }
void PageServer::close_window(int window_index) { impl_->close_window(window_index); }
bool PageServer::has_window(int window_index) const { return impl_->windows.contains(window_index); }
std::size_t PageServer::window_count() const { return impl_->windows.size(); }

void PageServer::pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                             std::function<void(std::optional<std::filesystem::path>)> done) {
  auto& im = *impl_;
  int target = im.page_window();
  if (im.stopped || target < 0) {
    if (done) done(std::nullopt);
    return;
  }
  std::string from;
  std::error_code ec;
  if (start && start->is_absolute() && std::filesystem::is_directory(*start, ec)) from = start->string();
  auto id = ++im.next_pick;
  Impl::Pick p{target, title.empty() ? std::string("Select folder") : title, from, std::move(done)};
  im.send_to(target, im.pick_message(id, p));
  im.picks.emplace(id, std::move(p));
}

void PageServer::pick_file(const std::string& title, const std::vector<std::string>& accept,
                           std::function<void(std::optional<std::filesystem::path>)> done) {
  auto& im = *impl_;
  int target = im.page_window();
  if (im.stopped || target < 0) {
    if (done) done(std::nullopt);
    return;
  }
  auto id = ++im.next_pick;
  Impl::FilePick p{target, title.empty() ? std::string("Choose a file") : title, accept, random_hex(16),
                   std::move(done)};
  im.send_to(target, im.file_pick_message(id, p));
  im.file_picks.emplace(id, std::move(p));
}

std::optional<std::filesystem::path> PageServer::download_path(const std::string& name) {
  auto& im = *impl_;
  if (im.stopped) return std::nullopt;
  auto dir = im.private_folder();
  if (!dir) return std::nullopt;
  const std::filesystem::path folder = *dir / fmt::format("d{}", ++im.next_file);
  std::error_code ec;
  if (!std::filesystem::create_directory(folder, ec)) return std::nullopt;
  auto path = folder / page_file_name(name).value_or("download");
  im.reserved.insert(path);
  return path;
}

bool PageServer::offer_download(const std::filesystem::path& file) {
  auto& im = *impl_;
  if (!im.reserved.erase(file)) return false;
  im.drop_expired_downloads();
  int target = im.page_window();
  std::error_code ec;
  if (im.stopped || target < 0 || !std::filesystem::is_regular_file(file, ec)) {
    std::filesystem::remove_all(file.parent_path(), ec);
    return false;
  }
  std::string key = random_hex(16);
  im.downloads[key] = Impl::Download{file, std::chrono::steady_clock::now() + im.opts.download_time};
  im.send_to(target, Json{{"t", "download"}, {"url", "d/" + key}, {"name", file.filename().string()}}.dump(
                         -1, ' ', false, Json::error_handler_t::replace));
  return true;
}

}  // namespace corvane::ui
