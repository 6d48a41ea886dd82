// Entry: reads the command line once and runs one of the three modes.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/modes.hpp"
#include "mcp/server.hpp"
#include "native_messaging/messaging_host.hpp"
#include "onnx/session.hpp"
#include "util/user_files.hpp"

int main(int argc, char** argv) {
  // Everything the program and its helpers (the converter, the web processes) create holds the
  // user's recordings, transcripts or keys: folders 0700 and files 0600, whoever creates them.
  // Files the user asks for in folders of their own take the user's usual mode instead.
  tolvanmere::util::remember_user_umask(::umask(077));
  // Before any thread: the models' runtime writes and sends nothing about this machine.
  tolvanmere::onnx::switch_off_telemetry();
  using tolvanmere::app::Mode;
  std::vector<std::string> args(argv, argv + argc);
  const Mode mode = tolvanmere::app::select_mode(args);
  switch (mode.kind) {
    case Mode::Kind::mcp:
      return tolvanmere::mcp::run_mcp_mode();
    case Mode::Kind::native_messaging_host:
      return tolvanmere::native_messaging::run_native_messaging_mode(mode.browser);
    case Mode::Kind::help:
      std::fputs(tolvanmere::app::usage_text().c_str(), stdout);
      return 0;
    case Mode::Kind::version:
      std::fputs(tolvanmere::app::version_text().c_str(), stdout);
      return 0;
    case Mode::Kind::desktop:
      break;
  }
  return tolvanmere::app::run_desktop(args);
}
