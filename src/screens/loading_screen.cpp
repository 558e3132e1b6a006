/*
 * Runs the start-up checks of a workspace and shows them as a growing log that ends in a verdict.
 * LoadingScreen creates three signals and starts run_checklist as a coroutine, which hands the
 * blocking work to workers, waits for each result and turns it into log lines through the add_
 * helpers. The render reads the signals back: the lines give the log and the error flag, the
 * blocking list decides whether the project may be opened, and done swaps the spinner for the
 * verdict. The steps run one after another, so the settings are validated only after the
 * connections were localized, and a failed step is logged without stopping the later ones.
 */
#include "screens/loading_screen.h"
#include "services/project/settings_file_state.h"
#include "services/project/mock_markers.h"

#include <fmt/format.h>

#include <variant>

#include "core/datetime.h"
#include "runtime/channel.h"
#include "screens/screen_tasks.h"
#include "services/project/setup_manager.h"
#include "services/project/setup_state.h"
#include "services/project/workspace_scans.h"
#include "common/utils.h"

namespace corvane::screens {

using namespace ui;

// scrollTop is set to the full height and the browser clamps it to the lowest position; the null
// check covers a run while the log element is not in the page.
const char* const kScrollLogScript =
    "const log = document.getElementById('loading-log'); if (log) { log.scrollTop = log.scrollHeight; }";

void add_checklist_line(const ChecklistLines& lines, const std::string& message, LogLevel kind) {
  // The time is that of the logging, so a result line shows when its step ended, not when it
  // began.
  auto text = fmt::format("[{}] {}", format_local_time("%H:%M:%S"), message);
  // The updater moves the text out, so it is good for a single run.
  lines.update([&](std::vector<ChecklistLine>& v) { v.push_back({std::move(text), kind}); });
}

std::string checklist_line_class(LogLevel kind) {
  switch (kind) {
    case LogLevel::Success: return "log-line log-success";
    case LogLevel::Warning: return "log-line log-warn";
    case LogLevel::Error: return "log-line log-error";
    // Info leaves the switch and shares the final return, which also serves a value outside the
    // enum.
    case LogLevel::Info: break;
  }
  return "log-line log-info";
}

std::shared_ptr<const ChecklistSteps> default_checklist_steps() {
  // Built on the first call and shared by later callers; the language makes this initialization
  // thread-safe, and the const target keeps a caller from swapping a step for the others.
  static const auto steps = std::make_shared<const ChecklistSteps>(ChecklistSteps{
      .localize = [](const std::string& ws) { return stub_settings_and_rewrite(ws); },
      .overrides = [](const std::string& ws) { return check_local_overrides(ws); },
      .tools = [](const ToolCheckSink& sink) { return write_tool_check_report(sink); },
      .setup = [](const std::string& ws) { return detect_setup_state(ws); },
      .storage = [](const std::string& ws) { return detect_storage_environment(ws); },
  });
  return steps;
}

namespace {

// A step whose work failed says so as an error; it never passes for a clean result.
void add_step_failure(const ChecklistLines& lines, std::string_view step, const std::string& error) {
  // The Error kind counts beyond its colour: LoadingScreen looks for it and then shows the milder
  // "some checks failed" verdict. It does not by itself disable the open button.
  add_checklist_line(lines, fmt::format("✗ {} failed: {}", step, error), LogLevel::Error);
}

void add_localize_lines(const ChecklistLines& lines, const LocalizeReport& r) {
  if (r.restored_connections)
    add_checklist_line(lines, "🔧 Restored connections.json left patched by an earlier start", LogLevel::Success);
  // Three outcomes: something was switched and is listed; nothing was found or failed, which gives
  // the all-clear; or neither branch runs and the lines below tell the story. With no switch and
  // one error, for example, the log gets just the "localize:" warning.
  if (!r.switched.empty()) {
    add_checklist_line(
        lines,
        fmt::format("🔧 Switched {} MSI connection(s) → local: {}", r.switched.size(), fmt::join(r.switched, ", ")),
        LogLevel::Success);
  } else if (r.unresolved_msi.empty() && r.redirected.empty() && r.filled.empty() && r.errors.empty() &&
             r.unreadable.empty()) {
    // All clear only when nothing failed either: a failed write is never hidden behind it.
    add_checklist_line(lines, "✓ All connections already point at local emulators", LogLevel::Success);
    // Of the lines below, just the kept_in one could still appear here, and it speaks of
    // redirected endpoints that this case does not have.
    return;
  }
  if (!r.redirected.empty())
    add_checklist_line(lines,
                       fmt::format("🔧 Redirected {} cloud endpoint(s) → local: {}", r.redirected.size(),
                                   fmt::join(r.redirected, ", ")),
                       LogLevel::Success);
  // Worded as a continuation of the redirect line above ("their cloud values"), so it has to stay
  // directly after it.
  if (!r.kept_in.empty())
    add_checklist_line(lines, fmt::format("   their cloud values are kept in {}", r.kept_in), LogLevel::Info);
  if (!r.filled.empty())
    add_checklist_line(lines,
                       fmt::format("🔧 Filled {} local default(s): {}", r.filled.size(), fmt::join(r.filled, ", ")),
                       LogLevel::Info);
  for (const auto& name : r.unresolved_msi)
    add_checklist_line(lines,
                       fmt::format("⚠ '{}' uses Managed Identity with no local emulator — it will fail locally; point "
                                   "it at a local target or the mock server.",
                                   name),
                       LogLevel::Warning);
  for (const auto& e : r.errors) add_checklist_line(lines, fmt::format("⚠ localize: {}", e), LogLevel::Warning);
  for (const auto& u : r.unreadable) add_checklist_line(lines, fmt::format("⚠ {}", u), LogLevel::Warning);
}

// Adds the lines of the local configuration check; returns the problems that block.
std::vector<BlockingProblem> add_overrides_lines(const ChecklistLines& lines, const OverridesReport& r) {
  for (const auto& n : r.notices) add_checklist_line(lines, fmt::format("🔧 {}", n), LogLevel::Success);
  for (const auto& w : r.warnings) add_checklist_line(lines, fmt::format("⚠ {}", w), LogLevel::Warning);
  if (!r.restored.empty())
    add_checklist_line(lines,
                       fmt::format("🔧 Recovered {} setting(s) left pointing at a stopped mock server: {}",
                                   r.restored.size(), fmt::join(r.restored, ", ")),
                       LogLevel::Success);
  if (r.cleared > 0)
    add_checklist_line(lines,
                       fmt::format("🔧 Cleared {} leftover {} key(s) from a previous run", r.cleared, kMockBackupPrefix),
                       LogLevel::Info);
  // Only the problems decide the return value; notices, warnings and recovered settings are logged
  // above but never block.
  if (r.problems.empty()) {
    add_checklist_line(lines, "✓ Local configuration is usable", LogLevel::Success);
    return {};
  }
  add_checklist_line(lines,
                     fmt::format("✗ {} blocking problem(s) — this project cannot run locally:", r.problems.size()),
                     LogLevel::Error);
  // Each problem takes three lines, so two problems add seven error lines with the heading.
  // Numbering starts at 1 for the reader.
  for (size_t i = 0; i < r.problems.size(); ++i) {
    const auto& p = r.problems[i];
    add_checklist_line(lines, fmt::format("  {}. {}", i + 1, p.title), LogLevel::Error);
    add_checklist_line(lines, fmt::format("     why: {}", p.why), LogLevel::Error);
    add_checklist_line(lines, fmt::format("     fix: {}", p.fix), LogLevel::Error);
  }
  return r.problems;
}

// A local configuration check that could not finish can't vouch for the project, so it
// blocks like a problem it found would.
OverridesReport unfinished_overrides_check(const std::string& error) {
  // The report carries this one problem, so add_overrides_lines skips its all-clear line, logs the
  // problem as number 1 and returns a list of one, which keeps the open button disabled.
  OverridesReport r;
  r.problems.push_back({"The local configuration check did not finish", error,
                        "Go back and open the folder again to re-run the checks."});
  return r;
}

// Availability is tested first, so a tool that is both available and slow counts as found. A slow
// one is a warning and leaves the verdict alone, while a missing one is an error and changes it. A
// found tool without a version is logged as "unknown".
void add_tool_line(const ChecklistLines& lines, const ToolCheck& t) {
  if (t.available) {
    add_checklist_line(lines, fmt::format("✓ {} ({})", t.name, t.version.value_or("unknown")), LogLevel::Success);
  } else if (t.slow) {
    add_checklist_line(lines, fmt::format("⚠ {} — {}", t.name, t.hint), LogLevel::Warning);
  } else {
    add_checklist_line(lines, fmt::format("✗ {} — {}", t.name, t.hint), LogLevel::Error);
  }
}

void add_setup_lines(const ChecklistLines& lines, const SetupState& state) {
  // The branch is picked at compile time for each alternative of the variant. The last else takes
  // whatever is not named before it, so a new alternative needs its own branch or it is logged as
  // complete setup.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, setup_state::NoSettings>) {
          add_checklist_line(lines, "⚠ local.settings.json not found — some features unavailable", LogLevel::Warning);
        } else if constexpr (std::is_same_v<S, setup_state::TemplateAvailable>) {
          add_checklist_line(lines, "⚠ Setup requires initialization", LogLevel::Warning);
        } else if constexpr (std::is_same_v<S, setup_state::RemoteStorage>) {
          add_checklist_line(lines, "⚠ AzureWebJobsStorage points to remote Azure — local func may fail",
                             LogLevel::Warning);
        } else if constexpr (std::is_same_v<S, setup_state::NeedsValues>) {
          // The two lists are independent: one state can give both warnings.
          if (!s.need_value.empty())
            add_checklist_line(
                lines,
                fmt::format("⚠ {} setting(s) need a value: {}", s.need_value.size(), summarize_list(s.need_value)),
                LogLevel::Warning);
          if (!s.missing.empty())
            add_checklist_line(lines,
                               fmt::format("⚠ {} key(s) in connections.json are missing from local.settings.json: {}",
                                           s.missing.size(), summarize_list(s.missing)),
                               LogLevel::Warning);
        } else {
          add_checklist_line(lines, "✓ Project setup is complete", LogLevel::Success);
        }
      },
      state);
}

// The signals shared between the coroutine, which writes them, and the render, which reads them.
// Copies of this struct refer to the same signals, which is why it can be captured by value.
struct ChecklistState {
  ChecklistLines lines;
  Signal<bool> done;
  Signal<std::vector<BlockingProblem>> blocking;
};

// The parameters are taken by value because the coroutine frame must own them across its
// suspensions; references to the caller's objects could dangle after the first co_await.
asio::awaitable<void> run_checklist(ChecklistState st, std::string workspace,
                                    std::shared_ptr<const ChecklistSteps> steps) {
  const auto& lines = st.lines;
  add_checklist_line(lines, "Starting initialization...", LogLevel::Info);

  // Step 1: connections.
  add_checklist_line(lines, "Checking connections are local…", LogLevel::Info);
  {
    // The job holds its own copies of the steps and the path, so the worker does not depend on
    // this coroutine's frame.
    auto job = [steps, workspace] { return steps->localize(workspace); };
    auto report = co_await run_blocking(std::move(job));
    if (report) {
      add_localize_lines(lines, *report);
    } else {
      add_step_failure(lines, "Connection check", report.error());
    }
  }

  // Step 2: local configuration.
  add_checklist_line(lines, "Validating local configuration…", LogLevel::Info);
  {
    auto job = [steps, workspace] { return steps->overrides(workspace); };
    auto report = co_await run_blocking(std::move(job));
    if (!report) {
      add_step_failure(lines, "Local configuration check", report.error());
      // Puts a made-up report in place of the failed one, so the code below treats both cases
      // alike. The error text is copied into it before the assignment discards the old value.
      report = unfinished_overrides_check(report.error());
    }
    auto problems = add_overrides_lines(lines, *report);
    // Set long before done, so the first verdict drawn already knows the blocking count. Without
    // problems the signal keeps its initial empty list.
    if (!problems.empty()) st.blocking.set(std::move(problems));
  }

  // Step 3: system tools.
  add_checklist_line(lines, "Checking system tools...", LogLevel::Info);
  add_checklist_line(lines, "  → Probing func...", LogLevel::Info);
  {
    // A tool's result, or why the check itself failed.
    using ToolEvent = std::variant<ToolCheck, std::string>;
    // A channel instead of a single awaited result, so each tool's line appears when its probe
    // ends. Being unbounded, it does not make the worker wait for the log.
    auto [tx, rx] = rt::unbounded_channel<ToolEvent>();
    asio::post(rt::Runtime::global().blocking_executor(), [steps, tx = std::move(tx)]() mutable {
      const auto sender = std::move(tx);  // the channel closes when the check has ended, however it ends
      try {
        // The returned list is ignored, since the same results already arrive through the sink.
        steps->tools([&sender](const ToolCheck& c) { sender.try_send(ToolEvent(c)); });
      } catch (const std::exception& e) {
        sender.try_send(ToolEvent(std::string(e.what())));
      } catch (...) {
        sender.try_send(ToolEvent(std::string("the worker ended abnormally")));
      }
    });
    // Kept until the channel has run dry, so the failure is logged after the results that did
    // arrive and after the completion line.
    std::optional<std::string> failed;
    for (;;) {
      auto event = co_await rx.recv();
      // An empty event means the sender is gone and nothing is left to read; it is the loop's
      // normal end.
      if (!event) break;
      if (auto* t = std::get_if<ToolCheck>(&*event)) {
        add_tool_line(lines, *t);
      } else {
        failed = std::get<std::string>(std::move(*event));
      }
    }
    // Comes before the completion line, so a checklist that stops here does not report its tools
    // as checked.
    co_await stop_if_cancelled();
    add_checklist_line(lines, "  ✓ Tool check complete", LogLevel::Info);
    if (failed) add_step_failure(lines, "Tool check", *failed);
  }

  // Step 4: project setup, judged from the settings file's contents: skipped, and said
  // once, when that file could not be read (step 2 named it as a problem).
  add_checklist_line(lines, "Checking project setup...", LogLevel::Info);
  add_checklist_line(lines, "  → Reading local.settings.json...", LogLevel::Info);
  auto readable_job = [workspace] { return unreadable_settings_reason(workspace); };
  auto unreadable = co_await run_blocking(std::move(readable_job));
  // Two levels: the outer value says the job ran, the inner one holds a reason if the file is
  // unreadable. If the job itself failed this is false, and the setup and environment steps still
  // run and report for themselves. The double dereference below relies on both levels being set.
  const bool settings_unreadable = unreadable && *unreadable;
  if (settings_unreadable) {
    add_checklist_line(lines,
                       fmt::format("⏭ Settings and environment checks skipped — local.settings.json could not be "
                                   "read ({}); fix it first (see above).",
                                   **unreadable),
                       LogLevel::Warning);
  } else {
    auto job = [steps, workspace] { return steps->setup(workspace); };
    auto state = co_await run_blocking(std::move(job));
    add_checklist_line(lines, "  ✓ Setup check complete", LogLevel::Info);
    if (state) {
      add_setup_lines(lines, *state);
    } else {
      add_step_failure(lines, "Setup check", state.error());
    }
  }

  // Step 5: environment, judged from the settings file: skipped when it could not be read.
  if (!settings_unreadable) {
    add_checklist_line(lines, "Detecting environment...", LogLevel::Info);
    add_checklist_line(lines, "  → Scanning storage configuration...", LogLevel::Info);
    auto job = [steps, workspace] { return steps->storage(workspace); };
    auto env = co_await run_blocking(std::move(job));
    add_checklist_line(lines, "  ✓ Environment detection complete", LogLevel::Info);
    if (env) {
      // Local and Azure are definite answers and count as success; the other classifications are
      // logged as plain information, not as a warning.
      const bool certain = *env == StorageEnvironment::Local || *env == StorageEnvironment::Azure;
      add_checklist_line(lines, std::string(storage_environment_line(*env)),
                         certain ? LogLevel::Success : LogLevel::Info);
    } else {
      add_step_failure(lines, "Environment detection", env.error());
    }
  }

  add_checklist_line(lines, "Initialization complete!", LogLevel::Success);
  add_checklist_line(lines, "✓ Ready to proceed — check button below", LogLevel::Success);
  // Must stay last: it brings up the verdict and the buttons, which are computed from the lines
  // and problems gathered until now.
  st.done.set(true);
}

Element verdict(bool has_error, std::size_t blocking_count) {
  // Blocking is tested before has_error because blocking problems are also logged as errors. In
  // the other order the user would be told that they can still proceed.
  if (blocking_count > 0) {
    return div().cls("loading-footer loading-footer-error")(p()(fmt::format(
        "✗ Local configuration is incomplete — opening the project would start func against unreachable endpoints, "
        "and no workflow would ever trigger. Fix the {} problem(s) listed above, then re-check.",
        blocking_count)));
  }
  if (has_error) {
    return div().cls("loading-footer loading-footer-warning")(
        p()("⚠ Some checks failed. See details above. You can still proceed."));
  }
  return div().cls("loading-footer")(p()("✓ All checks passed! Ready to open your project."));
}

}  // namespace

Element LoadingScreen(Scope& cx, const LoadingScreenProps& props) {
  const ChecklistState st{cx.use_signal(std::vector<ChecklistLine>()), cx.use_signal(false),
                          cx.use_signal(std::vector<BlockingProblem>())};
  // A null steps property falls back to the real operations. The values are captured by copy, as
  // the coroutine outlasts this render call.
  cx.use_coroutine([st, workspace = props.workspace, steps = props.steps ? props.steps : default_checklist_steps()] {
    return run_checklist(st, workspace, steps);
  });
  cx.use_effect([lines = st.lines] {
    // The value is not used; reading it ties the effect to the list, so the script runs again
    // after each added line.
    lines.get();
    run_script(kScrollLogScript);
  });

  const auto& lines = st.lines.get();
  const bool done = st.done.get();
  const std::size_t blocking_count = st.blocking.get().size();
  // Derived from the log at each render instead of being tracked by the steps, so any line logged
  // as Error counts, whichever step wrote it.
  bool has_error = false;
  for (const auto& l : lines) has_error = has_error || l.kind == LogLevel::Error;

  Element log = div().id("loading-log");
  if (lines.empty()) {
    log.add_child(div().cls("log-empty")("Starting initialization..."));
  } else {
    for (const auto& l : lines) log.add_child(div().cls(checklist_line_class(l.kind))(l.text));
  }
  Element below = done ? verdict(has_error, blocking_count) : div().cls("loading-spinner")(div().cls("spinner"));

  Element actions = div().cls("loading-actions");
  if (done) {
    Element open = button().cls("btn btn-run");
    // A blocked project gets a disabled button without a click handler, so there is nothing to
    // trigger even if the disabled state were bypassed in the page.
    if (blocking_count > 0) {
      open.disabled(true).title("Resolve the blocking problems listed above first");
    } else {
      open.on_click([on_open = props.on_open, ws = props.workspace] { on_open(ws); });
    }
    actions.add_child(std::move(open)("▶ Open Project"));
  }
  // Outside the done test, so the user can leave while the checks still run.
  actions.add_child(button().cls("btn-back").on_click([on_back = props.on_back] { on_back(); })("← Back"));

  return div().id("loading-screen")(
      div().id("loading-header")(h2()("Initializing..."), p()("Please wait while we check your environment.")),
      div().id("loading-content")(std::move(log), std::move(below)), std::move(actions));
}

}  // namespace corvane::screens
