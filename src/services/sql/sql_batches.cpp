#include "services/sql/sql_batches.h"

#include "core/text.h"
#include "core/utf8.h"

#include <optional>

namespace corvane {

namespace {

enum class Lex { Normal, SingleQuoted, DoubleQuoted, Bracketed, LineComment, BlockComment };

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// When the line starting at `pos` is a GO separator, the position just after it (past
// its line feed, or the end of the script).
std::optional<std::size_t> separator_end(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i + 2 > s.size()) return std::nullopt;
  if ((s[i] != 'G' && s[i] != 'g') || (s[i + 1] != 'O' && s[i + 1] != 'o')) return std::nullopt;
  i += 2;
  if (i < s.size() && is_ascii_alnum(s[i])) return std::nullopt;
  while (i < s.size() && is_blank(s[i])) ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  while (i < s.size() && is_blank(s[i])) ++i;
  if (s.substr(i).starts_with("--")) {
    std::size_t nl = s.find('\n', i);
    return nl == std::string_view::npos ? s.size() : nl + 1;
  }
  if (i < s.size() && s[i] == '\r') ++i;
  if (i == s.size()) return i;
  if (s[i] == '\n') return i + 1;
  return std::nullopt;
}

}  // namespace

std::vector<SqlBatch> split_sql_batches(std::string_view script) {
  std::vector<SqlBatch> out;
  std::size_t pos = script.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::uint32_t line = 1;
  std::string buf;
  std::uint32_t start_line = 1;
  bool has_content = false;
  Lex state = Lex::Normal;
  bool at_line_start = true;

  auto close_batch = [&] {
    std::string_view t = trim(buf);
    if (!t.empty()) out.push_back({std::string(t), start_line});
    buf.clear();
    has_content = false;
  };
  auto next_is = [&](std::size_t at, char c) { return at < script.size() && script[at] == c; };

  while (pos < script.size()) {
    if (at_line_start && state == Lex::Normal) {
      if (auto end = separator_end(script, pos)) {
        close_batch();
        if (*end > pos && script[*end - 1] == '\n') ++line;
        pos = *end;
        continue;
      }
    }
    at_line_start = false;
    Utf8Step step = utf8_next(script, pos);
    std::size_t len = step.len;
    if (!has_content && !(step.cp && is_unicode_space(*step.cp))) {
      start_line = line;
      has_content = true;
    }
    char c = script[pos];
    switch (state) {
      case Lex::Normal:
        if (c == '\'') state = Lex::SingleQuoted;
        else if (c == '"') state = Lex::DoubleQuoted;
        else if (c == '[') state = Lex::Bracketed;
        else if (c == '-' && next_is(pos + 1, '-')) state = Lex::LineComment, len = 2;
        else if (c == '/' && next_is(pos + 1, '*')) state = Lex::BlockComment, len = 2;
        break;
      case Lex::SingleQuoted:
        if (c == '\'') {
          if (next_is(pos + 1, '\'')) len = 2;
          else state = Lex::Normal;
        }
        break;
      case Lex::DoubleQuoted:
        if (c == '"') {
          if (next_is(pos + 1, '"')) len = 2;
          else state = Lex::Normal;
        }
        break;
      case Lex::Bracketed:
        if (c == ']') {
          if (next_is(pos + 1, ']')) len = 2;
          else state = Lex::Normal;
        }
        break;
      case Lex::LineComment:
        if (c == '\n') state = Lex::Normal;
        break;
      case Lex::BlockComment:
        if (c == '*' && next_is(pos + 1, '/')) state = Lex::Normal, len = 2;
        break;
    }
    buf.append(script.substr(pos, len));
    if (c == '\n') {
      ++line;
      at_line_start = true;
    }
    pos += len;
  }
  close_batch();
  return out;
}

}  // namespace corvane
