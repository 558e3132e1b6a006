// fuzz_json: the JSON reader alone, with the core library's writers of what it accepted.
// It needs no more than the core library, so CI builds it with the sanitizers on every
// run (fuzz_readers' "json" also writes the canonical project form, a service's).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "fuzz/driver.h"
#include "fuzz/json_words.h"

namespace corvane::fuzz {
namespace {

void json_target(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json_depth_error(text);
  if (auto v = parse_json(text)) {
    (void)json_pretty(*v);
    (void)json_compact(*v);
  }
}

const TargetInfo kJson = {"json", json_target, "json", kJsonWords};
const TargetInfo* const kTargetList[] = {&kJson, nullptr};

}  // namespace

const TargetInfo* find_target(std::string_view name) { return name == kJson.name ? &kJson : nullptr; }

const TargetInfo* const* all_targets() { return kTargetList; }

}  // namespace corvane::fuzz
