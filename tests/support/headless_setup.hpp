#pragma once
// The setup step's input for a start without a desktop: the shell's windows and events are the
// fake shell's, and every window and tray step succeeds at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/setup.hpp"
#include "support/fake_shell.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {

inline app::SetupInput headless_setup_input(const std::filesystem::path& app_data_dir,
                                            std::shared_ptr<FakeShell> shell) {
  app::SetupInput in;
  in.args = {"tolvanmere"};
  in.app_data_dir = app_data_dir;
  in.machine = [] { return app::MachineFacts{20'000'000'000, 16'000}; };
  in.shell.events = shell;
  in.shell.windows = shell;
  in.shell.install_close_intercept = [] { return Status{}; };
  in.shell.create_tray = [] { return Status{}; };
  in.shell.create_meeting_popup = [] { return Status{}; };
  in.shell.create_dictation_widget = [] { return Status{}; };
  return in;
}

// A test that starts the program: what the start spawned in the background (the search preload,
// the job recovery) ends before the test's folders and states go, as the program's own exit waits
// for it. Without this a task still reading at the process's end crashes it now and then. The
// runtime does not start again, so such tests run one to a process, as ctest runs them.
class HeadlessStartTest : public ::testing::Test {
 protected:
  void TearDown() override { util::Runtime::global().stop(); }
};

}  // namespace tolvanmere::testing
