#include "ui/testing.h"

#include <gtest/gtest.h>

#include <thread>

using namespace corvane;
using namespace corvane::ui;
using namespace std::chrono_literals;
using ui::testing::Mounted;

namespace {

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
  return div().id("root")(
      button().id("inc").on_click([count] { count.set(count.peek() + 1); })("+"),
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

TEST(Framework, PatchesAreCoalescedPerTick) {
  auto m = Mounted::mount(Counter, Empty{});
  m->clear_sent();
  // Two events before the app runs: one render, one patch.
  auto h = *m->get("#inc").attr("data-on-click");
  m->app().on_message(Json{{"t", "ev"}, {"h", h}, {"e", Json::object()}}.dump());
  m->app().on_message(Json{{"t", "ev"}, {"h", h}, {"e", Json::object()}}.dump());
  m->settle();
  auto patches = m->sent_of("patch");
  ASSERT_EQ(patches.size(), 1u);
  ASSERT_EQ(patches[0]["p"].size(), 1u);
  auto html = patches[0]["p"][0]["html"].get<std::string>();
  EXPECT_EQ(patches[0]["p"][0]["c"], m->get("#root").attr("data-c").value());
  EXPECT_NE(html.find(">2</span>"), std::string::npos) << html;
  EXPECT_TRUE(html.starts_with("<div data-c=\"")) << html;
}

TEST(Framework, FullStateOnHelloAndBadMessagesAreDropped) {
  auto m = Mounted::mount(Counter, Empty{});
  m->clear_sent();
  for (const char* bad : {"not json", R"({"t":"ev","h":"999.0"})", R"({"t":"ev","h":"x"})",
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
Element TickerHost(Scope&, const TaskProps& p) {
  return div()(p.show.get() ? component(Ticker, p) : Element());
}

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

}  // namespace
