// A small program for the browser tests and the round-trip benchmark: the real
// transport and window code with a hand-written session that speaks the page
// protocol directly, so that the page side is tested on its own.
//   wire_app            browser mode (CORVANE_UI=browser) or a window, as corvane decides;
//                       CORVANE_WIRE_OPEN_SECOND=1 opens a second window once the first page is up
#include "core/json.h"
#include "platform/dialogs.h"
#include "runtime/runtime.h"
#include "ui/element.h"
#include "ui/window/desktop_app.h"

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <deque>
#include <string>
#include <thread>

namespace {

using namespace corvane;

using ui::escape_html;

class WireSession : public ui::PageSession {
 public:
  WireSession(rt::Runtime& rt, int index) : timer_(rt.ui_context()), index_(index) {
    for (int i = 0; i < 2000; ++i) log_.emplace_back(i, fmt::format("line {} of the console log", i));
    next_line_ = 2000;
    tick();
  }

  void on_message(std::string_view text) override {
    auto msg = Json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    std::string t = msg.value("t", "");
    if (t == "hello") {
      send(Json{{"t", "full"},
                {"html", page()},
                {"head", "<style>.tick{color:#c00}</style>"},
                {"title", fmt::format("Wire window {}", index_)}}
               .dump());
      std::fprintf(stderr, "wire: hello from window %d\n", index_);
      // The window tests follow links this way (no clicks into the web view): one that
      // would take the window away, one for a new window, one that is not external.
      static bool followed = false;
      if (index_ == 0 && !followed && std::getenv("CORVANE_WIRE_LINKS")) {
        followed = true;
        send(Json{{"t", "eval"},
                  {"id", 9},
                  {"js", "window.open('https://example.invalid/blank?a=1&b=2', '_blank');"
                         "setTimeout(() => { location.href = 'file:///etc/passwd'; }, 300);"
                         "setTimeout(() => { location.href = 'https://example.invalid/plain'; }, 600);"}}
                 .dump());
      }
      // The window tests check the desktop clipboard this way: set from a worker thread, as
      // the program's copy buttons do, and read back.
      static bool copied = false;
      if (index_ == 0 && !copied && std::getenv("CORVANE_WIRE_CLIPBOARD")) {
        copied = true;
        std::thread([] {
          auto set = platform::clipboard()->set_text("copied by the wire app");
          auto back = platform::clipboard()->text();
          std::fprintf(stderr, "wire: clipboard %s, holds '%s'\n", set ? "set" : set.error().c_str(),
                       back ? back->c_str() : "(nothing)");
        }).detach();
      }
      // The window tests ask for a second window this way (no clicks into the web view).
      static bool opened_second = false;
      if (index_ == 0 && !opened_second && std::getenv("CORVANE_WIRE_OPEN_SECOND")) {
        opened_second = true;
        host()->open_window([](int i) { return std::make_unique<WireSession>(rt::Runtime::global(), i); });
      }
    } else if (t == "ev") {
      std::string h = msg.value("h", "");
      const Json& e = msg.contains("e") && msg["e"].is_object() ? msg["e"] : Json::object();
      if (h == "field") {
        text_ = e.value("value", "");
        patch("echo", echo());
      } else if (h == "add") {
        log_.pop_front();
        log_.emplace_back(next_line_, fmt::format("line {} of the console log", next_line_));
        ++next_line_;
        patch("log", log());
      } else if (h == "count") {
        ++count_;
        patch("count", counter());
      } else if (h == "eval") {
        send(Json{{"t", "eval"}, {"id", 1}, {"js", "return await Promise.resolve(6 * 7);"}}.dump());
      } else if (h == "evalfail") {
        send(Json{{"t", "eval"}, {"id", 2}, {"js", "throw new Error('boom');"}}.dump());
      } else if (h == "open") {
        host()->open_window([](int i) { return std::make_unique<WireSession>(rt::Runtime::global(), i); });
      } else if (h == "retitle") {
        send(Json{{"t", "title"}, {"v", "Renamed window"}}.dump());
      }
      // Unknown handlers are dropped.
    } else if (t == "reply") {
      text_ = msg.value("ok", false) ? fmt::format("eval: {}", msg.contains("v") ? msg["v"].dump() : "")
                                     : fmt::format("eval error: {}", msg.value("error", ""));
      patch("echo", echo());
    } else if (t == "send") {
      text_ = fmt::format("sent: {}", msg.contains("v") ? msg["v"].dump() : "");
      patch("echo", echo());
    }
  }

 private:
  void tick() {
    timer_.expires_after(std::chrono::milliseconds(100));
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      ++ticks_;
      patch("tick", tick_html());
      tick();
    });
  }

  void patch(const std::string& c, std::string html) {
    send(Json{{"t", "patch"}, {"p", Json::array({Json{{"c", c}, {"html", std::move(html)}}})}}.dump());
  }

  std::string tick_html() const { return fmt::format("<span data-c=\"tick\" class=\"tick\">tick {}</span>", ticks_); }
  std::string echo() const { return fmt::format("<div data-c=\"echo\" id=\"echo\">{}</div>", escape_html(text_)); }
  std::string counter() const {
    return fmt::format("<button data-c=\"count\" id=\"count\" data-on-click=\"count\">clicked {}</button>", count_);
  }
  std::string log() const {
    std::string out = "<div data-c=\"log\" id=\"log\" class=\"log\">";
    // Keyed lines: the page then removes the oldest and appends the newest instead of
    // rewriting the text of every line.
    for (const auto& [n, l] : log_)
      out += fmt::format("<div class=\"log-line\" id=\"l{}\">{}</div>", n, escape_html(l));
    return out + "</div>";
  }
  std::string page() const {
    return "<div data-c=\"root\"><h1 id=\"heading\">Wire</h1>"
           "<input id=\"field\" data-on-input=\"field\" value=\"" +
           escape_html(text_) + "\">" + tick_html() + echo() + counter() +
           "<button id=\"add\" data-on-click=\"add\">add</button>"
           "<button id=\"eval\" data-on-click=\"eval\">eval</button>"
           "<button id=\"evalfail\" data-on-click=\"evalfail\">eval fail</button>"
           "<button id=\"open\" data-on-click=\"open\">open</button>"
           "<button id=\"retitle\" data-on-click=\"retitle\">retitle</button>"
           "<div id=\"paint\" style=\"width:600px;height:300px;background:rgb(255,0,128)\"></div>" +
           log() + "</div>";
  }

  boost::asio::steady_timer timer_;
  int index_;
  int ticks_ = 0;
  int count_ = 0;
  int next_line_ = 0;
  std::string text_;
  std::deque<std::pair<int, std::string>> log_;
};

}  // namespace

int main() {
  auto& rt = rt::Runtime::global();
  ui::WindowConfig config;
  config.title = "Wire app";
  config.icon_width = config.icon_height = 2;
  config.icon_rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  const char* data = std::getenv("CORVANE_WIRE_DATA");
  config.data_dir = data ? data : "/tmp";
  // Tests open and close pages one after another; a slow machine must not close the
  // window between two of them.
  config.page_grace = std::chrono::minutes(10);
  int rc = ui::run_windows(
      rt, config, [&rt](int i) { return std::make_unique<WireSession>(rt, i); }, ui::ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
