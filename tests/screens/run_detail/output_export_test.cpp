/*
 * Checks how an action's outputs become a file: a kind and a text are chosen, the name is reduced
 * to a file stem, and a dialog decides where the text is written. The save test swaps the shared
 * file dialogs for a fake that returns a preset path and records the request, then writes to a
 * real temporary folder. The fake has to be installed before the save call and is taken out at the
 * end, so that later tests do not meet it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dialogs.h"
#include "screens/run_detail/output_export.h"

namespace corvane::screens::run_detail {
namespace {

Json with_outputs(Json outputs) { return Json{{"properties", Json{{"outputs", std::move(outputs)}}}}; }

// The kind comes from the outputs unless the type is Table, which gives Csv even for the single
// letter x, or Html when the format is HTML. A blank line in the middle stops text from counting
// as CSV. Leading spaces do not hide a doctype, and they stay in the content. An empty body still
// gives an export, with empty text.
TEST(OutputExport, KindsAndContent) {
  struct Case {
    Json outputs;
    std::optional<std::string> type;
    std::optional<std::string> format;
    OutputKind kind;
    std::string content;
  } cases[] = {
      {Json::array({1, 2}), std::nullopt, std::nullopt, OutputKind::Json, "[\n  1,\n  2\n]"},
      {Json{{"body", "a,b\nc,d\n"}}, std::nullopt, std::nullopt, OutputKind::Csv, "a,b\nc,d\n"},
      {Json{{"body", "a,b\n\nc,d"}}, std::nullopt, std::nullopt, OutputKind::Text, "a,b\n\nc,d"},
      {Json{{"body", "  <!DOCTYPE html><p>x</p>"}}, std::nullopt, std::nullopt, OutputKind::Html,
       "  <!DOCTYPE html><p>x</p>"},
      {Json{{"body", "<Html>x</Html>"}}, std::nullopt, std::nullopt, OutputKind::Text, "<Html>x</Html>"},
      {Json{{"body", "[1,2],3"}}, std::nullopt, std::nullopt, OutputKind::Text, "[1,2],3"},
      {Json{{"body", "<table/>"}}, std::string("Table"), std::string("HTML"), OutputKind::Html, "<table/>"},
      {Json{{"body", "x"}}, std::string("Table"), std::nullopt, OutputKind::Csv, "x"},
      {Json(42), std::nullopt, std::nullopt, OutputKind::Text, "42"},
      {Json{{"body", ""}}, std::nullopt, std::nullopt, OutputKind::Text, ""},
  };
  for (const auto& c : cases) {
    auto e = prepare_output_export("Act", c.type, c.format, with_outputs(c.outputs));
    ASSERT_TRUE(e) << c.outputs.dump();
    EXPECT_EQ(e->kind, c.kind) << c.outputs.dump();
    EXPECT_EQ(e->content, c.content) << c.outputs.dump();
    EXPECT_EQ(e->file_name, "Act." + std::string(output_kind_extension(c.kind)));
  }
  // Properties without outputs give no export at all, unlike the empty body above.
  EXPECT_EQ(prepare_output_export("Act", std::nullopt, std::nullopt, Json{{"properties", Json::object()}}),
            std::nullopt);
}

TEST(OutputExport, SafeFileStem) {
  // The colon, the space and the slash each turn into an underscore of their own; neighbours are
  // not merged.
  EXPECT_EQ(safe_file_stem("a: b/c"), "a__b_c");
  EXPECT_EQ(safe_file_stem("Überweisung-1_x.y"), "Überweisung-1_x.y");
  EXPECT_EQ(safe_file_stem(""), "");
}

struct OneAnswerDialogs : platform::FileDialogs {
  std::optional<std::filesystem::path> answer;
  platform::DialogRequest seen;
  // Files the caller said it wrote in full.
  std::vector<std::filesystem::path> written;
  void saved(const std::filesystem::path& p) override { written.push_back(p); }
  std::optional<std::filesystem::path> pick_folder(const platform::DialogRequest&) override { return {}; }
  std::optional<std::filesystem::path> open_file(const platform::DialogRequest&) override { return {}; }
  std::optional<std::filesystem::path> save_file(const platform::DialogRequest& r) override {
    seen = r;
    return answer;
  }
};

TEST(OutputExport, SaveReportsWhatHappened) {
  auto dialogs = std::make_shared<OneAnswerDialogs>();
  platform::set_file_dialogs(dialogs);
  // The process id keeps test processes that run at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("rd-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  dialogs->answer = dir / "out.csv";
  auto saved = save_output_with_dialog("Act.csv", "CSV files", "csv", "a,b\n");
  EXPECT_EQ(saved.kind, SaveOutcome::Kind::Saved);
  EXPECT_EQ(dialogs->seen.title, "Save action output");
  EXPECT_EQ(dialogs->seen.default_name, "Act.csv");
  ASSERT_EQ(dialogs->seen.filters.size(), 1u);
  EXPECT_EQ(dialogs->seen.filters[0].name, "CSV files");
  std::ifstream in(dir / "out.csv");
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "a,b\n");
  // Only a whole file is handed on (in a browser tab, as the page's download).
  EXPECT_EQ(dialogs->written, (std::vector<std::filesystem::path>{dir / "out.csv"}));

  // The parent folder does not exist, so the file cannot be opened: a path was chosen, yet the
  // save fails.
  dialogs->answer = dir / "no-such-folder" / "out.csv";
  EXPECT_EQ(save_output_with_dialog("Act.csv", "CSV files", "csv", "x").kind, SaveOutcome::Kind::Failed);
  dialogs->answer.reset();
  EXPECT_EQ(save_output_with_dialog("Act.csv", "CSV files", "csv", "x").kind, SaveOutcome::Kind::Cancelled);
  // Neither the failed nor the cancelled save was reported as written.
  EXPECT_EQ(dialogs->written.size(), 1u);
  platform::set_file_dialogs(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::screens::run_detail
