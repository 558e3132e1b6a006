/*
 * Lets the user choose a project folder and hands it to the on_open callback, directly or after
 * linking it to an Azure site. A recent entry or a picked folder that already has a link opens at
 * once; another picked folder becomes pending_folder, which switches the screen to the
 * open-or-link choice. Linking goes through a session check, a sign-in if needed, a fetch of the
 * sites and a click on one of them. The views are derived from the signals of WelcomeState on each
 * render, and spawned tasks write their results back into those signals.
 */
#include "screens/welcome_screen.h"

#include <chrono>
#include <vector>

#include "core/utf8.h"
#include "platform/dialogs.h"
#include "screens/screen_tasks.h"
#include "services/azure_cli/sign_in.h"
#include "services/project/setup_manager.h"
#include "services/project/setup_state.h"
#include "ui/clock.h"

namespace corvane::screens {

using namespace ui;
using namespace std::chrono_literals;

// The folder is looked up by its exact text. A link with app name "orders" in group "rg-1" shows
// "orders"; the same link without an app name shows "rg-1".
std::string recent_link_line(const AppConfig& cfg, const std::string& folder) {
  auto it = cfg.workspace_links.find(folder);
  if (it == cfg.workspace_links.end()) return "Not linked";
  const WorkspaceLink link = it->second;
  if (link.logic_app_name) return *link.logic_app_name;
  return link.resource_group;
}

// Blocks until the dialog is closed, so start_folder_dialog runs it on the blocking pool. The
// returned text later serves as the key into workspace_links.
std::optional<std::string> pick_platform_folder(const std::optional<std::string>& start_dir) {
  platform::DialogRequest req;
  req.title = "Select VESK Platform folder";
  if (start_dir) req.start_dir = std::filesystem::path(*start_dir);
  auto picked = platform::file_dialogs()->pick_folder(req);
  if (!picked) return std::nullopt;
  return decode_utf8_lossy(picked->string());
}

namespace {

// The screen's own state; every member is a signal handle.
struct WelcomeState {
  Signal<std::optional<std::string>> pending_folder;
  Signal<std::vector<LogicAppSite>> sites;
  Signal<bool> busy;
  Signal<std::optional<std::string>> link_error;
  Signal<bool> linking;
  Signal<std::optional<std::string>> signed_in_user;
  // A fetch came back with no sites: the empty-result panel shows instead of the
  // signed-in view, so the user learns the fetch ran.
  Signal<bool> fetched_empty;
};

// The signed-in user from the CLI on the blocking pool; none when the check itself failed.
asio::awaitable<std::optional<std::string>> signed_in_user_now() {
  // The job gets a name first because a lambda written inside the co_await expression is one of
  // the temporaries that, as local_services.cpp explains, g++ 12 mishandles.
  auto job = [] { return get_signed_in_user(); };
  auto user = co_await run_blocking(std::move(job));
  co_return user ? *user : std::nullopt;
}

// Does not wait for the sign-in to finish. A caller that needs the outcome starts
// start_sign_in_wait as well.
void start_login_terminal(Scope& cx) {
  cx.spawn([]() -> asio::awaitable<void> {
    open_az_login_terminal(std::nullopt, std::nullopt);
    co_return;
  });
}

// Checks once and ends the busy state whatever the answer. With no user, link_state_view then
// offers the sign-in button. The caller sets busy beforehand.
void start_session_check(Scope& cx, const WelcomeState& st) {
  cx.spawn([st]() -> asio::awaitable<void> {
    auto user = co_await signed_in_user_now();
    st.busy.set(false);
    st.signed_in_user.set(std::move(user));
  });
}

// Polls until the CLI reports a user, pausing two seconds before each check. A failed check and a
// signed-out session both come back as no user, so either one leads to another round.
void start_sign_in_wait(Scope& cx, const WelcomeState& st) {
  cx.spawn([st]() -> asio::awaitable<void> {
    for (;;) {
      co_await sleep_for(2s);
      auto user = co_await signed_in_user_now();
      if (user) {
        st.signed_in_user.set(std::move(user));
        st.busy.set(false);
        co_return;
      }
    }
  });
}

void start_fetch(Scope& cx, const WelcomeState& st) {
  // Set before the task is spawned, so the loading view replaces the buttons and the outcome of an
  // earlier fetch is gone while this one runs.
  st.busy.set(true);
  st.link_error.set(std::nullopt);
  st.fetched_empty.set(false);
  cx.spawn([st]() -> asio::awaitable<void> {
    auto job = [] { return list_logic_app_sites(std::nullopt); };
    auto ran = co_await run_blocking(std::move(job));
    // Folds a task that could not run into the same error type as a failed CLI call, so one branch
    // below reports both.
    AzResult<std::vector<LogicAppSite>> result =
        ran ? std::move(*ran) : std::unexpected(AzCliError::other("Task failed"));
    st.busy.set(false);
    if (result) {
      // Read before the move on the next line, which takes the list out of result. Zero sites set
      // the flag to true and select the empty-result panel; three sites set it to false and show
      // the list.
      st.fetched_empty.set(result->empty());
      st.sites.set(std::move(*result));
    } else {
      st.link_error.set(debug_text(result.error()));
    }
  });
}

// Saves the link first and opens the project last, once the settings detection has ended. The link
// is therefore already stored even if the detection fails.
void store_workspace_link(Scope& cx, const WelcomeState& st, const WelcomeScreenProps& props,
                          const LogicAppSite& site) {
  auto folder = st.pending_folder.peek();
  if (!folder) return;
  AppConfig cfg = update_app_config([&](AppConfig& c) { c.workspace_links[*folder] = link_for_site(site); });
  // Shares the updated config with the other readers of this signal, such as the link line of a
  // recent entry.
  props.config.set(std::move(cfg));
  // The task takes copies of the folder, the site and the callback, because the locals and
  // reference parameters of this function may be gone when it resumes.
  cx.spawn([folder = *folder, site, on_open = props.on_open]() -> asio::awaitable<void> {
    auto job = [folder, site] {
      return auto_detect_azure_settings(folder, site.subscription_id, site.resource_group, site.name);
    };
    co_await run_blocking(std::move(job));  // the fill reports nothing here
    on_open(folder);
  });
}

void start_folder_dialog(Scope& cx, const WelcomeState& st, const WelcomeScreenProps& props) {
  cx.spawn([st, on_open = props.on_open]() -> asio::awaitable<void> {
    auto job = [] { return pick_platform_folder(std::nullopt); };
    auto picked = co_await run_blocking(std::move(job));
    // The outer level is empty when the task failed, the inner one when no folder was chosen. Both
    // leave the screen as it was.
    if (!picked || !*picked) co_return;
    std::optional<std::string> folder = std::move(*picked);
    // Reads the stored config afresh instead of the signal. The picked text must equal the saved
    // key exactly to count as linked.
    if (load_app_config().workspace_links.contains(*folder)) {
      on_open(*folder);
      co_return;
    }
    st.pending_folder.set(std::move(folder));
  });
}

Element recent_item(const std::string& entry, const AppConfig& cfg, const Callback<std::string>& on_open) {
  // The handler holds its own copies of the path and the callback, since it runs after the
  // references passed in have ended. The bdi element isolates the path's text direction from its
  // surroundings.
  return div()
      .cls("recent-item")
      .on_click([on_open, entry] { on_open(entry); })(
          div().cls("recent-text")(span().cls("recent-path").title(entry)(el("bdi")(entry)),
                                   span().cls("recent-rg")(recent_link_line(cfg, entry))),
          span().cls("recent-arrow")("›"));
}

Element folder_pick_view(Scope& cx, const WelcomeState& st, const WelcomeScreenProps& props) {
  const AppConfig& cfg = props.config.get();
  // The click handlers run after this function has returned and use this address to spawn tasks,
  // so the scope must still exist when a click arrives.
  Scope* scope = &cx;
  Element pick = div().id("welcome-pick")(p()("Choose the root folder of your vesk_platform repo"),
                                          button().cls("btn-pick-folder").on_click([scope, st, props] {
                                            start_folder_dialog(*scope, st, props);
                                          })("📁  Browse…"));
  // Without recent folders the picker stands alone, with no empty "Recent Projects" heading below
  // it.
  if (cfg.recent_dirs.empty()) return pick;
  Element list = div().id("recent-list")(h3()("Recent Projects"));
  for (const auto& entry : cfg.recent_dirs) list.add_child(recent_item(entry, cfg, props.on_open));
  return fragment({std::move(pick), std::move(list)});
}

Element open_project_panel(Scope& cx, const WelcomeState& st, const WelcomeScreenProps& props,
                           const std::string& folder) {
  Scope* scope = &cx;
  return fragment({
      h3()("Open project"),
      p().cls("onboarding-hint")(
          "You can open the project locally right away, or optionally link it to an Azure Logic App for cloud "
          "features (DevOps, Publish, SB counts)."),
      div().cls("onboarding-actions")(
          button().cls("btn btn-run").on_click([on_open = props.on_open, folder] {
            on_open(folder);
          })("▶ Open locally"),
          button().cls("btn btn-small").on_click([scope, st] {
            // Entering the link flow starts from a clean state, so no user, site or error of an
            // earlier visit shows through. With busy set before the check, the user sees "Checking
            // Azure session…" and not a premature sign-in prompt.
            st.linking.set(true);
            st.busy.set(true);
            st.link_error.set(std::nullopt);
            st.signed_in_user.set(std::nullopt);
            st.sites.set({});
            st.fetched_empty.set(false);
            start_session_check(*scope, st);
          })("🔗 Link to Azure…"),
          button().cls("btn-back").on_click([st] { st.pending_folder.set(std::nullopt); })("← Back")),
  });
}

// Picks one view from the signals, and the order of the tests matters: busy hides everything else,
// and the site list at the end is reached only with no error and at least one site. For example, a
// user with no sites and no error gets the fetch button, or the empty-result panel once
// fetched_empty is true.
Element link_state_view(Scope& cx, const WelcomeState& st, const WelcomeScreenProps& props) {
  Scope* scope = &cx;
  const bool busy = st.busy.get();
  const auto& sites = st.sites.get();
  const auto& user = st.signed_in_user.get();
  const auto& error = st.link_error.get();
  if (busy) {
    // A fetch is started from views that have a user, so it gets the second text. The session
    // check and the wait for a sign-in run without one and get the first.
    return div().cls("onboarding-loading")(sites.empty() && !user ? "Checking Azure session…"
                                                                  : "Fetching Logic App sites…");
  }
  if (!user && !error && sites.empty()) {
    return fragment({div().cls("onboarding-hint")("You are not signed in to Azure CLI.", br(),
                                                  "Sign in to list your Logic App sites."),
                     div().cls("onboarding-actions")(button().cls("btn btn-run").on_click([scope, st] {
                       start_login_terminal(*scope);
                       st.busy.set(true);
                       start_sign_in_wait(*scope, st);
                     })("🔐 Sign in to Azure"))});
  }
  // Must come before the next test, which is true for the same user and empty list and would hide
  // this panel.
  if (user && sites.empty() && !error && st.fetched_empty.get()) {
    return div().cls("onboarding-error")(
        "No Logic App sites found in your Azure subscriptions.", br(),
        "Make sure you are logged in and have access to Logic Apps Standard resources.",
        button().cls("btn btn-small").style("margin-left:10px").on_click([scope, st] {
          start_fetch(*scope, st);
        })("↻ Retry"),
        button().cls("btn btn-small").style("margin-left:6px").on_click([scope] {
          start_login_terminal(*scope);
        })("🔐 az login"));
  }
  if (user && sites.empty() && !error) {
    return fragment({div().cls("onboarding-hint")("Signed in as ", strong()(*user), br(),
                                                  "Fetch all Logic App sites accessible to this account."),
                     div().cls("onboarding-actions")(button().cls("btn btn-run").on_click([scope, st] {
                       start_fetch(*scope, st);
                     })("↻ Fetch Logic Apps"),
                                                     button().cls("btn btn-small").on_click([scope, st] {
                                                       // Dropping the user brings back the sign-in view,
                                                       // whose button starts the polling for the new
                                                       // account.
                                                       st.signed_in_user.set(std::nullopt);
                                                       start_login_terminal(*scope);
                                                     })("Switch account"))});
  }
  if (error) {
    return div().cls("onboarding-error")(*error,
                                         button().cls("btn btn-small").style("margin-left:10px").on_click([scope, st] {
                                           // The user is still set and the list still empty after
                                           // a failed fetch, so clearing the error returns to the
                                           // signed-in view, where the fetch can be repeated.
                                           st.link_error.set(std::nullopt);
                                           start_login_terminal(*scope);
                                         })("🔐 az login"));
  }
  Element list = div().cls("onboarding-list");
  for (const auto& site : sites) {
    list.add_child(div().cls("onboarding-item").on_click([scope, st, props, site] {
      store_workspace_link(*scope, st, props, site);
    })(span().cls("onboarding-item-name")(site.name), span().cls("onboarding-item-rg")(site.resource_group)));
  }
  return list;
}

Element link_panel(Scope& cx, const WelcomeState& st, const WelcomeScreenProps& props) {
  return fragment({h3()("🔗 Link to Azure Logic App"), link_state_view(cx, st, props),
                   div().cls("onboarding-actions")(button().cls("btn-back").on_click([st] {
                     // Leaves pending_folder set, so this goes back to the open-or-link choice for
                     // the same folder and not to the folder picker. The busy and user signals are
                     // set anew when the link flow is entered again.
                     st.linking.set(false);
                     st.link_error.set(std::nullopt);
                     st.sites.set({});
                     st.fetched_empty.set(false);
                   })("← Back"))});
}

}  // namespace

Element WelcomeScreen(Scope& cx, const WelcomeScreenProps& props) {
  // The values fill WelcomeState by position, so their order must follow its members. Several
  // share a type, and swapping two of those would still compile but cross their meanings.
  const WelcomeState st{cx.use_signal(std::optional<std::string>()),
                        cx.use_signal(std::vector<LogicAppSite>()),
                        cx.use_signal(false),
                        cx.use_signal(std::optional<std::string>()),
                        cx.use_signal(false),
                        cx.use_signal(std::optional<std::string>()),
                        cx.use_signal(false)};

  Element box = div().id("welcome-box");
  if (const auto& folder = st.pending_folder.get()) {
    box.add_child(div().id("onboarding")(p().cls("onboarding-path")(*folder),
                                         st.linking.get() ? link_panel(cx, st, props)
                                                          : open_project_panel(cx, st, props, *folder)));
  } else {
    box.add_child(folder_pick_view(cx, st, props));
  }
  return div().id("welcome")(
      div().id("welcome-header")(h1()("Corvane"), p()("Select your VESK platform folder to get started.")),
      std::move(box));
}

}  // namespace corvane::screens
