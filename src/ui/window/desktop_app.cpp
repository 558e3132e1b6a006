#include "ui/window/desktop_app.h"

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "ui/transport/page_server.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

// Runs `f` on the GTK main loop (queued even when no one runs the loop yet: an
// invoke would run it right here, on the wrong thread).
void on_gtk(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(p);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      heap);
}

// The toolkit's own file chooser, run on the GTK loop while the caller (a blocking-pool
// thread) waits. It has no owner window, so every window stays usable meanwhile.
class GtkFileDialogs : public platform::FileDialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(const platform::DialogRequest& req) override {
    return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, req, "_Select");
  }
  std::optional<std::filesystem::path> open_file(const platform::DialogRequest& req) override {
    return run(GTK_FILE_CHOOSER_ACTION_OPEN, req, "_Open");
  }
  std::optional<std::filesystem::path> save_file(const platform::DialogRequest& req) override {
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, req, "_Save");
  }

 private:
  static std::optional<std::filesystem::path> run(GtkFileChooserAction action, const platform::DialogRequest& req,
                                                  const char* accept) {
    std::promise<std::optional<std::filesystem::path>> done;
    auto result = done.get_future();
    on_gtk([&] {
      GtkWidget* dialog = gtk_file_chooser_dialog_new(req.title.c_str(), nullptr, action, "_Cancel",
                                                      GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      if (req.start_dir) gtk_file_chooser_set_current_folder(chooser, req.start_dir->c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!req.default_name.empty()) gtk_file_chooser_set_current_name(chooser, req.default_name.c_str());
      }
      for (const auto& f : req.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
      }
      std::optional<std::filesystem::path> out;
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
          out = std::filesystem::path(name);
          g_free(name);
        }
      }
      gtk_widget_destroy(dialog);
      done.set_value(std::move(out));
    });
    return result.get();
  }
};

// The desktop's clipboard, set and read on the GTK loop while the caller waits (at most a
// few seconds: a clipboard owner that never answers does not hold the caller).
class GtkDesktopClipboard : public platform::Clipboard {
 public:
  std::expected<void, std::string> set_text(const std::string& text) override {
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    on_gtk([text, done] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
      done->set_value();
    });
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
      return std::unexpected(std::string("the clipboard did not answer"));
    return {};
  }
  std::optional<std::string> text() override {
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    on_gtk([done] {
      auto* heap = new std::shared_ptr<std::promise<std::optional<std::string>>>(done);
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          +[](GtkClipboard*, const gchar* t, gpointer p) {
            auto* d = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(p);
            (*d)->set_value(t ? std::optional<std::string>(t) : std::nullopt);
            delete d;
          },
          heap);
    });
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
    return result.get();
  }
};

// Browser mode's folder dialog: the chooser inside the page, served by the transport.
// Other dialogs have no in-page form and are refused.
class PageFileDialogs : public platform::FileDialogs {
 public:
  PageFileDialogs(rt::Runtime& rt, std::shared_ptr<PageServer*> server) : rt_(rt), server_(std::move(server)) {}
  std::optional<std::filesystem::path> pick_folder(const platform::DialogRequest& req) override {
    auto done = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto result = done->get_future();
    boost::asio::post(rt_.ui_context(), [server = server_, req, done] {
      if (!*server) {
        done->set_value(std::nullopt);
        return;
      }
      (*server)->pick_folder(req.title, req.start_dir, [done](std::optional<std::filesystem::path> p) {
        done->set_value(std::move(p));
      });
    });
    return result.get();
  }
  std::optional<std::filesystem::path> open_file(const platform::DialogRequest&) override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const platform::DialogRequest&) override { return std::nullopt; }

 private:
  rt::Runtime& rt_;
  std::shared_ptr<PageServer*> server_;
};

struct GtkBackend {
  rt::Runtime& rt;
  const WindowConfig& config;
  PageServer* server = nullptr;
  WebKitWebContext* context = nullptr;
  int open = 0;

  GtkBackend(rt::Runtime& r, const WindowConfig& c) : rt(r), config(c) {
    std::string dir = config.data_dir.string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  ~GtkBackend() { g_object_unref(context); }

  struct Win {
    GtkBackend* backend;
    int index;
    GtkWindow* window;
    std::string url;
  };

  // The app's own pages and assets: everything under the token.
  bool is_own(const char* uri) const {
    // Set before the first window opens, read on the GTK thread only after that.
    return uri && !server_prefix.empty() && std::string_view(uri).starts_with(server_prefix);
  }
  std::string server_prefix;

  // Links never take the window away from the app: external ones open in the desktop's
  // browser, anything else is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* w = static_cast<Win*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->backend->is_own(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The page's scripts are the program's own (its policy admits no other), so a link
    // they follow is one the user asked for.
    if (uri) platform::open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A script's window.open asks for a new view rather than a policy decision: its address
  // goes to the desktop's browser and no view is made.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) platform::open_external(uri);
    return nullptr;
  }

  // A web process that crashed leaves a blank view: load the page again, which reconnects
  // to the window's state.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer p) {
    auto* w = static_cast<Win*>(p);
    std::fprintf(stderr, "The window's web process ended; reloading the page.\n");
    webkit_web_view_load_uri(view, w->url.c_str());
  }

  void open_window(int index, const std::string& url) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    if (config.icon_width > 0 && config.icon_height > 0 &&
        config.icon_rgba.size() == static_cast<std::size_t>(config.icon_width) * config.icon_height * 4) {
      GBytes* bytes = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_width,
                                                  config.icon_height, config.icon_width * 4);
      g_bytes_unref(bytes);
      if (icon) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
      }
    }
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));

    GtkWidget* view = webkit_web_view_new_with_context(context);
    // The page's scripts are the program's own; a window they open goes to the desktop's
    // browser (decide-policy), so the toolkit need not hold it back for a gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    gtk_container_add(GTK_CONTAINER(window), view);
    auto* win = new Win{this, index, GTK_WINDOW(window), url};
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), win);
    g_signal_connect(view, "create", G_CALLBACK(on_create), win);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), win);
    // The page's document title is the window's title.
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer p) {
                       const char* t = webkit_web_view_get_title(v);
                       if (t && *t) gtk_window_set_title(static_cast<Win*>(p)->window, t);
                     }),
                     win);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       auto* w = static_cast<Win*>(p);
                       GtkBackend* b = w->backend;
                       int i = w->index;
                       delete w;
                       boost::asio::post(b->rt.ui_context(), [b, i] {
                         if (b->server) b->server->close_window(i);
                       });
                       if (--b->open == 0) gtk_main_quit();
                     }),
                     win);
    ++open;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
  }
};

}  // namespace

UiMode ui_mode_from_environment() {
  const char* ui = std::getenv("CORVANE_UI");
  if (ui && std::strcmp(ui, "browser") == 0) return UiMode::Browser;
  return platform::has_display() ? UiMode::Window : UiMode::Browser;
}

int run_windows(rt::Runtime& rt, const WindowConfig& config, SessionFactory root, UiMode mode) {
  if (mode == UiMode::Window && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Cannot open the display; serving the page to a browser instead.\n");
    mode = UiMode::Browser;
  }
  rt.start_ui_thread();

  std::mutex mu;
  std::condition_variable cv;
  bool all_closed = false;
  std::unique_ptr<GtkBackend> gtk;
  // Read on the UI thread only.
  auto live_server = std::make_shared<PageServer*>(nullptr);
  bool own_dialogs = false;
  if (mode == UiMode::Window) {
    gtk = std::make_unique<GtkBackend>(rt, config);
    platform::set_file_dialogs(std::make_shared<GtkFileDialogs>());
    platform::set_clipboard(std::make_shared<GtkDesktopClipboard>());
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
    GtkBackend* g = gtk.get();
    opts.on_open = [g](int index, const std::string& url) { on_gtk([g, index, url] { g->open_window(index, url); }); };
  }
  std::unique_ptr<PageServer> server;
  opts.on_close = [&](int) {
    if (server->window_count() > 0 || mode != UiMode::Browser) return;
    std::lock_guard lock(mu);
    all_closed = true;
    cv.notify_all();
  };

  auto started = on_ui(rt, [&]() -> std::expected<void, std::string> {
    server = std::make_unique<PageServer>(rt.ui_context(), std::move(opts));
    *live_server = server.get();
    if (gtk) gtk->server = server.get();
    auto ok = server->start();
    if (ok && gtk) gtk->server_prefix = server->origin() + "/" + server->token() + "/";
    if (ok) server->open_window(root);
    return ok;
  });
  if (!started) {
    std::fprintf(stderr, "Corvane cannot serve its window: %s\n", started.error().c_str());
    on_ui(rt, [&] {
      *live_server = nullptr;
      server.reset();
    });
    if (own_dialogs) platform::set_file_dialogs(nullptr);
    if (gtk) platform::set_clipboard(nullptr);
    return 1;
  }

  if (gtk) {
    gtk_main();
  } else {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return all_closed; });
  }

  on_ui(rt, [&] {
    if (gtk) gtk->server = nullptr;
    *live_server = nullptr;
    server.reset();
  });
  if (own_dialogs) platform::set_file_dialogs(nullptr);
  if (gtk) platform::set_clipboard(nullptr);
  gtk.reset();
  return 0;
}

}  // namespace corvane::ui
