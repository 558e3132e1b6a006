#pragma once
// Random (version 4) UUIDs.
#include <string>

namespace corvane {

// A new version 4 UUID from the operating system's random source, in canonical form:
// 36 characters, lower-case hexadecimal in groups of 8-4-4-4-12, the third group
// beginning with 4 and the fourth with 8, 9, a or b.
std::string uuid_v4();

}  // namespace corvane
