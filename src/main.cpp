// Entry: reads the command line once and runs one of the three modes.
#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/modes.hpp"
#include "mcp/server.hpp"

int main(int argc, char** argv) {
  using tolvanmere::app::Mode;
  std::vector<std::string> args(argv, argv + argc);
  switch (tolvanmere::app::select_mode(args).kind) {
    case Mode::Kind::mcp:
      return tolvanmere::mcp::run_mcp_mode();
    case Mode::Kind::native_messaging_host:
      std::fputs(
          "native messaging host error: the native-messaging host is not available in this build\n",
          stderr);
      return 1;
    case Mode::Kind::desktop:
      break;
  }
  return tolvanmere::app::run_desktop(args);
}
