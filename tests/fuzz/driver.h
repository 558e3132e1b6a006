#pragma once
// A seeded mutation driver for the readers of outside input. Each target takes one input
// (bytes) the way a libFuzzer entry point does; the driver grows inputs from seed files
// by mutation for a given time, and stops the program on the first crash, hang or
// runaway memory with the input that caused it written to a file.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::fuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);

struct TargetInfo {
  const char* name;
  Target run;
  const char* seed_dir;  // under tests/fuzz/seeds
  // Tokens worth splicing into inputs of this kind.
  const char* const* dictionary;
};

// Registered by the target files.
const TargetInfo* find_target(std::string_view name);
const TargetInfo* const* all_targets();

}  // namespace corvane::fuzz
