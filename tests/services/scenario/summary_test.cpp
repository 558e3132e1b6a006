/*
 * Pins down the short texts shown for scenario steps and their output, and the service group
 * assigned to every step kind. Both step tests are built to notice gaps: one marks the variant
 * index of each sample it summarises, the other compares a hand-written table with the registered
 * kinds. Adding a step kind therefore fails here until it has a sample and a group. The output
 * test covers how multi-line text is reduced to one line.
 */
#include "services/scenario/step_summary.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

namespace corvane {
namespace {

// A kind with its defaults and a few fields set.
template <class T, class F>
T with(F set) {
  // Default initialisation leaves fields that set doesn't touch at the type's own member defaults;
  // a plain number without such a default would be indeterminate.
  T s;
  set(s);
  return s;
}

// Samples use positional initialisers, so reordering the fields of a step type changes what these
// rows mean, and between fields of the same type the compiler won't object.
TEST(StepSummary, EveryKind) {
  const std::pair<Step, const char*> cases[] = {
      {CreateContainer{"in"}, "create container in"},
      {UploadFile{"in", "f.json", "b/f.json"}, "upload b/f.json"},
      {UploadInline{"in", "note.txt", "x"}, "write note.txt"},
      {ClearContainer{"out"}, "clear out"},
      {CheckBlobExists{"c", "a.json", true}, "check a.json exists"},
      {CheckBlobExists{"c", "a.json", false}, "check a.json absent"},
      {RenameFolder{"c", "in", "done"}, "rename folder in \u2192 done"},
      {DownloadBlob{"c", "r.json", "out"}, "download r.json"},
      {CreateQueue{"orders"}, "create queue orders"},
      {SendMessage{"{{ queue }}", "{}", "application/json"}, "send to {{ queue }}"},
      {DrainQueue{"orders"}, "drain orders"},
      {CreateSqlDatabase{"appdb"}, "create SQL db appdb"},
      {DropSqlDatabase{"appdb"}, "drop SQL db appdb"},
      {RunSql{"appdb", "SELECT 1", "n"}, "run SQL on appdb"},
      {TruncateTable{"appdb", "dbo", "Orders"}, "truncate dbo.Orders"},
      {DropTable{"appdb", "sales", "Old"}, "drop table sales.Old"},
      {CreateCosmosDatabase{"shop"}, "create Cosmos db shop"},
      {CreateCosmosContainer{"shop", "carts", "/id"}, "create Cosmos container carts"},
      {UpsertCosmosDocument{"shop", "carts", nullptr}, "upsert doc into carts"},
      {RunCosmosQuery{"shop", "carts", "SELECT * FROM c", std::nullopt}, "query carts"},
      {with<RunWorkflow>([](auto& s) { s.workflow = "orders"; }), "run orders"},
      {RunWorkflow{"orders", "manual", "", "runId", false}, "run orders \u2192 {{runId}}"},
      {with<RunProcess>([](auto& s) { s.command = "python3"; }), "run process python3"},
      {SetSettings{{{"a", "1"}, {"b", "2"}, {"c", "3"}}}, "set 3 setting(s)"},
      {SetSettings{}, "set 0 setting(s)"},
      {RestoreSettings{}, "restore settings"},
      {RestartFunc{}, "restart func"},
      {Sleep{1500}, "sleep 1500ms"},
      {with<WaitForMessage>([](auto& s) { s.queue = "out"; }), "wait for message on out"},
      {WaitForRun{"orders", 60000, "Succeeded"}, "wait for orders run (Succeeded)"},
      {WaitForSql{"appdb", "SELECT 1"}, "wait for SQL on appdb"},
      {Expect{"out", "", "x"}, "expect on out"},
      {with<ExpectAction>([](auto& s) {
         s.workflow = "orders";
         s.action_name = "Send_mail";
       }),
       "expect Send_mail in orders"},
  };
  // One flag per kind, indexed by the variant's position. Several samples of one kind set the same
  // flag, so extra rows can't hide a missing kind.
  std::vector<bool> kinds(kStepKindCount, false);
  for (const auto& [step, text] : cases) {
    EXPECT_EQ(step_summary(step), text);
    kinds[step.index()] = true;
  }
  // std::count returns a signed type while the constant is compared as a size, so the cast keeps
  // both sides signed.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), true), static_cast<long>(kStepKindCount));
}

// Each kind's pre-check group: which local service a run checks before its first step.
TEST(StepGroup, EveryKind) {
  using enum StepGroup;
  // Grouping follows the service a step touches, not its verb: wait_for_message, wait_for_run and
  // wait_for_sql land in three different groups, while sleep needs no service and is local.
  const std::map<std::string_view, StepGroup> wanted = {{"create_container", kBlob},
                                                        {"upload_file", kBlob},
                                                        {"upload_inline", kBlob},
                                                        {"clear_container", kBlob},
                                                        {"check_blob_exists", kBlob},
                                                        {"rename_folder", kBlob},
                                                        {"download_blob", kBlob},
                                                        {"create_queue", kServiceBus},
                                                        {"send_message", kServiceBus},
                                                        {"drain_queue", kServiceBus},
                                                        {"create_sql_database", kSql},
                                                        {"drop_sql_database", kSql},
                                                        {"run_sql", kSql},
                                                        {"truncate_table", kSql},
                                                        {"drop_table", kSql},
                                                        {"create_cosmos_database", kCosmos},
                                                        {"create_cosmos_container", kCosmos},
                                                        {"upsert_cosmos_document", kCosmos},
                                                        {"run_cosmos_query", kCosmos},
                                                        {"run_workflow", kWorkflow},
                                                        {"run_process", kLocal},
                                                        {"set_settings", kLocal},
                                                        {"restore_settings", kLocal},
                                                        {"restart_func", kLocal},
                                                        {"sleep", kLocal},
                                                        {"wait_for_message", kServiceBus},
                                                        {"wait_for_run", kWorkflow},
                                                        {"wait_for_sql", kSql},
                                                        {"expect", kServiceBus},
                                                        {"expect_action", kWorkflow}};
  // A map silently drops repeated keys, so a tag entered twice makes the size fall short here.
  // With equal sizes, the loop below then finds any kind whose tag isn't in the table.
  ASSERT_EQ(wanted.size(), kStepKindCount);
  for (const StepKind& kind : kStepKinds) {
    // Must be an ASSERT: at() on the next line throws for an unknown tag, which would hide the
    // name of the kind at fault.
    ASSERT_TRUE(wanted.contains(kind.tag)) << kind.tag;
    EXPECT_EQ(kind.group, wanted.at(kind.tag)) << kind.tag;
  }
}

// Blank lines are neither shown nor counted. For first, an empty line, second and third, three
// lines have text, so the result is the first plus 2 more. Text with no visible line at all
// becomes ok.
TEST(SummarizeOutput, Lines) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "ok"},
      {"\n  \n\t\r\n", "ok"},
      {"(3 row(s) affected)\r\n", "(3 row(s) affected)"},
      {"  one line  ", "one line"},
      {"first\n\nsecond\nthird\n", "first (+2 more lines)"},
      {"\n  first  \r\nsecond", "first (+1 more lines)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(summarize_output(text), want) << text;
  // A single long line passes through whole, so any shortening for display is left to the caller.
  const std::string long_line(5000, 'x');
  EXPECT_EQ(summarize_output(long_line), long_line);
}

}  // namespace
}  // namespace corvane
