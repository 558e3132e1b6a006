// The recording half of the Tests view: the name form of a new scenario, the steps
// captured while recording and their review (reorder, drop, edit as JSON) before saving.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "screens/tests_panel/panel_state.h"
#include "screens/tests_panel/tests_panel.h"
#include "services/scenario/step_summary.h"

namespace corvane::screens {

using namespace ui;

namespace tests_detail {

namespace {

// The text trimmed when anything but white space is left, else the default.
std::string trimmed_or_default(std::string_view text, const std::string& fallback) {
  auto t = trim(text);
  return t.empty() ? fallback : std::string(t);
}

void start_recording_from(const RenderInput& in, const RecorderSignal& recorder) {
  const std::string name(trim(in.st.scenario_name_text.peek()));
  if (name.empty()) return;
  start_recording(recorder, name, in.root);
  in.st.new_scenario_form_open.set(false);
}

void end_review(const PanelState& st, const RecorderSignal& recorder) {
  reset_recorder(recorder);
  st.scenario_name_text.set("");
  st.editing_step_index.set(std::nullopt);
  st.step_json_error.set(std::nullopt);
}

void save_recording(const RenderInput& in, const RecorderSignal& recorder, const std::string& name) {
  Scenario scenario;
  scenario.name = name;
  scenario.steps = recorder.peek().steps;
  scenario.source_path = unique_scenario_path(in.scenarios_dir, name);
  if (auto saved = save_scenario(scenario); !saved) {
    set_status(in.st, fmt::format("Save failed: {}", saved.error()), true);
    return;
  }
  set_status(in.st, fmt::format("💾 Saved {}", scenario.source_path.string()), false);
  end_review(in.st, recorder);
  reload(in.st, in.root);
}

// The step as the editor shows it; a step that can't be written gives an error object.
std::string step_editor_text(const Step& step) {
  try {
    return serialize_step(step);
  } catch (const std::exception& e) {
    return fmt::format("{{ \"error\": \"{}\" }}", e.what());
  }
}

std::string_view step_annotation(const Step& step) {
  if (std::holds_alternative<WaitForRun>(step)) return "inserted after the trigger";
  if (std::holds_alternative<Sleep>(step))
    return "guessed from the pause while recording — consider a wait or assertion";
  if (std::holds_alternative<CreateQueue>(step)) return "applied with one emulator restart before the run";
  return "";
}

// Whether the row's index still names a captured step: a second click can overtake the
// re-render after a change, and its handler then does nothing.
bool holds_step(const RecorderSignal& recorder, std::size_t i) { return i < recorder.peek().steps.size(); }

template <class F>
void edit_captured(const RecorderSignal& recorder, F fn) {
  recorder.update([&](RecorderState& r) { fn(r.steps); });
}

Element render_review_row(const PanelState& st, const RecorderSignal& recorder, std::size_t i, const Step& step,
                          std::size_t count) {
  auto close_editor = [st] { st.editing_step_index.set(std::nullopt); };
  Element actions = div().cls("scenario-step-actions")(
      button()
          .key("up")
          .cls("btn btn-small")
          .title("Move earlier")
          .disabled(i == 0)
          .on_click([recorder, i, close_editor] {
            if (i == 0 || !holds_step(recorder, i)) return;
            edit_captured(recorder, [i](std::vector<Step>& s) { std::swap(s[i - 1], s[i]); });
            close_editor();
          })("▲"),
      button()
          .key("down")
          .cls("btn btn-small")
          .title("Move later")
          .disabled(i + 1 == count)
          .on_click([recorder, i, close_editor] {
            if (!holds_step(recorder, i + 1)) return;
            edit_captured(recorder, [i](std::vector<Step>& s) { std::swap(s[i], s[i + 1]); });
            close_editor();
          })("▼"),
      button()
          .key("edit")
          .cls("btn btn-small")
          .title("Edit this step's fields as JSON")
          .on_click([st, recorder, i, step] {
            if (!holds_step(recorder, i)) return;
            if (st.editing_step_index.peek() == i) {
              st.editing_step_index.set(std::nullopt);
              return;
            }
            st.step_json_text.set(step_editor_text(step));
            st.step_json_error.set(std::nullopt);
            st.editing_step_index.set(i);
          })("✎"),
      button()
          .key("remove")
          .cls("btn btn-small btn-danger")
          .title("Remove this step")
          .on_click([recorder, i, close_editor] {
            if (!holds_step(recorder, i)) return;
            edit_captured(recorder, [i](std::vector<Step>& s) { s.erase(s.begin() + static_cast<std::ptrdiff_t>(i)); });
            close_editor();
          })("✕"));

  Element row = div().key(std::to_string(i)).cls("scenario-review-row");
  row.add_child(div().cls("scenario-step ok")(
      span().cls("scenario-step-num")(std::to_string(i + 1)), span().cls("scenario-step-label")(step_summary(step)),
      span().cls("scenario-step-detail")(std::string(step_annotation(step))), std::move(actions)));
  if (st.editing_step_index.get() == i) {
    row.add_child(div().cls("scenario-step-editor")(
        textarea()
            .cls("scenario-step-json")
            .attr("rows", "8")
            .value(st.step_json_text.get())
            .on_input([t = st.step_json_text](const Event& e) { t.set(e.value); }),
        div().style("display:flex;gap:6px;margin-top:4px")(
            button().cls("btn btn-run btn-small").on_click([st, recorder, i] {
              if (!holds_step(recorder, i)) return;
              auto parsed = parse_step_text(st.step_json_text.peek());
              if (!parsed) {
                st.step_json_error.set(fmt::format("Not a valid step: {}", parsed.error()));
                return;
              }
              edit_captured(recorder, [&](std::vector<Step>& s) { s[i] = std::move(*parsed); });
              st.step_json_error.set(std::nullopt);
              st.editing_step_index.set(std::nullopt);
            })("Apply"),
            button().cls("btn btn-small").on_click([st] {
              st.editing_step_index.set(std::nullopt);
              st.step_json_error.set(std::nullopt);
            })("Cancel"))));
  }
  return row;
}

Element name_form(const RenderInput& in, const RecorderSignal& recorder) {
  const std::string& text = in.st.scenario_name_text.get();
  return div()
      .key("new-scenario")
      .cls("db-section")(
          div().cls("db-create-row")(
              input()
                  .cls("db-field-input")
                  .style("flex:1")
                  .attr("placeholder", "Scenario name (e.g. Invoice → SAP happy path)")
                  .value(text)
                  .on_input([t = in.st.scenario_name_text](const Event& e) { t.set(e.value); })
                  .on_keydown([in, recorder](const Event& e) {
                    if (e.key == "Enter") start_recording_from(in, recorder);
                  }),
              button().cls("btn btn-run btn-small").disabled(trim(text).empty()).on_click([in, recorder] {
                start_recording_from(in, recorder);
              })("● Start recording"),
              button().cls("btn btn-small").on_click([o = in.st.new_scenario_form_open] { o.set(false); })("Cancel")),
          div().cls("scenario-desc")(
              "Then just use the app normally — creating a queue, running SQL, uploading a blob or triggering a workflow "
              "is captured as a step. Stop from the toolbar when you're done."));
}

Element recording_section(const RecorderState& r) {
  Element section = div().key("recording").cls("db-section");
  section.add_child(
      div().cls("db-section-title-row")(span().cls("db-section-title")(fmt::format("● Recording “{}”", r.name)),
                                        span().cls("scenario-count")(fmt::format("{} step(s)", r.steps.size()))));
  if (r.steps.empty())
    section.add_child(div().cls("empty-state")(
        "Nothing captured yet. Actions are recorded when they succeed — read-only things like listing blobs or "
        "peeking a queue are deliberately ignored."));
  std::vector<Element> rows;
  for (std::size_t i = 0; i < r.steps.size(); ++i) rows.push_back(render_captured_step_row(i, r.steps[i]));
  section.add_child(div().cls("scenario-steps")(std::move(rows)));
  return section;
}

Element review_section(const RenderInput& in, const RecorderSignal& recorder, const RecorderState& r) {
  const std::string name = trimmed_or_default(in.st.scenario_name_text.get(), r.name);
  Element section = div().key("review").cls("db-section");
  section.add_child(
      div().cls("db-section-title-row")(span().cls("db-section-title")("Review captured steps"),
                                        span().cls("scenario-count")(fmt::format("{} step(s)", r.steps.size()))));
  section.add_child(div().cls("scenario-desc")(
      "Drop anything incidental, reorder what's out of sequence, and turn a guessed sleep into a real wait or "
      "assertion before saving."));
  section.add_child(div().cls("db-create-row")(
      input()
          .cls("db-field-input")
          .style("flex:1")
          .attr("placeholder", "Scenario name")
          .value(name)
          .on_input([t = in.st.scenario_name_text](const Event& e) { t.set(e.value); }),
      button()
          .cls("btn btn-run btn-small")
          .title("Write the scenario to .corvane/scenarios")
          .on_click([in, recorder, name] { save_recording(in, recorder, name); })("💾 Save scenario"),
      button().cls("btn btn-small btn-danger").title("Throw the recording away").on_click([st = in.st, recorder] {
        end_review(st, recorder);
      })("Discard")));
  if (const auto& error = in.st.step_json_error.get()) section.add_child(div().cls("settings-status error")(*error));
  std::vector<Element> rows;
  for (std::size_t i = 0; i < r.steps.size(); ++i)
    rows.push_back(render_review_row(in.st, recorder, i, r.steps[i], r.steps.size()));
  section.add_child(div().cls("scenario-steps")(std::move(rows)));
  return section;
}

}  // namespace

std::vector<Element> recording_sections(const RenderInput& in, const RecorderSignal& recorder, const RecorderState& r) {
  std::vector<Element> out;
  if (in.st.new_scenario_form_open.get()) out.push_back(name_form(in, recorder));
  if (r.recording) out.push_back(recording_section(r));
  if (!r.recording && !r.steps.empty()) out.push_back(review_section(in, recorder, r));
  return out;
}

}  // namespace tests_detail

Element render_captured_step_row(std::size_t position, const Step& step) {
  return div()
      .key(std::to_string(position))
      .cls("scenario-step ok")(span().cls("scenario-step-num")(std::to_string(position + 1)),
                               span().cls("scenario-step-label")(step_summary(step)));
}

}  // namespace corvane::screens
