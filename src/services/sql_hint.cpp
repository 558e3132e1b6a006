#include "services/sql_hint.h"

namespace corvane {

std::string strip_sql_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '[' && c != ']') out.push_back(c);
  }
  return out;
}

}  // namespace corvane
