// Whisper's decode policy from the environment, the thread count, the language option and the
// language decision over detection probabilities.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "stt/language.hpp"
#include "stt/whisper_policy.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::stt {
namespace {

using testing::ScopedEnv;

struct PolicyCase {
  const char* variable;
  std::optional<std::string> value;
  WhisperDecodePolicy expected;
  // Number of temperatures tried: an increment of 0.5 gives 0, 0.5 and 1.0, hence 3, and one of
  // zero or less leaves the first alone.
  std::uint32_t rungs;
  // The counts in the table fit 1 + (rungs - 1) * best_of: with 6 rungs and best_of 3 that is 1 +
  // 5 * 3 = 16.
  std::uint64_t max_passes;
};

TEST(WhisperPolicy, EnvironmentOverridesAndPassCounts) {
  const WhisperDecodePolicy d;
  // Builds an expected policy from the defaults plus one change, so each row also checks that the
  // other fields stay as they were.
  auto with = [&](auto change) {
    WhisperDecodePolicy p = d;
    change(p);
    return p;
  };
  // Rejected text leaves the default in place, while a readable number may still be adjusted:
  // BEST_OF "0" becomes 1, but "-1", " 3" and "99999999999" change nothing. For SUPPRESS_NST,
  // "FALSE" and "0" both turn it off, whereas "no" is not recognised.
  const PolicyCase cases[] = {
      {"TOLVANMERE_WHISPER_BEST_OF", std::nullopt, d, 6, 26},
      {"TOLVANMERE_WHISPER_BEST_OF", "0", with([](auto& p) { p.best_of = 1; }), 6, 6},
      {"TOLVANMERE_WHISPER_BEST_OF", "+3", with([](auto& p) { p.best_of = 3; }), 6, 16},
      {"TOLVANMERE_WHISPER_BEST_OF", "-1", d, 6, 26},
      {"TOLVANMERE_WHISPER_BEST_OF", " 3", d, 6, 26},
      {"TOLVANMERE_WHISPER_BEST_OF", "three", d, 6, 26},
      {"TOLVANMERE_WHISPER_BEST_OF", "99999999999", d, 6, 26},
      {"TOLVANMERE_WHISPER_TEMPERATURE_INC", "0", with([](auto& p) { p.temperature_inc = 0; }), 1,
       1},
      {"TOLVANMERE_WHISPER_TEMPERATURE_INC", "0.5", with([](auto& p) { p.temperature_inc = 0.5f; }),
       3, 11},
      {"TOLVANMERE_WHISPER_TEMPERATURE_INC", "-0.1",
       with([](auto& p) { p.temperature_inc = -0.1f; }), 1, 1},
      {"TOLVANMERE_WHISPER_TEMPERATURE_INC", " 0.5", d, 6, 26},
      {"TOLVANMERE_WHISPER_TEMPERATURE_INC", "nan", d, 6, 26},
      {"TOLVANMERE_WHISPER_LOGPROB_THOLD", "-1.5", with([](auto& p) { p.logprob_thold = -1.5f; }),
       6, 26},
      {"TOLVANMERE_WHISPER_LOGPROB_THOLD", "+2", with([](auto& p) { p.logprob_thold = 2.0f; }), 6,
       26},
      {"TOLVANMERE_WHISPER_LOGPROB_THOLD", "low", d, 6, 26},
      {"TOLVANMERE_WHISPER_SUPPRESS_NST", "FALSE", with([](auto& p) { p.suppress_nst = false; }), 6,
       26},
      {"TOLVANMERE_WHISPER_SUPPRESS_NST", "0", with([](auto& p) { p.suppress_nst = false; }), 6,
       26},
      {"TOLVANMERE_WHISPER_SUPPRESS_NST", "no", d, 6, 26},
      {"TOLVANMERE_WHISPER_SUPPRESS_NST", "\xff", d, 6, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("<unset>"));
    // The four variables are cleared for every case, so a value set in the shell that runs the
    // tests cannot reach a field that a row expects at its default.
    ScopedEnv best_of("TOLVANMERE_WHISPER_BEST_OF", std::nullopt);
    ScopedEnv inc("TOLVANMERE_WHISPER_TEMPERATURE_INC", std::nullopt);
    ScopedEnv thold("TOLVANMERE_WHISPER_LOGPROB_THOLD", std::nullopt);
    ScopedEnv nst("TOLVANMERE_WHISPER_SUPPRESS_NST", std::nullopt);
    // Has to follow the four clears, since one of them names the same variable and would otherwise
    // wipe the value under test.
    ScopedEnv under_test(c.variable, c.value);
    WhisperDecodePolicy policy;
    apply_policy_env(policy);
    EXPECT_EQ(policy.best_of, c.expected.best_of);
    EXPECT_EQ(policy.temperature_inc, c.expected.temperature_inc);
    EXPECT_EQ(policy.logprob_thold, c.expected.logprob_thold);
    EXPECT_EQ(policy.suppress_nst, c.expected.suppress_nst);
    EXPECT_EQ(policy_rungs(policy), c.rungs);
    EXPECT_EQ(policy_max_passes(policy), c.max_passes);
  }
}

// The limits are 1 and 16 whatever the machine has, so a request may exceed the processor count:
// 40 on 8 processors gives 16, not 8.
TEST(WhisperPolicy, ThreadCountIsClampedAndDefaultsToProcessors) {
  EXPECT_EQ(decode_thread_count(0, 8), 1);
  EXPECT_EQ(decode_thread_count(-3, 8), 1);
  EXPECT_EQ(decode_thread_count(40, 8), 16);
  EXPECT_EQ(decode_thread_count(6, 64), 6);
  EXPECT_EQ(decode_thread_count(std::nullopt, 8), 8);
  EXPECT_EQ(decode_thread_count(std::nullopt, 64), 16);
  // Zero processors with no request falls back to 4 instead of being raised to the minimum of 1.
  EXPECT_EQ(decode_thread_count(std::nullopt, 0), 4);
}

TEST(LanguageOption, TrimsAndTreatsAutoAsAbsent) {
  // Trimming covers more than ASCII: the ideographic space U+3000 goes as well as the newline.
  // "auto" matches in either case but only as the whole word, so "autos" passes through.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {"  ", std::nullopt},
      {"AUTO", std::nullopt},       {"  auto ", std::nullopt}, {" de ", "de"},
      {"\u3000fr\n", "fr"},         {"autos", "autos"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input.value_or("<absent>"));
    EXPECT_EQ(parse_language_option(input), expected);
  }
}

TEST(LanguagePrior, ReadsTheThreeVariables) {
  {
    ScopedEnv abs("TOLVANMERE_WHISPER_LANG_ABS", std::nullopt);
    ScopedEnv ratio("TOLVANMERE_WHISPER_LANG_RATIO", std::nullopt);
    ScopedEnv on("TOLVANMERE_WHISPER_LANG_PRIOR", std::nullopt);
    auto prior = read_language_prior();
    EXPECT_EQ(prior.abs, 0.95f);
    EXPECT_EQ(prior.ratio, 3.0f);
    EXPECT_TRUE(prior.enabled);
  }
  ScopedEnv abs("TOLVANMERE_WHISPER_LANG_ABS", "0.5");
  // Unlike the language option, this number is not trimmed: the trailing space makes it
  // unreadable, so the ratio keeps its default.
  ScopedEnv ratio("TOLVANMERE_WHISPER_LANG_RATIO", "2 ");
  ScopedEnv off("TOLVANMERE_WHISPER_LANG_PRIOR", "0");
  auto prior = read_language_prior();
  EXPECT_EQ(prior.abs, 0.5f);
  EXPECT_EQ(prior.ratio, 3.0f) << "a value with white space does not parse";
  EXPECT_FALSE(prior.enabled);
}

// Ids in a small table shaped like Whisper's: codes and full names, looked up as written.
const LanguageTable kTable{[](std::string_view text) -> std::int32_t {
                             static const std::map<std::string_view, std::int32_t> ids = {
                                 {"en", 0}, {"de", 1}, {"fr", 2}, {"english", 0}, {"german", 1}};
                             // The lookup is exact, so "EN" yields -1; the case "unknown code as
                             // written" depends on that.
                             auto found = ids.find(text);
                             return found == ids.end() ? -1 : found->second;
                           },
                           [](std::int32_t id) -> const char* {
                             static const char* codes[] = {"en", "de", "fr"};
                             return id >= 0 && id < 3 ? codes[id] : nullptr;
                           }};

struct DecisionCase {
  const char* name;
  LanguageChoice choice;
  // Probabilities are indexed by language id, so element 1 belongs to "de"; nullopt stands for a
  // detection that failed.
  std::optional<LanguageDetection> detection;
  std::optional<std::string> resolved;
  std::string reason;
};

TEST(LanguageDecision, PriorAgainstDetection) {
  // An override needs both a probability of at least 0.95 and three times that of the incumbent:
  // 0.97 against 0.01 passes, 0.90 fails the first test, and 0.96 against 0.40 is only 2.4 times.
  // Without a known incumbent the detected language wins even at 0.6. A probability missing for
  // the incumbent's id does not prevent an override.
  const DecisionCase cases[] = {
      {"confident detection overrides the pick",
       {"de", std::nullopt},
       {{0, {0.97f, 0.01f, 0}}},
       "en",
       "override"},
      {"not confident enough", {"de", std::nullopt}, {{0, {0.90f, 0.01f, 0}}}, "de", "held"},
      {"not three times as probable", {"de", std::nullopt}, {{0, {0.96f, 0.40f, 0}}}, "de", "held"},
      {"previous wins over picked", {"de", "fr"}, {{0, {0.5f, 0.2f, 0.3f}}}, "fr", "held"},
      {"previous auto falls back to picked",
       {"de", " AUTO "},
       {{1, {0.1f, 0.8f, 0.1f}}},
       "de",
       "agrees"},
      {"auto has no incumbent",
       {"auto", std::nullopt},
       {{2, {0.1f, 0.1f, 0.8f}}},
       "fr",
       "no-incumbent"},
      {"unknown code as written",
       {"EN", std::nullopt},
       {{1, {0.3f, 0.6f, 0.1f}}},
       "de",
       "no-incumbent"},
      {"full name is held against its own code",
       {"english", std::nullopt},
       {{0, {0.99f, 0.0f, 0.01f}}},
       "english",
       "held"},
      {"failed detection keeps the incumbent",
       {"de", std::nullopt},
       std::nullopt,
       "de",
       "detect-failed"},
      {"failed detection without incumbent",
       {std::nullopt, std::nullopt},
       std::nullopt,
       std::nullopt,
       "detect-failed"},
      {"detected id without a code",
       {"de", std::nullopt},
       {{7, {0.1f, 0.1f, 0.1f}}},
       "de",
       "detect-failed"},
      {"probabilities shorter than the ids",
       {"de", std::nullopt},
       {{0, {0.99f}}},
       "en",
       "override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user's pick and the previous language are first reduced to one incumbent. The prior is
    // default-constructed, not read from the environment, so variables set outside cannot shift
    // these results.
    auto decision =
        decide_language(incumbent_language(c.choice), c.detection, LanguagePrior{}, kTable);
    EXPECT_EQ(decision.resolved, c.resolved);
    EXPECT_EQ(decision.reason, c.reason);
  }
}

TEST(LanguageDecision, DisabledPriorLeavesTheLanguageToTheEngine) {
  LanguagePrior off;
  off.enabled = false;
  auto decision = decide_language("de", LanguageDetection{0, {0.99f, 0, 0}}, off, kTable);
  // Even with an incumbent and a detection at 0.99 nothing is resolved: the result is not "de",
  // which a held incumbent would give.
  EXPECT_EQ(decision.resolved, std::nullopt);
  EXPECT_EQ(decision.reason, "disabled");
}

}  // namespace
}  // namespace tolvanmere::stt
