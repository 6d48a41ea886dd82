// A parent for the child-process tests: starts `sleep 30` through the child-process layer,
// prints the sleeper's process id and waits to be killed. The sleeper must not outlive it.
#include <unistd.h>

#include <cstdio>

#include "platform/process.hpp"

int main() {
  using namespace tolvanmere::platform;
  auto child = ChildProcess::start(Command{"/bin/sleep", {"30"}});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().text().c_str());
    return 1;
  }
  std::printf("%d\n", static_cast<int>(child->pid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
