// The Tests view mounted alone with the project window's shared state, for the browser
// test of a recording and its screenshots. Buttons outside the view stand in for the
// panels that record (each hands one step to the recorder, as after a successful
// action), for the toolbar's stop, and for the theme switch.
//   CORVANE_REC_WORKSPACE   the workspace folder the view shows
//   CORVANE_REC_UPLOAD      the local file "upload" hands to the recorder
#include "handlers/local_services.h"
#include "components/global_style.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "screens/tests_panel/tests_panel.h"
#include "services/scenario/recorder.h"
#include "ui/component.h"
#include "panel_app.h"

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

using corvane::e2e::NoProps;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(Signal<bool>(false), Signal<bool>(false), local_service_kinds()); });
  cx.provide_context(ctx);
  const RecorderSignal recorder = ctx.recorder;
  auto step_button = [&](const char* id, const char* label, Step step) {
    return button().id(id).on_click([recorder, step] { record_step(recorder, step); })(label);
  };
  return div().style("display:flex;flex-direction:column;height:100vh")(
      div().id("harness").style("display:flex;gap:4px;padding:4px")(
          step_button("rec-container", "create container", CreateContainer{"orders-in"}),
          step_button("rec-run", "run workflow",
                      [] {
                        RunWorkflow r;
                        r.workflow = "orders-flow";
                        r.body = R"({"id":1})";
                        return r;
                      }()),
          step_button("rec-send", "send message", SendMessage{.queue = "orders", .body = R"({"id":1})"}),
          button().id("rec-upload").on_click([scope = &cx, recorder] {
            scope->spawn([recorder]() -> asio::awaitable<void> {
              std::string file = env_or("CORVANE_REC_UPLOAD", "");
              co_await record_upload(recorder, "orders-in", std::move(file), "inbound/data.csv");
            });
          })("upload"),
          // As the toolbar's stop: recording off, the name and the steps kept.
          button().id("rec-stop").on_click([recorder] {
            recorder.update([](RecorderState& r) {
              r.recording = false;
              r.last_step_at.reset();
            });
          })("stop"),
          corvane::e2e::theme_toggle()),
      div().style("display:flex;flex:1;min-height:0")(screens::tests_view(env_or("CORVANE_REC_WORKSPACE", "/tmp"))));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Tests", Root); }
