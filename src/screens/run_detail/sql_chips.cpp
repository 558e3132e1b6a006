/*
 * Renders the stored procedure chip and the missing-object hint, and runs the copy action behind
 * their buttons. A click starts a task on the component's scope, which tries the system clipboard,
 * then the page's, and writes the outcome to a CopyState signal that the button's label is drawn
 * from. The chip builds its stub DDL itself from the procedure's name and parameters, while the
 * hint is handed finished DDL. Each component owns its own signal, so feedback shows on the button
 * that was pressed.
 */
#include "screens/run_detail/sql_chips.h"

#include <fmt/format.h>

#include <chrono>

#include "core/json.h"
#include "platform/dialogs.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "services/sql/sql_hint.h"

namespace corvane::screens::run_detail {

using namespace ui;
using namespace std::chrono_literals;

// Encoding the text as a JSON string yields a quoted and escaped script literal, so quotes,
// backslashes and line breaks can't end it early: a"b becomes writeText("a\"b").
std::string clipboard_script(const std::string& text) {
  return fmt::format("navigator.clipboard.writeText({})", json_compact(Json(text)));
}

// The job captures a copy of the text because the original is still needed for the page script
// when the system clipboard fails.
asio::awaitable<bool> copy_text(std::string text) {
  auto job = [text] { return platform::clipboard()->set_text(text).has_value(); };
  auto native = co_await rt::run_blocking(std::move(job));
  // Two things must hold: the blocking job delivered a result, and that result says the clipboard
  // took the text. Otherwise the page's clipboard gets its turn.
  if (native && *native) co_return true;
  // A function body for ui::eval: true only once the page's clipboard took the text.
  std::string js = "return " + clipboard_script(text) + ".then(() => true, () => false);";
  // Both branches of the script's promise resolve to a boolean, so a refused write arrives as
  // false. No result, or one of another type, also counts as a failed copy; the type is tested
  // before the value is read.
  auto r = co_await ui::eval(std::move(js), 3s);
  co_return r.has_value() && r->is_boolean() && r->get<bool>();
}

// The signal goes from Idle to Copied or Failed and back to Idle after the pause. Text and signal
// are captured by value because the task goes on after this call has returned.
void copy_with_feedback(Scope& cx, Signal<CopyState> state, std::string text) {
  cx.spawn([state, text = std::move(text)]() -> asio::awaitable<void> {
    std::string copy = text;
    bool ok = co_await copy_text(std::move(copy));
    state.set(ok ? CopyState::Copied : CopyState::Failed);
    co_await ui::sleep_for(2s);
    state.set(CopyState::Idle);
  });
}

Element SqlSprocChip(Scope& cx, const SqlSprocChipProps& p) {
  auto open = cx.use_signal(false);
  auto copied = cx.use_signal(CopyState::Idle);
  std::string ddl = stored_procedure_stub(p.name, p.parameters);
  // Grey and the probing text stand for Presence::Unknown; the two branches below replace both
  // together, so the dot's colour and its tooltip agree.
  const char* colour = "#8b949e";
  std::string tip = fmt::format("Probing local SQL for: {}", p.name);
  if (p.present == Presence::Found) {
    colour = "#3fb950";
    tip = fmt::format("Found in local SQL: {}", p.name);
  } else if (p.present == Presence::Missing) {
    colour = "#f85149";
    tip = fmt::format("MISSING in local SQL: {}", p.name);
  }
  Element chip =
      span()
          .key("chip")
          .cls("wf-chip wf-chip-sql")
          .title(fmt::format("Calls stored procedure: {}", p.name))(
              span().title(tip).style(fmt::format("display:inline-block;width:7px;height:7px;border-radius:50%;"
                                                  "background:{};margin-right:5px;vertical-align:middle",
                                                  colour)),
              span().cls("wf-type")("SP"), span().cls("wf-name")(p.name),
              button().cls("wf-chip-payload-btn").title("Show stub DDL").on_click([open] {
                open.set(!open.peek());
              })("📋"));
  // A closed chip is returned alone. When open, the chip and the popover go back as siblings in a
  // fragment, each with its own key.
  if (!open.get()) return chip;
  const CopyState cs = copied.get();
  Scope* scope = &cx;
  Element pop =
      div()
          .key("pop")
          .cls("wf-payload-popover")
          .attr("role", "dialog")
          .attr("aria-label", "Stub DDL")(div().cls("wf-payload-popover-header")(
                                              span()(fmt::format("Stub DDL — {}", p.name)),
                                              div().style("display:flex;gap:6px;align-items:center")(
                                                  button()
                                                      .cls("wf-payload-copy-btn")
                                                      .on_click([scope, copied, ddl] {
                                                        // The click comes after this function has returned,
                                                        // so the DDL is captured by value; the scope is held
                                                        // by pointer and must outlive the handler.
                                                        copy_with_feedback(*scope, copied, ddl);
                                                      })(cs == CopyState::Copied   ? "✅ Copied"
                                                         : cs == CopyState::Failed ? "⚠ Copy failed"
                                                                                   : "📋 Copy"),
                                                  button().cls("btn-icon").on_click([open] { open.set(false); })("×"))),
                                          pre().cls("wf-payload-code")(ddl));
  return fragment({std::move(chip), std::move(pop)});
}

Element SqlMissingHint(Scope& cx, const SqlMissingHintProps& p) {
  auto copied = cx.use_signal(CopyState::Idle);
  const CopyState cs = copied.get();
  Scope* scope = &cx;
  // The later padding-left overrides the left side of the padding shorthand, so the hint lines up
  // with a nested action: an indent of 24 gives 36px, and 0 gives the plain 12px.
  return div()
      .cls("sql-missing-hint")
      .style(fmt::format("margin:6px 0; padding:10px 12px; background:rgba(210,153,34,0.12); border-left:3px solid "
                         "#d29922; border-radius:4px; font-size:13px; padding-left:{}px;",
                         p.indent + 12))(
          div().style("display:flex;justify-content:space-between;align-items:center;gap:10px")(
              div()(strong()(fmt::format("⚠ Missing {} locally: ", p.is_table ? "table" : "stored procedure")),
                    code().style("background:rgba(0,0,0,0.25); padding:1px 6px; border-radius:3px")(p.object_name),
                    div().style("opacity:0.8; margin-top:4px; font-size:12px")(p.detail)),
              button()
                  .cls("wf-payload-copy-btn")
                  .on_click([scope, copied, ddl = p.ddl] { copy_with_feedback(*scope, copied, ddl); })(
                      cs == CopyState::Copied   ? "✅ Copied DDL"
                      : cs == CopyState::Failed ? "⚠ Copy failed"
                                                : "📋 Copy stub DDL")),
          pre().style("margin-top:8px; padding:8px; background:rgba(0,0,0,0.35); border-radius:4px; font-size:11px; "
                      "overflow-x:auto; white-space:pre")(p.ddl));
}

}  // namespace corvane::screens::run_detail
