/*
 * Shows and edits a workspace's local.settings.json and its Azure context, next to tabs that
 * compare environments and messaging resources. SettingsEditor creates the signals and passes them
 * around in an Editor; edits change the rows in memory, and Save hands a snapshot to a blocking
 * job that first looks for changes made on disk since the last read. The Azure context takes
 * another path: its changes go through a queue into config.json without waiting for Save. File and
 * CLI work runs on the blocking pool, and coroutines bring the results back into the signals.
 */
#include "screens/settings_editor/settings_editor.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "screens/env_compare/env_compare_panel.h"
#include "screens/msg_compare/eventgrid_panel.h"
#include "screens/msg_compare/sb_compare_panel.h"
#include "core/json.h"
#include "core/text.h"
#include "runtime/blocking.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_cli.h"
#include "services/azure_cli/az_words.h"
#include "services/azure_cli/resources.h"
#include "services/azure_cli/sign_in.h"
#include "services/project/local_settings.h"
#include "services/project/run_readiness.h"
#include "services/project/setting_groups.h"
#include "ui/blocking_within.h"
#include "ui/clock.h"

namespace corvane::screens {

using namespace ui;
namespace asio = boost::asio;
using rt::run_blocking;

// Overwrites in place, so an edited row keeps its position on screen; an unknown name goes to the
// end. The search is linear, and names stay unique as long as rows are added through here.
void set_setting(SettingsMap& map, const std::string& name, std::string value) {
  for (auto& [k, v] : map) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  map.emplace_back(name, std::move(value));
}

// Takes away the row alone: the name stays in SaveBook::seen, so Save still gets it among the seen
// names although no row carries it.
void remove_setting(SettingsMap& map, const std::string& name) {
  std::erase_if(map, [&](const auto& kv) { return kv.first == name; });
}

namespace {

constexpr const char* kSessionExpired = "Session expired — click 'az login'";
constexpr const char* kNotSignedIn = "Not signed in to Azure — click '⚠ az login' to sign in";
// How long the view waits for a read or write of the project's files or config.json
// (a named pipe or a hung mount in a file's place never answers).
constexpr auto kFileLimit = std::chrono::seconds(15);

// What Save needs beyond the rows: the names the user has seen and the rows whose file
// value is not text and was not edited. Lives as long as the editor.
struct SaveBook {
  // Filled when the file is read, when keys are stubbed and after a save; a key added by hand
  // joins once it has been saved.
  std::set<std::string> seen;
  // Example: a value of 42 in the file is shown as an empty row and its name is noted here. Save
  // passes the note along, which tells that blank from one the user typed.
  std::set<std::string> keep_raw;
  // The file's values of the seen names as last read or written here (absent: not in
  // the file): a save over a value changed on disk since then would lose that change.
  std::map<std::string, Json> on_disk;
};

struct LinkWrites;

// Copied by value into handlers and coroutines. The copies act on the same signals, book and
// queue, which is why the const methods below can change what is on screen; the workspace is the
// one plain value among the fields.
struct Editor {
  std::string workspace;
  Signal<std::string> active_tab;
  Signal<SettingsMap> settings_values;
  Signal<std::string> status_text;
  Signal<bool> status_is_error;
  Signal<bool> needs_az_login;
  Signal<std::string> filter_text;
  Signal<std::string> fetching_key;
  Signal<std::set<std::string>> revealed_keys;
  Signal<std::string> tenant_id;
  Signal<bool> tenant_detecting;
  Signal<std::string> sb_namespace;
  Signal<std::string> subscription_id;
  Signal<std::vector<std::string>> sb_namespaces;
  Signal<bool> sb_namespaces_loading;
  Signal<std::vector<SubscriptionEntry>> subscriptions;
  Signal<bool> subscriptions_loading;
  Signal<bool> save_conflict;
  Signal<bool> settings_loading;  // the file is being read for the rows
  Signal<bool> saving;            // Save is writing the file
  Signal<bool> link_saving;       // a change of the Azure context is being written
  // The workspace's link as config.json held it when last read or written here.
  Signal<std::optional<WorkspaceLink>> link;
  std::shared_ptr<SaveBook> book;
  // Changes of the workspace's link waiting for config.json, applied in the order made.
  std::shared_ptr<LinkWrites> link_writes;

  // Takes the link from the config that a write handed back, so the block shows what was stored
  // and not what was asked for. A workspace without an entry counts as unlinked.
  void keep_link(const AppConfig& cfg) const {
    auto it = cfg.workspace_links.find(workspace);
    link.set(it == cfg.workspace_links.end() ? std::nullopt : std::optional<WorkspaceLink>(it->second));
  }

  // A new status line replaces a save conflict's, and its Reload with it.
  void ok(std::string text) const {
    save_conflict.set(false);
    status_is_error.set(false);
    status_text.set(std::move(text));
  }
  // Clears save_conflict as ok() does, so a caller that wants the Reload button has to set the
  // flag after this call, as save_settings does.
  void error(std::string text) const {
    save_conflict.set(false);
    status_is_error.set(true);
    status_text.set(std::move(text));
  }
  // A CLI failure in the status line; a secret a CLI text may carry is hidden.
  void az_error(const AzCliError& e, std::string_view format = "{}") const {
    // A missing or expired sign-in gets a fixed line and brings up the login button; the caller's
    // format is not used then. Otherwise the format wraps the failure: "Error: {}" gives "Error: "
    // followed by the redacted words. fmt::runtime is needed because the format is not a
    // compile-time constant.
    if (e.is_not_logged_in()) {
      needs_az_login.set(true);
      error(e.is_signed_out() ? kNotSignedIn : kSessionExpired);
      return;
    }
    error(fmt::format(fmt::runtime(format), redact_secrets(az_failure_words(e))));
  }
  // From the first edit on, the row's text is what counts, even when it is blank again, so the
  // name leaves keep_raw along with the change of value.
  void edit_row(const std::string& name, std::string value) const {
    book->keep_raw.erase(name);
    settings_values.update([&](SettingsMap& m) { set_setting(m, name, std::move(value)); });
  }
};

using LinkChange = std::function<void(WorkspaceLink&)>;

// busy stays true from the first queued change until the queue is empty, so at most one coroutine
// writes for an editor and later changes just join pending.
struct LinkWrites {
  std::vector<LinkChange> pending;
  bool busy = false;
};

// Writes a change of the workspace's link to config.json on the blocking pool. Changes
// made while a write runs (keystrokes) go together in the next write, so they land in
// the order they were made and the input never waits for the file.
void write_link(Scope& cx, const Editor& ed, LinkChange change) {
  ed.link_writes->pending.push_back(std::move(change));
  if (ed.link_writes->busy) return;
  ed.link_writes->busy = true;
  ed.link_saving.set(true);
  cx.spawn([ed]() -> asio::awaitable<void> {
    // Each round takes all that has gathered. Typing "abc" may start a write with "a"; the changes
    // for "ab" and "abc" wait meanwhile and go together in the second round, where the last one
    // wins.
    while (!ed.link_writes->pending.empty()) {
      std::vector<LinkChange> batch = std::move(ed.link_writes->pending);
      // A moved-from vector is valid but its content is unspecified, so it is emptied before new
      // changes are pushed.
      ed.link_writes->pending.clear();
      auto job = [ws = ed.workspace, batch = std::move(batch)] {
        return update_workspace_link(ws, [&](WorkspaceLink& l) {
          for (const auto& c : batch) c(l);
        });
      };
      auto written = co_await ui::run_blocking_within(std::move(job), kFileLimit);
      if (written) {
        ed.keep_link(*written);
      } else {
        // A failed batch is not queued again; the loop goes on with what was typed since, and the
        // inputs keep the user's text.
        ed.error(fmt::format("⚠ The Azure context could not be saved in config.json: {}", written.error()));
      }
    }
    // No co_await stands between the loop's last check and this line, so a change pushed on the
    // same thread is either seen by the loop or finds busy false and starts a new one.
    ed.link_writes->busy = false;
    ed.link_saving.set(false);
  });
}

// Loads the config on every call and so may block; the callers here run it inside jobs on the
// pool. A workspace without an entry gives none.
std::optional<WorkspaceLink> find_link(const std::string& workspace) {
  AppConfig cfg = load_app_config();
  auto it = cfg.workspace_links.find(workspace);
  if (it == cfg.workspace_links.end()) return std::nullopt;
  return it->second;
}

// The block looks linked only once the link names a resource group: the link the first
// keystroke of an unlinked workspace creates keeps the subscription editable.
bool looks_linked(const std::optional<WorkspaceLink>& link) { return link && !link->resource_group.empty(); }

// Serves the link's optional fields: a cleared input removes the tenant or namespace from the link
// instead of storing an empty text. open_login uses it in the same way to pass no tenant at all.
std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Loads the rows from the file: once, after the first render.
// The `Values` of the file as it is now; none when it cannot be read as settings.
std::optional<Json> values_on_disk(const std::string& workspace) {
  auto text = read_local_settings_text(workspace);
  if (!text) return std::nullopt;
  // An empty text counts as settings without values, so names remembered from an earlier read then
  // show up as gone in changed_on_disk.
  if (text->empty()) return Json::object();
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& values = json_member(*doc, "Values");
  // A document without a Values object is treated like an empty one. The result is a copy, since
  // values may refer into doc, which ends with this function.
  return values.is_object() ? values : Json::object();
}

// Replaces the whole record, so a name that has left the file does not linger and raise a conflict
// at the next save.
void remember_on_disk(SaveBook& book, const Json& values) {
  book.on_disk.clear();
  for (const auto& [name, value] : values.items()) book.on_disk.emplace(name, value);
}

// The names read or written here whose value in the file changed or went since. A name
// only added to the file meanwhile (a stub written beside the editor) is no conflict.
std::vector<std::string> changed_on_disk(const SaveBook& book, const Json& now) {
  std::vector<std::string> out;
  for (const auto& name : book.seen) {
    auto was = book.on_disk.find(name);
    // A key added here and not saved yet, or one that was just stubbed, has no remembered value
    // and so cannot conflict.
    if (was == book.on_disk.end()) continue;
    auto is = now.find(name);
    // Example: A and B were seen with the values 1 and 2, and the file now has A=1 and C=3. B is
    // reported because it went; A is unchanged, and C is passed over because the loop walks the
    // seen names.
    if (is == now.end() || was->second != *is) out.push_back(name);
  }
  return out;
}

// The rows from the file's text, read off the UI thread by load_settings.
void apply_settings_text(const Editor& ed, const std::expected<std::string, std::string>& text) {
  if (!text) {
    ed.error(text.error());
    return;
  }
  if (text->empty()) return;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return;
  const Json& values = json_member(*doc, "Values");
  if (!values.is_object()) return;
  // The record comes from the same text as the rows, so the next save compares the file with
  // exactly what was read for the screen.
  remember_on_disk(*ed.book, values);
  SettingsMap rows;
  for (const auto& [name, value] : values.items()) {
    ed.book->seen.insert(name);
    if (value.is_string()) {
      set_setting(rows, name, value.get<std::string>());
    } else {
      // Numbers, booleans, objects and the like are not put into the text input. The row is left
      // blank, and the note in keep_raw lasts until the row is edited, added again by hand or
      // reloaded.
      ed.book->keep_raw.insert(name);
      set_setting(rows, name, "");
    }
  }
  ed.settings_values.set(std::move(rows));
}

// The workspace's link seeds the Azure context inputs the user has not filled; later it
// only decides the block's look.
void apply_link(const Editor& ed, const std::optional<WorkspaceLink>& link) {
  // Set before the early return, so a link that is gone makes the block look unlinked as well.
  ed.link.set(link);
  if (!link) return;
  if (ed.tenant_id.peek().empty() && link->tenant_id) ed.tenant_id.set(*link->tenant_id);
  if (ed.sb_namespace.peek().empty() && link->sb_namespace) ed.sb_namespace.set(*link->sb_namespace);
  if (ed.subscription_id.peek().empty()) ed.subscription_id.set(link->subscription_id);
}

struct EditorFiles {
  std::expected<std::string, std::string> settings;
  std::optional<WorkspaceLink> link;
};

// Reads the file and the link on the blocking pool (the file may be large, or slow to
// open) and then fills the rows; the editor shows that it is reading meanwhile.
void load_settings(Scope& cx, const Editor& ed) {
  ed.settings_loading.set(true);
  cx.spawn([ed]() -> asio::awaitable<void> {
    // The job gets a copy of the workspace name and nothing else, so no signal is touched from the
    // pool; the signals are set after the co_await.
    auto job = [ws = ed.workspace] { return EditorFiles{read_local_settings_text(ws), find_link(ws)}; };
    auto read = co_await ui::run_blocking_within(std::move(job), kFileLimit);
    // Cleared before the result is looked at, so the reading line goes away on failure too.
    ed.settings_loading.set(false);
    // Two layers can fail: read itself, when the job gave no answer within the limit, and
    // read->settings, when the file could not be read. In the second case the link is still
    // applied.
    if (!read) {
      ed.error(fmt::format("⚠ local.settings.json could not be read: {}", read.error()));
      co_return;
    }
    apply_link(ed, read->link);
    apply_settings_text(ed, read->settings);
  });
}

// What the missing-settings panel hands the editor: the rows the stubbing wrote.
struct StubbedRows {
  Signal<SettingsMap> rows;
  std::shared_ptr<SaveBook> book;
};

// The stubbed names as editor rows, with the values the file now holds, unless the
// editor shows them already.
void add_stubbed_rows(const StubbedRows& sink, const Json& values, const std::vector<std::string>& names) {
  SettingsMap rows = sink.rows.peek();
  for (const auto& name : names) {
    // A row the editor already has wins over the file, so unsaved text is not replaced by the
    // value of a stub.
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& kv) { return kv.first == name; })) continue;
    const std::string* value = json_find_text(values, name);
    set_setting(rows, name, value ? *value : std::string());
    sink.book->seen.insert(name);
  }
  sink.rows.set(std::move(rows));
}

// What a save found and did, worked out on the blocking pool.
struct SaveOutcome {
  std::vector<std::string> changed;  // names another writer changed since: nothing written
  std::expected<void, std::string> written{};
  std::optional<Json> now;  // the file's values after the write
};

// Check, write and second read follow each other in one job. The values are read again after the
// write because the file, and not the rows, is the base for the next conflict check: a name kept
// raw, for instance, is blank in the rows. A conflict returns early with the names, before
// anything is written.
SaveOutcome save_on_disk(const std::string& workspace, const SaveBook& book, const SettingsRowsSave& save) {
  SaveOutcome out;
  // Another window or program that saved since: its values are not overwritten unasked.
  if (auto now = values_on_disk(workspace)) {
    out.changed = changed_on_disk(book, *now);
    if (!out.changed.empty()) return out;
  }
  out.written = save_settings_rows(workspace, save);
  if (out.written) out.now = values_on_disk(workspace);
  return out;
}

void save_settings(Scope& cx, const Editor& ed) {
  // One save at a time: the button is disabled while saving, but a second click may arrive before
  // it is redrawn.
  if (ed.saving.peek()) return;
  const SettingsMap rows = ed.settings_values.peek();
  ed.saving.set(true);
  cx.spawn([ed, rows]() -> asio::awaitable<void> {
    // The job works on copies, since the book can change while it runs: a keystroke erases from
    // keep_raw. Text typed after this point is not part of the save and stays in the rows for the
    // next one.
    auto job = [ws = ed.workspace, book = *ed.book,
                save = SettingsRowsSave{.rows = rows, .seen = ed.book->seen, .keep_raw = ed.book->keep_raw}] {
      return save_on_disk(ws, book, save);
    };
    auto done = co_await ui::run_blocking_within(std::move(job), kFileLimit);
    ed.saving.set(false);
    if (!done) {
      // The write may still land later, whole: the file is read again before the next save.
      ed.error(
          fmt::format("⚠ local.settings.json could not be saved: {}. Reload to see what it holds now.", done.error()));
      ed.save_conflict.set(true);
      co_return;
    }
    if (!done->changed.empty()) {
      ed.error(fmt::format("⚠ local.settings.json was changed on disk since it was read here ({}) — nothing was "
                           "saved. Reload to see what it holds now, then make your edits again.",
                           fmt::join(done->changed, ", ")));
      ed.save_conflict.set(true);
      co_return;
    }
    if (!done->written) {
      ed.error(done->written.error());
      co_return;
    }
    // seen becomes the names that were just saved, taken from the snapshot and not from the
    // present rows, because a key added during the write is not in the file yet. A name whose
    // removal was saved drops out here.
    ed.book->seen.clear();
    for (const auto& [name, _] : rows) ed.book->seen.insert(name);
    if (done->now) remember_on_disk(*ed.book, *done->now);
    ed.save_conflict.set(false);
    ed.ok("Saved — restart func start to apply changes.");
  });
}

// Drops the rows' edits and reads the file again.
void reload_settings(Scope& cx, const Editor& ed) {
  // The book is emptied before the read starts, so old names and values cannot mix with those of
  // the new text. The Azure inputs are not cleared; apply_link fills just the blank ones.
  ed.book->seen.clear();
  ed.book->keep_raw.clear();
  ed.book->on_disk.clear();
  ed.settings_values.set(SettingsMap{});
  ed.save_conflict.set(false);
  // Set before the load starts, so an error of the read replaces this line and not the other way
  // round.
  ed.ok("Reloaded local.settings.json from disk.");
  load_settings(cx, ed);
}

// --- Azure context actions --------------------------------------------------------------

void detect_tenant(Scope& cx, const Editor& ed) {
  ed.tenant_detecting.set(true);
  cx.spawn([ed, scope = &cx]() -> asio::awaitable<void> {
    auto job = [] { return run_az_cli({"account", "show", "--query", "tenantId", "-o", "tsv"}); };
    auto ran = co_await run_blocking(std::move(job));
    // ran tells whether the job itself finished, *ran whether the CLI call succeeded, and **ran is
    // the tenant. On either failure the input keeps its text and the button simply becomes usable
    // again.
    if (ran && *ran) {
      const std::string tenant = **ran;
      ed.tenant_id.set(tenant);
      write_link(*scope, ed, [tenant](WorkspaceLink& l) { l.tenant_id = tenant; });
    }
    ed.tenant_detecting.set(false);
  });
}

void browse_subscriptions(Scope& cx, const Editor& ed) {
  ed.subscriptions_loading.set(true);
  // The old list goes first, which closes the dropdown while the new one is fetched.
  ed.subscriptions.set({});
  cx.spawn([ed]() -> asio::awaitable<void> {
    auto job = [] { return list_subscriptions(); };
    auto ran = co_await run_blocking(std::move(job));
    ed.subscriptions_loading.set(false);
    if (!ran) {
      ed.error("Task failed");
    } else if (!*ran) {
      // ran->error() is the CLI's failure inside a finished job; ran.error() would be that of the
      // job itself, which the branch above has dealt with.
      ed.az_error(ran->error());
    } else if ((*ran)->empty()) {
      ed.ok("No subscriptions found.");
    } else {
      ed.subscriptions.set(std::move(**ran));
    }
  });
}

void auto_detect_subscription(Scope& cx, const Editor& ed, std::string resource_group) {
  ed.ok("Detecting subscription...");
  cx.spawn([ed, resource_group, scope = &cx]() -> asio::awaitable<void> {
    auto job = [resource_group] {
      auto found = get_group_subscription_id(resource_group);
      // When the lookup fails for a name that starts with rg-, a second one is tried with logic-
      // in its place: rg-vyr-dev becomes logic-vyr-dev. If that fails too, the first failure is
      // returned, so the message is about the group the link names.
      if (!found && resource_group.starts_with("rg-")) {
        std::string second = resource_group;
        // Stepping six characters on passes over the inserted logic-, so the search continues
        // behind it and later matches are replaced as well: rg-a-rg-b becomes logic-a-logic-b.
        for (std::size_t at = 0; (at = second.find("rg-", at)) != std::string::npos; at += 6)
          second.replace(at, 3, "logic-");
        if (auto retry = get_group_subscription_id(second)) return retry;
      }
      return found;
    };
    auto ran = co_await run_blocking(std::move(job));
    // Folds a job that did not finish into an AzCliError, so both kinds of failure go through
    // az_error below.
    AzResult<std::string> result = ran ? std::move(*ran) : std::unexpected(AzCliError::other("Task failed"));
    if (result) {
      const std::string sub = *result;
      ed.subscription_id.set(sub);
      ed.ok("✅ Found subscription");
      write_link(*scope, ed, [sub](WorkspaceLink& l) { l.subscription_id = sub; });
    } else {
      ed.az_error(result.error(), "Error: {}");
    }
  });
}

void browse_sb_namespaces(Scope& cx, const Editor& ed) {
  ed.sb_namespaces_loading.set(true);
  ed.sb_namespaces.set({});
  // The subscription is taken at the click; editing the input during the call does not change what
  // is listed.
  cx.spawn([ed, sub = ed.subscription_id.peek()]() -> asio::awaitable<void> {
    auto job = [sub] { return list_sb_namespace_names(sub); };
    auto ran = co_await run_blocking(std::move(job));
    ed.sb_namespaces_loading.set(false);
    if (!ran) {
      ed.error("Task failed");
    } else if (!*ran) {
      ed.az_error(ran->error());
    } else if ((*ran)->empty()) {
      ed.ok("No Service Bus namespaces found in subscription.");
    } else {
      ed.sb_namespaces.set(std::move(**ran));
    }
  });
}

void open_login(Scope& cx, const Editor& ed) {
  cx.spawn([ed, tenant = non_empty(ed.tenant_id.peek())]() -> asio::awaitable<void> {
    auto job = [tenant] { return open_az_login_window(tenant); };
    auto ran = co_await run_blocking(std::move(job));
    if (!ran) {
      ed.error("Task failed");
    } else if (!*ran) {
      ed.error(ran->error());
    } else {
      // The login button goes as soon as the login window has opened, not when the sign-in is
      // done. A later sign-in failure reported through az_error brings it back.
      ed.needs_az_login.set(false);
      ed.ok("az login opened — complete the browser flow then click 🔄 Fetch.");
    }
  });
}

void fetch_sb_connection_setting(Scope& cx, const Editor& ed, const std::string& key) {
  // The row whose key is held here shows a disabled fetch button. The signal is emptied after the
  // job on success and failure alike, before the result is looked at.
  ed.fetching_key.set(key);
  cx.spawn([ed, key, ns = ed.sb_namespace.peek(), sub = ed.subscription_id.peek()]() -> asio::awaitable<void> {
    auto job = [ns, sub, ws = ed.workspace] {
      // The link is looked up again inside the job, so a resource group linked in another window
      // counts. Without a link an empty group is passed.
      const std::optional<WorkspaceLink> link = find_link(ws);
      return get_sb_connection_string(ns, sub, link ? link->resource_group : std::string());
    };
    auto ran = co_await run_blocking(std::move(job));
    ed.fetching_key.set("");
    if (!ran) {
      ed.error("Task failed");
    } else if (!*ran) {
      ed.az_error(ran->error());
    } else {
      // The value goes into the row only: never into the status line or a log.
      ed.edit_row(key, std::move(**ran));
      ed.ok(fmt::format("{} fetched — click Save", key));
      ed.needs_az_login.set(false);
    }
  });
}

// --- rendering ------------------------------------------------------------------------

Element cfg_label(const char* text) { return label().cls("settings-cfg-label")(text); }

// Draws the tenant, subscription and namespace inputs with their lookups. The handlers hold a
// pointer to the scope and a copy of the editor, since they start coroutines after this call has
// returned.
Element azure_context_block(Scope& cx, const Editor& ed) {
  const std::optional<WorkspaceLink>& link = ed.link.get();
  const bool linked = looks_linked(link);
  const bool detecting = ed.tenant_detecting.get();
  const bool subs_loading = ed.subscriptions_loading.get();
  const bool ns_loading = ed.sb_namespaces_loading.get();
  const auto& subs = ed.subscriptions.get();
  const auto& namespaces = ed.sb_namespaces.get();
  const std::string& sub_id = ed.subscription_id.get();
  const std::string& ns = ed.sb_namespace.get();
  Scope* scope = &cx;

  // Escape closes both dropdowns by emptying their lists. A tabindex of -1 lets the block hold the
  // focus without adding a Tab stop.
  Element block = div().cls("settings-azure-cfg").attr("tabindex", "-1").on_keydown([ed](const Event& e) {
    if (e.key != "Escape") return;
    ed.subscriptions.set({});
    ed.sb_namespaces.set({});
  });

  // Typing goes two ways: the signal keeps the input current, and write_link stores the text
  // without waiting for Save. The other inputs of this block follow the same pattern.
  block.children(cfg_label("Tenant ID"),
                 div().cls("settings-cfg-ns-wrap")(
                     input()
                         .cls("settings-cfg-val")
                         .attr("id", "settings-tenant")
                         .attr("placeholder", "e.g. 00000000-0000-0000-0000-000000000000  (leave blank for default)")
                         .value(ed.tenant_id.get())
                         .on_input([scope, ed](const Event& e) {
                           ed.tenant_id.set(e.value);
                           write_link(*scope, ed, [v = non_empty(e.value)](WorkspaceLink& l) { l.tenant_id = v; });
                         }),
                     button()
                         .cls("btn btn-small")
                         .title("Detect tenant from active az login")
                         .disabled(detecting)
                         .on_click([scope, ed] { detect_tenant(*scope, ed); })(detecting ? "…" : "Detect")));

  Element sub_row = div().cls("settings-cfg-ns-wrap")(
      input()
          .cls("settings-cfg-val")
          .attr("id", "settings-subscription")
          .value(sub_id)
          .disabled(linked)
          .on_input([scope, ed](const Event& e) {
            ed.subscription_id.set(e.value);
            ed.subscriptions.set({});
            write_link(*scope, ed, [v = e.value](WorkspaceLink& l) { l.subscription_id = v; });
          }));
  // A linked workspace gets a disabled subscription input with Auto-detect, which asks by the
  // link's resource group; an unlinked one can type an ID or browse for it.
  if (linked) {
    sub_row.children(button()
                         .cls("btn btn-small btn-magic")
                         .style("margin-left: 8px")
                         .title("Auto-detect subscription from Resource Group")
                         // NOLINTNEXTLINE(bugprone-unchecked-optional-access): looks_linked checked it
                         .on_click([scope, ed, rg = link->resource_group] {
                           auto_detect_subscription(*scope, ed, rg);
                         })("✨ Auto-detect"));
  } else {
    sub_row.children(button()
                         .cls("btn btn-small btn-fetch")
                         .title("List subscriptions")
                         .disabled(subs_loading)
                         .on_click([scope, ed] { browse_subscriptions(*scope, ed); })(subs_loading ? "…" : "⊕ Browse"));
  }
  block.children(cfg_label("Subscription ID"), std::move(sub_row));

  // The badge prefers the namespace and falls back to the resource group, which looks_linked has
  // found to be non-empty.
  if (linked) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): looks_linked checked it
    const std::string badge = link->sb_namespace ? *link->sb_namespace : link->resource_group;
    block.children(label().cls("settings-cfg-label").style("margin-top: 10px")("Azure Context"),
                   div().cls("settings-cfg-ns-wrap")(span().cls("settings-link-badge")(fmt::format("🔗 {}", badge))));
  }
  // An empty list means no dropdown, so emptying the signal is how picking, typing and Escape
  // close it.
  if (!subs.empty()) {
    std::vector<Element> options;
    for (const auto& [id, name] : subs) {
      options.push_back(div()
                            .key(id)
                            .cls(id == sub_id ? "ns-option selected" : "ns-option")
                            .on_click([scope, ed, id] {
                              ed.subscription_id.set(id);
                              ed.subscriptions.set({});
                              write_link(*scope, ed, [id](WorkspaceLink& l) { l.subscription_id = id; });
                            })(span().style("color:var(--text2);margin-right:8px")(name),
                               span().style("color:var(--text3);font-size:11px")(id)));
    }
    block.children(div().cls("settings-cfg-spacer"), div().cls("ns-dropdown")(std::move(options)));
  }

  block.children(cfg_label("Service Bus Namespace"),
                 div().cls("settings-cfg-ns-wrap")(
                     input()
                         .cls("settings-cfg-val")
                         .attr("id", "settings-sb-namespace")
                         .attr("placeholder", "e.g. logic-vyr-dev-chn-001")
                         .value(ns)
                         .on_input([scope, ed](const Event& e) {
                           ed.sb_namespace.set(e.value);
                           ed.sb_namespaces.set({});
                           write_link(*scope, ed, [v = non_empty(e.value)](WorkspaceLink& l) { l.sb_namespace = v; });
                         }),
                     button()
                         .cls("btn btn-small btn-fetch")
                         .title("List namespaces in subscription")
                         .disabled(ns_loading)
                         .on_click([scope, ed] { browse_sb_namespaces(*scope, ed); })(ns_loading ? "…" : "⊕ Browse")));
  if (!namespaces.empty()) {
    std::vector<Element> options;
    for (const auto& name : namespaces) {
      options.push_back(
          div().key(name).cls(name == ns ? "ns-option selected" : "ns-option").on_click([scope, ed, name] {
            ed.sb_namespace.set(name);
            ed.sb_namespaces.set({});
            write_link(*scope, ed, [name](WorkspaceLink& l) { l.sb_namespace = name; });
          })(name));
    }
    block.children(div().cls("settings-cfg-spacer"), div().cls("settings-cfg-spacer"),
                   div().cls("ns-dropdown")(std::move(options)));
  }
  return block;
}

Element setting_row(Scope& cx, const Editor& ed, const std::string& name, const std::string& value) {
  // Judged by name or by value, so a row with an ordinary name is masked as soon as its text is
  // taken for a secret. revealed_keys lifts the mask row by row and is not part of what Save
  // writes.
  const bool secret = is_secret_setting_key(name) || is_secret_setting_value(value);
  const bool revealed = ed.revealed_keys.get().contains(name);
  const bool masked = secret && !revealed;
  const bool fetchable = is_sb_connection_setting_key(name);
  const bool fetching = ed.fetching_key.get() == name;
  Scope* scope = &cx;

  Element wrap =
      div().cls("settings-val-wrap")(input()
                                         .cls("settings-val")
                                         .attr("type", masked ? "password" : "text")
                                         .attr("autocomplete", "off")
                                         .value(value)
                                         .on_input([ed, name](const Event& e) { ed.edit_row(name, e.value); }));
  if (secret) {
    wrap.children(button().cls("btn-icon").title(masked ? "Show" : "Hide").on_click([ed, name] {
      ed.revealed_keys.update([&](std::set<std::string>& s) {
        // erase returns how many entries it removed: 1 means the row was shown and is now hidden,
        // 0 leads to the insert that shows it.
        if (!s.erase(name)) s.insert(name);
      });
    })(masked ? "👁" : "🙈"));
  }
  if (fetchable) {
    wrap.children(button()
                      .cls("btn btn-small btn-fetch")
                      .title("Fetch from Azure")
                      .disabled(fetching)
                      .on_click([scope, ed, name] { fetch_sb_connection_setting(*scope, ed, name); })(
                          fetching ? "…" : "↓ Azure"));
  }
  wrap.children(button().cls("btn-icon btn-icon-del").title("Remove key").on_click([ed, name] {
    ed.settings_values.update([&](SettingsMap& m) { remove_setting(m, name); });
  })("×"));
  return div().key(name).cls(is_placeholder_setting_value(value)
                                 ? "settings-row settings-row-placeholder"
                                 : "settings-row")(span().cls("settings-key").title(name)(name), std::move(wrap));
}

Element editor_tab(Scope& cx, const Editor& ed) {
  Element actions = div().style("display:flex;gap:8px;align-items:center");
  if (ed.needs_az_login.get()) {
    Scope* scope = &cx;
    actions.children(
        button().cls("btn btn-warn btn-small").on_click([scope, ed] { open_login(*scope, ed); })("⚠ az login"));
  }
  Scope* save_scope = &cx;
  const bool saving = ed.saving.get();
  actions.children(button().cls("btn btn-run btn-small").disabled(saving).on_click([save_scope, ed] {
    save_settings(*save_scope, ed);
  })(saving ? "⟳ Saving…" : "💾 Save"),
                   ed.link_saving.get() ? span().cls("settings-link-saving")("⟳ Saving the Azure context…") : Element(),
                   input()
                       .id("settings-filter")
                       .attr("placeholder", "Filter…")
                       .value(ed.filter_text.get())
                       .on_input([ed](const Event& e) { ed.filter_text.set(e.value); }));

  Element tab = div().key("edit").cls("settings-edit")(
      div().cls("settings-header")(h2()("local.settings.json"), std::move(actions)));
  if (const std::string& status = ed.status_text.get(); !status.empty()) {
    Element line = div().cls(ed.status_is_error.get() ? "settings-status error" : "settings-status ok")(status);
    // Reload throws the unsaved rows away, so it is offered beside a conflict or a save without an
    // answer and not with other messages.
    if (ed.save_conflict.get()) {
      Scope* scope = &cx;
      line.children(button().cls("btn btn-small settings-reload").style("margin-left:8px").on_click([scope, ed] {
        reload_settings(*scope, ed);
      })("↻ Reload"));
    }
    tab.children(std::move(line));
  }
  // The missing-settings panel is a component with signals of its own, while the context block is
  // a plain call that works on this editor's scope and signals.
  tab.children(component(MissingSettingsPanel, MissingSettingsPanelProps{ed.workspace}, "MissingSettingsPanel"),
               azure_context_block(cx, ed));

  // Groups in the order of their first row; rows in map order. The filter tests names.
  const std::string filter = to_lower_unicode(ed.filter_text.get());
  // A vector instead of a map keeps the order of first appearance. Rows of the groups X, Y, X give
  // X with two rows and then Y with one.
  std::vector<std::pair<std::string, std::vector<Element>>> groups;
  for (const auto& [name, value] : ed.settings_values.get()) {
    // Filtered rows are left out of the drawing and stay in settings_values, so Save takes them as
    // well. A group with no matching row gets no heading.
    if (!filter.empty() && to_lower_unicode(name).find(filter) == std::string::npos) continue;
    const std::string group = setting_group_for_key(name);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
    // insert returns an iterator to the new group, whereas the one from find_if may be invalid
    // after the vector has grown.
    if (it == groups.end()) it = groups.insert(groups.end(), {group, {}});
    it->second.push_back(setting_row(cx, ed, name, value));
  }
  std::vector<Element> sections;
  if (ed.settings_loading.get())
    sections.push_back(div().key("loading").cls("settings-loading")("⟳ Reading local.settings.json…"));
  for (auto& [group, rows] : groups) {
    sections.push_back(
        div().key(group).cls("settings-group")(div().cls("settings-group-label")(group), std::move(rows)));
  }
  auto book = ed.book;
  // Stands behind the groups under a fixed key, as their number changes with the filter. A key
  // typed here can replace a row of the same name, so the name has to leave keep_raw just as in
  // edit_row.
  sections.push_back(component(AddKeyRow,
                               AddKeyRowProps{.values = ed.settings_values,
                                              .on_added = [book](std::string name) { book->keep_raw.erase(name); }},
                               "AddKeyRow")
                         .key("add-row"));
  tab.children(div().id("settings-scroll")(std::move(sections)));
  return tab;
}

struct TabInfo {
  const char* key;
  const char* label;
};
// SettingsEditor compares these keys as plain text when it picks the content; a key without a
// branch there shows the local settings editor.
constexpr TabInfo kTabs[] = {
    {"edit", "⚙ Local Settings"},
    {"compare", "⊞ Compare Environments"},
    {"eventgrid", "⚡ Event Grid"},
    {"servicebus", "🚌 Service Bus"},
};

}  // namespace

// Works on the editor's rows through the signal it is given, so a new key shows up as a row at
// once and goes to the file with the next Save.
Element AddKeyRow(Scope& cx, const AddKeyRowProps& props) {
  auto new_key = cx.use_signal(std::string());
  auto new_value = cx.use_signal(std::string());
  const std::string& key = new_key.get();
  return div().cls("settings-add-row")(
      input().cls("settings-add-key").attr("placeholder", "New key…").value(key).on_input([new_key](const Event& e) {
        new_key.set(e.value);
      }),
      input()
          .cls("settings-add-val")
          .attr("placeholder", "Value…")
          .value(new_value.get())
          .on_input([new_value](const Event& e) { new_value.set(e.value); }),
      button()
          .cls("btn btn-small btn-start")
          .disabled(key.empty())
          .on_click([new_key, new_value, values = props.values, on_added = props.on_added] {
            const std::string name(trim(new_key.peek()));
            // The button tests the untrimmed text and is enabled for a key made of spaces, so the
            // trimmed name is checked again here.
            if (name.empty()) return;
            const std::string value(trim(new_value.peek()));
            // A name that exists already gets its value replaced in place rather than a second
            // row.
            values.update([&](SettingsMap& m) { set_setting(m, name, value); });
            on_added(name);
            new_key.set("");
            new_value.set("");
          })("+ Add"));
}

// Lists the app settings the project refers to but the file lacks, and can write entries for them.
// The hooks are all called before the first early return, so every render calls them in the same
// number and order.
Element MissingSettingsPanel(Scope& cx, const MissingSettingsPanelProps& props) {
  const std::string workspace = props.workspace;
  auto stub_status = cx.use_signal(std::optional<std::string>());
  auto stubbing = cx.use_signal(false);
  auto list_expanded = cx.use_signal(true);
  auto refresh_tick = cx.use_signal(std::int32_t{0});
  // The scan reads every workflow and project file: on the blocking pool, the panel
  // saying so until its first answer. A rescan that finds the same list changes nothing
  // on screen, and only the latest scan's answer is kept.
  auto missing = cx.use_signal(std::optional<std::vector<MissingSetting>>());
  // Shared by the scans of this panel through the pointer, and not a signal, since nothing on
  // screen depends on the count.
  auto scans = cx.use_hook<std::shared_ptr<std::uint64_t>>([] { return std::make_shared<std::uint64_t>(0); });
  Scope* scope = &cx;
  auto scan = [workspace, missing, scans, scope] {
    const std::uint64_t n = ++*scans;
    scope->spawn([workspace, missing, scans, n]() -> asio::awaitable<void> {
      auto job = [workspace] { return find_missing_app_settings(workspace); };
      auto found = co_await run_blocking(std::move(job));
      // Example: scan 1 is slow and a refresh starts scan 2. When scan 1 ends, the counter stands
      // at 2, so its answer is dropped, whichever of them finishes first. A failed scan leaves the
      // list as it was.
      if (*scans != n || !found) co_return;
      if (missing.peek() != *found) missing.set(std::move(*found));
    });
  };
  auto rescan = [refresh_tick, scan] {
    refresh_tick.set(refresh_tick.peek() + 1);
    scan();
  };
  // The hook's body runs in the first render alone, so the project is scanned once on opening;
  // later scans come from Refresh and from a finished stubbing.
  cx.use_hook<bool>([&] {
    scan();
    return true;
  });

  // SettingsEditor provides this context. Where nobody does, sink stays empty and the stubbing
  // changes the file without adding rows to an editor.
  std::optional<StubbedRows> sink;
  if (auto* given = cx.try_use_context<StubbedRows>()) sink = *given;
  const auto& found = missing.get();
  if (!found) {
    return div().cls("missing-settings-loading")("⟳ Looking for @appsetting references in the project's files…");
  }
  const std::vector<MissingSetting> list = *found;
  if (list.empty()) {
    return div().cls("missing-settings-ok")("✓ All @appsetting references resolve in local.settings.json.");
  }
  const bool expanded = list_expanded.get();
  std::vector<std::string> names;
  for (const auto& m : list) names.push_back(m.name);

  Element panel = div().cls("missing-settings-panel")(div().cls("missing-settings-header")(
      button()
          .cls("missing-settings-toggle")
          .on_click([list_expanded, expanded] { list_expanded.set(!expanded); })(
              span().cls("missing-settings-chevron")(expanded ? "▾" : "▸"),
              fmt::format("⚠ {} app setting(s) referenced but missing from local.settings.json", list.size())),
      div().cls("missing-settings-actions")(
          button()
              .cls("btn btn-small")
              .title("Add an empty entry to local.settings.json for every missing key — value left blank for you to "
                     "fill in.")
              .disabled(stubbing.get())
              .on_click([scope, workspace, names, stub_status, stubbing, rescan, sink] {
                // Tested here as well as on the button, because a second click can come before the
                // button is drawn disabled.
                if (stubbing.peek()) return;
                stubbing.set(true);
                stub_status.set(std::string("⟳ Writing the missing keys to local.settings.json…"));
                scope->spawn([workspace, names, stub_status, stubbing, rescan, sink]() -> asio::awaitable<void> {
                  // The file as the stubbing left it: the editor's new rows show its values.
                  auto job = [workspace, names]() -> std::expected<Json, std::string> {
                    if (auto stubbed = stub_missing_settings(workspace, names); !stubbed)
                      return std::unexpected(stubbed.error());
                    auto text = read_local_settings_text(workspace);
                    Json doc = text ? parse_json_or_null(*text) : Json();
                    Json values = json_member(doc, "Values");
                    return values;
                  };
                  auto done = co_await ui::run_blocking_within(std::move(job), kFileLimit);
                  stubbing.set(false);
                  // done fails when the job gave no answer within the limit, *done when the
                  // stubbing itself reported an error. The message is taken from the layer that
                  // failed, and neither rows nor list are touched.
                  if (!done || !*done) {
                    stub_status.set(fmt::format("⚠ {}", done ? done->error()
                                                             : "local.settings.json could not be "
                                                               "written: " +
                                                                   done.error()));
                    co_return;
                  }
                  stub_status.set(fmt::format("✓ Stubbed {} key(s) — fill in the values then save.", names.size()));
                  // names is the list as it was drawn at the click. The rows are added from the
                  // values the job has just read back, and the rescan then brings the list of
                  // missing keys up to date.
                  if (sink) add_stubbed_rows(*sink, **done, names);
                  rescan();
                });
              })(stubbing.get() ? "⟳ Stubbing…" : "Auto-stub all"),
          button().cls("btn btn-small").style("margin-left:6px").on_click([stub_status, rescan] {
            rescan();
            stub_status.set(std::nullopt);
          })("↻ Refresh"))));
  if (const auto& status = stub_status.get()) panel.children(div().cls("missing-settings-status")(*status));
  if (expanded) {
    std::vector<Element> rows;
    for (const auto& m : list) {
      std::string by;
      // The separator is put before every name but the first: a and b give "a, b".
      for (const auto& r : m.referenced_by) by += (by.empty() ? "" : ", ") + r;
      rows.push_back(div().key(m.name).cls("missing-settings-row")(
          span().cls("missing-settings-key")(m.name),
          span().cls("missing-settings-by").title(fmt::format("referenced by: {}", by))(by)));
    }
    panel.children(div().cls("missing-settings-list")(std::move(rows)));
  }
  return panel;
}

Element SettingsEditor(Scope& cx, const SettingsEditorProps& props) {
  // The signals are made here and not in the code of a tab, so unsaved rows, the filter and the
  // status line outlast a change of tab. The hook calls stand in a fixed order without conditions,
  // which lets each render find the same signals again.
  Editor ed{
      .workspace = props.workspace,
      .active_tab = cx.use_signal(std::string("edit")),
      .settings_values = cx.use_signal(SettingsMap{}),
      .status_text = cx.use_signal(std::string()),
      .status_is_error = cx.use_signal(false),
      .needs_az_login = cx.use_signal(false),
      .filter_text = cx.use_signal(std::string()),
      .fetching_key = cx.use_signal(std::string()),
      .revealed_keys = cx.use_signal(std::set<std::string>()),
      .tenant_id = cx.use_signal(std::string()),
      .tenant_detecting = cx.use_signal(false),
      .sb_namespace = cx.use_signal(std::string()),
      // An unlinked workspace has no subscription: nothing is chosen for the user.
      .subscription_id = cx.use_signal(std::string()),
      .sb_namespaces = cx.use_signal(std::vector<std::string>()),
      .sb_namespaces_loading = cx.use_signal(false),
      .subscriptions = cx.use_signal(std::vector<SubscriptionEntry>()),
      .subscriptions_loading = cx.use_signal(false),
      .save_conflict = cx.use_signal(false),
      .settings_loading = cx.use_signal(true),
      .saving = cx.use_signal(false),
      .link_saving = cx.use_signal(false),
      .link = cx.use_signal(std::optional<WorkspaceLink>()),
      .book = cx.use_hook<std::shared_ptr<SaveBook>>([] { return std::make_shared<SaveBook>(); }),
      .link_writes = cx.use_hook<std::shared_ptr<LinkWrites>>([] { return std::make_shared<LinkWrites>(); }),
  };
  cx.use_hook<bool>([&] {
    load_settings(cx, ed);
    // A link made or changed elsewhere (another window, the Azure panel) shows here too:
    // config.json is looked at again now and then, off the UI thread.
    cx.spawn([ed]() -> asio::awaitable<void> {
      for (;;) {
        co_await ui::sleep_for(std::chrono::seconds(1));
        auto job = [ws = ed.workspace] { return find_link(ws); };
        auto link = co_await run_blocking(std::move(job));
        // The inputs are left alone, unlike in apply_link, so a change from outside does not
        // overwrite what the user is typing. An unchanged link sets nothing, which spares a redraw
        // at every turn, and a failed job keeps the last known link.
        if (link && *link != ed.link.peek()) ed.link.set(std::move(*link));
      }
    });
    return true;
  });
  // MissingSettingsPanel picks this up. It shares the rows and the book, so stubbed keys become
  // rows while unsaved edits in the others stay.
  cx.provide_context(StubbedRows{ed.settings_values, ed.book});

  const std::string& active = ed.active_tab.get();
  std::vector<Element> tab_buttons;
  for (const auto& t : kTabs) {
    const std::string key = t.key;
    tab_buttons.push_back(button()
                              .key(key)
                              .cls(active == key ? "settings-tab active" : "settings-tab")
                              .on_click([tab = ed.active_tab, key] { tab.set(key); })(t.label));
  }
  Element content;
  // The comparison gets the signal of the rows and not the file's text, so edits that are not
  // saved yet are within its reach.
  if (active == "compare") {
    content = div().key(active).id("settings-tab-" + active)(
        env_compare_panel({.workspace_dir = props.workspace, .local_values = ed.settings_values}));
  } else if (active == "eventgrid") {
    content = div()
                  .key(active)
                  .id("settings-tab-" + active)
                  .cls("settings-tab-content")(eventgrid_panel({.workspace_dir = ed.workspace}));
  } else if (active == "servicebus") {
    content = div()
                  .key(active)
                  .id("settings-tab-" + active)
                  .cls("settings-tab-content")(sb_compare_panel({.workspace_dir = ed.workspace}));
  } else {
    content = editor_tab(cx, ed);
  }
  return div().id("settings-panel")(div().cls("settings-tabs")(std::move(tab_buttons)), std::move(content));
}

}  // namespace corvane::screens
