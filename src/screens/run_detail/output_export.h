#pragma once
// Saving an action's output to a file: what kind of file its output makes, the name to
// suggest, and the save dialog with the write.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane::screens::run_detail {

enum class OutputKind { Csv, Html, Json, Text };

std::string_view output_kind_extension(OutputKind k);
std::string_view output_kind_filter(OutputKind k);

struct OutputExport {
  std::string content;
  std::string file_name;
  OutputKind kind = OutputKind::Text;
  bool operator==(const OutputExport&) const = default;
};

// None when the document has no outputs.
std::optional<OutputExport> prepare_output_export(std::string_view action_name,
                                                  const std::optional<std::string>& action_type,
                                                  const std::optional<std::string>& format, const Json& document);

// Letters, digits, "-", "_" and "." stay; every other character becomes "_".
std::string safe_file_stem(std::string_view name);

struct SaveOutcome {
  enum class Kind { Saved, Cancelled, Failed } kind = Kind::Cancelled;
  std::string detail;  // the path written, or why the write failed
};

// Blocking: the save dialog, then the write. Run on the blocking pool.
SaveOutcome save_output_with_dialog(const std::string& file_name, const std::string& filter_name,
                                    const std::string& extension, const std::string& content);

}  // namespace corvane::screens::run_detail
