#include "ui/testing.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

using namespace corvane;
using namespace corvane::ui;
using namespace std::chrono_literals;
using ui::testing::Mounted;

namespace {

Element b_text(const std::string& t) { return el("b")(t); }
Element p_text(const std::string& t) { return p()(t); }

// --- counter with a child: hooks, handlers, re-render -----------------------------------------

struct LabelProps {
  std::string text;
  Callback<> on_press;
  bool operator==(const LabelProps&) const = default;
};
int g_label_renders = 0;
Element Label(Scope&, const LabelProps& p) {
  ++g_label_renders;
  return span().cls("label").on_click([&p] { p.on_press(); })(p.text);
}

struct Empty {
  bool operator==(const Empty&) const = default;
};

int g_counter_renders = 0;
Element Counter(Scope& cx, const Empty&) {
  ++g_counter_renders;
  auto count = cx.use_signal(0);
  auto other = cx.use_signal(std::string("fixed"));
  auto presses = cx.use_signal(0);
  return div().id("root")(button().id("inc").on_click([count] { count.set(count.peek() + 1); })("+"),
                          span().id("count")(std::to_string(count.get())),
                          span().id("presses")(std::to_string(presses.get())),
                          component(Label, LabelProps{other.get(), [presses, count] {
                                                        // The newest callback sees the current count.
                                                        presses.set(presses.peek() + 1 + count.peek() * 100);
                                                      }}));
}

TEST(Framework, SignalWriteReRendersAndUnchangedChildIsNotReRendered) {
  g_label_renders = 0;
  g_counter_renders = 0;
  auto m = Mounted::mount(Counter, Empty{});
  EXPECT_EQ(m->get("#count").text(), "0");
  EXPECT_EQ(g_label_renders, 1);
  m->get("#inc").click();
  m->get("#inc").click();
  EXPECT_EQ(m->get("#count").text(), "2");
  EXPECT_EQ(g_counter_renders, 3);
  EXPECT_EQ(g_label_renders, 1) << "equal properties: the child keeps its markup";
  // The child calls the newest callback its parent gave, though it did not re-render.
  m->get(".label").click();
  EXPECT_EQ(m->get("#presses").text(), "201");
}

TEST(Framework, PatchesAreCoalescedPerTickAndCarryOnlyWhatChanged) {
  auto m = Mounted::mount(Counter, Empty{});
  m->clear_sent();
  // Two events before the app runs: one render, one patch.
  auto h = *m->get("#inc").attr("data-on-click");
  m->app().on_message(Json{{"t", "ev"}, {"n", 1}, {"h", h}, {"e", {{"type", "click"}}}}.dump());
  m->app().on_message(Json{{"t", "ev"}, {"n", 2}, {"h", h}, {"e", {{"type", "click"}}}}.dump());
  m->settle();
  auto patches = m->sent_of("patch");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["ack"], 2) << "the newest event handled";
  ASSERT_EQ(patches[0]["p"].size(), 1u);
  EXPECT_EQ(patches[0]["p"][0]["c"], m->get("#root").attr("data-c").value());
  // Only the count's text changed: one op, at the text node inside span#count.
  EXPECT_EQ(patches[0]["p"][0]["o"], Json::parse(R"([{"p":[1,0],"g":"#text","x":"2"}])")) << patches[0].dump();
  EXPECT_EQ(m->page_html(), m->canonical_html());
}

TEST(Framework, FullStateOnHelloAndBadMessagesAreDropped) {
  auto m = Mounted::mount(Counter, Empty{});
  m->clear_sent();
  for (const char* bad : {"not json", R"({"t":"ev","h":"999.0"})", R"({"t":"ev","h":"x"})",
                          R"({"t":"ev","h":"1.zz","e":{"type":"click"}})", R"({"t":"ev","h":"1","e":{"type":"click"}})",
                          R"({"t":"ev"})", R"([1,2])", R"({"t":"reply","id":77,"ok":true})"}) {
    m->app().on_message(bad);
  }
  m->settle();
  EXPECT_TRUE(m->sent().empty());
  m->page_message(Json{{"t", "hello"}});
  auto full = m->sent_of("full");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0]["html"], m->html());
}

// --- escaping -----------------------------------------------------------------------------------

Element Hostile(Scope&, const Empty&) {
  const std::string evil = "<img src=x onerror=alert(1)>";
  return div().id("x").attr("title", evil + "\"")(evil);
}

TEST(Framework, TextAndAttributesAreEscaped) {
  auto m = Mounted::mount(Hostile, Empty{});
  auto html = m->html();
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << html;
  EXPECT_EQ(m->get("#x").text(), "<img src=x onerror=alert(1)>");
  EXPECT_EQ(m->get("#x").attr("title"), "<img src=x onerror=alert(1)>\"");
  EXPECT_TRUE(m->find_all("img").empty());
}

TEST(Framework, RawHtmlIsInsertedAsIs) {
  auto e = div()(raw_html("<b>bold</b>"));
  struct P {
    Element e;
  };
  auto m = Mounted::mount<P>([](Scope&, const P& p) { return p.e; }, P{e});
  EXPECT_EQ(m->get("div b").text(), "bold");
}

// --- hooks ----------------------------------------------------------------------------------

struct HookProps {
  Signal<bool> extra;
  Signal<std::string> src;
  bool operator==(const HookProps&) const = default;
};
Element HookOrder(Scope& cx, const HookProps& p) {
  auto a = cx.use_signal(std::string("a"));
  auto memo = cx.use_memo([src = p.src] { return src.get().size(); });
  auto b = cx.use_signal(std::string("b"));
  (void)p.extra.get();
  return div().id("h")(a.get() + b.get() + std::to_string(memo.get()));
}

TEST(Framework, HooksKeepStateByCallOrderAndMemoRecomputesOnlyOnChange) {
  Signal<bool> extra(false);
  Signal<std::string> src(std::string("abc"));
  Memo<size_t>* seen = nullptr;
  (void)seen;
  auto m = Mounted::mount(HookOrder, HookProps{extra, src});
  EXPECT_EQ(m->get("#h").text(), "ab3");
  extra.set(true);  // re-render without a change of the memo's source
  m->settle();
  EXPECT_EQ(m->get("#h").text(), "ab3");
  src.set("abcdef");
  m->settle();
  EXPECT_EQ(m->get("#h").text(), "ab6");
}

TEST(Framework, MemoCountsComputations) {
  Signal<int> a(1), b(10);
  Memo<int> sum([a, b] { return a.get() + b.get(); });
  EXPECT_EQ(sum.peek(), 11);
  EXPECT_EQ(sum.peek(), 11);
  EXPECT_EQ(sum.computations(), 1u);
  a.set(2);
  b.set(20);
  EXPECT_EQ(sum.computations(), 1u) << "recomputed lazily, once";
  EXPECT_EQ(sum.peek(), 22);
  EXPECT_EQ(sum.computations(), 2u);
}

struct EffectProps {
  Signal<int> watched;
  Signal<int> ignored;
  std::shared_ptr<std::vector<std::string>> log;
  bool operator==(const EffectProps&) const = default;
};
Element WithEffect(Scope& cx, const EffectProps& p) {
  cx.use_effect([p] {
    int v = p.watched.get();
    p.log->push_back("run " + std::to_string(v));
    return [p, v] { p.log->push_back("cleanup " + std::to_string(v)); };
  });
  cx.use_effect([p] { p.log->push_back("once"); });
  return div()(std::to_string(p.ignored.get()));
}

struct ShowProps {
  Signal<bool> show;
  EffectProps inner;
  bool operator==(const ShowProps&) const = default;
};
Element Toggle(Scope&, const ShowProps& p) {
  if (!p.show.get()) return div().id("off");
  return div().id("on")(component(WithEffect, p.inner));
}

TEST(Framework, EffectsRunAfterRenderReRunOnChangeAndCleanUp) {
  auto log = std::make_shared<std::vector<std::string>>();
  Signal<bool> show(true);
  Signal<int> watched(1), ignored(0);
  auto m = Mounted::mount(Toggle, ShowProps{show, EffectProps{watched, ignored, log}});
  EXPECT_EQ(*log, (std::vector<std::string>{"run 1", "once"}));
  ignored.set(5);  // re-renders the component, not the effect
  m->settle();
  EXPECT_EQ(log->size(), 2u);
  watched.set(2);
  m->settle();
  EXPECT_EQ(*log, (std::vector<std::string>{"run 1", "once", "cleanup 1", "run 2"}));
  show.set(false);
  m->settle();
  EXPECT_EQ(log->back(), "cleanup 2");
  EXPECT_TRUE(m->find("#off"));
  watched.set(3);
  m->settle();
  EXPECT_EQ(log->back(), "cleanup 2") << "an unmounted effect never runs again";
}

// --- context ----------------------------------------------------------------------------------

struct Theme {
  std::string name;
};
Element ThemeReader(Scope& cx, const Empty&) {
  auto* t = cx.try_use_context<Theme>();
  auto* n = cx.try_use_context<int>();
  return span().cls("reader")(t ? t->name : "none", n ? "+int" : "");
}
Element Provider(Scope& cx, const Empty&) {
  cx.provide_context(Theme{"dark"});
  return div()(div()(component(ThemeReader, Empty{})));
}
TEST(Framework, ContextReachesDescendantsOnly) {
  auto m = Mounted::mount(Provider, Empty{});
  EXPECT_EQ(m->get("div .reader").text(), "dark");
  auto bare = Mounted::mount(ThemeReader, Empty{});
  EXPECT_EQ(bare->get(".reader").text(), "none");
}

// --- tasks, clock ---------------------------------------------------------------------------

struct TaskProps {
  Signal<bool> show;
  Signal<int> ticks;
  std::shared_ptr<int> finished;
  bool operator==(const TaskProps&) const = default;
};
Element Ticker(Scope& cx, const TaskProps& p) {
  cx.use_coroutine([p]() -> asio::awaitable<void> {
    struct Finish {
      std::shared_ptr<int> f;
      ~Finish() { ++*f; }
    } fin{p.finished};
    for (;;) {
      co_await sleep_for(300ms);
      p.ticks.set(p.ticks.peek() + 1);
    }
  });
  return span().id("t")(std::to_string(p.ticks.get()));
}
Element TickerHost(Scope&, const TaskProps& p) { return div()(p.show.get() ? component(Ticker, p) : Element()); }

TEST(Framework, CoroutineRunsOnTheFakeClockAndEndsOnUnmount) {
  Signal<bool> show(true);
  Signal<int> ticks(0);
  auto finished = std::make_shared<int>(0);
  auto m = Mounted::mount(TickerHost, TaskProps{show, ticks, finished});
  m->advance(299ms);
  EXPECT_EQ(m->get("#t").text(), "0");
  m->advance(1ms);
  EXPECT_EQ(m->get("#t").text(), "1");
  m->advance(900ms);
  EXPECT_EQ(m->get("#t").text(), "4");
  show.set(false);
  m->settle();
  EXPECT_EQ(*finished, 1) << "the task ended with its component";
  m->advance(3s);
  EXPECT_EQ(ticks.peek(), 4);
}

TEST(Framework, WritesFromOtherThreadsArePostedToTheUiThread) {
  Signal<bool> show(true);
  Signal<int> ticks(0);
  auto m = Mounted::mount(TickerHost, TaskProps{show, ticks, std::make_shared<int>(0)});
  // A signal made by a component belongs to its window.
  Signal<int> owned;
  {
    Reactor::Enter enter(&m->app());
    owned = Signal<int>(0);
  }
  std::thread([owned] { owned.set(42); }).join();
  EXPECT_EQ(owned.peek(), 0) << "not applied on the writer's thread";
  m->settle();
  EXPECT_EQ(owned.peek(), 42);
}

// --- eval and page values ----------------------------------------------------------------------

struct EvalProps {
  Signal<std::string> out;
  bool operator==(const EvalProps&) const = default;
};
Element Evaluator(Scope& cx, const EvalProps& p) {
  cx.use_coroutine([p]() -> asio::awaitable<void> {
    auto v = co_await ui::page().recv();
    auto a = co_await ui::eval("return 1 + 1;");
    auto b = co_await ui::eval("throw new Error('boom')");
    p.out.set(a.value().dump() + "|" + b.error() + "|" + v.value().dump());
  });
  return span().id("out")(p.out.get());
}

TEST(Framework, EvalRepliesReachTheirCallerAndPageValuesTheirWaiter) {
  Signal<std::string> out(std::string(""));
  auto m = Mounted::mount(Evaluator, EvalProps{out});
  m->on_eval([](const std::string& js) -> std::expected<Json, std::string> {
    if (js.find("boom") != std::string::npos) return std::unexpected("Error: boom");
    return Json(2);
  });
  m->page_send(Json{{"k", "v"}});
  EXPECT_EQ(m->sent_of("eval").size(), 2u);
  EXPECT_EQ(m->get("#out").text(), R"(2|Error: boom|{"k":"v"})");
}

Element SlowEval(Scope& cx, const EvalProps& p) {
  return button().id("ask").on_click([&cx, p] {
    cx.spawn([p]() -> asio::awaitable<void> {
      auto r = co_await ui::eval("return new Promise(() => {});", 20ms);
      p.out.set(r ? std::string("answered") : r.error());
    });
  })(p.out.get());
}

TEST(Framework, AnEvalThePageNeverAnswersEndsAtItsTimeLimit) {
  Signal<std::string> out(std::string(""));
  auto m = Mounted::mount(SlowEval, EvalProps{out});
  m->answer_evals(false);
  m->get("#ask").click();
  // The limit runs on the real clock.
  for (int i = 0; i < 1000 && out.peek().empty(); ++i) {
    m->io().restart();
    m->io().run_for(5ms);
    m->settle();
  }
  EXPECT_EQ(out.peek(), "the page did not answer in time");
}

// --- head and title --------------------------------------------------------------------------

Element WithHead(Scope& cx, const EvalProps& p) {
  cx.head("global", style_sheet("a > b { color: red } </style><script>"));
  cx.set_title("T " + p.out.get());
  return div();
}

TEST(Framework, HeadEntriesAreKeyedAndTitleFollows) {
  Signal<std::string> s(std::string("1"));
  auto m = Mounted::mount(WithHead, EvalProps{s});
  s.set("2");
  m->settle();
  auto head = m->head_html();
  EXPECT_EQ(head, "<style data-head=\"global\">a > b { color: red } <\\/style><script></style>");
  EXPECT_EQ(m->sent_of("head").size(), 1u) << "re-renders with the same head send nothing";
  EXPECT_EQ(m->title(), "T 2");
  EXPECT_EQ(m->sent_of("title").back()["v"], "T 2");
}

// --- keyed children ---------------------------------------------------------------------------

struct ItemProps {
  std::string name;
  bool operator==(const ItemProps&) const = default;
};
Element Item(Scope& cx, const ItemProps& p) {
  auto local = cx.use_signal(p.name);  // remembers the name it was mounted with
  return li().cls("item")(local.get());
}
struct ListProps {
  Signal<std::vector<std::string>> names;
  bool operator==(const ListProps&) const = default;
};
Element List(Scope&, const ListProps& p) {
  std::vector<Element> items;
  for (auto& n : p.names.get()) items.push_back(component(Item, ItemProps{n}).key(n));
  return ul()(std::move(items));
}

TEST(Framework, KeyedChildrenKeepTheirStateWhenReordered) {
  Signal<std::vector<std::string>> names(std::vector<std::string>{"a", "b", "c"});
  auto m = Mounted::mount(List, ListProps{names});
  names.set({"c", "a"});
  m->settle();
  auto items = m->find_all(".item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text(), "c");
  EXPECT_EQ(items[1].text(), "a");
}


// --- stable event targets ------------------------------------------------------------------

struct RowsProps {
  Signal<std::vector<std::string>> rows;
  Signal<std::vector<std::string>> clicked;
  bool operator==(const RowsProps&) const = default;
};
Element Rows(Scope&, const RowsProps& p) {
  std::vector<Element> rows;
  for (auto& r : p.rows.get()) {
    auto clicked = p.clicked;
    rows.push_back(div().cls("row").key(r)(span()(r), button().cls("run").on_click([clicked, r] {
      clicked.update([&](auto& v) { v.push_back(r); });
    })("Run")));
  }
  return div().id("rows")(std::move(rows));
}

TEST(Framework, AnEventRunsTheHandlerOfTheElementItWasBoundToOrNone) {
  Signal<std::vector<std::string>> rows(std::vector<std::string>{"run-1", "run-3"});
  Signal<std::vector<std::string>> clicked;
  auto m = Mounted::mount(Rows, RowsProps{rows, clicked});
  auto first = *m->get("[data-key=run-1] .run").attr("data-on-click");
  auto last = *m->get("[data-key=run-3] .run").attr("data-on-click");
  EXPECT_NE(first, last);
  auto click = [&](const std::string& id) {
    m->page_message(Json{{"t", "ev"}, {"h", id}, {"e", {{"type", "click"}}}});
  };
  // A refresh puts a row above before the click on run-1 arrives.
  rows.set({"run-2", "run-1", "run-3"});
  m->settle();
  click(first);
  EXPECT_EQ(clicked.peek(), std::vector<std::string>{"run-1"});
  EXPECT_EQ(*m->get("[data-key=run-1] .run").attr("data-on-click"), first) << "ids follow keys across renders";
  // The row is deleted before its click arrives: nothing runs.
  rows.set({"run-2", "run-1"});
  m->settle();
  click(last);
  EXPECT_EQ(clicked.peek(), std::vector<std::string>{"run-1"});
  // A handler id of another event type finds nothing either.
  m->page_message(Json{{"t", "ev"}, {"h", first}, {"e", {{"type", "dblclick"}}}});
  EXPECT_EQ(clicked.peek().size(), 1u);
}

// --- keyed, incremental patches ------------------------------------------------------------

struct LogProps {
  Signal<std::vector<int>> lines;
  bool operator==(const LogProps&) const = default;
};
Element Log(Scope&, const LogProps& p) {
  std::vector<Element> lines;
  for (int n : p.lines.get())
    lines.push_back(div().cls("log-line").key(std::to_string(n))(fmt::format("line {} of the log", n)));
  return div().id("log")(std::move(lines));
}

TEST(Framework, AppendingOneLineToALongKeyedLogSendsThatLine) {
  std::vector<int> initial(2000);
  for (int i = 0; i < 2000; ++i) initial[i] = i;
  Signal<std::vector<int>> lines(initial);
  auto m = Mounted::mount(Log, LogProps{lines});
  m->clear_sent();
  lines.update([](auto& v) { v.push_back(2000); });
  m->settle();
  auto patches = m->sent_of("patch");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_LT(patches[0].dump().size(), 1024u) << patches[0].dump().substr(0, 2000);
  EXPECT_NE(patches[0].dump().find("line 2000 of the log"), std::string::npos);
  // The capped log drops its oldest line as it appends.
  m->clear_sent();
  lines.update([](auto& v) {
    v.erase(v.begin());
    v.push_back(2001);
  });
  m->settle();
  EXPECT_LT(m->sent_of("patch").at(0).dump().size(), 1024u);
  EXPECT_EQ(m->page_error(), "");
  EXPECT_EQ(m->page_html(), m->canonical_html());
}

// A component whose children are arranged by a signal: keyed and unkeyed tags, texts,
// child components, attributes.
struct ShapeProps {
  Signal<std::vector<std::string>> items;
  Signal<int> variant;
  bool operator==(const ShapeProps&) const = default;
};
Element Cell(Scope& cx, const ItemProps& p) {
  auto mounted_as = cx.use_signal(p.name);
  return span().cls("cell")(mounted_as.get(), "/", p.name);
}
Element Shape(Scope&, const ShapeProps& p) {
  int v = p.variant.get();
  std::vector<Element> kids;
  for (auto& i : p.items.get()) {
    if (i.starts_with("c:")) {
      kids.push_back(component(Cell, ItemProps{i}).key(i));
    } else if (i.starts_with("u:")) {
      kids.push_back(em()(i));
    } else if (i.starts_with("t:")) {
      kids.push_back(text(i));
    } else {
      kids.push_back(
          li().key(i).attr("data-v", std::to_string(v)).cls_if(v % 2 == 1, "odd")(i, v > 1 ? b_text(i) : Element()));
    }
  }
  return div().id("shape").cls_if(v == 3, "three")(ul()(std::move(kids)), v == 2 ? p_text("two") : Element(),
                                                   span().id("tail")("end"));
}

TEST(Framework, ThePageCopyFollowsEveryKindOfChange) {
  using V = std::vector<std::string>;
  Signal<V> items(V{"a", "b", "c", "d", "e"});
  Signal<int> variant(0);
  auto m = Mounted::mount(Shape, ShapeProps{items, variant});
  struct Step {
    V items;
    int variant;
  };
  const std::vector<Step> steps = {
      {{"e", "d", "c", "b", "a"}, 0},        // reversed
      {{"d", "c", "b", "a", "e"}, 0},        // last to first
      {{"d", "x", "c", "y", "a", "e"}, 1},   // inserted between, removed, attributes
      {{}, 1},                               // all gone
      {{"a", "u:1", "t:1", "c:1", "b"}, 2},  // unkeyed tags, texts, components
      {{"c:1", "b", "t:1", "u:1", "a", "c:2"}, 3},
      {{"c:2", "t:2", "c:1", "u:1", "u:2"}, 0},
      {{"t:1", "t:2", "c:2"}, 2},  // adjacent texts read as one
      {{"a", "b", "c", "d", "e", "f", "g"}, 0},
      {{"g", "a", "c", "e", "b", "d", "f"}, 1},  // shuffled
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    items.set(steps[i].items);
    variant.set(steps[i].variant);
    m->settle();
    ASSERT_EQ(m->page_error(), "") << "step " << i;
    ASSERT_EQ(m->page_html(), m->canonical_html()) << "step " << i;
    if (i == 6) {
      // Keyed components that moved kept their instances.
      auto cells = m->find_all(".cell");
      ASSERT_EQ(cells.size(), 2u);
      EXPECT_EQ(cells[0].text(), "c:2/c:2");
      EXPECT_EQ(cells[1].text(), "c:1/c:1");
    }
  }
}

Element RootSwap(Scope&, const ShowProps& p) {
  if (p.show.get()) return section().id("s")("section");
  return fragment({span()("a"), raw_html("<b>raw</b>"), span()("c")});
}

TEST(Framework, RootsThatChangeTagAndRawMarkupAreReplacedWhole) {
  Signal<bool> show(true);
  auto log = std::make_shared<std::vector<std::string>>();
  Signal<int> w(0), ig(0);
  auto m = Mounted::mount(RootSwap, ShowProps{show, EffectProps{w, ig, log}});
  show.set(false);
  m->settle();
  EXPECT_EQ(m->page_error(), "");
  EXPECT_EQ(m->page_html(), m->canonical_html());
  EXPECT_EQ(m->get("b").text(), "raw");
  show.set(true);
  m->settle();
  EXPECT_EQ(m->page_html(), m->canonical_html());
}

// --- controlled inputs -----------------------------------------------------------------------

Element Prompt(Scope& cx, const Empty&) {
  auto value = cx.use_signal(std::string());
  auto sent = cx.use_signal(std::vector<std::string>());
  return div()(input()
                   .id("prompt")
                   .value(value.get())
                   .on_input([value](const Event& e) { value.set(e.value); })
                   .on_keydown([value, sent](const Event& e) {
                     if (e.key != "Enter") return;
                     sent.update([&](auto& v) { v.push_back(value.peek()); });
                     value.set("");
                   }),
               ul().id("sent")([&] {
                 std::vector<Element> out;
                 for (auto& s : sent.get()) out.push_back(li()(s));
                 return out;
               }()));
}

TEST(Framework, AValueTheProgramChangesReachesTheInputAndAnEqualOneSendsNothing) {
  auto m = Mounted::mount(Prompt, Empty{});
  m->get("#prompt").input("hello");
  m->clear_sent();
  // The signal already holds what the input shows: nothing to send.
  m->get("#prompt").input("hello");
  EXPECT_TRUE(m->sent_of("patch").empty());
  Event enter;
  enter.key = "Enter";
  m->get("#prompt").fire("keydown", enter);
  auto patch = m->sent_of("patch").at(0).dump();
  EXPECT_NE(patch.find(R"("a":{"value":""})"), std::string::npos) << patch;
  EXPECT_EQ(m->get("#prompt").attr("value"), "");
  EXPECT_EQ(m->get("#sent li").text(), "hello");
  EXPECT_EQ(m->page_html(), m->canonical_html());
}

TEST(Framework, AnEqualValueSetIntoASignalWakesNothing) {
  g_counter_renders = 0;
  auto m = Mounted::mount(Counter, Empty{});
  Signal<std::string> s(std::string("x"));
  int runs = 0;
  Memo<size_t> len([s, &runs] {
    ++runs;
    return s.get().size();
  });
  EXPECT_EQ(len.peek(), 1u);
  s.set("x");
  EXPECT_EQ(len.peek(), 1u);
  EXPECT_EQ(runs, 1);
  s.set("xy");
  EXPECT_EQ(len.peek(), 2u);
  EXPECT_EQ(runs, 2);
}

// --- event data ------------------------------------------------------------------------------

TEST(Framework, EventDataOfEveryKindIsRead) {
  auto e = Event::from_json(Json::parse(R"({
    "type":"wheel","key":"a","code":"KeyA","repeat":true,"ctrl":true,"x":10.5,"y":20,"button":1,"buttons":3,
    "offset_x":4,"offset_y":5,"dx":-3,"dy":120,"scroll_top":300,"scroll_left":7,"scroll_height":5000,
    "scroll_width":800,"client_height":400,"client_width":790,"drag_types":["text/plain","Files"],
    "drag_text":"dragged","files":["a.json"],"target_id":"t","data":{"row":"3","n":4}})"));
  EXPECT_EQ(e.type, "wheel");
  EXPECT_TRUE(e.repeat && e.ctrl);
  EXPECT_EQ(e.x, 10.5);
  EXPECT_EQ(e.buttons, 3);
  EXPECT_EQ(e.offset_y, 5);
  EXPECT_EQ(e.dx, -3);
  EXPECT_EQ(e.dy, 120);
  EXPECT_EQ(e.scroll_top, 300);
  EXPECT_EQ(e.scroll_height, 5000);
  EXPECT_EQ(e.client_width, 790);
  EXPECT_EQ(e.drag_types, (std::vector<std::string>{"text/plain", "Files"}));
  EXPECT_EQ(e.drag_text, "dragged");
  EXPECT_EQ(e.files, std::vector<std::string>{"a.json"});
  EXPECT_EQ(e.data.at("row"), "3");
  EXPECT_EQ(e.data.at("n"), "4");
  auto none = Event::from_json(Json::parse(R"({"type":"scroll","dy":"x","files":"no"})"));
  EXPECT_EQ(none.dy, 0);
  EXPECT_TRUE(none.files.empty());
}

// --- error boundaries ------------------------------------------------------------------------

struct FailProps {
  Signal<int> mode;  // 0 fine, 1 render throws, 2 hooks out of order
  bool operator==(const FailProps&) const = default;
};
Element Fragile(Scope& cx, const FailProps& p) {
  int mode = p.mode.get();
  if (mode == 2) (void)cx.use_signal(1);  // one hook more than before
  auto boom = cx.use_signal(false);
  if (mode == 1) throw std::runtime_error("bad <data> in row");
  return button().id("boom").on_click([](const Event&) { throw std::runtime_error("handler broke"); })(
      boom.get() ? "x" : "fragile");
}
struct BoundaryState {
  Signal<int> mode;
  Signal<int> count;
  bool operator==(const BoundaryState&) const = default;
};
Element Boundary(Scope& cx, const BoundaryState& p) {
  auto lines = cx.use_hook<std::shared_ptr<std::vector<std::string>>>(
      [] { return std::make_shared<std::vector<std::string>>(); });
  cx.provide_context(FailureLog{[lines](const std::string& l) { lines->push_back(l); }});
  return div()(component(Fragile, FailProps{p.mode}, "Fragile"),
               button().id("beside").on_click([c = p.count] { c.set(c.peek() + 1); })(std::to_string(p.count.get())),
               span().id("lines")(std::to_string(lines->size()), lines->empty() ? "" : lines->back()));
}

TEST(Framework, AComponentThatThrowsShowsAnErrorBoxAndItsSiblingsGoOn) {
  std::vector<ComponentFailure> seen;
  set_failure_reporter([&](const ComponentFailure& f) { seen.push_back(f); });
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    seen.clear();
    Signal<int> m_mode(0), count(0);
    auto m = Mounted::mount(Boundary, BoundaryState{m_mode, count});
    m_mode.set(mode);
    m->settle();
    auto box = m->get(".ui-error-box");
    EXPECT_NE(box.text().find("Fragile stopped working"), std::string::npos);
    if (mode == 1) {
      EXPECT_NE(box.text().find("bad <data> in row"), std::string::npos);
      EXPECT_NE(m->html().find("bad &lt;data&gt; in row"), std::string::npos) << "the message is escaped";
    }
    m->get("#beside").click();
    EXPECT_EQ(m->get("#beside").text(), "1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].component, "Fragile");
    EXPECT_EQ(seen[0].during, "render");
    EXPECT_EQ(m->page_html(), m->canonical_html());
    if (mode == 1) {
      // Its next render works again once what it read changes.
      m_mode.set(0);
      m->settle();
      EXPECT_FALSE(m->find(".ui-error-box"));
      EXPECT_TRUE(m->get("#boom").click());
      EXPECT_EQ(seen.back().during, "handler");
      EXPECT_NE(m->get(".ui-error-box").text().find("handler broke"), std::string::npos);
      EXPECT_FALSE(m->find("#boom"));
      m->get("#beside").click();
      EXPECT_EQ(m->get("#beside").text(), "2");
    }
  }
  set_failure_reporter(nullptr);
}

// A tree that cannot be built (here a child's properties throw when compared) shows the
// error in the component whose tree it is; the rest of the window goes on.
struct TouchyProps {
  int n = 0;
  bool operator==(const TouchyProps& o) const {
    if (n == 13 || o.n == 13) throw std::runtime_error("cannot compare 13");
    return n == o.n;
  }
};
Element Touchy(Scope&, const TouchyProps& p) { return span().id("touchy")(std::to_string(p.n)); }
struct HolderProps {
  Signal<int> n;
  Signal<int> count;
  bool operator==(const HolderProps&) const = default;
};
Element Holder(Scope&, const HolderProps& p) { return div()(component(Touchy, TouchyProps{p.n.get()}, "Touchy")); }
Element HolderBeside(Scope&, const HolderProps& p) {
  return div()(component(Holder, p, "Holder"),
               button().id("beside").on_click([c = p.count] { c.set(c.peek() + 1); })(std::to_string(p.count.get())));
}

TEST(Framework, ATreeThatCannotBeBuiltShowsTheErrorInItsComponent) {
  std::vector<ComponentFailure> seen;
  set_failure_reporter([&](const ComponentFailure& f) { seen.push_back(f); });
  Signal<int> n(1), count(0);
  auto m = Mounted::mount(HolderBeside, HolderProps{n, count});
  EXPECT_EQ(m->get("#touchy").text(), "1");
  n.set(13);
  m->settle();
  auto box = m->get(".ui-error-box");
  EXPECT_NE(box.text().find("Holder stopped working"), std::string::npos) << box.text();
  EXPECT_NE(box.text().find("cannot compare 13"), std::string::npos) << box.text();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].component, "Holder");
  EXPECT_EQ(seen[0].during, "render");
  EXPECT_EQ(m->page_html(), m->canonical_html());
  m->get("#beside").click();
  EXPECT_EQ(m->get("#beside").text(), "1");
  // Once what it read changes, it builds again.
  n.set(2);
  m->settle();
  EXPECT_FALSE(m->find(".ui-error-box"));
  EXPECT_EQ(m->get("#touchy").text(), "2");
  EXPECT_EQ(m->page_html(), m->canonical_html());
  EXPECT_TRUE(m->page_error().empty()) << m->page_error();
  set_failure_reporter(nullptr);
}

// --- text that is not UTF-8 -------------------------------------------------------------------

struct BytesProps {
  Signal<std::string> bytes;
  bool operator==(const BytesProps&) const = default;
};
// The bytes in every place an element tree carries text to the page.
Element Bytes(Scope& cx, const BytesProps& p) {
  const std::string b = p.bytes.get();
  cx.set_title("T " + b);
  cx.head("bytes", el("meta").attr("name", "m " + b));
  std::vector<Element> rows;
  rows.push_back(li().key(b)("row"));
  return div()
      .id("bytes")
      .attr("title", b)
      .cls("c-" + b)(span().id("text")(b), ul()(std::move(rows)), span().id("raw")(raw_html("<i>" + b + "</i>")));
}

TEST(Framework, BytesThatAreNotUtf8ReachThePageAsReplacementCharacters) {
  // Each ill-formed sequence shows as one U+FFFD per maximal subpart.
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"Bad\xff\xfeName", "Bad\uFFFD\uFFFDName"},
      {"caf\xc3", "caf\uFFFD"},                // cut short at the end
      {"\xe2\x82!", "\uFFFD!"},                // cut short before an ASCII byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate's encoding
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // an overlong slash
      {"ok\xe2\x9c\x93", "ok\xe2\x9c\x93"},    // valid text stays as it is
  };
  Signal<std::string> bytes(std::string("first"));
  auto m = Mounted::mount(Bytes, BytesProps{bytes});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Once as a patch of the mounted page, once whole as a reloaded page gets it.
    bytes.set(c.bytes);
    m->settle();
    for (int reload = 0; reload < 2; ++reload) {
      if (reload) m->page_message(Json{{"t", "hello"}});
      EXPECT_TRUE(m->page_error().empty()) << m->page_error();
      EXPECT_EQ(m->page_html(), m->canonical_html());
      EXPECT_EQ(m->get("#text").text(), c.shown);
      EXPECT_EQ(m->get("#bytes").attr("title"), c.shown);
      EXPECT_TRUE(m->get("#bytes").has_class("c-" + c.shown));
      EXPECT_EQ(m->get("li").attr("data-key"), c.shown);
      EXPECT_EQ(m->get("#raw i").text(), c.shown);
      EXPECT_EQ(m->title(), "T " + c.shown);
      EXPECT_NE(m->head_html().find("m " + c.shown), std::string::npos) << m->head_html();
    }
    EXPECT_EQ(m->sent_of("title").back()["v"], "T " + c.shown);
    EXPECT_EQ(m->sent_of("full").back()["html"], m->html());
  }
}

TEST(Framework, AFailedLookupFailsItsTestAndTheNextTestsStillRun) {
  auto m = Mounted::mount(Counter, Empty{});
  EXPECT_THROW(m->get("#no-such-element"), ui::testing::HarnessError);
  EXPECT_EQ(m->get("#count").text(), "0");
}

}  // namespace
