#pragma once
// A program started without a desktop on folders of the test's own, driven through its command
// table as the window drives it: the start, a command with its request, the consent to send text
// to model services off this machine, and the model service its language-model steps call.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "llm/dispatch.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {

class HeadlessAppTest : public HeadlessStartTest {
 protected:
  // Starts the program on the test's folders (call it through ASSERT_NO_FATAL_FAILURE); the
  // library it opened is db_ from then on.
  void start_app() {
    Status started = app::setup_app(*app_, headless_setup_input(dir_.path() / "data", shell_));
    ASSERT_TRUE(started) << started.error();
    db_ = app_->states().get<db::DbState>();
  }

  Result<nlohmann::json> invoke(const std::string& command, nlohmann::json payload) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app_,
                                     command, std::move(payload));
  }

  // The user's consent to send text to each of these model services.
  void grant_remote_consent(std::initializer_list<const char*> providers) {
    for (const char* id : providers) {
      auto granted =
          invoke("set_remote_consent", {{"request", {{"provider_id", id}, {"granted", true}}}});
      ASSERT_TRUE(granted) << id << ": " << granted.error();
    }
  }

  // The model service every language-model step calls from now on.
  void use_provider(llm::ProviderHandle provider) {
    util::block_on(util::Runtime::global(),
                   app_->states().get<llm::LlmDispatchState>()->replace(std::move(provider)));
  }

  TempAppDirs dir_;
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<commands::AppHandle> app_ = std::make_shared<commands::AppHandle>();
  std::shared_ptr<db::DbState> db_;
};

}  // namespace tolvanmere::testing
