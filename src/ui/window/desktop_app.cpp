#include "ui/window/desktop_app.h"

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/window_module.h"
#include "ui/transport/page_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <condition_variable>

namespace corvane::ui {

namespace {

// Runs `f` on the UI thread and waits for its result.
template <class F>
auto on_ui(rt::Runtime& rt, F f) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto fut = task.get_future();
  if (rt.on_ui_thread()) {
    task();
  } else {
    boost::asio::post(rt.ui_context(), [&task] { task(); });
  }
  return fut.get();
}

// Browser mode's dialogs, served by the transport inside the page: the folder chooser,
// an <input type="file"> whose file the page sends, and saves handed to the page as
// downloads.
class PageFileDialogs : public platform::FileDialogs {
 public:
  PageFileDialogs(rt::Runtime& rt, std::shared_ptr<PageServer*> server) : rt_(rt), server_(std::move(server)) {}
  std::optional<std::filesystem::path> pick_folder(const platform::DialogRequest& req) override {
    return ask([req](PageServer& s, Done done) { s.pick_folder(req.title, req.start_dir, std::move(done)); });
  }
  std::optional<std::filesystem::path> open_file(const platform::DialogRequest& req) override {
    std::vector<std::string> accept;
    for (const auto& f : req.filters) {
      for (const auto& e : f.extensions) {
        // A filter of every file leaves the page's chooser open to any file.
        if (e == "*") return ask([req](PageServer& s, Done done) { s.pick_file(req.title, {}, std::move(done)); });
        accept.push_back("." + e);
      }
    }
    return ask([req, accept](PageServer& s, Done done) { s.pick_file(req.title, accept, std::move(done)); });
  }
  std::optional<std::filesystem::path> save_file(const platform::DialogRequest& req) override {
    return on_ui(rt_, [&]() -> std::optional<std::filesystem::path> {
      if (!*server_) return std::nullopt;
      return (*server_)->download_path(req.default_name);
    });
  }
  void saved(const std::filesystem::path& path) override {
    boost::asio::post(rt_.ui_context(), [server = server_, path] {
      if (*server) (*server)->offer_download(path);
    });
  }

 private:
  using Done = std::function<void(std::optional<std::filesystem::path>)>;
  // Starts `start` on the UI thread and waits for the page's answer.
  std::optional<std::filesystem::path> ask(std::function<void(PageServer&, Done)> start) {
    auto done = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto result = done->get_future();
    boost::asio::post(rt_.ui_context(), [server = server_, start = std::move(start), done] {
      if (!*server) {
        done->set_value(std::nullopt);
        return;
      }
      start(**server, [done](std::optional<std::filesystem::path> p) { done->set_value(std::move(p)); });
    });
    return result.get();
  }

  rt::Runtime& rt_;
  std::shared_ptr<PageServer*> server_;
};

// The window module's calls back into the program.
class ServerHost : public platform::WindowHost {
 public:
  explicit ServerHost(rt::Runtime& rt) : rt_(rt) {}
  void window_closed(int index) override {
    boost::asio::post(rt_.ui_context(), [this, index] {
      if (server) server->close_window(index);
    });
  }
  void open_external(const std::string& url) override { platform::open_external(url); }

  PageServer* server = nullptr;  // on the UI thread only

 private:
  rt::Runtime& rt_;
};

platform::WindowLook window_look(const WindowConfig& config) {
  platform::WindowLook look;
  look.title = config.title;
  look.width = config.width;
  look.height = config.height;
  look.maximized = config.maximized;
  look.icon_rgba = config.icon_rgba;
  look.icon_width = config.icon_width;
  look.icon_height = config.icon_height;
  look.data_dir = config.data_dir;
  return look;
}

}  // namespace

UiMode ui_mode_from_environment() {
  const char* ui = std::getenv("CORVANE_UI");
  if (ui && std::strcmp(ui, "browser") == 0) return UiMode::Browser;
  return platform::has_display() ? UiMode::Window : UiMode::Browser;
}

int run_windows(rt::Runtime& rt, const WindowConfig& config, SessionFactory root, UiMode mode) {
  // The window's toolkit is loaded only now, and only for a window: browser mode never
  // maps it.
  std::unique_ptr<platform::DesktopWindows> desktop;
  if (mode == UiMode::Window) {
    auto made = platform::make_desktop_windows();
    if (!made) {
      std::fprintf(stderr, "Corvane cannot open its window: %s; serving the page to a browser instead.\n",
                   made.error().c_str());
      mode = UiMode::Browser;
    } else if (!(*made)->open_display()) {
      std::fprintf(stderr, "Cannot open the display; serving the page to a browser instead.\n");
      mode = UiMode::Browser;
    } else {
      desktop = std::move(*made);
    }
  }
  rt.start_ui_thread();

  std::mutex mu;
  std::condition_variable cv;
  bool all_closed = false;
  ServerHost host(rt);
  // Read on the UI thread only.
  auto live_server = std::make_shared<PageServer*>(nullptr);
  bool own_dialogs = false;
  if (desktop) {
    platform::set_file_dialogs(desktop->file_dialogs());
    platform::set_clipboard(desktop->clipboard());
    own_dialogs = true;
  } else if (!platform::has_file_dialogs()) {
    platform::set_file_dialogs(std::make_shared<PageFileDialogs>(rt, live_server));
    own_dialogs = true;
  }

  PageServerOptions opts;
  opts.title = config.title;
  opts.icon_rgba = config.icon_rgba;
  opts.icon_width = config.icon_width;
  opts.icon_height = config.icon_height;
  if (mode == UiMode::Browser) {
    opts.grace = config.page_grace;
    opts.open_in_new_tab = true;
    opts.on_open = [](int, const std::string& url) {
      std::printf("%s\n", url.c_str());
      std::fflush(stdout);
    };
  } else {
    platform::DesktopWindows* d = desktop.get();
    // Queued onto the toolkit's loop, which runs once the server has started.
    opts.on_open = [d](int index, const std::string& url) { d->open_window(index, url); };
  }
  std::unique_ptr<PageServer> server;
  opts.on_close = [&](int) {
    if (server->window_count() > 0 || mode != UiMode::Browser) return;
    std::lock_guard lock(mu);
    all_closed = true;
    cv.notify_all();
  };

  std::string own_prefix;
  auto started = on_ui(rt, [&]() -> std::expected<void, std::string> {
    server = std::make_unique<PageServer>(rt.ui_context(), std::move(opts));
    *live_server = server.get();
    host.server = server.get();
    auto ok = server->start();
    if (ok) own_prefix = server->origin() + "/" + server->token() + "/";
    if (ok) server->open_window(root);
    return ok;
  });
  if (!started) {
    std::fprintf(stderr, "Corvane cannot serve its window: %s\n", started.error().c_str());
    on_ui(rt, [&] {
      host.server = nullptr;
      *live_server = nullptr;
      server.reset();
    });
    if (own_dialogs) platform::set_file_dialogs(nullptr);
    if (desktop) platform::set_clipboard(nullptr);
    return 1;
  }

  if (config.after_first_window) config.after_first_window();

  if (desktop) {
    platform::WindowLook look = window_look(config);
    look.own_prefix = own_prefix;
    desktop->start(look, &host);
    desktop->run();
  } else {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return all_closed; });
  }

  on_ui(rt, [&] {
    host.server = nullptr;
    *live_server = nullptr;
    server.reset();
  });
  if (own_dialogs) platform::set_file_dialogs(nullptr);
  if (desktop) platform::set_clipboard(nullptr);
  desktop.reset();
  return 0;
}

}  // namespace corvane::ui
