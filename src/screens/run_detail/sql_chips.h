#pragma once
// Stored procedures in the analysis bar, with whether the local SQL database has them and
// a stub to create them; and the hint under an action that failed on a missing table or
// procedure. Also the copy helper the run view's copy buttons share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/component.h"

namespace corvane::screens::run_detail {

enum class Presence { Unknown, Found, Missing };

struct SqlSprocChipProps {
  std::string name;
  std::vector<std::string> parameters;
  Presence present = Presence::Unknown;
  bool operator==(const SqlSprocChipProps&) const = default;
};
ui::Element SqlSprocChip(ui::Scope& cx, const SqlSprocChipProps& p);
inline ui::Element sql_sproc_chip(SqlSprocChipProps p) {
  return ui::component(SqlSprocChip, std::move(p), "SqlSprocChip");
}

struct SqlMissingHintProps {
  std::string object_name;
  std::string detail;
  std::string ddl;
  bool is_table = false;
  std::uint32_t indent = 0;
  bool operator==(const SqlMissingHintProps&) const = default;
};
ui::Element SqlMissingHint(ui::Scope& cx, const SqlMissingHintProps& p);
inline ui::Element sql_missing_hint(SqlMissingHintProps p) {
  return ui::component(SqlMissingHint, std::move(p), "SqlMissingHint");
}

// A copy button's feedback: none, copied, or the copy failed.
enum class CopyState { Idle, Copied, Failed };

// Puts `text` on the clipboard: the system clipboard, else the page's; true when one took it.
ui::asio::awaitable<bool> copy_text(std::string text);
// The page script that writes `text` to the page's clipboard.
std::string clipboard_script(const std::string& text);
// Copies `text` and shows the outcome in `state` for 2 s. Bound to `cx`.
void copy_with_feedback(ui::Scope& cx, ui::Signal<CopyState> state, std::string text);

}  // namespace corvane::screens::run_detail
