#include "services/sql/sql_result.h"

#include "core/text.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace corvane {

namespace {

// The shortest decimal that reads back as the same value, never in exponent form.
template <class F>
std::string float_text(F v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

std::string hex_text(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

struct CellText {
  std::string operator()(std::monostate) const { return "NULL"; }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
  std::string operator()(std::int32_t v) const { return fmt::format("{}", v); }
  std::string operator()(std::int16_t v) const { return fmt::format("{}", v); }
  std::string operator()(std::uint8_t v) const { return fmt::format("{}", static_cast<unsigned>(v)); }
  std::string operator()(double v) const { return float_text(v); }
  std::string operator()(float v) const { return float_text(v); }
  std::string operator()(bool v) const { return v ? "1" : "0"; }
  std::string operator()(const SqlDateTime& t) const {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                       t.nanosecond / 1000000);
  }
  std::string operator()(const SqlUuid& u) const { return u.text; }
  std::string operator()(const SqlBytes& b) const { return hex_text(b.data); }
  std::string operator()(const SqlUnsupported&) const { return "<unsupported type>"; }
};

}  // namespace

std::string sql_cell_text(const SqlRow& row, std::size_t column) {
  if (column >= row.size()) return "NULL";
  return std::visit(CellText{}, row[column]);
}

std::string sql_row_line(const SqlRow& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += " | ";
    line += sql_cell_text(row, i);
  }
  line += "\n";
  return line;
}

bool is_sql_status_line(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty()) return true;
  if (t == "Command(s) completed successfully.") return true;
  if (!t.starts_with('(') || !t.ends_with(')')) return false;
  return t.ends_with("row(s) affected)") || t.find("already exists") != std::string_view::npos ||
         t.find("auto-created schema") != std::string_view::npos;
}

std::size_t count_sql_data_rows(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_sql_status_line(line)) ++count;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return count;
}

}  // namespace corvane
