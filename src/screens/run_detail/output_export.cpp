/*
 * Turns an action's recorded outputs into a file the user can save, in two separate steps. The
 * first picks the content out of the document, chooses its kind from the action type or the value
 * itself, and suggests a name made of the cleaned action name and the kind's extension. The second
 * shows the dialog, writes the bytes and returns the result as a value. They share no state:
 * content, name, filter and extension reach the second as plain arguments.
 */
#include "screens/run_detail/output_export.h"

#include <fstream>

#include <unicode/uchar.h>

#include "core/text.h"
#include "platform/dialogs.h"

namespace corvane::screens::run_detail {

std::string_view output_kind_extension(OutputKind k) {
  switch (k) {
    case OutputKind::Csv: return "csv";
    case OutputKind::Html: return "html";
    case OutputKind::Json: return "json";
    case OutputKind::Text: return "txt";
  }
  return "txt";
}

std::string_view output_kind_filter(OutputKind k) {
  switch (k) {
    case OutputKind::Csv: return "CSV files";
    case OutputKind::Html: return "HTML files";
    case OutputKind::Json: return "JSON files";
    case OutputKind::Text: return "Text files";
  }
  return "Text files";
}

namespace {

// One trailing newline is dropped first, so "a,b\r\nc,d\r\n" passes, while a blank line in the
// middle or a second one at the end makes the result false.
bool every_line_has_comma(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '\n') s.remove_suffix(1);
  for (auto line : split(s, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(',') == std::string_view::npos) return false;
  }
  return true;
}

OutputKind kind_of_string(std::string_view s) {
  if (s.empty()) return OutputKind::Text;
  char first = s.front();
  // One-line JSON such as {"a":1,"b":2} also has a comma on its every line, so text opening with a
  // brace, bracket or angle bracket is kept out of the CSV test.
  if (first != '<' && first != '[' && first != '{' && every_line_has_comma(s)) return OutputKind::Csv;
  std::string_view t = trim_start(s);
  for (std::string_view p : {"<!DOCTYPE", "<html", "<table", "<HTML"})
    if (t.starts_with(p)) return OutputKind::Html;
  return OutputKind::Text;
}

// Decodes one UTF-8 character at `i`; invalid bytes count as one character.
char32_t decode_at(std::string_view s, std::size_t& i) {
  unsigned char c0 = static_cast<unsigned char>(s[i]);
  std::size_t len = c0 < 0x80 ? 1 : c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the string falls back to one byte, which keeps the reads
  // below inside the view and yields U+FFFD.
  if (i + len > s.size()) len = 1;
  char32_t cp = c0;
  if (len == 2) cp = ((c0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
  if (len == 3) cp = ((c0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  if (len == 4) cp = ((c0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
  if (len == 1 && c0 >= 0x80) cp = 0xFFFD;
  i += len;
  return cp;
}

}  // namespace

std::string safe_file_stem(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t start = i;
    char32_t cp = decode_at(name, i);
    // A replaced character gives one underscore however many bytes it has, and letters are not
    // limited to ASCII: "Get €/é1" becomes "Get___é1".
    bool keep = cp == '-' || cp == '_' || cp == '.' || (cp != 0xFFFD && u_isalnum(static_cast<UChar32>(cp)));
    if (keep) out.append(name.substr(start, i - start));
    else out += '_';
  }
  return out;
}

std::optional<OutputExport> prepare_output_export(std::string_view action_name,
                                                  const std::optional<std::string>& action_type,
                                                  const std::optional<std::string>& format, const Json& document) {
  const Json& props = json_member(document, "properties");
  if (!props.is_object() || !props.contains("outputs")) return std::nullopt;
  const Json& outputs = props["outputs"];
  // Siblings of the body are left out of the export; outputs without a body are exported whole.
  const Json& value = outputs.is_object() && outputs.contains("body") ? outputs["body"] : outputs;
  OutputKind kind;
  if (action_type && *action_type == "Table") {
    kind = format && to_lower_ascii(*format) == "html" ? OutputKind::Html : OutputKind::Csv;
  } else if (value.is_array() || value.is_object()) {
    kind = OutputKind::Json;
  } else if (value.is_string()) {
    kind = kind_of_string(value.get_ref<const std::string&>());
  } else {
    kind = OutputKind::Text;
  }
  OutputExport out;
  // A string is written as it stands; printing it as JSON would add quotes and escapes.
  out.content = value.is_string() ? value.get<std::string>() : json_pretty(value);
  out.kind = kind;
  out.file_name = safe_file_stem(action_name) + "." + std::string(output_kind_extension(kind));
  return out;
}

SaveOutcome save_output_with_dialog(const std::string& file_name, const std::string& filter_name,
                                    const std::string& extension, const std::string& content) {
  platform::DialogRequest req;
  req.title = "Save action output";
  req.default_name = file_name;
  req.filters.push_back(platform::FileFilter{filter_name, {extension}});
  auto path = platform::file_dialogs()->save_file(req);
  if (!path) return {SaveOutcome::Kind::Cancelled, {}};
  std::ofstream f(*path, std::ios::binary | std::ios::trunc);
  if (f) f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffered bytes, so a full disk can show up as late as this; the stream is
  // tested once more before success is reported.
  if (f) f.close();
  if (!f) return {SaveOutcome::Kind::Failed, "could not write " + path->string()};
  platform::file_dialogs()->saved(*path);
  return {SaveOutcome::Kind::Saved, path->string()};
}

}  // namespace corvane::screens::run_detail
