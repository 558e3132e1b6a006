#pragma once
// Tokens of JSON worth splicing into inputs, for every target that reads JSON.
namespace corvane::fuzz {

inline constexpr const char* kJsonWords[] = {
    "[",    "]",     "{", "}",    "\"a\":",         ",",    "\"", "\\u0000", "\\ud800", "null",
    "true", "1e999", "-", "[[[[", "{\"a\":{\"b\":", nullptr};

}  // namespace corvane::fuzz
