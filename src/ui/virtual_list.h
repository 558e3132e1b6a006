#pragma once
// A long list that puts in the page only the rows in view plus a margin: a scrolling box
// whose spacers above and below stand for the rows left out, so that the scrollbar is
// true to the full count. Rows stay keyed; a row's state (selected, expanded, busy) lives
// with the list's owner, who renders it again as it comes back into view. The owner
// filters its rows before it hands over their count, so that a search runs over all of
// them, not only over those in the page.
//
// The box reports its scroll position (a scroll event) and the list renders the rows
// around it; a new `reveal` brings that row into the rendered window and scrolls the box
// so that it is in view.
//
// In the page: the box is ".ui-vlist" (data-rows holds the full count), its rows are the
// children of ".ui-vlist-rows", and the padding of ".ui-vlist-space" around them stands
// for the rows left out. Driving it from a test or a bench: mount
// `virtual_list(props)` (or a root that holds it) and scroll by firing "scroll" at
// ".ui-vlist" with an Event whose scroll_top and client_height are set, or in a browser
// by setting the box's scrollTop.
#include "ui/component.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane::ui {

struct VirtualListProps {
  // The rows, all of them; `row(i)` renders row i (0 ≤ i < count) and gives it a key.
  std::size_t count = 0;
  std::function<Element(std::size_t)> row;
  // The height of every row in pixels. Fixed rows are held to it; rows of a free height
  // (wrapped log lines) keep their own, and it is their estimate.
  int row_height = 24;
  bool fixed_rows = true;
  // Rows rendered beyond each edge of the view.
  int margin = 20;
  // Lists of up to this many rows are put in the page whole: windowing pays off only
  // past a few hundred rows.
  std::size_t whole_up_to = 200;
  // The box's height before the page has reported it (pixels).
  int view_height = 600;
  // Classes and style of the scrolling box (its height or max-height goes here).
  std::string cls;
  std::string style;
  // Its id attribute, when the owner's tests or scripts reach it by id.
  std::string id;
  // The tag of the rows' holder ("tbody" for rows of a table), and what wraps the holder
  // inside the box (the table with its head); by default the holder is in the box itself.
  std::string rows_tag = "div";
  std::function<Element(Element rows)> frame;
  // A row to bring into view; the list does so each time `token` or the row changes (a
  // selection, also when a filter moved it; the newest line of a log that follows its end).
  struct Reveal {
    std::size_t row = 0;
    std::string token;
    bool operator==(const Reveal&) const = default;
  };
  std::optional<Reveal> reveal;
  // Re-rendered whenever the owner renders: `row` may read anything.
  bool operator==(const VirtualListProps&) const { return false; }
};

// The rows [begin, end) rendered for a box scrolled to `top` with `view` pixels in sight:
// the rows in sight plus `margin` on each side, the start rounded down and the end up to a
// multiple of the margin, so that small scrolls change nothing.
struct RowWindow {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const RowWindow&) const = default;
};
RowWindow row_window(std::size_t count, int row_height, int margin, double top, double view);

// The scroll position that puts `row` in sight, moving as little as possible from `top`.
double reveal_top(std::size_t row, int row_height, double top, double view);

Element VirtualList(Scope& cx, const VirtualListProps& props);

inline Element virtual_list(VirtualListProps props, const char* name = "VirtualList") {
  return component(VirtualList, std::move(props), name);
}

// "5,000": a count with its thousands grouped, as list headers show it.
std::string grouped_count(std::uint64_t n);

}  // namespace corvane::ui
