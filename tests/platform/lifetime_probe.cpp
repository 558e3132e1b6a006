// A program that starts children as the real one does and then waits to be ended:
//   lifetime_probe group    one child leading its own group, which starts a grandchild
// It prints "<child> <grandchild>" once both run, then sleeps.
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  corvane::platform::Command c;
  c.program = "sh";
  c.args = {"-c", "sleep 600 & echo $$ $!; wait"};
  c.stdin_null = true;
  auto child = corvane::platform::spawn(c);
  if (!child) {
    std::fprintf(stderr, "spawn: %s\n", child.error().c_str());
    return 1;
  }
  auto out = child->take_stdout();
  std::string line;
  char ch;
  while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
