#include "screens/run_dialog/run_dialog.h"

#include <fmt/format.h>

#include "components/modal_frame/modal_frame.h"
#include "handlers/workflows/run_request.h"

namespace corvane::screens {

using namespace ui;

TriggerWay run_dialog_way(std::string_view trigger_kind, bool has_container, bool has_queue) {
  return trigger_way(has_container, is_schedule_trigger_kind(trigger_kind), is_http_trigger_kind(trigger_kind),
                     has_queue);
}

std::string_view run_dialog_action_label(TriggerWay way) {
  switch (way) {
    case TriggerWay::BlobWatch: return "👁 Watch";
    case TriggerWay::ServiceBus: return "📨 Send";
    default: return "▶  Run";
  }
}

std::string_view run_dialog_hint(TriggerWay way) {
  switch (way) {
    case TriggerWay::BlobWatch:
      return "Blob trigger — upload a file to the container, then click Watch to poll for the run.";
    case TriggerWay::ServiceBus: return "Service Bus trigger — body will be sent as a message to the input queue.";
    case TriggerWay::HttpPost: return "HTTP Request trigger — body will be POSTed to the callback URL.";
    case TriggerWay::RunOperation:
      return "Recurrence trigger — runs on a schedule, no body is consumed by this workflow.";
    case TriggerWay::NoQueue: break;
  }
  return "No input queue was found for this trigger, so it can't be fired from here — Run will say what is "
         "missing. Check ServiceBus_*QueueName in local.settings.json.";
}

namespace {

Element body_editor(const RunDialogProps& p, const Signal<std::string>& body) {
  // The body confirmed is the one being checked: no edit is taken meanwhile.
  return textarea()
      .id("run-dialog-textarea")
      .attr("spellcheck", "false")
      .attr("data-autofocus", "")
      .flag("readonly", p.checking)
      .value(body.get())
      .on_input([body](const Event& e) { body.set(e.value); });
}

Element body_area(TriggerWay way, const RunDialogProps& p, const Signal<std::string>& body) {
  switch (way) {
    case TriggerWay::BlobWatch: {
      const std::string& c = *p.blob_container;
      return fragment({div().cls("dialog-blob-info")(span().cls("dialog-label")("Trigger container"),
                                                     span().cls("dialog-blob-container")(fmt::format("📦 {}", c))),
                       div().cls("dialog-blob-instructions")(
                           "Upload a file to ", strong()(c),
                           " via the DB panel → Blobs tab, then click Watch. corvane will poll until the workflow run "
                           "appears.")});
    }
    case TriggerWay::ServiceBus:
      return fragment({div().cls("dialog-blob-info")(
                           span().cls("dialog-label")("Input queue"),
                           span().cls("dialog-blob-container")(fmt::format("📨 {}", p.sb_queue.value_or("")))),
                       div().cls("dialog-label")("Message body (JSON)"), body_editor(p, body)});
    case TriggerWay::RunOperation:
      return div().cls("dialog-no-body")(span()("⏱ This workflow is schedule-triggered."),
                                         span()("No request body is required — click Run to fire it."));
    case TriggerWay::NoQueue:
      return div().cls("dialog-no-body")(
          span()(fmt::format("⚠ The trigger kind '{}' has no blob container, schedule, request or input queue to fire.",
                             p.trigger_kind)),
          span()("No body will be sent."));
    case TriggerWay::HttpPost: break;
  }
  return fragment({div().cls("dialog-label")("Request body (JSON)"), body_editor(p, body)});
}

}  // namespace

// The dialog while its files are read, or after they could not be: Cancel only.
Element waiting_dialog(Scope& cx, const RunDialogProps& props) {
  Element body = props.loading
                     ? div().cls("dialog-no-body run-dialog-reading")(span()("⟳ Reading the workflow's files…"))
                     : div().cls("dialog-no-body run-dialog-failed")(span()(fmt::format("⚠ {}", props.failure)));
  Element footer =
      fragment({button().cls("btn btn-small").attr("data-autofocus", "").on_click([close = props.on_close] {
                  close();
                })("Cancel"),
                button().cls("btn btn-run btn-small").disabled(true)("▶  Run")});
  return components::modal_frame(cx,
                                 components::ModalFrame{.title = fmt::format("▶  {}", props.workflow),
                                                        .hint = props.loading ? "Reading workflow.json…" : "",
                                                        .body = std::move(body),
                                                        .footer = std::move(footer),
                                                        .dialog_style = {}},
                                 props.on_close);
}

Element RunDialog(Scope& cx, const RunDialogProps& props) {
  if (props.loading || !props.failure.empty()) return waiting_dialog(cx, props);
  // Made from the body offered at opening; later changes of the property don't reach an
  // open dialog.
  auto body = cx.use_signal(props.body);
  const TriggerWay way =
      run_dialog_way(props.trigger_kind, props.blob_container.has_value(), props.sb_queue.has_value());
  const std::string queue = way == TriggerWay::ServiceBus ? props.sb_queue.value_or("") : std::string();

  const bool checking = props.checking;
  Element footer =
      fragment({button().cls("btn btn-small").on_click([close = props.on_close] { close(); })("Cancel"),
                button()
                    .cls("btn btn-run btn-small")
                    .attr("data-autofocus", "")
                    .disabled(checking)
                    .on_click([confirm = props.on_confirm, queue, body, checking] {
                      if (!checking) confirm(queue, body.peek());
                    })(checking ? std::string("⟳ Checking the project…") : std::string(run_dialog_action_label(way)))});
  Element failure = props.check_failure.empty()
                        ? Element()
                        : div().cls("run-dialog-check-failed")(fmt::format("⚠ {}", props.check_failure));
  return components::modal_frame(
      cx,
      components::ModalFrame{.title = fmt::format("▶  {}", props.workflow),
                             .hint = std::string(run_dialog_hint(way)),
                             .body = fragment({body_area(way, props, body), std::move(failure)}),
                             .footer = std::move(footer),
                             .dialog_style = {}},
      props.on_close);
}

}  // namespace corvane::screens
