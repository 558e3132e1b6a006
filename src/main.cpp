#include "core/build_info.h"

#include <cstdio>

int main() {
  std::printf("Corvane %s\n", corvane::build::version);
  return 0;
}
