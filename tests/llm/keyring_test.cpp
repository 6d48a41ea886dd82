// The key store on a real Secret Service: gnome-keyring in a private D-Bus session
// (tests/support/with_keyring.sh), and a clear error where no keyring answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "llm/keystore.hpp"

namespace tolvanmere::llm {
namespace {

bool no_keyring_expected() {
  return std::getenv("TOLVANMERE_EXPECT_NO_KEYRING") != nullptr;
}

TEST(SecretServiceKeys, StoreReadAndRemove) {
  if (no_keyring_expected()) GTEST_SKIP() << "run without a keyring";
  auto keys = make_secret_service_key_store();
  const std::string entry = "tolvanmere:llm:anthropic";
  auto missing = keys->get(entry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "authentication failed: no API key set for " + entry);
  EXPECT_FALSE(keys->has(entry));

  ASSERT_TRUE(keys->set(entry, " sk-ant-key ")) << keys->set(entry, " sk-ant-key ").error().text();
  EXPECT_EQ(keys->get(entry).value(), " sk-ant-key ");
  EXPECT_TRUE(keys->has(entry));
  ASSERT_TRUE(keys->set(entry, "replaced"));
  EXPECT_EQ(keys->get(entry).value(), "replaced");

  EXPECT_FALSE(keys->has("tolvanmere:llm:gemini"));
  ASSERT_TRUE(keys->remove(entry));
  EXPECT_FALSE(keys->has(entry));
  EXPECT_TRUE(keys->remove(entry)) << "a missing entry counts as removed";
}

TEST(SecretServiceKeys, NeighbouringEntriesStaySeparate) {
  if (no_keyring_expected()) GTEST_SKIP() << "run without a keyring";
  auto keys = make_secret_service_key_store();
  ASSERT_TRUE(keys->set(llm_key_ref_for_provider("openai").value(), "one"));
  EXPECT_FALSE(keys->has(llm_key_ref_for_provider("openai_compat").value()));
  ASSERT_TRUE(keys->set(llm_key_ref_for_provider("openai_compat").value(), "two"));
  EXPECT_EQ(keys->get("tolvanmere:llm:openai").value(), "one");
  EXPECT_EQ(keys->get("tolvanmere:llm:openai_compat").value(), "two");
}

TEST(NoKeyring, SavingAKeyFailsInPlainWords) {
  if (!no_keyring_expected()) GTEST_SKIP() << "run with a keyring";
  auto keys = make_secret_service_key_store();
  auto stored = keys->set("tolvanmere:llm:gemini", "k");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().text().starts_with(
      "backend error: keychain set(tolvanmere:llm:gemini): no desktop keyring is available"))
      << stored.error().text();
  EXPECT_FALSE(keys->has("tolvanmere:llm:gemini"));
}

// A session bus where the keyring's name answers nothing (tests/support/silent_keyring.cpp), or
// no bus at all: every call ends within its limit and says in plain words that no keyring is
// available, and nothing is taken for a stored key.
TEST(NoKeyring, EveryCallEndsWithinItsLimit) {
  if (!no_keyring_expected()) GTEST_SKIP() << "run with a keyring";
  const bool silent = std::string_view(std::getenv("TOLVANMERE_EXPECT_NO_KEYRING")) == "silent";
  auto keys = make_secret_service_key_store();
  const std::string entry = "tolvanmere:llm:openai";
  struct Case {
    const char* call;
    std::function<std::optional<std::string>()> run;
  };
  auto error_of = [](const auto& outcome) -> std::optional<std::string> {
    if (outcome) return std::nullopt;
    return outcome.error().text();
  };
  const Case cases[] = {
      {"set", [&] { return error_of(keys->set(entry, "k")); }},
      {"get", [&] { return error_of(keys->get(entry)); }},
      {"delete", [&] { return error_of(keys->remove(entry)); }},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> error = c.run();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(12)) << c.call;
    ASSERT_TRUE(error) << c.call;
    const std::string lead =
        "backend error: keychain " + std::string(c.call) + "(" + entry + "): no desktop keyring";
    EXPECT_TRUE(error->starts_with(lead)) << *error;
    if (silent) {
      EXPECT_NE(error->find("no answer within 10 seconds"), std::string::npos) << *error;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(keys->has(entry));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
}

}  // namespace
}  // namespace tolvanmere::llm
