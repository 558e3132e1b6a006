#include "services/scenario/step_summary.h"

#include <fmt/format.h>

#include "core/text.h"

namespace corvane {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string step_summary(const Step& step) {
  return std::visit(
      Overloaded{
          [](const CreateContainer& s) { return fmt::format("create container {}", s.container); },
          [](const UploadFile& s) { return fmt::format("upload {}", s.blob_name); },
          [](const UploadInline& s) { return fmt::format("write {}", s.blob_name); },
          [](const ClearContainer& s) { return fmt::format("clear {}", s.container); },
          [](const CheckBlobExists& s) { return fmt::format("check {} {}", s.blob_name, s.exists ? "exists" : "absent"); },
          [](const RenameFolder& s) { return fmt::format("rename folder {} \u2192 {}", s.from, s.to); },
          [](const DownloadBlob& s) { return fmt::format("download {}", s.blob_name); },
          [](const CreateQueue& s) { return fmt::format("create queue {}", s.queue); },
          [](const SendMessage& s) { return fmt::format("send to {}", s.queue); },
          [](const DrainQueue& s) { return fmt::format("drain {}", s.queue); },
          [](const CreateSqlDatabase& s) { return fmt::format("create SQL db {}", s.name); },
          [](const DropSqlDatabase& s) { return fmt::format("drop SQL db {}", s.name); },
          [](const RunSql& s) { return fmt::format("run SQL on {}", s.database); },
          [](const TruncateTable& s) { return fmt::format("truncate {}.{}", s.schema, s.table); },
          [](const DropTable& s) { return fmt::format("drop table {}.{}", s.schema, s.table); },
          [](const CreateCosmosDatabase& s) { return fmt::format("create Cosmos db {}", s.database); },
          [](const CreateCosmosContainer& s) { return fmt::format("create Cosmos container {}", s.container); },
          [](const UpsertCosmosDocument& s) { return fmt::format("upsert doc into {}", s.container); },
          [](const RunCosmosQuery& s) { return fmt::format("query {}", s.container); },
          [](const RunWorkflow& s) {
            if (!s.capture) return fmt::format("run {}", s.workflow);
            return fmt::format("run {} \u2192 {{{{{}}}}}", s.workflow, *s.capture);
          },
          [](const RunProcess& s) { return fmt::format("run process {}", s.command); },
          [](const SetSettings& s) { return fmt::format("set {} setting(s)", s.values.size()); },
          [](const RestoreSettings&) { return std::string("restore settings"); },
          [](const RestartFunc&) { return std::string("restart func"); },
          [](const Sleep& s) { return fmt::format("sleep {}ms", s.ms); },
          [](const WaitForMessage& s) { return fmt::format("wait for message on {}", s.queue); },
          [](const WaitForRun& s) { return fmt::format("wait for {} run ({})", s.workflow, s.expect_status); },
          [](const WaitForSql& s) { return fmt::format("wait for SQL on {}", s.database); },
          [](const Expect& s) { return fmt::format("expect on {}", s.queue); },
          [](const ExpectAction& s) { return fmt::format("expect {} in {}", s.action_name, s.workflow); },
      },
      step);
}

std::string summarize_output(std::string_view text) {
  std::string_view first;
  std::size_t kept = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim(line);
    if (!trimmed.empty()) {
      if (kept++ == 0) first = trimmed;
    }
    start = end + 1;
  }
  if (kept == 0) return "ok";
  if (kept == 1) return std::string(first);
  return fmt::format("{} (+{} more lines)", first, kept - 1);
}

}  // namespace corvane
