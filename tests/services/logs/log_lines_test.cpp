/*
 * Fixes how raw log text turns into display rows: the time is split from the message, a class
 * string is chosen by level or by a word rule, and secrets in the message are masked. It also
 * covers which console lines count as noise and how the filter matches, which is on the masked
 * text and not on the raw line. Most tests are tables of input and expected result that print the
 * input on failure. The host of the short link is shared by the whole process, so the test that
 * changes it sets it back.
 */
#include "services/logs/log_lines.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// An empty time means that no time was split off and the message is the whole line.
struct SplitCase {
  std::string line;
  std::string time;
  std::string message;
};

TEST(SplitLogLine, Table) {
  // The first word is the time. Up to 18 bytes it stays whole; from 19 on only bytes 11–18,
  // counted from 0, are kept, where an ISO stamp has HH:MM:SS: "2024-05-01T12:34:56.1234567Z"
  // gives "12:34:56". Blanks and tabs after the word are skipped, and a line without a blank has
  // no time at all.
  const std::vector<SplitCase> cases = {
      {"2024-05-01T12:34:56.1234567Z Blob request received", "12:34:56", "Blob request received"},
      {"123456789012345678 rest", "123456789012345678", "rest"},  // 18 bytes: kept whole
      {"1234567890123456789 rest", "23456789", "rest"},           // 19 bytes: bytes 11–18
      {"nospaceatall", "", "nospaceatall"},
      {"12:00:01     several blanks", "12:00:01", "several blanks"},
      {"12:00:01 \t mixed white", "12:00:01", "mixed white"},
      {"", "", ""},
      // The real debug log: stamp, request id, level.
      {"2026-12-15T15:19:35.509Z 26449da3-f8e5-46a9-9f16-795d49585c8b error: x", "15:19:35",
       "26449da3-f8e5-46a9-9f16-795d49585c8b error: x"},
  };
  for (const auto& c : cases) {
    auto [t, m] = split_log_line(c.line);
    EXPECT_EQ(t, c.time) << c.line;
    EXPECT_EQ(m, c.message) << c.line;
  }
}

// A cut inside a character would leave broken UTF-8, so the split gives up the cut and keeps the
// word as it is. Both ends of the cut are tried, first the start at byte 11.
TEST(SplitLogLine, MultiByteCharacterAtTheCutKeepsTheWholeWord) {
  // "é" is two bytes; here its second byte sits at byte 11.
  const std::string word = "0123456789\xC3\xA9"
                           "0123456789";
  const std::string line = word + " msg";
  auto [t, m] = split_log_line(line);
  EXPECT_EQ(t, word);
  EXPECT_EQ(m, "msg");
  // Eighteen plain bytes put é at bytes 18 and 19, so here the end of the cut falls inside the
  // character.
  const std::string at19 = "0123456789ab345678\xC3\xA9"
                           "9";  // second byte of é at 19
  const std::string line2 = at19 + " msg";
  auto [t2, m2] = split_log_line(line2);
  EXPECT_EQ(t2, at19);
}

TEST(LevelClass, AllLevels) {
  // The class strings are spelled out here, while the row tests compare with the kLog constants.
  EXPECT_EQ(level_class(LogLevel::Info), "log-msg info");
  EXPECT_EQ(level_class(LogLevel::Success), "log-msg ok");
  EXPECT_EQ(level_class(LogLevel::Warning), "log-msg warn");
  EXPECT_EQ(level_class(LogLevel::Error), "log-msg error");
}

struct RuleCase {
  WordRule rule;
  std::string line;
  std::string_view cls;
};

TEST(WordRules, TestOrderAndExactCase) {
  // A line can hold several marks, so the order of the tests within a rule decides. Emulator looks
  // for error before warn, and finds "Error" inside "NoError" but not "ERROR". SqlDev puts WARN in
  // the error class ahead of ✓, and ✓ ahead of ↷. Maven goes from ERROR to WARN to BUILD SUCCESS.
  // Mock lets ⚠ win over ✓, yet "0 warnings" in small letters does not count as a warning.
  const std::vector<RuleCase> cases = {
      {WordRule::Emulator, "status NoError here", kLogError},
      {WordRule::Emulator, "ERROR in capitals only", kLogInfo},
      {WordRule::Emulator, "an error and a warn", kLogError},
      {WordRule::Emulator, "Warning: disk", kLogWarn},
      {WordRule::Emulator, "just a line", kLogInfo},
      {WordRule::SqlDev, "  ✓ OK", kLogOk},
      {WordRule::SqlDev, "  ✓ done WARN", kLogError},
      {WordRule::SqlDev, "  ✓ ↷ both", kLogOk},
      {WordRule::SqlDev, "  ↷ already exists — skipped", kLogWarn},
      {WordRule::SqlDev, "→ [master]", kLogInfo},
      {WordRule::SqlDev, "✗ failed", kLogError},
      {WordRule::Maven, "[WARN] BUILD SUCCESS", kLogWarn},
      {WordRule::Maven, "BUILD SUCCESS", kLogOk},
      {WordRule::Maven, "✅ started", kLogOk},
      {WordRule::Maven, "SEVERE: x", kLogError},
      {WordRule::Maven, "[ERROR] x WARN", kLogError},
      {WordRule::Maven, "error lower", kLogInfo},
      {WordRule::Mock, "12:00:00  ✓ 3 endpoints, 1 settings, 0 warnings", kLogOk},
      {WordRule::Mock, "12:00:00  [Warn] wf: m", kLogWarn},
      {WordRule::Mock, "12:00:00  [Error] wf: m", kLogError},
      {WordRule::Mock, "12:00:00  ⚠ No workspace selected", kLogWarn},
      {WordRule::Mock, "12:00:00  ✓ but ⚠", kLogWarn},
      {WordRule::Mock, "12:00:00  ▶ Scanning /w…", kLogInfo},
  };
  for (const auto& c : cases) EXPECT_EQ(word_rule_class(c.rule, c.line), c.cls) << c.line;
}

TEST(Rows, OneRowPerItemWithTimeMessageAndClass) {
  const std::vector<LogEntry> entries = {{"10:00:00", "started", LogLevel::Success},
                                         {"10:00:01", "boom", LogLevel::Error}};
  // Entries bring their own time and level, so neither splitting nor a word rule takes part.
  auto rows = log_entry_rows(entries);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (LogRow{"10:00:00", "started", kLogOk}));
  EXPECT_EQ(rows[1].cls, kLogError);
  // The 22-byte stamp is cut to its clock time and "Warn" picks the class; "plain" has no blank,
  // so its time stays empty.
  auto lines = log_line_rows({"2024-05-01T12:34:56.1Z x Warn", "plain"}, WordRule::Emulator);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (LogRow{"12:34:56", "x Warn", kLogWarn}));
  EXPECT_EQ(lines[1], (LogRow{"", "plain", kLogInfo}));
}

TEST(Noise, ServiceBusExtension) {
  EXPECT_TRUE(is_sb_extension_noise("An unhandled exception occurred in the message batch receive loop x"));
  EXPECT_TRUE(is_sb_extension_noise("see https://aka.ms/azsdk/net/servicebus/exceptions/troubleshoot for help"));
  // The link's path alone is not enough: its host must be the configured one.
  EXPECT_FALSE(is_sb_extension_noise("see https://other.host/azsdk/net/servicebus/exceptions/troubleshoot"));
  EXPECT_TRUE(is_sb_extension_noise("at serviceBus.ServiceBusServiceOperationsProvider.Receive"));
  EXPECT_TRUE(is_sb_extension_noise("ServiceProviderRecurrenceTriggerJob for serviceBus failed"));
  EXPECT_TRUE(is_sb_extension_noise("ServiceProviderActionJob serviceBus"));
  // The job names and the failed outgoing request also occur for other connectors, so they count
  // as noise only together with serviceBus.
  EXPECT_FALSE(is_sb_extension_noise("ServiceProviderActionJob for sql"));
  EXPECT_TRUE(is_sb_extension_noise("x onNewMessagesFromQueueSession y"));
  EXPECT_TRUE(is_sb_extension_noise("Outgoing HTTP request ends with server failure hostName='serviceBus'"));
  EXPECT_FALSE(is_sb_extension_noise("Outgoing HTTP request ends with server failure hostName='sql'"));
  EXPECT_FALSE(is_sb_extension_noise("Host started"));
}

TEST(Noise, ShortLinkHostIsASetting) {
  set_sb_short_link_host("go.example");
  EXPECT_TRUE(is_sb_extension_noise("https://go.example/azsdk/net/servicebus/exceptions/troubleshoot"));
  // The new host replaces the default one; it is not added beside it.
  EXPECT_FALSE(is_sb_extension_noise("https://aka.ms/azsdk/net/servicebus/exceptions/troubleshoot"));
  // Other tests in the same process expect the default host. The EXPECT checks above do not leave
  // the test, so this line runs even after one of them fails.
  set_sb_short_link_host(std::string(kDefaultSbShortLinkHost));
}

TEST(Noise, Fabric) {
  // The last line has two trace ids and only the second is a listed one, so the search must go on
  // past the first.
  for (const char* t :
       {"System.NotImplementedException: x", "ShouldUseWindowsFabricResolver false", "Not using SF-based resolver",
        "failed to report load to Winfab", "Service 'q.qm' not found", "BufferQueue full",
        "Entity 'Microsoft.ServiceBus.MessageContainer/1' gone", "Performance Counters are not supported",
        "CounterSet x", "Recoverable validation failed", "Trc Id=\"40065\" x", "a Trc Id=\"1\" b Trc Id=\"30504\""})
    EXPECT_TRUE(is_fabric_noise(t)) << t;
  // An id that is not listed and a listed id without its quotes both stay visible, as does an
  // empty line.
  for (const char* t : {"Trc Id=\"12345\"", "Trc Id=40065", "Emulator is ready", ""})
    EXPECT_FALSE(is_fabric_noise(t)) << t;
}

TEST(Noise, StackTraceLines) {
  // A frame is "at" plus a call with parentheses, at the start of the line or after blanks or a
  // bracketed time. "Error at Foo.Bar()" has other text in front and "   at Foo" has no
  // parentheses, so neither is one.
  EXPECT_TRUE(is_stack_trace_line("   at Foo.Bar()"));
  EXPECT_TRUE(is_stack_trace_line("[12:00:01] at Foo.Bar()"));
  EXPECT_TRUE(is_stack_trace_line("[12:00:01]    at Foo.Bar(x)"));
  EXPECT_FALSE(is_stack_trace_line("   at Foo"));
  EXPECT_FALSE(is_stack_trace_line("Error at Foo.Bar()"));
  EXPECT_FALSE(is_stack_trace_line("at"));
}

TEST(Noise, JavaAndHiddenConsoleKinds) {
  EXPECT_TRUE(is_java_noise("  Progress (1): 2 kB"));
  EXPECT_TRUE(is_java_noise("Downloaded from central: x"));
  EXPECT_TRUE(is_java_noise("WARNING: sun.misc.Unsafe::objectFieldOffset"));
  EXPECT_TRUE(is_java_noise("A terminally deprecated method in x"));
  EXPECT_TRUE(is_java_noise("Please consider reporting this to the maintainers of y"));
  EXPECT_FALSE(is_java_noise("BUILD SUCCESS"));
  // The hidden kinds take in both stack frames and Java noise.
  EXPECT_TRUE(is_hidden_console_text("   at A.B()"));
  EXPECT_TRUE(is_hidden_console_text("Progress (2)"));
  EXPECT_FALSE(is_hidden_console_text("Host started"));
}

TEST(MaskLogSecrets, SecretsAreMasked) {
  // Only the value is replaced; the name and whatever follows stay readable. A value ends at ";",
  // "&", a blank, a quote or an encoded "&" (%26), while other encoded bytes such as %2B belong to
  // it. The name must match as a whole, so "barcode=123" and SharedAccessKeyName are left alone.
  // For SharedKey the account name stays and the signature after the colon goes. An empty value
  // gets no mask.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=abc+/==;EndpointSuffix=x",
       "DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=***;EndpointSuffix=x"},
      {"Endpoint=sb://h/;SharedAccessKeyName=root;SharedAccessKey=K3y=;",
       "Endpoint=sb://h/;SharedAccessKeyName=root;SharedAccessKey=***;"},
      {"GET https://h/api/x?code=s3cr3t&name=a", "GET https://h/api/x?code=***&name=a"},
      {"https://a.blob/c?sv=2021&sig=abc%2Bdef%3D&se=1", "https://a.blob/c?sv=2021&sig=***&se=1"},
      {"Server=tcp:h;User Id=sa;Password=Tide!7;", "Server=tcp:h;User Id=sa;Password=***;"},
      {"pwd=x y", "pwd=*** y"},
      {"url=https%3A%2F%2Fh%2Fx%3Fcode%3Dabc%26a%3D1", "url=https%3A%2F%2Fh%2Fx%3Fcode%3D***%26a%3D1"},
      {R"({"authorization":"SharedKey devstoreaccount1:ujUm7G7H/eNY=","host":"h"})",
       R"({"authorization":"SharedKey devstoreaccount1:***","host":"h"})"},
      {"Calculated authentication header based on key1: SharedKey devstoreaccount1:9Jea+b=",
       "Calculated authentication header based on key1: SharedKey devstoreaccount1:***"},
      {"barcode=123 zipcode=9", "barcode=123 zipcode=9"},
      {"no secrets here", "no secrets here"},
      {"code=", "code="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_log_secrets(in), out) << in;
}

TEST(MaskLogSecrets, RowsShowMaskedMessages) {
  // Masking is part of building a row, for finished entries as well as for raw lines, so callers
  // get the message already masked.
  auto row = log_entry_row({"10:00:00", "🎭 → GET /api?code=abc", LogLevel::Info});
  EXPECT_EQ(row.message, "🎭 → GET /api?code=***");
  auto line = log_line_row("12:00:00 AccountKey=zzz", WordRule::Emulator);
  EXPECT_EQ(line.message, "AccountKey=***");
}

TEST(LogFilter, CaseBlindOnUnicodeAndAscii) {
  EXPECT_TRUE(log_filter_matches("Host error: timeout", "error"));
  EXPECT_FALSE(log_filter_matches("Host started", "error"));
  EXPECT_TRUE(log_filter_matches("anything", ""));
  // Folding only ASCII letters would miss this one: Ä and ä are different two-byte sequences.
  EXPECT_TRUE(log_filter_matches("ÄRGER im Büro", "ärger"));
  EXPECT_TRUE(log_filter_matches("Straße ÉTÉ", "été"));
  EXPECT_FALSE(log_filter_matches("plain ascii", "é"));
}

// Typing guesses after a key's name would otherwise tell the secret one character at a time.
TEST(LogFilter, MatchesTheMaskedTextTheRowShows) {
  // The filter sees "AccountKey=***", so "accountkey=z" finds nothing although the raw line has
  // "AccountKey=Zx9", while the stars themselves can be found.
  const std::string line = "2026-01-01T10:00:00Z DefaultEndpointsProtocol=http;AccountName=dev;AccountKey=Zx9Secret==";
  struct Case {
    std::string filter;
    bool matches;
  } cases[] = {
      {"accountkey=z", false},  {"accountkey=zx9", false}, {"zx9secret", false}, {"secret==", false},
      {"accountkey=***", true}, {"accountname=dev", true}, {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(log_filter_matches(line, c.filter), c.matches) << c.filter;
  // Compared without case, "sig=ab" would be found in the raw text; it fails only because the
  // signature is masked first.
  EXPECT_FALSE(log_filter_matches("GET /blob?sv=2021&sig=AbCdEf%2B", "sig=ab"));
  // Multi-byte letters ahead of the secret must not throw the masking off its place.
  EXPECT_FALSE(log_filter_matches("Pässword=Ünïcode;Password=Geheimnis", "geheim"));
}

}  // namespace
