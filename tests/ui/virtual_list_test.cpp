#include "ui/virtual_list.h"

#include "ui/testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

using namespace corvane;
using namespace corvane::ui;
using ui::testing::Mounted;

namespace {

TEST(RowWindow, RowsInSightPlusMarginRoundedToTheMargin) {
  struct Case {
    std::size_t count;
    double top, view;
    RowWindow want;
  };
  // 20 px rows, a margin of 10 rows.
  const Case cases[] = {
      {0, 0, 600, {0, 0}},               // nothing to show
      {5, 0, 600, {0, 5}},               // fewer rows than fit
      {5000, 0, 600, {0, 40}},           // rows 0..29 in sight, 10 more, a multiple of 10
      {5000, 5, 590, {0, 40}},           // a quarter row scrolled, the same rows in sight: the same window
      {5000, 10, 600, {0, 50}},          // row 30 peeks in at the bottom: 10 more
      {5000, 2000, 400, {90, 130}},      // rows 100..119 in sight
      {5000, 2010, 400, {90, 140}},      // row 120 peeks in at the bottom
      {5000, 99600, 400, {4970, 5000}},  // the end
      {5000, 1e9, 400, {5000, 5000}},    // past the end (the list shrank): nothing
      {5000, -50, 600, {0, 40}},         // elastic overscroll above the top
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_window(c.count, 20, 10, c.top, c.view), c.want) << c.count << " rows at " << c.top;
  }
}

TEST(RowWindow, RevealMovesTheLeastThatBringsTheRowInSight) {
  EXPECT_EQ(reveal_top(10, 20, 0, 400), 0);        // already in sight
  EXPECT_EQ(reveal_top(19, 20, 0, 400), 0);        // the last whole row in sight
  EXPECT_EQ(reveal_top(20, 20, 0, 400), 20);       // just below: scroll by one row
  EXPECT_EQ(reveal_top(4999, 20, 0, 400), 99600);  // the last row at the bottom edge
  EXPECT_EQ(reveal_top(3, 20, 2000, 400), 60);     // above: at the top edge
}

TEST(GroupedCount, ThousandsAreGrouped) {
  EXPECT_EQ(grouped_count(0), "0");
  EXPECT_EQ(grouped_count(999), "999");
  EXPECT_EQ(grouped_count(1000), "1,000");
  EXPECT_EQ(grouped_count(5000), "5,000");
  EXPECT_EQ(grouped_count(12345), "12,345");
  EXPECT_EQ(grouped_count(123456), "123,456");
  EXPECT_EQ(grouped_count(1234567), "1,234,567");
}

// A list of rows with a selection its owner keeps; a click selects, "pick" selects a row
// far down, as a program's search would.
struct ListHostProps {
  std::size_t count = 5000;
  bool operator==(const ListHostProps&) const = default;
};
int g_row_builds = 0;
Element Owner(Scope& cx, const ListHostProps& p) {
  auto selected = cx.use_signal(std::optional<std::size_t>());
  auto count = cx.use_signal(p.count);
  VirtualListProps vl;
  vl.count = count.get();
  vl.row_height = 20;
  vl.margin = 10;
  vl.view_height = 400;
  vl.cls = "rows";
  vl.row = [selected](std::size_t i) {
    ++g_row_builds;
    return div().key(fmt::format("r{}", i)).cls("row").cls_if(selected.get() == i, "selected").on_click([selected, i] {
      selected.set(i);
    })(fmt::format("row {}", i));
  };
  if (selected.get()) vl.reveal = VirtualListProps::Reveal{*selected.get(), std::to_string(*selected.get())};
  return div()(button().id("pick").on_click([selected] { selected.set(4321); })("pick"),
               button().id("shrink").on_click([count] { count.set(30); })("shrink"), virtual_list(std::move(vl)));
}

std::vector<std::string> keys(Mounted& m) {
  std::vector<std::string> out;
  for (auto& r : m.find_all(".row")) out.push_back(*r.attr("data-key"));
  return out;
}

Event scrolled(double top, double view = 400) {
  Event e;
  e.scroll_top = top;
  e.client_height = view;
  e.scroll_height = 5000 * 20;
  return e;
}

TEST(VirtualList, RendersOnlyTheWindowWithSpacersForTheRest) {
  g_row_builds = 0;
  auto m = Mounted::mount(Owner, ListHostProps{});
  auto rows = keys(*m);
  ASSERT_EQ(rows.size(), 30u);  // 20 in sight, 10 below
  EXPECT_EQ(rows.front(), "r0");
  EXPECT_EQ(rows.back(), "r29");
  EXPECT_EQ(g_row_builds, 30);
  // The other 4,970 rows are the holder's padding below.
  EXPECT_EQ(m->get(".ui-vlist-space").attr("style"), "padding:0px 0 99400px");
  EXPECT_EQ(m->get(".ui-vlist").attr("data-rows"), "5000");
  EXPECT_EQ(m->page_html(), m->canonical_html());
}

TEST(VirtualList, AScrollRendersTheRowsAroundTheNewPositionAndSmallScrollsNothing) {
  auto m = Mounted::mount(Owner, ListHostProps{});
  m->clear_sent();
  m->get(".ui-vlist").fire("scroll", scrolled(5, 390));
  EXPECT_TRUE(m->sent_of("patch").empty()) << "a scroll inside the window renders nothing";
  m->get(".ui-vlist").fire("scroll", scrolled(60000));  // rows 3000..3019 in sight
  auto rows = keys(*m);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "r2990");
  EXPECT_EQ(rows.back(), "r3029");
  EXPECT_EQ(m->get(".ui-vlist-space").attr("style"), "padding:59800px 0 39400px");
  EXPECT_EQ(m->page_html(), m->canonical_html()) << m->page_error();
  // The last row is reached.
  m->get(".ui-vlist").fire("scroll", scrolled(99600));
  EXPECT_EQ(keys(*m).back(), "r4999");
  EXPECT_EQ(m->get(".ui-vlist-space").attr("style"), "padding:99400px 0 0px");
  EXPECT_EQ(m->page_html(), m->canonical_html()) << m->page_error();
}

TEST(VirtualList, ASelectionKeptByTheOwnerSurvivesScrollingOutAndBack) {
  auto m = Mounted::mount(Owner, ListHostProps{});
  m->get("[data-key=r5]").click();
  EXPECT_TRUE(m->get("[data-key=r5]").has_class("selected"));
  m->get(".ui-vlist").fire("scroll", scrolled(40000));
  EXPECT_FALSE(m->find("[data-key=r5]"));
  m->get(".ui-vlist").fire("scroll", scrolled(0));
  EXPECT_TRUE(m->get("[data-key=r5]").has_class("selected"));
  // A click on a row that came back into view reaches its handler.
  m->get("[data-key=r7]").click();
  EXPECT_TRUE(m->get("[data-key=r7]").has_class("selected"));
  EXPECT_FALSE(m->get("[data-key=r5]").has_class("selected"));
}

TEST(VirtualList, ARowTheProgramSelectsIsRenderedAndScrolledIntoView) {
  auto m = Mounted::mount(Owner, ListHostProps{});
  m->clear_sent();
  m->get("#pick").click();
  EXPECT_TRUE(m->get("[data-key=r4321]").has_class("selected"));
  // Row 4321 at the bottom edge of a 400 px box: 4322 × 20 − 400.
  bool scrolled_there = false;
  for (const auto& e : m->sent_of("eval"))
    scrolled_there = scrolled_there || e["js"].get<std::string>().find("b.scrollTop=86040") != std::string::npos;
  EXPECT_TRUE(scrolled_there);
  // Selecting a row in sight scrolls nothing.
  m->clear_sent();
  m->get("[data-key=r4320]").click();
  for (const auto& e : m->sent_of("eval")) EXPECT_EQ(e["js"].get<std::string>().find("scrollTop="), std::string::npos);
}

TEST(VirtualList, AShortListIsInThePageWhole) {
  auto m = Mounted::mount(Owner, ListHostProps{200});
  EXPECT_EQ(keys(*m).size(), 200u);
  EXPECT_EQ(m->get(".ui-vlist-space").attr("style"), "padding:0px 0 0px");
  m->clear_sent();
  m->get(".ui-vlist").fire("scroll", scrolled(2000));
  EXPECT_TRUE(m->sent_of("patch").empty());
  auto longer = Mounted::mount(Owner, ListHostProps{201});
  EXPECT_EQ(keys(*longer).size(), 30u);
}

TEST(VirtualList, AListThatShrinksBelowThePositionShowsItsEnd) {
  auto m = Mounted::mount(Owner, ListHostProps{});
  m->get(".ui-vlist").fire("scroll", scrolled(60000));
  m->get("#shrink").click();
  auto rows = keys(*m);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.back(), "r29");
  EXPECT_EQ(m->page_html(), m->canonical_html()) << m->page_error();
}

TEST(VirtualList, TheBoxHeightThePageReportsWidensTheWindow) {
  auto m = Mounted::mount(Owner, ListHostProps{});
  // The page answers the list's measure of its box: 1,000 px.
  m->on_eval([](const std::string& js) -> std::expected<Json, std::string> {
    if (js.find("clientHeight") != std::string::npos) return Json::array({1000, 0});
    return Json();
  });
  m->page_message(Json{{"t", "hello"}});
  m->settle();
  EXPECT_EQ(keys(*m).back(), "r59");  // 50 rows in sight, 10 below
}

// Rows of a table: the rows' holder is the tbody, inside the table the owner frames.
Element TableOwner(Scope&, const ListHostProps& p) {
  VirtualListProps vl;
  vl.count = p.count;
  vl.row_height = 20;
  vl.margin = 10;
  vl.view_height = 200;
  vl.rows_tag = "tbody";
  vl.frame = [](Element rows) { return table().cls("grid")(thead()(tr()(th()("a"), th()("b"))), std::move(rows)); };
  vl.row = [](std::size_t i) { return tr().key(std::to_string(i)).cls("trow")(td()("x"), td()(std::to_string(i))); };
  return div()(virtual_list(std::move(vl)));
}

TEST(VirtualList, TableRowsKeepTheirTableAndTheirBodyHoldsOnlyRows) {
  auto m = Mounted::mount(TableOwner, ListHostProps{10000});
  EXPECT_EQ(m->find_all(".grid tbody tr").size(), 20u);
  EXPECT_EQ(m->find_all(".grid tbody .trow").size(), 20u);
  EXPECT_EQ(m->find_all(".grid thead th").size(), 2u);
  EXPECT_EQ(m->get(".ui-vlist-space").attr("style"), "padding:0px 0 199600px");
  m->get(".ui-vlist").fire("scroll", scrolled(100000, 200));
  EXPECT_EQ(m->find_all(".grid tbody tr").front().attr("data-key"), "4990");
  EXPECT_EQ(m->page_html(), m->canonical_html()) << m->page_error();
}

}  // namespace
