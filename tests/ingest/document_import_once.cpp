// One document import in the program as it starts without its windows, for tests that kill it
// part-way: document_import_once DATA_DIR TEXT_FILE. Prints the job's id once the job is queued,
// then waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "util/runtime.hpp"

int main(int argc, char** argv) {
  using namespace tolvanmere;
  if (argc != 3) return 2;
  auto app = std::make_shared<commands::AppHandle>();
  auto shell = std::make_shared<tolvanmere::testing::FakeShell>();
  if (!app::setup_app(*app, tolvanmere::testing::headless_setup_input(argv[1], shell))) return 1;
  auto enqueued = commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app,
                                            "enqueue_document_job",
                                            {{"request", {{"path", std::string(argv[2])}}}});
  if (!enqueued) return 1;
  std::printf("%s\n", (*enqueued)["job_id"].get<std::string>().c_str());
  std::fflush(stdout);
  while (true) ::pause();
}
