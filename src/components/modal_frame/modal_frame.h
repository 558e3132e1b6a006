#pragma once
// The skeleton the run dialogs share: a backdrop beside (not around) the dialog box with
// its header, body and footer. The backdrop, the header's "×" and Escape close it; while
// it is open the keyboard focus stays inside the topmost dialog box. Its look is in
// modal_frame.css beside it; the view that shows a dialog sets the box's place and size.
#include <string>

#include "ui/component.h"

namespace corvane::components {

struct ModalFrame {
  std::string title;
  std::string hint;
  ui::Element body;
  ui::Element footer;
  std::string dialog_style;  // inline style of the dialog box; empty for none
};

// `cx` is the dialog component's scope: the first render moves the focus into the box
// (onto `[data-autofocus]` when there is one) and keeps it there.
ui::Element modal_frame(ui::Scope& cx, ModalFrame parts, ui::Callback<> on_close);

// The page script behind the focus rules; installed once per page.
const std::string& modal_focus_script();

}  // namespace corvane::components
