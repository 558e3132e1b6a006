/*
 * Shows a folder's source files beside the text of the chosen one, with buttons to copy it, open
 * it in an editor and run or stop the Java host. Data moves through a chain of signals: the walk
 * fills `files`, an effect picks the first entry into `selected`, a second effect reads that file
 * into `loaded`, and a third has the page turn the text into `highlighted`. Disk, clipboard and
 * editor work runs on the blocking pool. Since a result can come back after the user has moved on,
 * each stage carries the path it belongs to and is compared with the current choice before it is
 * used.
 */
#include "screens/func_panel/func_panel.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>

#include "components/code_highlight/code_highlight.h"
#include "core/fs.h"
#include "core/json.h"
#include "handlers/funchost/java_host.h"
#include "screens/main_screen_parts.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "ui/clock.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;

namespace {

// Bounds the wait for the page's answer; when no answer comes, the plain text stays on screen.
constexpr auto kHighlightLimit = 10s;
constexpr auto kCopiedFor = 2s;

// What the source view shows: the file's text, and its highlighted markup once that came
// back for exactly this file and text.
struct Highlighted {
  // Path and source together say what `html` was made from; the render compares both before it
  // shows the markup.
  std::string path;
  std::string source;
  std::string html;
  bool operator==(const Highlighted&) const = default;
};

// Path and text travel in one value, so a reader of the signal can't see the new path with the old
// file's text.
struct Loaded {
  std::string path;
  std::string text;
  bool operator==(const Loaded&) const = default;
};

// Runs on the blocking pool. A failed read and bytes that are not UTF-8 both come back as a line
// of text, so the caller shows them in the source view and needs no error path of its own.
std::string read_source(const std::string& path) {
  auto bytes = read_file(fs::path(path));
  if (!bytes) return fmt::format("// Error: {}", bytes.error());
  if (!is_valid_utf8(*bytes)) return "// Error: stream did not contain valid UTF-8";
  return std::move(*bytes);
}

// The start's task keeps the spawner past the build it waits for: once the panel is gone
// it starts nothing.
JavaHostHandles java_handles(const TaskSpawner& spawn, const FuncPanelProps& props) {
  // The handles go by position, so this order has to follow the declaration of `JavaHostHandles`.
  return JavaHostHandles{props.java_status, props.java_slot, props.logs, props.java_log, spawn};
}

// The status alone picks the button. While starting it is disabled and has no handler, so a second
// click can't launch another host. The handlers hold copies of the handles and the folder, because
// they run after this render has returned.
Element java_button(const TaskSpawner& spawn, const FuncPanelProps& props) {
  switch (props.java_status.get()) {
    case ServiceStatus::Stopped:
      return button()
          .cls("btn btn-small btn-run")
          .title("Start Java Functions (mvn azure-functions:run)")
          .on_click([h = java_handles(spawn, props), folder = props.folder] { start_java_function_app(h, folder); })(
              "▶ Run");
    case ServiceStatus::Starting:
      return button().cls("btn btn-small").disabled(true)(span().cls("wf-spinner"), "Starting…");
    case ServiceStatus::Running:
      return button()
          .cls("btn btn-small btn-warn")
          .title("Stop Java Functions")
          .on_click([h = java_handles(spawn, props)] { stop_java_function_app(h); })(span().cls("wf-spinner"),
                                                                                     "⏹ Stop");
  }
  // Reached only by a status outside the three cases; the header then gets an empty element.
  return Element();
}

}  // namespace

// Extensions are compared without a dot and in lower case; whatever is not matched falls through
// to the script icon.
std::string_view source_file_icon(std::string_view ext) {
  if (ext == "java") return "☕";
  if (ext == "cs") return "⬡";
  if (ext == "py") return "🐍";
  return "⚡";  // js, ts
}

// Unlike the icons, `ts` and `js` differ here, because the highlighter has a separate grammar for
// each. An unlisted extension is treated as JavaScript.
std::string_view source_file_language(std::string_view ext) {
  if (ext == "java") return "java";
  if (ext == "cs") return "csharp";
  if (ext == "py") return "python";
  if (ext == "ts") return "typescript";
  return "javascript";
}

std::string highlight_script(const std::string& source, std::string_view language) {
  return components::code_highlight_script(source, language);
}

// Doubled braces are literal braces for fmt; the single `{}` receives `start_x`. The new width is
// the starting width plus the distance moved, held between 160 and 520: from 200 px with the drag
// begun at x 300, x 350 gives 250 and x 700 gives 520, not 600. Both listeners sit on the
// document, so the drag goes on outside the narrow handle, and releasing the button removes them
// so that drags don't pile up.
std::string func_pane_resize_script(double start_x) {
  // Scoped to this panel: the Workflows view's pane and handle carry the same ids.
  return fmt::format(R"JS((() => {{
const root = document.getElementById('func-panel');
const pane = root && root.querySelector('#workflows');
if (!pane) return;
const handle = root.querySelector('#wf-resize-handle');
if (handle) handle.classList.add('dragging');
const start = {};
const startWidth = pane.getBoundingClientRect().width;
const body = document.body.style;
body.cursor = 'ew-resize';
body.userSelect = 'none';
body.webkitUserSelect = 'none';
const move = (e) => {{ pane.style.width = Math.max(160, Math.min(520, startWidth + e.clientX - start)) + 'px'; }};
const up = () => {{
  if (handle) handle.classList.remove('dragging');
  body.cursor = '';
  body.userSelect = '';
  body.webkitUserSelect = '';
  document.removeEventListener('mousemove', move);
  document.removeEventListener('mouseup', up);
}};
document.addEventListener('mousemove', move);
document.addEventListener('mouseup', up);
}})();)JS",
                     start_x);
}

// The signals, the hook and the effects come first and the branches that build elements follow, so
// the set of hooks does not depend on what is loaded or chosen.
Element FuncPanel(Scope& cx, const FuncPanelProps& props) {
  // The file list, walked once on the blocking pool; none until the walk is done.
  auto files = cx.use_signal(std::optional<std::vector<SourceFile>>());
  auto selected = cx.use_signal(std::optional<SourceFile>());
  auto loaded = cx.use_signal(Loaded{});
  auto highlighted = cx.use_signal(Highlighted{});
  auto copied = cx.use_signal(false);
  Scope* scope = &cx;
  const TaskSpawner java_spawn = bound_spawner(cx);

  // The hook is used to start the walk on the first render and not on later ones; the stored
  // `true` has no meaning.
  cx.use_hook<bool>([&] {
    cx.spawn([files, folder = props.folder]() -> rt::awaitable<void> {
      auto walk = [folder] {
        try {
          return list_source_files(fs::path(folder));
        } catch (const std::exception&) {
          // A failed walk counts as an empty list, so the pane says that no files were found.
          return std::vector<SourceFile>{};
        }
      };
      auto list = co_await rt::run_blocking(std::move(walk));
      // Without a result `files` stays unset, which the render treats as a walk still under way:
      // no rows and no message.
      if (list) files.set(std::move(*list));
    });
    return true;
  });

  // The first file is chosen as soon as there is one and nothing is chosen.
  cx.use_effect([files, selected] {
    // Setting `selected` makes this effect run again, and the check on the next line then ends it.
    // An empty list leaves nothing chosen.
    const auto& list = files.get();
    if (selected.get() || !list || list->empty()) return;
    selected.set(list->front());
  });

  // A newly chosen file is read off the UI thread; a read for a file no longer chosen is dropped.
  cx.use_effect([scope, selected, loaded] {
    const auto& sel = selected.get();
    if (!sel) {
      loaded.set(Loaded{});
      return;
    }
    // The task takes a copy of the path, since the choice may change while the read is waiting.
    scope->spawn([path = sel->path, selected, loaded]() -> rt::awaitable<void> {
      auto read = [path] { return read_source(path); };
      auto text = co_await rt::run_blocking(std::move(read));
      // If A is chosen and then B, and A's read ends last, the current path is B and A's text is
      // dropped.
      const auto& now = selected.peek();
      if (!text || !now || now->path != path) co_return;
      loaded.set(Loaded{path, std::move(*text)});
    });
  });

  // Highlighting: the plain text shows at once, the markup replaces it when it comes
  // back for the file and text still shown.
  // A reload of the page loses the style sheet link, so a new page highlights again.
  cx.use_effect([scope, selected, loaded, highlighted, loads = cx.app().page_loads()] {
    // Read before the early return below, so that the effect follows page loads even when there is
    // no text yet.
    loads.get();
    const Loaded& l = loaded.get();
    // Peeked, because a new choice alone has no text to highlight; the effect runs when that
    // file's text arrives in `loaded`.
    const auto& sel = selected.peek();
    if (l.text.empty() || !sel || sel->path != l.path) return;
    std::string js = highlight_script(l.text, source_file_language(sel->ext));
    // `l` is copied into the task so that the answer can be compared with what is loaded by then,
    // path and text alike.
    scope->spawn([js = std::move(js), l, loaded, highlighted]() -> rt::awaitable<void> {
      auto reply = co_await ui::eval(js, kHighlightLimit);
      // Only text is markup: a page that answers anything else (null while the library
      // is missing) leaves the plain source on screen.
      if (!reply || !reply->is_string() || !(loaded.peek() == l)) co_return;
      highlighted.set(Highlighted{l.path, l.text, reply->get<std::string>()});
    });
  });

  // Reading the signals here ties the panel to them: a change in one of these renders it again.
  const auto& list = files.get();
  const auto& sel = selected.get();
  const Loaded& shown = loaded.get();
  const Highlighted& hl = highlighted.get();
  const ServiceStatus status = props.java_status.get();

  std::vector<Element> rows;
  // An empty list gets a message, while an unset one gets nothing, so the message does not flash
  // up during the walk.
  if (list && list->empty()) rows.push_back(div().key("empty").cls("empty-state")("No source files found."));
  if (list) {
    for (const SourceFile& f : *list) {
      // Files are told apart by path, not by name, as two folders may hold files of the same name.
      const bool is_sel = sel && sel->path == f.path;
      rows.push_back(div().key(f.path).cls(is_sel ? "workflow-item selected" : "workflow-item").on_click([selected, f] {
        selected.set(f);
      })(span().cls("wf-trigger-icon")(std::string(source_file_icon(f.ext))), span().cls("workflow-name")(f.name)));
    }
  }

  const char* dot = status == ServiceStatus::Running    ? "dot running"
                    : status == ServiceStatus::Starting ? "dot starting"
                                                        : "dot stopped";
  const char* status_label = status == ServiceStatus::Running    ? "mvn azure-functions:run · :7072"
                             : status == ServiceStatus::Starting ? "Starting…"
                                                                 : "Not running";

  Element pane = div().id("workflows")(
      div().id("wf-header")(
          div().id("wf-title-row")(h2()(fmt::format("Functions ({})", list ? list->size() : 0)), span().cls(dot)),
          div().cls("func-status-label")(status_label)),
      div().id("workflow-list")(std::move(rows)));

  Element header = div().cls("func-source-header")(
      span()
          .cls("func-source-label")
          .style(sel ? "opacity:1" : "opacity:0.35")(sel ? fmt::format("{} {}", source_file_icon(sel->ext), sel->name)
                                                         : std::string("No file selected")),
      java_button(java_spawn, props));
  if (sel) {
    header.children(button()
                        .cls("btn btn-small func-copy")
                        .title("Copy to clipboard")
                        // Until the chosen file's text is read there is nothing to copy.
                        .disabled(shown.path != sel->path)
                        .on_click([scope, shown_text = shown.path == sel->path ? shown.text : std::string(), copied] {
                          // Works on the text captured when the button was rendered, so a later
                          // choice can't change what is copied.
                          auto write = [text = shown_text] {
                            try {
                              (void)platform::clipboard()->set_text(text);
                            } catch (const std::exception&) {}
                            return true;
                          };
                          copied.set(true);
                          scope->spawn([write = std::move(write), copied]() mutable -> rt::awaitable<void> {
                            (void)co_await rt::run_blocking(std::move(write));
                            // The two seconds count from the end of the clipboard job, not from
                            // the click.
                            co_await ui::sleep_for(kCopiedFor);
                            copied.set(false);
                          });
                        })(copied.get() ? "✅ Copied" : "❐ Copy"),
                    button().cls("btn btn-small func-edit").title("Open in editor").on_click([scope, path = sel->path] {
                      scope->spawn([path]() -> rt::awaitable<void> {
                        // The job catches its own exceptions, so a failed launch of the editor
                        // does not reach the task.
                        auto open = [path] {
                          try {
                            open_in_editor(fs::path(path));
                          } catch (const std::exception&) {}
                          return true;
                        };
                        (void)co_await rt::run_blocking(std::move(open));
                      });
                    })("✎ Edit"));
  }

  Element body;
  if (sel) {
    Element pre_el = pre().id("func-source-pre");
    const bool current = shown.path == sel->path;
    // After a switch from A to B the view is empty until B is read, then shows B's plain text
    // while `hl` still belongs to A, and takes the markup once path and source both match.
    if (current && hl.path == shown.path && hl.source == shown.text) {
      pre_el.children(raw_html(hl.html));
    } else if (current) {
      pre_el.children(shown.text);
    }
    body = std::move(pre_el);
  } else {
    body = div().cls("detail-empty")(p()("Select a file to view its source"));
  }

  // The panel handles just the mouse press; from there the page script follows the drag itself,
  // without a render for each move.
  return div().id("func-panel")(div().cls("func-panel-row")(
      std::move(pane),
      div().id("wf-resize-handle").on_mousedown([](const Event& e) { run_script(func_pane_resize_script(e.x)); }),
      div().cls("func-source-side")(std::move(header), std::move(body))));
}

}  // namespace corvane::screens
