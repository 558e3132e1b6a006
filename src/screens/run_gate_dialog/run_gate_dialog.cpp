#include "screens/run_gate_dialog/run_gate_dialog.h"

#include <fmt/format.h>

#include "components/modal_frame/modal_frame.h"

namespace corvane::screens {

using namespace ui;

namespace {

constexpr const char* kListStyle = "margin: 0 0 .75rem 1.1rem; padding: 0; font-size: .82rem; line-height: 1.5";
constexpr const char* kNameStyle = "font-weight: 600";

Element connection_note(const std::string& connection) {
  return span().style("opacity:.6")(fmt::format("  (connection ‘{}’)", connection));
}

Element section(const char* cls, const char* heading, std::vector<Element> items) {
  return fragment({div().cls("dialog-label").cls(cls)(heading), ul().style(kListStyle)(std::move(items))});
}

Element note_box() {
  return div()
      .cls("gate-note")
      .style("margin-top: .5rem; padding: .6rem .75rem; border-radius: 6px; background: rgba(220,160,40,.12); "
             "border: 1px solid rgba(220,160,40,.4); font-size: .8rem; line-height: 1.5")(
          strong()("This will modify local files in your repo:"), br(), "• ", code()("local.settings.json"),
          " — fill local defaults and redirect cloud endpoints to the emulators/mock.", br(), "• ",
          code()("connections.local.json"), " — created (gitignored) for persistent local overrides.", br(),
          span().style("opacity:.75")("Your committed ", code()("connections.json"),
                                      " is left unchanged. These edits are required to run locally."));
}

}  // namespace

Element RunGateDialog(Scope& cx, const RunGateDialogProps& props) {
  // Only the masked copy reaches the page; the fix works on the caller's full report.
  const ReadinessReport r = props.report.redacted();
  std::vector<Element> body;
  if (!r.fill_defaults.empty()) {
    std::vector<Element> items;
    for (std::size_t i = 0; i < r.fill_defaults.size(); ++i) {
      const auto& f = r.fill_defaults[i];
      items.push_back(li().key(fmt::format("{}:{}", i, f.setting))(span().style(kNameStyle)(f.setting), " → ",
                                                                   code()(f.value), connection_note(f.connection)));
    }
    body.push_back(section("gate-fill", "corvane will fill these with local defaults", std::move(items)));
  }
  if (!r.cloud_redirects.empty()) {
    std::vector<Element> items;
    for (std::size_t i = 0; i < r.cloud_redirects.size(); ++i) {
      const auto& c = r.cloud_redirects[i];
      items.push_back(li().key(fmt::format("{}:{}", i, c.setting))(
          span().style(kNameStyle)(c.setting), ": ",
          span().style("opacity:.6; text-decoration: line-through")(c.cloud_value), " → ", code()(c.local_value)));
    }
    body.push_back(section("gate-redirect", "corvane will redirect these off the cloud → local", std::move(items)));
  }
  if (!r.manual_settings.empty()) {
    std::vector<Element> items;
    for (std::size_t i = 0; i < r.manual_settings.size(); ++i) {
      const auto& m = r.manual_settings[i];
      items.push_back(li().key(fmt::format("{}:{}", i, m.setting))(
          span().style(kNameStyle)(m.setting), " in ", code()("local.settings.json"), connection_note(m.connection)));
    }
    body.push_back(section("gate-manual", "Point these at a local emulator or the mock server (never a cloud value)",
                           std::move(items)));
  }
  if (!r.missing_connections.empty()) {
    std::vector<Element> items;
    for (std::size_t i = 0; i < r.missing_connections.size(); ++i)
      items.push_back(li().key(fmt::format("{}:{}", i, r.missing_connections[i]))(code()(r.missing_connections[i])));
    body.push_back(section("gate-missing", "Connections used but missing from connections.json", std::move(items)));
  }
  body.push_back(note_box());

  Element footer = fragment({button().cls("btn btn-small").on_click([close = props.on_close] { close(); })("Cancel"),
                             button()
                                 .cls("btn btn-run btn-small")
                                 .attr("data-autofocus", "")
                                 .disabled(props.fixing)
                                 .on_click([fix = props.on_fix, fixing = props.fixing] {
                                   if (!fixing) fix();
                                 })(props.fixing ? "⟳ Setting up local files…" : "Set up local files")});
  return components::modal_frame(
      cx,
      components::ModalFrame{.title = fmt::format("⚠  '{}' isn't ready to run locally", r.workflow),
                             .hint = "corvane runs workflows only against local emulators — never the cloud. Some "
                                     "of this workflow's connections aren't local yet, so the run is blocked.",
                             .body = fragment(std::move(body)),
                             .footer = std::move(footer),
                             .dialog_style = "max-width: 640px"},
      props.on_close);
}

}  // namespace corvane::screens
