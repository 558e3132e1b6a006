// The same targets under libFuzzer (clang's -fsanitize=fuzzer), which steers its mutations
// by the coverage they reach. CORVANE_FUZZ_TARGET names the target, so that libFuzzer's
// own command line (corpus folders, -flags) stays as it documents it, and the processes
// its -fork and -jobs modes start pick the same one.
//   CORVANE_FUZZ_TARGET=liquid fuzz_libfuzzer CORPUS_DIR SEED_DIR -max_total_time=60
// With CORVANE_FUZZ_WRITE_DICT=FILE it writes the target's tokens as a libFuzzer
// dictionary (-dict=FILE) and ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/driver.h"

namespace {

const corvane::fuzz::TargetInfo* g_target = nullptr;

// One dictionary entry: a quoted string where quotes, backslashes and bytes outside
// printable ASCII are written as escapes.
std::string dictionary_entry(const char* word) {
  std::string out = "\"";
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(word); *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += char(*c);
    } else if (*c < 0x20 || *c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", *c);
      out += hex;
    } else {
      out += char(*c);
    }
  }
  return out + "\"";
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "fuzz_libfuzzer: set CORVANE_FUZZ_TARGET to one of:");
  for (auto t = corvane::fuzz::all_targets(); *t; ++t) std::fprintf(stderr, " %s", (*t)->name);
  std::fprintf(stderr, "\n");
  std::exit(2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("CORVANE_FUZZ_TARGET");
  if (!name || !(g_target = corvane::fuzz::find_target(name))) usage();
  if (const char* dict = std::getenv("CORVANE_FUZZ_WRITE_DICT")) {
    FILE* f = std::fopen(dict, "w");
    if (!f) {
      std::perror(dict);
      std::exit(1);
    }
    for (const char* const* w = g_target->dictionary; w && *w; ++w)
      std::fprintf(f, "%s\n", dictionary_entry(*w).c_str());
    std::fclose(f);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_target->run(data, size);
  return 0;
}
