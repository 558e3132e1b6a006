// The desktop window module: GTK windows with a WebKitGTK view each, the toolkit's file
// dialogs, clipboard and message box. Loaded at run time by the program (see
// platform/window_module.h); it uses no code of the program, only its header types.
#include "platform/window_module.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string_view>

namespace {

using corvane::platform::DialogRequest;
using corvane::platform::WindowHost;
using corvane::platform::WindowLook;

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
class GtkFileDialogs : public corvane::platform::FileDialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(const DialogRequest& req) override {
    return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, req, "_Select");
  }
  std::optional<std::filesystem::path> open_file(const DialogRequest& req) override {
    return run(GTK_FILE_CHOOSER_ACTION_OPEN, req, "_Open");
  }
  std::optional<std::filesystem::path> save_file(const DialogRequest& req) override {
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, req, "_Save");
  }

 private:
  static std::optional<std::filesystem::path> run(GtkFileChooserAction action, const DialogRequest& req,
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
class GtkDesktopClipboard : public corvane::platform::Clipboard {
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

class GtkWindows : public corvane::platform::DesktopWindows {
 public:
  ~GtkWindows() override {
    if (context_) g_object_unref(context_);
  }

  bool open_display() override { return gtk_init_check(nullptr, nullptr); }

  void start(const WindowLook& look, WindowHost* host) override {
    look_ = look;
    host_ = host;
    std::string dir = look_.data_dir.string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                     "base-cache-directory", dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }

  void open_window(int index, const std::string& url) override {
    on_gtk([this, index, url] { show_window(index, url); });
  }

  void run() override { gtk_main(); }

  std::shared_ptr<corvane::platform::FileDialogs> file_dialogs() override { return std::make_shared<GtkFileDialogs>(); }
  std::shared_ptr<corvane::platform::Clipboard> clipboard() override { return std::make_shared<GtkDesktopClipboard>(); }

  void message_box(const std::string& title, const std::string& text) override {
    GtkWidget* dlg =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    while (gtk_events_pending()) gtk_main_iteration();
  }

 private:
  struct Win {
    GtkWindows* owner;
    int index;
    GtkWindow* window;
    std::string url;
    GtkWidget* view = nullptr;
    GdkEvent* last_motion = nullptr;  // the pointer's last move over the view, while it is inside
    unsigned buttons = 0;             // mouse buttons held down in the view
    // The view's script messages, held until the window goes: no message reaches a Win
    // that is gone.
    WebKitUserContentManager* content = nullptr;
    gulong page_changed = 0;
  };

  // The view's native tooltip (a `title` attribute's) is worked out by the web engine
  // when the pointer moves, and kept by the toolkit until it moves again: a dialog
  // drawn, or a title changed, under a resting pointer would leave the old tip on
  // screen above the page. The page tells the window when its content changed, and the
  // window gives the engine the pointer's last move again, so that it looks once more
  // at what is under the pointer now.
  static constexpr const char* kPageChangedHandler = "corvanePageChanged";
  static constexpr const char* kPageChangedWorld = "corvane-window";
  static constexpr const char* kPageChangedScript = R"JS((() => {
let queued = false;
const tell = () => {
  if (queued) return;
  queued = true;
  requestAnimationFrame(() => {
    queued = false;
    window.webkit.messageHandlers.corvanePageChanged.postMessage('');
  });
};
new MutationObserver(tell).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
})();)JS";

  static void forget_motion(Win* w) {
    if (w->last_motion) gdk_event_free(w->last_motion);
    w->last_motion = nullptr;
  }

  static gboolean on_motion(GtkWidget* view, GdkEventMotion* e, gpointer p) {
    auto* w = static_cast<Win*>(p);
    if (e->window == gtk_widget_get_window(view)) {
      forget_motion(w);
      w->last_motion = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
    }
    return FALSE;
  }

  static gboolean on_leave(GtkWidget*, GdkEventCrossing* e, gpointer p) {
    if (e->detail != GDK_NOTIFY_INFERIOR) forget_motion(static_cast<Win*>(p));
    return FALSE;
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* w = static_cast<Win*>(p);
    if (e->button < 1 || e->button > 32) return FALSE;
    const unsigned bit = 1u << (e->button - 1);
    if (e->type == GDK_BUTTON_PRESS) w->buttons |= bit;
    if (e->type == GDK_BUTTON_RELEASE) w->buttons &= ~bit;
    return FALSE;
  }

  // Only while a tip is held (the engine clears it over an element without a title) and
  // the pointer rests in the view with no button down: a drag gets no extra moves.
  static void on_page_changed(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
    auto* w = static_cast<Win*>(p);
    if (!w->last_motion || w->buttons != 0 || !gtk_widget_get_has_tooltip(w->view)) return;
    GdkEvent* again = gdk_event_copy(w->last_motion);
    again->motion.send_event = TRUE;
    // Straight to the view: the toolkit's own tooltip timing sees no new move.
    gtk_widget_event(w->view, again);
    gdk_event_free(again);
  }

  // The app's own pages and assets: everything under the token.
  bool is_own(const char* uri) const {
    return uri && !look_.own_prefix.empty() && std::string_view(uri).starts_with(look_.own_prefix);
  }

  // Links never take the window away from the app: external ones open in the desktop's
  // browser, anything else is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* w = static_cast<Win*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->owner->is_own(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The page's scripts are the program's own (its policy admits no other), so a link
    // they follow is one the user asked for.
    if (uri) w->owner->host_->open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A script's window.open asks for a new view rather than a policy decision: its address
  // goes to the desktop's browser and no view is made.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    auto* w = static_cast<Win*>(p);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) w->owner->host_->open_external(uri);
    return nullptr;
  }

  // A web process that crashed leaves a blank view: load the page again, which reconnects
  // to the window's state.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer p) {
    auto* w = static_cast<Win*>(p);
    std::fprintf(stderr, "The window's web process ended; reloading the page.\n");
    webkit_web_view_load_uri(view, w->url.c_str());
  }

  void show_window(int index, const std::string& url) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), look_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), look_.width, look_.height);
    if (look_.icon_width > 0 && look_.icon_height > 0 &&
        look_.icon_rgba.size() == static_cast<std::size_t>(look_.icon_width) * look_.icon_height * 4) {
      GBytes* bytes = g_bytes_new(look_.icon_rgba.data(), look_.icon_rgba.size());
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, look_.icon_width,
                                                  look_.icon_height, look_.icon_width * 4);
      g_bytes_unref(bytes);
      if (icon) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
      }
    }
    if (look_.maximized) gtk_window_maximize(GTK_WINDOW(window));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(content, kPageChangedHandler,
                                                                         kPageChangedWorld);
    WebKitUserScript* watch = webkit_user_script_new_for_world(kPageChangedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               kPageChangedWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    // The page's scripts are the program's own; a window they open goes to the desktop's
    // browser (decide-policy), so the toolkit need not hold it back for a gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                  TRUE);
    gtk_container_add(GTK_CONTAINER(window), view);
    auto* win = new Win{this, index, GTK_WINDOW(window), url, view, nullptr, 0, content, 0};
    win->page_changed =
        g_signal_connect(content, (std::string("script-message-received::") + kPageChangedHandler).c_str(),
                         G_CALLBACK(on_page_changed), win);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), win);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), win);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), win);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), win);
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
                       GtkWindows* owner = w->owner;
                       const int i = w->index;
                       forget_motion(w);
                       g_signal_handler_disconnect(w->content, w->page_changed);
                       g_object_unref(w->content);
                       delete w;
                       owner->host_->window_closed(i);
                       if (--owner->open_ == 0) gtk_main_quit();
                     }),
                     win);
    ++open_;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
  }

  WindowLook look_;
  WindowHost* host_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  int open_ = 0;  // on the GTK thread only
};

}  // namespace

extern "C" __attribute__((visibility("default"))) corvane::platform::DesktopWindows* corvane_window_module_create(
    int interface_version) {
  if (interface_version != corvane::platform::kWindowModuleInterface) return nullptr;
  return new GtkWindows();
}
