#pragma once
// The setup step's input for a start without a desktop: the shell's windows and events are the
// fake shell's, and every window and tray step succeeds at once.
#include <filesystem>
#include <memory>

#include "app/setup.hpp"
#include "support/fake_shell.hpp"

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

}  // namespace tolvanmere::testing
