#pragma once
// Page assets compiled into the program (the bootstrap script, morphdom, …).
#include <string_view>

namespace corvane::ui {

struct PageAsset {
  std::string_view name;  // as served under a/<name>
  std::string_view mime;
  std::string_view data;
};

// nullptr when no asset has that name.
const PageAsset* find_page_asset(std::string_view name);

}  // namespace corvane::ui
