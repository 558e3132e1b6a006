// The Service Bus tab: its payload helpers and views, and the tab in the in-process
// harness against the test broker (tests/peers/amqp_broker.py) and the fake `az`.
#include "handlers/local_services.h"
#include "screens/data_panel/sb_tab.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/json.h"
#include "window_state/main_context.h"
#include "screens/screens_support.h"
#include "services/azure_cli/fake_az.h"
#include "services/servicebus/sb_payload.h"
#include "services/servicebus/sbus_support.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- payload helpers

TEST(SbPayload, NullOutPayloadField) {
  // A path is split at its dots and empty segments are skipped, so "..customer..email." still
  // walks customer, then email, while "..." leaves no segment and is an error. Segments name
  // object members only: items.0 fails although the array has an element 0, because an array is
  // not an object parent.
  struct Case {
    const char* json;
    const char* path;
    std::string want;  // the pretty result, or the error text after "!"
  };
  const std::string doc = R"({"id":1,"customer":{"name":"a","email":"x@y"},"items":[1,2]})";
  const Case cases[] = {
      {doc.c_str(), "customer.email",
       "{\n  \"id\": 1,\n  \"customer\": {\n    \"name\": \"a\",\n    \"email\": null\n  },\n  \"items\": [\n    1,\n    "
       "2\n  ]\n}"},
      {doc.c_str(), "..customer..email.", "keep"},  // empty segments change nothing
      {doc.c_str(), "...", "!empty field path"},
      {doc.c_str(), "", "!empty field path"},
      {doc.c_str(), "items.0", "!field 'items.0' not found in payload (non-object parent)"},
      {doc.c_str(), "customer.phone", "!field 'customer.phone' not found in payload"},
      {doc.c_str(), "id.x", "!field 'id.x' not found in payload (non-object parent)"},
      {"not json", "a", "!payload is not valid JSON: "},
  };
  // The plain path's result is the reference for the "keep" row, which must give exactly the same
  // text.
  const auto first = null_out_payload_field(doc, "customer.email");
  ASSERT_TRUE(first);
  for (const auto& c : cases) {
    auto got = null_out_payload_field(c.json, c.path);
    // Errors are compared by prefix, since the JSON reader's own wording may follow the fixed
    // part.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_TRUE(got.error().starts_with(c.want.substr(1))) << c.path << ": " << got.error();
    } else {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(*got, c.want == "keep" ? *first : c.want) << c.path;
    }
  }
  // The reader's own message follows the prefix.
  EXPECT_GT(null_out_payload_field("{", "a").error().size(), std::string("payload is not valid JSON: ").size());
}

// An envelope is recognised by its exact set of members: contentData alone, with contentType, or
// with contentType and userProperties. One foreign member, such as other or messageId, makes the
// body an ordinary payload. The value inside may be of any JSON type; a string comes out still
// quoted, because it is printed as JSON.
TEST(SbPayload, UnwrapContentData) {
  struct Case {
    const char* body;
    const char* want;
    bool unwrapped;
  };
  const Case cases[] = {
      {R"({"contentData":{"a":1},"contentType":"application/json"})", "{\n  \"a\": 1\n}", true},
      {R"({"contentData":{"a":1}})", "{\n  \"a\": 1\n}", true},
      {R"({"contentData":[1],"contentType":"x","userProperties":{}})", "[\n  1\n]", true},
      {R"({"contentData":"text"})", "\"text\"", true},
      {R"({"contentData":7})", "7", true},
      {R"({"contentData":{"a":1},"other":1})", nullptr, false},
      {R"({"contentData":{"a":1},"userProperties":{}})", nullptr, false},  // two members need contentType
      {R"({"contentData":1,"contentType":"x","userProperties":{},"messageId":"m"})", nullptr, false},
      {R"({"data":1})", nullptr, false},
      {"[1]", nullptr, false},
      {"plain", nullptr, false},
  };
  for (const auto& c : cases) {
    auto [text, unwrapped] = unwrap_content_data(c.body);
    EXPECT_EQ(unwrapped, c.unwrapped) << c.body;
    // A null want stands for a body that must come back byte for byte, without being reformatted.
    EXPECT_EQ(text, c.want ? c.want : c.body) << c.body;
  }
}

// The folder's name is the workflow's name: find_queue_consumer reports it as the consumer.
void write_workflow(const fs::path& project, const std::string& name, const std::string& text) {
  fs::create_directories(project / name);
  write_file(project / name / "workflow.json", text);
}

// The extra text is spliced into a JSON string without escaping, so it must hold no double quote
// or backslash. The expressions passed in use single quotes for that reason.
std::string sb_trigger_workflow(const std::string& queue, const std::string& extra) {
  return R"({"definition":{"triggers":{"When_message":{"type":"ServiceProvider","inputs":{"parameters":{"queueName":")" +
         queue +
         R"("},"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus"}}}},"actions":{"Parse":{"inputs":")" +
         extra + R"("}}}})";
}

TEST(SbPayload, FindQueueConsumer) {
  TempDir ws;
  // The project sits one level below the folder given to the search, so the lookup has to go down
  // into subfolders to find the workflows.
  const fs::path project = ws / "logic_apps";
  // Two consumers of one queue: the first name decides, whatever order the folder lists.
  write_workflow(project, "b-raw", sb_trigger_workflow("orders", "@triggerBody()?['contentData']"));
  // Written after b-raw but sorted before it, so an answer of a-b64 shows that the name decides
  // and not the order of creation. The expression has both base64ToString and $content, which
  // together make a Base64 consumer.
  write_workflow(project, "a-b64", sb_trigger_workflow("orders", "@base64ToString(triggerBody()?['$content'])"));
  // base64ToString without $content reads JSON.
  write_workflow(project, "c-mention", sb_trigger_workflow("payments", "@base64ToString('x')"));
  // A queue named through an app setting never matches.
  write_workflow(project, "d-setting", sb_trigger_workflow("@appsetting('Q')", "decodeBase64 $content"));
  // These settings would resolve Q to audit. That audit still has no consumer below shows that the
  // lookup compares the literal text of queueName and does not follow settings.
  write_file(project / "local.settings.json", R"({"Values":{"Q":"audit"}})");
  // A workflow that does not parse must be passed over without spoiling the answers for the
  // others.
  write_workflow(project, "e-broken", "{ not json");

  EXPECT_EQ(find_queue_consumer(ws.path(), "orders"), (QueueConsumer{QueueConsumer::Kind::Base64, "a-b64"}));
  EXPECT_EQ(find_queue_consumer(ws.path(), "payments"), (QueueConsumer{QueueConsumer::Kind::RawJson, "c-mention"}));
  EXPECT_EQ(find_queue_consumer(ws.path(), "audit"), QueueConsumer{});
  EXPECT_EQ(find_queue_consumer(ws.path(), "Orders"), QueueConsumer{});  // exact case
  // A missing folder gives the same default as a queue nobody reads; the caller gets no error.
  EXPECT_EQ(find_queue_consumer(ws / "missing", "orders"), QueueConsumer{});

  EXPECT_EQ(consumer_read_hint({QueueConsumer::Kind::Base64, "w"}), "base64-wrapped — w decodes contentData.$content");
  EXPECT_EQ(consumer_read_hint({QueueConsumer::Kind::RawJson, "w"}), "raw JSON — w reads contentData directly");
  EXPECT_EQ(consumer_read_hint({}), "raw JSON (no consumer found)");
}

TEST(SbPayload, AdaptiveCardPreview) {
  // A card carried as escaped JSON text inside another field.
  const std::string card =
      R"({"type":"AdaptiveCard","body":[{"type":"TextBlock","text":7,"color":"Good"},{"type":"TextBlock","text":"Order failed","color":"Attention"},)"
      R"({"type":"Container","items":[{"type":"TextBlock","text":"inner"},{"type":"FactSet","facts":[{"title":"Id","value":"42"},{"title":1}]}]},)"
      R"({"type":"Image","url":"x"},{"text":"no type"}],"actions":[{"type":"Action.OpenUrl","title":"Open"},{"type":"x"},{"title":"Retry"}]})";
  // Compacting the outer object turns the card's quotes into escapes, so the card is found only if
  // strings inside the JSON are themselves parsed as JSON.
  Json outer = {{"attachments", Json::array({Json{{"content", card}}})}};
  auto p = adaptive_card_preview(json_compact(outer));
  ASSERT_TRUE(p);
  // The number text adds no line, but its colour sets the accent.
  EXPECT_EQ(p->accent, "Good");
  // Text is collected depth first, so the Container's "inner" follows "Order failed". The Image
  // and the block without a type add nothing.
  EXPECT_EQ(p->lines, (std::vector<std::string>{"Order failed", "inner"}));
  // A fact is its title, a space and its value, and a part that is missing or not a string counts
  // as empty. The second fact has a numeric title and no value, which leaves the single space.
  EXPECT_EQ(p->facts, (std::vector<std::string>{"Id 42", " "}));
  // A title is what makes an action show: the one with just a type is dropped, and Retry is kept
  // although it has no type.
  EXPECT_EQ(p->actions, (std::vector<std::string>{"Open", "Retry"}));

  EXPECT_FALSE(adaptive_card_preview("not json"));
  EXPECT_FALSE(adaptive_card_preview(R"({"type":"Message"})"));
  auto bare = adaptive_card_preview(R"({"type":"AdaptiveCard"})");
  ASSERT_TRUE(bare);
  // A card without a body is still a card. It gives an empty preview, which differs from the
  // missing preview of a body that is no card at all.
  EXPECT_EQ(*bare, AdaptiveCardPreview{});
  // A "Default" colour leaves the choice to a later block.
  auto later = adaptive_card_preview(
      R"({"type":"AdaptiveCard","body":[{"type":"TextBlock","text":"a","color":"Default"},{"type":"TextBlock","text":"b","color":"Warning"}]})");
  EXPECT_EQ(later->accent, "Warning");
}

// For example, 3 levels give [[[]]], so the argument is exactly the nesting depth.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SbPayload, BodiesNestedPastTheLimitAreLeftAsTheyCame) {
  // The huge body would strain the stack of a reader that recurses per level, so the depth has to
  // be measured before parsing. The other two pin the boundary: the limit itself is accepted and
  // one more level is refused.
  const std::string deep = nested_arrays(100'000);
  const std::string over = nested_arrays(kSbBodyMaxDepth + 1);
  const std::string at = nested_arrays(kSbBodyMaxDepth);
  for (const auto* body : {&deep, &over}) {
    AmqpBody b{AmqpBody::Kind::Data, {*body}, {}};
    EXPECT_EQ(message_body_text(b), *body);
    EXPECT_EQ(unwrap_content_data(*body), std::pair(*body, false));
    EXPECT_FALSE(adaptive_card_preview(*body));
    EXPECT_FALSE(null_out_payload_field(*body, "a"));
  }
  // The wrapper has the shape of an envelope, but its own object adds another level to an array
  // already past the limit, so it is not unwrapped.
  const std::string wrapped = R"({"contentData":)" + over + "}";
  EXPECT_FALSE(unwrap_content_data(wrapped).second);
  // Up to the limit a body is still read as JSON (and pretty-printed).
  AmqpBody b{AmqpBody::Kind::Data, {at}, {}};
  // Pretty-printing breaks the brackets over several lines, so a text that differs from the input
  // proves that the body was parsed.
  EXPECT_NE(message_body_text(b), at);
  // Brackets inside strings do not count.
  EXPECT_FALSE(sb_body_too_deep("\"" + std::string(500, '[') + "\""));
  // The peek row of a deep body draws without a preview.
  auto rows = render_peek_rows({{0, PeekRow(PeekedMessage{deep, 0})}});
  ASSERT_EQ(rows.size(), 1u);
}

// ---------------------------------------------------------------- rules of the views

TEST(SbTabRules, CountTexts) {
  // Both functions read the same number and differ at the top: the repeat count is held to 1
  // through 500, while the minimum has no such cap, so 501 gives 500 and 501. Surrounding white
  // space, including the no-break space, and one plus sign are accepted. Anything unreadable falls
  // back to 1, and so does a number too large for 64 bits; it is not cut down to 500.
  struct Case {
    const char* text;
    std::uint64_t repeat;
    std::uint64_t minimum;
  };
  const Case cases[] = {
      {"", 1, 1},
      {"0", 1, 1},
      {"1", 1, 1},
      {"500", 500, 500},
      {"501", 500, 501},
      {"+7", 7, 7},
      {" 7 ", 7, 7},
      {"\t5\u00a0", 5, 5},
      {"-3", 1, 1},
      {"abc", 1, 1},
      {"++3", 1, 1},
      {"3x", 1, 1},
      {"99999999999999999999", 1, 1},
      {"+", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_repeat_count(c.text), c.repeat) << c.text;
    EXPECT_EQ(check_minimum(c.text), c.minimum) << c.text;
  }
}

// Localhost and literal IP addresses count as local, with surrounding spaces ignored. The short
// form 127.5 is accepted but 10.1.2 is not, and a port suffix makes even localhost a non-match. An
// empty namespace is not local.
TEST(SbTabRules, LocalNamespaces) {
  for (const char* ns : {" localhost ", "127.0.0.1", "127.5", "10.1.2.3", "::1", "fe80::1"})
    EXPECT_TRUE(is_local_namespace(ns)) << ns;
  for (const char* ns : {"localhost:5672", "", "myns", "myns.servicebus.windows.net", "10.1.2"})
    EXPECT_FALSE(is_local_namespace(ns)) << ns;
}

TEST(SbTabRules, DeliveryChips) {
  // The count is the number of earlier deliveries, so the label shows one more: 1 becomes ×2. The
  // warning style starts at count 1 and the poison style at count 5, which is why 4 and 5 are both
  // listed.
  struct Case {
    std::uint32_t count;
    const char* label;
    const char* cls;
  };
  const Case cases[] = {
      {0, "delivery first", "db-dc-chip"},
      {1, "delivery ×2", "db-dc-chip db-dc-warn"},
      {4, "delivery ×5", "db-dc-chip db-dc-warn"},
      {5, "delivery ×6", "db-dc-chip db-dc-poison"},
      {9, "delivery ×10", "db-dc-chip db-dc-poison"},
      {12, "delivery ×13", "db-dc-chip db-dc-poison"},
  };
  for (const auto& c : cases) {
    auto chip = delivery_chip(c.count);
    EXPECT_EQ(chip.label, c.label);
    EXPECT_EQ(chip.cls, c.cls);
  }
  EXPECT_EQ(delivery_chip(0).title, "First delivery attempt.");
  EXPECT_EQ(delivery_chip(3).title,
            "Message has been re-delivered — workflow either abandoned or timed out previously.");
  // The poison tooltip counts the abandons left before the emulator's limit of 10.
  EXPECT_EQ(delivery_chip(5).title,
            "Poison-loop signature — workflow has abandoned this message many times; it will dead-letter after 5 "
            "more abandons (MaxDeliveryCount 10).");
  // With 9 earlier deliveries, 10 - 9 leaves one abandon, and the wording changes from a number to
  // "the next abandon".
  EXPECT_EQ(delivery_chip(9).title,
            "Poison-loop signature — workflow has abandoned this message many times; it will dead-letter on the next "
            "abandon (MaxDeliveryCount 10).");
  // Counts past the limit keep that wording. The plain difference for 15 would be negative, which
  // an unsigned count cannot hold.
  EXPECT_EQ(delivery_chip(15).title, delivery_chip(9).title);
}

TEST(SbTabRules, AccentColours) {
  EXPECT_EQ(accent_colour("Good"), "#107c10");
  EXPECT_EQ(accent_colour("Warning"), "#c19c00");
  EXPECT_EQ(accent_colour("Attention"), "#d13438");
  EXPECT_EQ(accent_colour("Default"), "#8a8886");
  // Names match by exact case; an unknown one falls back to the grey of Default.
  EXPECT_EQ(accent_colour("good"), "#8a8886");
}

TEST(SbTabRules, FilterIsACaseBlindSubstringTest) {
  // The last name has a capital outside ASCII, so folding only A to Z would not let "är" match it.
  std::vector<SbQueueRef> refs{{.queue = "orders"}, {.queue = "payments"}, {.queue = "ÄRGER"}};
  auto names = [](const std::vector<SbQueueRef>& r) {
    std::vector<std::string> out;
    for (const auto& q : r) out.push_back(q.queue);
    return out;
  };
  EXPECT_EQ(names(filter_queue_refs(refs, "")), (std::vector<std::string>{"orders", "payments", "ÄRGER"}));
  EXPECT_EQ(names(filter_queue_refs(refs, "ORD")), (std::vector<std::string>{"orders"}));
  EXPECT_EQ(names(filter_queue_refs(refs, "är")), (std::vector<std::string>{"ÄRGER"}));
  EXPECT_TRUE(filter_queue_refs(refs, "zzz").empty());
}

// ---------------------------------------------------------------- the peeked-message view

struct RowsProps {
  // The first of each pair is the number the row prints, as in "#0"; the row is either a peeked
  // message or an error text.
  std::vector<std::pair<std::size_t, PeekRow>> rows;
  bool operator==(const RowsProps&) const = default;
};
// Gives the plain function render_peek_rows a component around it, since mounting needs one.
ui::Element Rows(ui::Scope&, const RowsProps& p) { return ui::div()(render_peek_rows(p.rows)); }

TEST(SbPeekView, RowsChipsAndCardPreview) {
  const std::string good_card =
      R"({"type":"AdaptiveCard","body":[{"type":"TextBlock","text":"Done","color":"Good"},{"type":"TextBlock","text":"second"},{"type":"FactSet","facts":[{"title":"Id","value":"1"}]}],"actions":[{"title":"Open"}]})";
  RowsProps p;
  p.rows = {{0, PeekRow(PeekedMessage{"plain text", 0})},
            {1, PeekRow(PeekedMessage{good_card, 1})},
            {2, PeekRow(PeekedMessage{R"({"type":"AdaptiveCard","body":[]})", 5})},
            {3, PeekRow(std::string("⚠ connection refused"))}};
  auto m = Mounted::mount(Rows, std::move(p));
  auto rows = m->find_all(".db-peek-msg");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(m->find_all(".db-peek-idx")[0].text(), "#0");
  auto chips = m->find_all(".db-dc-chip");
  ASSERT_EQ(chips.size(), 3u);  // the error row has none
  EXPECT_EQ(chips[0].text(), "delivery first");
  EXPECT_EQ(chips[1].class_attr(), "db-dc-chip db-dc-warn");
  EXPECT_EQ(chips[2].text(), "delivery ×6");
  EXPECT_EQ(chips[2].class_attr(), "db-dc-chip db-dc-poison");
  auto bodies = m->find_all("pre.db-peek-body");
  // Index 3 is the error row, so the two card rows before it each draw their raw body as well as
  // the preview.
  EXPECT_EQ(bodies[3].text(), "⚠ connection refused");
  EXPECT_EQ(bodies[0].text(), "plain text");
  const std::string html = m->html();
  // The preview's colours are inline styles, so the test searches the whole markup for them. The
  // Good accent appears twice: on the box's left border here, and around the action further down.
  EXPECT_NE(html.find("border-left:4px solid #107c10;"), std::string::npos);
  EXPECT_NE(html.find("🃏 Adaptive Card · Good"), std::string::npos);
  EXPECT_NE(html.find("• Id 1"), std::string::npos);
  EXPECT_NE(html.find("border:1px solid #107c10;border-radius:3px;padding:1px 8px;font-size:11px"), std::string::npos);
  // The empty card still shows its box with the header only, in grey.
  EXPECT_NE(html.find("border-left:4px solid #8a8886;"), std::string::npos);
  EXPECT_NE(html.find("🃏 Adaptive Card · Default"), std::string::npos);
}

// ---------------------------------------------------------------- the tab in the harness

// What a test reads and writes of the mounted tab.
struct SbProbe {
  // These are handles to the host's own signals, filled in when SbHost draws. Setting open or
  // active_tab through them acts on the mounted tab, and status shows what the tab reported.
  ui::Signal<bool> open;
  ui::Signal<std::string> active_tab;
  ui::Signal<PanelStatus> status;
  ui::Signal<std::optional<std::string>> subscription;
  RecorderSignal recorder;
};

struct SbHostProps {
  std::vector<SbQueueRef> refs;
  std::string ns;
  std::string project_dir;
  // Shared with the fixture, which reads what the host writes into it. Comparing props compares
  // the pointer, so new contents do not make the props differ.
  std::shared_ptr<SbProbe> probe;
  bool operator==(const SbHostProps&) const = default;
};

// Stands in for the panel around the tab: it provides the main context, owns the signals the tab
// takes as props, and hands the same ones to the probe.
ui::Element SbHost(ui::Scope& cx, const SbHostProps& h) {
  // Built in a hook so that one context lasts over redraws; a new one each time would lose the
  // recorder the test has started.
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(ui::Signal<bool>(false), ui::Signal<bool>(false), local_service_kinds()); });
  cx.provide_context(ctx);
  auto open = cx.use_signal(true);
  // The tab counts as shown while this holds "sb"; the refresh test sets another name to hide it.
  auto tab = cx.use_signal(std::string("sb"));
  auto status = cx.use_signal(PanelStatus{});
  auto subscription = cx.use_signal(std::optional<std::string>{});
  *h.probe = SbProbe{open, tab, status, subscription, ctx.recorder};
  return ui::div()(
      ui::component(SbTab, SbTabProps{h.refs, h.ns, h.project_dir, subscription, open, tab, status}, "SbTab"));
}

// The first element of `selector` whose attribute is `value` (or begins with it).
ui::testing::El with_attr(Mounted& m, std::string_view selector, std::string_view attr, std::string_view value,
                          bool prefix = false) {
  for (auto& e : m.find_all(selector)) {
    auto a = e.attr(attr);
    if (a && (prefix ? a->starts_with(value) : *a == value)) return e;
  }
  // An element is returned by value, so there is none to give for a miss. The exception fails the
  // test and names what was sought.
  throw std::runtime_error(std::string("no ") + std::string(selector) + " with " + std::string(attr) + " " +
                           std::string(value));
}

std::uint16_t unused_port() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes on return, so nothing of this
  // test listens there and a connection is refused.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A tab on fixture queues, with the emulator's folder and the settings in a folder of
// the test's own, and the broker port moved where the test says.
struct TabFixture {
  TempDir t;
  // The overrides are built from t, so t has to be declared before them. They point the temporary,
  // home, data and settings folders into it, which keeps the user's own files out of the test.
  ScopedEnv tmp{"TMPDIR", t.path().string()};
  ScopedEnv home{"HOME", (t / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (t / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  // Made before mounting, because the host writes through this pointer on its first draw.
  std::shared_ptr<SbProbe> probe = std::make_shared<SbProbe>();
  std::unique_ptr<Mounted> m;
  // Set by the tests that install a fake az, so that the destructor waits for child processes only
  // there; a broker child would keep that wait from ending.
  bool az_used = false;

  // No port means that the broker is down. An unused port is set even then, so that an emulator
  // running on the machine's usual port cannot answer.
  explicit TabFixture(std::optional<std::uint16_t> broker_port) {
    override_local_broker_port(broker_port ? *broker_port : unused_port());
  }
  ~TabFixture() {
    // The fake `az` calls end before the app goes (a broker child outlives the tab).
    if (m && az_used) drain_child_processes(*m);
    // The tab goes while the port and the folders are still redirected; the environment members
    // are undone after this body has ended.
    m.reset();
    override_local_broker_port(std::nullopt);
  }
  // Has to run before mount for the queues to be there on the first draw. A configured queue that
  // is not among the tab's refs shows up as an emulator-only card.
  void write_config(const std::vector<std::string>& queues) {
    std::vector<EmulatorQueue> qs;
    for (const auto& q : queues) qs.push_back({q});
    fs::create_directories(sb_emulator_dir());
    write_file(sb_emulator_config_file(), sb_config_text(qs));
  }
  // Without a project the fixture's own folder is searched. It holds no workflows unless the test
  // writes some, so no consumer is found and a send stays raw JSON.
  Mounted& mount(std::vector<SbQueueRef> refs, std::string ns = "localhost", std::string project = {}) {
    m = Mounted::mount(
        SbHost, SbHostProps{std::move(refs), std::move(ns), project.empty() ? t.path().string() : project, probe});
    m->settle();
    return *m;
  }
  ui::testing::El card(const std::string& q) { return m->get(".db-card[data-queue=" + q + "]"); }
  // The label must match in full, because "📤 Send", which opens the form, and "Send", which sends,
  // are different buttons on one card. A miss throws, so a bare lookup also checks that the button
  // is there.
  ui::testing::El button_in(const std::string& q, std::string_view label) {
    for (auto& b : m->find_all(".db-card[data-queue=" + q + "] button"))
      if (b.text() == label) return b;
    throw std::runtime_error("no button " + std::string(label) + " on " + q);
  }
  // No status reads as an empty text, which lets callers compare without testing for one.
  std::string status_text() {
    const auto& s = probe->status.peek();
    return s ? s->first : std::string();
  }
  // After a timeout the EXPECT prints the status that was there instead. The result is also
  // returned, so that a caller can stop with ASSERT.
  bool status_is(const std::string& text) {
    bool ok = settle_until(
        *m, [&] { return status_text() == text; }, 60s);
    EXPECT_EQ(status_text(), text);
    return ok;
  }
  // Call it after mount, which fills in the recorder signal. From then on steps() gives a copy of
  // what the tab has recorded.
  void record() { start_recording(probe->recorder, "rec", t.path()); }
  std::vector<Step> steps() const { return probe->recorder.peek().steps; }
};

std::vector<SbQueueRef> fixture_refs() {
  return {SbQueueRef{.queue = "orders", .namespace_ = "localhost", .trigger_workflows = {"a", "b", "c"}},
          SbQueueRef{.queue = "payments", .namespace_ = "localhost", .action_workflows = {"p"}}};
}

TEST(SbTab, FilterBadgesEmulatorOnlyQueuesAndAddingWithoutABroker) {
  TabFixture f(std::nullopt);
  // The refs name orders and payments, so extra.q is known from the config alone and gets the
  // emulator-only card.
  f.write_config({"orders", "payments", "extra.q"});
  auto& m = f.mount(fixture_refs());
  ASSERT_EQ(m.find_all(".db-card-name").size(), 3u);
  EXPECT_FALSE(m.find(".log-filter-clear"));
  m.get(".log-filter-input").input("ORD");
  auto names = m.find_all(".db-card-name");
  ASSERT_EQ(names.size(), 2u);  // orders, and the emulator-only card the filter leaves alone
  EXPECT_EQ(names[0].text(), "orders");
  auto badge = m.get(".db-card[data-queue=orders] .db-wf-badge");
  EXPECT_EQ(badge.class_attr(), "tooltip-container db-wf-badge trigger");
  // The text joins the badge "T:3" with its hidden tooltip "a, b, c"; the 3 is the number of
  // trigger workflows.
  EXPECT_EQ(badge.text(), "T:3a, b, c");
  EXPECT_EQ(m.get(".db-card[data-queue=orders] .tooltip-text").text(), "a, b, c");
  EXPECT_EQ(m.get(".db-section-sub").text(), "📋 Emulator-only queues");
  EXPECT_EQ(names[1].text(), "extra.q");
  m.get(".log-filter-input").input("zzz");
  // No ref matches, so what remains is the emulator-only card.
  EXPECT_EQ(m.find_all(".db-card-name").size(), 1u);
  m.get(".log-filter-clear").click();
  EXPECT_EQ(m.get(".log-filter-input").attr("value"), "");
  EXPECT_EQ(m.find_all(".db-card-name").size(), 3u);
  // The local namespace has no Azure counts.
  auto count = f.button_in("payments", "Count");
  EXPECT_TRUE(count.attr("disabled"));
  EXPECT_EQ(count.attr("title"), "Stats not available for local emulator");

  // Add a queue while nothing listens on the broker's port.
  with_attr(m, "button", "title", "Add a new queue to the emulator").click();
  // Looked up again at each call and under both labels, because the text changes while the request
  // runs.
  auto create = [&] {
    for (auto& b : m.find_all(".db-create-row button"))
      if (b.text() == "Create" || b.text() == "Creating...") return b;
    throw std::runtime_error("no Create button");
  };
  EXPECT_TRUE(create().attr("disabled"));
  with_attr(m, "input", "placeholder", "New queue name (e.g. vesk.workflow.error)").input("new.q");
  EXPECT_FALSE(create().attr("disabled"));
  f.record();
  create().click();
  // The broker is probed before the config is touched, so a failed attempt adds no queue.
  ASSERT_TRUE(f.status_is("SB Emulator is not running — start it from the toolbar first."));
  // The second part of a status marks it as an error.
  EXPECT_TRUE(f.probe->status.peek()->second);
  ASSERT_TRUE(settle_until(m, [&] { return create().text() == "Create"; }));
  // The name stays in the box after a failure so that it can be tried again; success clears it.
  EXPECT_EQ(with_attr(m, "input", "placeholder", "New queue name (e.g. vesk.workflow.error)").attr("value"), "new.q");
  EXPECT_TRUE(f.steps().empty());
}

TEST(SbTab, AddingAQueueWithTheBrokerUpWritesTheConfigAndRecordsIt) {
  AmqpBroker broker("orders");
  TabFixture f(broker.port);
  f.write_config({"orders"});
  auto& m = f.mount(fixture_refs());
  f.record();
  with_attr(m, "button", "title", "Add a new queue to the emulator").click();
  auto name_box = [&] { return with_attr(m, "input", "placeholder", "New queue name (e.g. vesk.workflow.error)"); };
  // Found by its class, so the lookup also works while the label is changed.
  auto create = [&] { return with_attr(m, ".db-create-row button", "class", "btn btn-run btn-small"); };
  name_box().input("extra.q");
  create().click();
  ASSERT_TRUE(f.status_is("✅ 'extra.q' added — restart SB Emulator to apply."));
  EXPECT_EQ(name_box().attr("value"), "");
  // The new queue is emulator-only now.
  ASSERT_TRUE(settle_until(m, [&] { return m.find(".db-card[data-queue=extra.q]").has_value(); }));
  // A duplicate is answered with a notice and leaves the name in the box.
  name_box().input("extra.q");
  create().click();
  ASSERT_TRUE(f.status_is("ℹ 'extra.q' already exists."));
  // Two spaces are enough to enable the button, yet the config update refuses them as a name.
  name_box().input("  ");
  create().click();
  ASSERT_TRUE(settle_until(m, [&] { return f.status_text().starts_with("Config update failed: "); }));
  // Three clicks give two steps: the duplicate is recorded like the first, and the refused name is
  // not.
  EXPECT_EQ(f.steps(), (std::vector<Step>{CreateQueue{"extra.q"}, CreateQueue{"extra.q"}}));
}

TEST(SbTab, SendPeekFlushCheckAndTraceAgainstTheBroker) {
  // Declared before the broker so that the folder outlives the process writing its record there.
  TempDir rec;
  AmqpBroker broker("q,q2", "", rec / "record.jsonl");
  TabFixture f(broker.port);
  const fs::path project = f.t / "ws" / "logic_apps";
  // This expression decodes $content, so q has a Base64 consumer. That decides both the content
  // type and the status text of the send below, while q2 has no consumer.
  write_workflow(project, "wf",
                 sb_trigger_workflow("q", "@json(decodeBase64(triggerBody()?['contentData']?['$content']))"));
  auto& m = f.mount({SbQueueRef{.queue = "q", .trigger_workflows = {"wf"}}, SbQueueRef{.queue = "q2"}}, "localhost",
                    (f.t / "ws").string());
  f.record();

  // 10 copies with customer.email set to null.
  f.button_in("q", "📤 Send").click();
  EXPECT_EQ(f.button_in("q", "▲ Close").text(), "▲ Close");
  m.get(".db-card[data-queue=q] textarea").input(R"({"id":1,"customer":{"email":"a@b"}})");
  m.get(".db-card[data-queue=q] input[type=number]").input("10");
  // Given with spaces around it to show that the path is trimmed before use.
  with_attr(m, ".db-card[data-queue=q] input", "placeholder", "Null out", true).input(" customer.email ");
  f.button_in("q", "Send").click();
  ASSERT_TRUE(f.status_is("✅ Sent 10× to q as base64-wrapped — wf decodes contentData.$content"));
  // The broker's record has one JSON line per message received, so counting lines counts messages.
  std::ifstream in(rec / "record.jsonl");
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    Json r = Json::parse(line);
    EXPECT_EQ(r["properties"]["content-type"], "application/octet-stream");
    // The recorded data parses as JSON as it stands. What the Base64 consumer changes here is the
    // content type, not the bytes of the body.
    EXPECT_TRUE(Json::parse(r["data"][0].get<std::string>())["customer"]["email"].is_null());
  }
  EXPECT_EQ(lines, 10);
  auto steps = f.steps();
  // A repeated send records one step per copy, not one per click.
  ASSERT_EQ(steps.size(), 10u);
  for (const auto& s : steps) {
    const auto* send = std::get_if<SendMessage>(&s);
    ASSERT_TRUE(send);
    EXPECT_EQ(send->queue, "q");
    EXPECT_EQ(send->content_type, "application/octet-stream");
  }

  // q2: three messages, redelivered to the counts 0, 1 and 5.
  for (const char* body : {R"({"n":0})", R"({"n":1,"corr":"ID-77"})", R"({"n":5})"})
    ASSERT_TRUE(run_async(send_queue_message("localhost", "q2", body, "application/json", broker.port)));
  // The helper sets how often each message was delivered before. The call blocks until it ends, so
  // the peek sees the final counts 0, 1 and 5, shown as first, ×2 and ×6.
  const std::string cmd = "/usr/bin/python3 " + peer("amqp_redeliver.py").string() + " --port " +
                          std::to_string(broker.port) + " --queue q2 --counts 0,1,5";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  f.button_in("q2", "👁 Peek").click();
  // Peeking asks the broker in the background; three chips mean that the three messages have
  // arrived. On a timeout the card's text is printed.
  ASSERT_TRUE(settle_until(
      m, [&] { return m.find_all(".db-card[data-queue=q2] .db-dc-chip").size() == 3; }, 60s))
      << m.get(".db-card[data-queue=q2]").text();
  auto chips = m.find_all(".db-card[data-queue=q2] .db-dc-chip");
  EXPECT_EQ(chips[0].text(), "delivery first");
  EXPECT_EQ(chips[0].class_attr(), "db-dc-chip");
  EXPECT_EQ(chips[1].text(), "delivery ×2");
  EXPECT_EQ(chips[1].class_attr(), "db-dc-chip db-dc-warn");
  EXPECT_EQ(chips[2].text(), "delivery ×6");
  EXPECT_EQ(chips[2].class_attr(), "db-dc-chip db-dc-poison");
  EXPECT_EQ(f.button_in("q2", "▲ Hide").text(), "▲ Hide");

  // The trace finds the id in q2 only.
  with_attr(m, "button", "title", "Trace a message", true).click();
  // The spaces are trimmed: the body holds ID-77 without them.
  with_attr(m, "input", "placeholder", "Correlation id to trace across all queues…").input("  ID-77 ");
  with_attr(m, "button", "title", "Peek every queue and count messages containing this id (read-only)").click();
  // The button reads "Trace" again once the peeks are done, so the hits are complete from here on.
  ASSERT_TRUE(settle_until(
      m, [&] { return with_attr(m, "button", "title", "Peek every queue", true).text() == "Trace"; }, 60s));
  std::vector<std::string> hits;
  // The open peek panel uses the same row class, so the mailbox sign tells trace hits from peeked
  // messages.
  for (auto& row : m.find_all(".db-peek-msg"))
    if (row.text().starts_with("📬")) hits.push_back(row.text());
  EXPECT_EQ(hits, (std::vector<std::string>{"📬q2: 1 message(s)"}));

  // Flush q after a confirmation, then check it.
  f.button_in("q", "🧹 Flush").click();
  f.button_in("q", "🧹 Confirm?").click();
  ASSERT_TRUE(f.status_is("🧹 q: flushed 10 message(s)"));
  // Ten sends and one drain make 11 steps; the peek and the trace read without changing a queue
  // and add none.
  EXPECT_EQ(f.steps().back(), Step(DrainQueue{"q"}));
  EXPECT_EQ(f.steps().size(), 11u);
  f.button_in("q", "👁 Peek").click();
  ASSERT_TRUE(settle_until(
      m, [&] { return m.find(".db-card[data-queue=q] .db-peek-empty").has_value(); }, 60s));
  EXPECT_EQ(m.get(".db-card[data-queue=q] .db-peek-empty").text(), "Queue is empty");
  // Asks for at least one message from a queue just flushed, so the check compares 0 with 1 and
  // fails.
  with_attr(m, ".db-card[data-queue=q] input", "placeholder", ">=1").input("1");
  f.button_in("q", "✓ Check").click();
  ASSERT_TRUE(settle_until(
      m,
      [&] { return has_text(m, ".db-card[data-queue=q] .db-peek-panel div", "❌ FAIL — 0/0 messages (expected >= 1)"); },
      60s))
      << m.get(".db-card[data-queue=q]").text();
  EXPECT_NE(m.html().find("color:#d13438;font-size:12px;margin-top:4px"), std::string::npos);
}

TEST(SbTab, AnUnknownQueuePeeksAsOneWarningRowAndFlushesAsAnError) {
  AmqpBroker broker("q");
  TabFixture f(broker.port);
  auto& m = f.mount({SbQueueRef{.queue = "nosuch"}});
  f.record();
  f.button_in("nosuch", "👁 Peek").click();
  ASSERT_TRUE(settle_until(
      m, [&] { return m.find(".db-card[data-queue=nosuch] pre.db-peek-body").has_value(); }, 60s));
  auto rows = m.find_all(".db-card[data-queue=nosuch] .db-peek-msg");
  // The failure takes the place of the messages as one row, with no delivery chip because nothing
  // was delivered.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(m.get(".db-card[data-queue=nosuch] pre.db-peek-body").text().starts_with("⚠ "));
  EXPECT_FALSE(m.find(".db-card[data-queue=nosuch] .db-dc-chip"));
  f.button_in("nosuch", "🧹 Flush").click();
  // Declining ends the confirmation without touching the queue, so there is no status yet and a
  // new Flush click is needed.
  f.button_in("nosuch", "✗").click();
  EXPECT_FALSE(f.probe->status.peek());
  f.button_in("nosuch", "🧹 Flush").click();
  f.button_in("nosuch", "🧹 Confirm?").click();
  ASSERT_TRUE(settle_until(
      m, [&] { return f.status_text().starts_with("❌ flush nosuch: "); }, 60s));
  EXPECT_TRUE(f.probe->status.peek()->second);
  // The flush dropped the peek rows; the open panel is empty until the next peek.
  EXPECT_FALSE(m.find(".db-card[data-queue=nosuch] .db-peek-msg"));
  // Neither a peek nor a failed flush is recorded; steps stand for changes that took place.
  EXPECT_TRUE(f.steps().empty());
}

TEST(SbTab, SendingWithTheBrokerDownAndABadNullFieldRecordsNothing) {
  TabFixture f(std::nullopt);
  f.write_config({"extra.q"});
  auto& m = f.mount({SbQueueRef{.queue = "q"}});
  f.record();
  f.button_in("q", "📤 Send").click();
  m.get(".db-card[data-queue=q] textarea").input("not json");
  with_attr(m, ".db-card[data-queue=q] input", "placeholder", "Null out", true).input("a.b");
  f.button_in("q", "Send").click();
  // Read without waiting, because the null field is applied to the text before the broker is
  // contacted. The bad payload is thus reported even though nothing listens.
  EXPECT_TRUE(f.status_text().starts_with("Null-field: payload is not valid JSON: ")) << f.status_text();
  // A blank field turns the nulling off. The text then need not be JSON, and the send gets as far
  // as the broker check.
  with_attr(m, ".db-card[data-queue=q] input", "placeholder", "Null out", true).input("  ");
  f.button_in("q", "Send").click();
  ASSERT_TRUE(f.status_is("SB Emulator is not running — start it from the toolbar first."));
  // Cleared because the next wait expects the same text; the old status would satisfy it at once.
  f.probe->status.set(std::nullopt);
  f.button_in("extra.q", "📤 Send").click();
  f.button_in("extra.q", "Send").click();
  ASSERT_TRUE(f.status_is("SB Emulator is not running — start it from the toolbar first."));
  EXPECT_TRUE(f.steps().empty());
  // Closing the form keeps what was typed.
  f.button_in("q", "▲ Close").click();
  f.button_in("q", "📤 Send").click();
  EXPECT_EQ(m.get(".db-card[data-queue=q] textarea").attr("value"), "not json");
}

TEST(SbTab, EmulatorOnlyCardUnwrapsAnEnvelope) {
  TempDir rec;
  AmqpBroker broker("extra.q", "", rec / "record.jsonl");
  TabFixture f(broker.port);
  f.write_config({"extra.q"});
  // No refs at all, so the card comes from the config alone and sends through the emulator-only
  // path.
  auto& m = f.mount({});
  f.record();
  f.button_in("extra.q", "📤 Send").click();
  m.get(".db-card[data-queue=extra.q] textarea").input(R"({"contentData":{"id":3},"contentType":"application/json"})");
  f.button_in("extra.q", "Send").click();
  ASSERT_TRUE(f.status_is("✅ Sent to extra.q — auto-unwrapped contentData envelope (the SB trigger adds one)"));
  ASSERT_EQ(f.steps().size(), 1u);
  // The step holds the unwrapped, pretty-printed body that was sent and not the envelope that was
  // typed, so a replay sends the same thing.
  EXPECT_EQ(std::get<SendMessage>(f.steps()[0]).body, "{\n  \"id\": 3\n}");
  EXPECT_EQ(std::get<SendMessage>(f.steps()[0]).content_type, "application/json");
}

// ---------------------------------------------------------------- Azure counts

const Args kLookup{
    "resource",          "list", "--name", "myns", "--resource-type", "Microsoft.ServiceBus/namespaces", "--query",
    "[0].resourceGroup", "-o",   "tsv"};

TEST(SbTab, CountsFromAzureLookTheGroupUpOnce) {
  FakeAz az;
  // Matches these arguments exactly, whereas the prefix rule below answers any show call, whatever
  // its group or queue.
  az.on(kLookup, "rg-1\n");
  az.on_prefix({"servicebus", "queue", "show"}, R"({"active":5,"dlq":2,"size":100})");
  TabFixture f(std::nullopt);
  f.az_used = true;
  auto& m = f.mount({SbQueueRef{.queue = "orders"}}, "myns");
  auto count = [&] { return m.get(".db-card[data-queue=orders] .btn-fetch"); };
  EXPECT_EQ(count().attr("title"), "Fetch active message count (requires az login)");
  count().click();
  // Waits for the label as well as the figures, since the button changes its text during a fetch
  // and the next click must find it ready.
  ASSERT_TRUE(settle_until(m, [&] { return m.find(".db-sb-stats").has_value() && count().text() == "Count"; }));
  count().click();
  // Two clicks make three calls, one group lookup and two counts, because the group found first is
  // kept.
  ASSERT_TRUE(settle_until(m, [&] { return az.calls().size() == 3 && count().text() == "Count"; }));
  // The size in the reply is not shown; the dead letters have an element of their own inside this
  // text.
  EXPECT_EQ(m.get(".db-sb-stats").text(), "📬 5 DLQ:2");
  EXPECT_EQ(m.get(".db-sb-dlq").text(), " DLQ:2");
  const Calls calls = az.calls();
  EXPECT_EQ(calls[0], kLookup);
  EXPECT_EQ(calls[1],
            (Args{"servicebus", "queue", "show", "--resource-group", "rg-1", "--namespace-name", "myns", "--name",
                  "orders", "--query",
                  "{active:countDetails.activeMessageCount,dlq:countDetails.deadLetterMessageCount,size:sizeInBytes}",
                  "-o", "json"}));
  EXPECT_EQ(calls[2], calls[1]);
  EXPECT_FALSE(m.find(".db-queue-err"));
}

TEST(SbTab, AFailedLookupShowsTheLoginHintAndACountErrorItsDebugText) {
  FakeAz az;
  // The last argument limits this reply to one use, so the second lookup falls through to the rule
  // after it and succeeds.
  az.on(kLookup, "", 1, "ERROR: something broke", 1);
  az.on(kLookup, "rg-1\n");
  az.on_prefix({"servicebus", "queue", "show"}, "", 1, "ERROR: queue gone");
  TabFixture f(std::nullopt);
  f.az_used = true;
  auto& m = f.mount({SbQueueRef{.queue = "orders"}}, "myns");
  auto count = [&] { return m.get(".db-card[data-queue=orders] .btn-fetch"); };
  count().click();
  ASSERT_TRUE(settle_until(m, [&] { return m.find(".db-queue-err").has_value() && count().text() == "Count"; }));
  // The tool's own error text is replaced by a hint, since a failed lookup often means a missing
  // login.
  EXPECT_EQ(m.get(".db-queue-err").text(), "⚠ Could not find resource group — check az login");
  count().click();
  // The calls are the failed lookup, the second lookup and the count. A failure is not remembered
  // as the group, so the next click asks again.
  ASSERT_TRUE(
      settle_until(m, [&] { return az.calls().size() == 3 && m.find(".db-queue-err") && count().text() == "Count"; }));
  EXPECT_TRUE(m.get(".db-queue-err").text().starts_with("⚠ Other(\"")) << m.get(".db-queue-err").text();
  EXPECT_FALSE(m.find(".db-sb-stats"));
}

TEST(SbTab, TheRefreshRunsOnlyWhileThePanelShowsTheTab) {
  FakeAz az;
  az.on(kLookup, "rg-1\n");
  // Used once, for the click. Any later count gets 8 from the next rule, so the figure shows
  // whether a refresh took place.
  az.on_prefix({"servicebus", "queue", "show"}, R"({"active":5,"dlq":0,"size":1})", 0, "", 1);
  az.on_prefix({"servicebus", "queue", "show"}, R"({"active":8,"dlq":0,"size":1})");
  TabFixture f(std::nullopt);
  f.az_used = true;
  auto& m = f.mount({SbQueueRef{.queue = "orders"}}, "myns");
  // Nothing counted yet: the refresh asks nothing.
  m.advance(3100ms);
  // Waits until no child process is left, so that a call wrongly started would be in the log
  // before it is checked.
  settle_until(m, [] { return !has_child_processes(); });
  EXPECT_TRUE(az.calls().empty());
  m.get(".db-card[data-queue=orders] .btn-fetch").click();
  ASSERT_TRUE(settle_until(m, [&] { return m.find(".db-sb-stats").has_value() && az.calls().size() == 2; }));
  // With no dead letters the DLQ part is left out.
  EXPECT_EQ(m.get(".db-sb-stats").text(), "📬 5");
  f.probe->open.set(false);
  // Three rounds, so that a refresh merely delayed by closing the panel would show up too.
  for (int i = 0; i < 3; ++i) {
    m.advance(3100ms);
    settle_until(m, [] { return !has_child_processes(); });
  }
  f.probe->open.set(true);
  // The panel is open again but on another tab, which alone must hold the refresh back.
  f.probe->active_tab.set("blob");
  m.advance(3100ms);
  settle_until(m, [] { return !has_child_processes(); });
  EXPECT_EQ(az.calls().size(), 2u);
  f.probe->active_tab.set("sb");
  m.advance(3100ms);
  ASSERT_TRUE(settle_until(m, [&] { return m.get(".db-sb-stats").text() == "📬 8"; }));
  // One more call and not two: the refresh uses the group already found.
  EXPECT_EQ(az.calls().size(), 3u);
}

}  // namespace
