#include "components/modal_frame/modal_frame.h"

namespace corvane::components {

using namespace ui;

const std::string& modal_focus_script() {
  // Tab and Shift+Tab wrap inside the last dialog box in the page (the one drawn on top),
  // and focus that lands outside it is brought back, so a keyboard user cannot reach the
  // window behind an open dialog.
  static const std::string js = R"JS((() => {
const focusables = (box) => Array.from(box.querySelectorAll(
  'button:not([disabled]), textarea, input, select, [href], [tabindex]:not([tabindex="-1"])'))
  .filter((e) => e.offsetParent !== null || e === document.activeElement);
const topBox = () => { const all = document.querySelectorAll('#run-dialog'); return all.length ? all[all.length - 1] : null; };
window.__corvaneFocusDialog = () => {
  const box = topBox();
  if (!box || box.contains(document.activeElement)) return;
  const first = box.querySelector('[data-autofocus]') || focusables(box)[0] || box;
  first.focus();
};
if (window.__corvaneModalFocus) { window.__corvaneFocusDialog(); return; }
window.__corvaneModalFocus = true;
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab') return;
  const box = topBox();
  if (!box) return;
  const items = focusables(box);
  if (!items.length) { e.preventDefault(); box.focus(); return; }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = box.contains(document.activeElement);
  if (e.shiftKey && (!inside || document.activeElement === first || document.activeElement === box)) {
    e.preventDefault(); last.focus();
  } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
    e.preventDefault(); first.focus();
  }
}, true);
document.addEventListener('focusin', (e) => {
  const box = topBox();
  if (box && !box.contains(e.target)) window.__corvaneFocusDialog();
}, true);
// A dialog that a patch adds gets the focus as soon as it is in the page.
new MutationObserver(() => window.__corvaneFocusDialog()).observe(document.body, { childList: true, subtree: true });
window.__corvaneFocusDialog();
})();)JS";
  return js;
}

Element modal_frame(Scope& cx, ModalFrame parts, Callback<> on_close) {
  // Once per dialog: its box is in the page by the time the effect runs.
  cx.use_effect([] { run_script(modal_focus_script()); });
  Element box = div()
                    .id("run-dialog")
                    .attr("role", "dialog")
                    .attr("aria-modal", "true")
                    .attr("tabindex", "-1")
                    .on_keydown([on_close](const Event& e) {
                      if (e.key == "Escape") on_close();
                    });
  if (!parts.dialog_style.empty()) box.style(parts.dialog_style);
  box(div().id("run-dialog-header")(div()(h3()(parts.title), span().cls("dialog-hint")(parts.hint)),
                                    button().cls("btn-icon").title("Close").on_click([on_close] { on_close(); })("×")),
      div().id("run-dialog-body")(std::move(parts.body)), div().id("run-dialog-footer")(std::move(parts.footer)));
  return fragment({div().id("dialog-backdrop").on_click([on_close] { on_close(); }), std::move(box)});
}

}  // namespace corvane::components
