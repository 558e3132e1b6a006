#include "ui/virtual_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ui/component_tree.h"

namespace corvane::ui {

namespace {

// Fixed rows are held to the list's row height, so that the spaces above and below add
// up to the rows they stand for. Rows of a free height keep theirs; the browser's scroll
// anchoring keeps the rows in sight still while the window moves.
constexpr const char* kListCss = ".ui-vlist{overflow-y:auto;position:relative}"
                                 ".ui-vlist-fixed>*{height:var(--ui-vlist-row);box-sizing:border-box;overflow:hidden}"
                                 ".ui-vlist-fixed>tr>td{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}";

// What the list knows of its box in the page.
struct BoxState {
  double top = 0;
  double view = 0;
  RowWindow rendered;
  // The list as last rendered.
  std::size_t count = 0;
  int row_height = 1;
  int margin = 1;
  std::size_t whole_up_to = 0;
  std::string token;
  // The key of the row a reveal scrolls to.
  std::string reveal_key;
  bool reveal_end = false;
  // The box shows the list's end (a reveal of the last row, or the user scrolled there).
  bool at_end = false;
  std::size_t revealed_row = 0;
  bool revealed_once = false;
};

// Whether the box's position now asks for other rows than those rendered.
bool window_moved(const BoxState& b) {
  if (b.count <= b.whole_up_to) return false;
  return row_window(b.count, b.row_height, b.margin, b.top, b.view) != b.rendered;
}

std::string box_script(int id, std::string_view body) {
  return fmt::format("var b=document.querySelector('[data-c=\"{}\"]');{}", id, body);
}

long long px(double v) { return static_cast<long long>(v); }

}  // namespace

RowWindow row_window(std::size_t count, int row_height, int margin, double top, double view) {
  const double h = std::max(1, row_height);
  const std::size_t step = static_cast<std::size_t>(std::max(1, margin));
  top = std::max(0.0, top);
  view = std::max(0.0, view);
  const auto first = static_cast<std::size_t>(std::floor(top / h));
  const auto last = static_cast<std::size_t>(std::ceil((top + view) / h));
  std::size_t begin = first > step ? first - step : 0;
  begin -= begin % step;
  std::size_t end = last + step;
  end += (step - end % step) % step;
  end = std::min(end, count);
  begin = std::min(begin, end);
  return {begin, end};
}

double reveal_top(std::size_t row, int row_height, double top, double view) {
  const double h = std::max(1, row_height);
  const double row_top = static_cast<double>(row) * h;
  if (row_top < top) return row_top;
  if (row_top + h > top + view) return std::max(0.0, row_top + h - view);
  return top;
}

Element VirtualList(Scope& cx, const VirtualListProps& p) {
  // One entry per list: a key they shared would change hands at every render.
  cx.head(fmt::format("ui-vlist-{}", cx.id()), style_sheet(kListCss));
  BoxState& box = cx.use_hook<BoxState>([&] {
    BoxState b;
    b.view = p.view_height;
    return b;
  });
  // Moved by scrolls that change the rendered window, and by a measure of the box.
  auto moved = cx.use_signal<std::uint64_t>(0);
  // The scroll position the page is told to take, numbered so that each request counts.
  auto scroll_to = cx.use_signal(std::pair<std::uint64_t, double>{0, 0});
  BoxState* bp = &box;
  const int id = cx.id();
  const int h = std::max(1, p.row_height);
  const int margin = p.margin;
  const std::size_t count = p.count;

  // The box's height, once the page shows it and after every reload (which also loses
  // the scroll position: it is given back). A list that follows its end is taken there,
  // now that the real heights are known.
  Scope* scope = &cx;
  cx.use_effect([scope, bp, moved, id] {
    (void)scope->app().page_loads().get();
    const double restore = bp->top;
    const bool end = bp->at_end;
    scope->spawn([bp, moved, id, restore, end]() -> asio::awaitable<void> {
      std::string body = "if(!b)return null;";
      if (end) body += "b.scrollTop=b.scrollHeight;";
      else if (restore > 0) body += fmt::format("if(b.scrollTop===0)b.scrollTop={};", px(restore));
      body += "return [b.clientHeight,b.scrollTop];";
      auto got = co_await eval(box_script(id, body));
      if (!got || !got->is_array() || got->size() != 2 || !(*got)[0].is_number() || !(*got)[1].is_number()) co_return;
      const double view = (*got)[0].get<double>();
      if (view <= 0) co_return;
      bp->view = view;
      bp->top = (*got)[1].get<double>();
      if (window_moved(*bp)) moved.set(moved.peek() + 1);
    });
  });
  cx.use_effect([scroll_to, bp, id] {
    const auto& [n, top] = scroll_to.get();
    if (!n) return;
    // The row itself, once the page holds it, has the last word: rows of a free height
    // are not where the estimate puts them.
    std::string body = fmt::format("if(!b)return;b.scrollTop={};", px(top));
    if (!bp->reveal_key.empty())
      body += fmt::format("var r=b.querySelector('.ui-vlist-rows>[data-key=\"'+CSS.escape({})+'\"]');"
                          "if(r)r.scrollIntoView({{block:'nearest'}});",
                          Json(detail::page_text(bp->reveal_key)).dump());
    // The last row: the list's end, its box's padding included.
    if (bp->reveal_end) body += "b.scrollTop=b.scrollHeight;";
    run_script(box_script(id, body));
  });
  (void)moved.get();

  // A list that shrank below the position keeps its end in sight.
  const double content = static_cast<double>(count) * h;
  box.top = std::min(box.top, std::max(0.0, content - box.view));
  bool scrolled_now = false;
  if (p.reveal && (p.reveal->token != box.token || p.reveal->row != box.revealed_row || !box.revealed_once)) {
    box.token = p.reveal->token;
    box.revealed_row = p.reveal->row;
    box.at_end = p.reveal->row + 1 == count;
    box.revealed_once = true;
    if (p.reveal->row < count) {
      const double top = reveal_top(p.reveal->row, h, box.top, box.view);
      if (top != box.top) {
        box.top = top;
        scrolled_now = true;
      }
    }
  }
  const RowWindow w = count <= p.whole_up_to ? RowWindow{0, count} : row_window(count, h, margin, box.top, box.view);
  // A list that follows its end stays there while its window moves: the rows that leave
  // it may have been of another height than their estimate.
  if (w != box.rendered && box.at_end && p.reveal && p.reveal->row + 1 == count) scrolled_now = true;
  box.rendered = w;
  box.reveal_key.clear();
  box.count = count;
  box.row_height = h;
  box.margin = margin;
  box.whole_up_to = p.whole_up_to;

  // The rows left out are the padding of the rows' wrapper, so that the rows' holder (a
  // div, or a table's tbody) holds the rows alone.
  const double above = static_cast<double>(w.begin) * h;
  const double below = static_cast<double>(count - w.end) * h;
  std::vector<Element> rows;
  rows.reserve(w.end - w.begin);
  std::string reveal_key;
  for (std::size_t i = w.begin; i < w.end; ++i) {
    Element e = p.row ? p.row(i) : Element();
    if (e.empty()) continue;
    if (p.reveal && i == p.reveal->row)
      if (const auto& key = e.node().key) reveal_key = *key;
    rows.push_back(std::move(e));
  }
  if (scrolled_now) {
    box.reveal_key = reveal_key;
    box.reveal_end = p.reveal && p.reveal->row + 1 == count;
    scroll_to.set({scroll_to.peek().first + 1, box.top});
  }

  Element holder = el(p.rows_tag.empty() ? std::string("div") : p.rows_tag);
  holder.cls("ui-vlist-rows").cls_if(p.fixed_rows, "ui-vlist-fixed").style(fmt::format("--ui-vlist-row:{}px", h));
  holder(std::move(rows));
  Element inside = div()
                       .cls("ui-vlist-space")
                       .style(fmt::format("padding:{}px 0 {}px", px(above), px(below)))(
                           p.frame ? p.frame(std::move(holder)) : std::move(holder));

  Element root = div().cls("ui-vlist").attr("data-rows", std::to_string(count));
  if (!p.cls.empty()) root.cls(p.cls);
  if (!p.id.empty()) root.id(p.id);
  // Always written: an owner that shows and hides the box by its style compares it.
  root.style(p.style);
  root.on_scroll([bp, moved](const Event& e) {
    bp->top = e.scroll_top;
    if (e.client_height > 0) bp->view = e.client_height;
    if (e.scroll_height > 0) bp->at_end = e.scroll_top + e.client_height >= e.scroll_height - 2;
    if (window_moved(*bp)) moved.set(moved.peek() + 1);
  });
  return root(std::move(inside));
}

std::string grouped_count(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i >= lead && (i - lead) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace corvane::ui
