// The cutter of secrets: every dress in which a server may quote a key or a login is cut, texts
// without one stay as they are, and a text that arrives in pieces is cut as if it came whole.
#include "util/secrets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/base64_text.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::util::secrets {
namespace {

const std::string kKey = "sk-test-0123456789abcdefWXYZ";
// A password with every character that JSON or a URL writes differently.
const std::string kOdd = "pa/ss\"wo<rd>\xC3\xA9&1 \\";
const std::string kShortKey = "abc12";

using tolvanmere::testing::base64_text;

Cutter cutter() {
  return Cutter({kKey, kOdd, kShortKey, "  sk-spaced-0123456789 "},
                {{"alice", "hunter2!"}, {"bob", "pw"}});
}

TEST(SecretCutter, CutsEveryFormAndLeavesOtherTextAlone) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"the key in a refusal", "Incorrect API key provided: Bearer " + kKey + ".",
       "Incorrect API key provided: Bearer [redacted]."},
      {"twice, beside other text", kKey + "," + kKey + "x", "[redacted],[redacted]x"},
      {"inside JSON escapes",
       R"({"message":"key pa\/ss\"wo\u003crd\u003e\u00e9\u00261 \\ refused"})",
       R"({"message":"key [redacted] refused"})"},
      {"inside JSON escapes, unescaped slash",
       R"({"message":"pa/ss\"wo<rd>)"
       "\xC3\xA9"
       R"(&1 \\"})",
       R"({"message":"[redacted]"})"},
      {"JSON quoted inside JSON",
       R"("pa/ss\\\"wo<rd>)"
       "\xC3\xA9"
       R"(&1 \\\\")",
       R"("[redacted]")"},
      {"URL-encoded", "GET /v1?key=pa%2Fss%22wo%3Crd%3E%C3%A9%261%20%5C&x=1",
       "GET /v1?key=[redacted]&x=1"},
      {"form-encoded, lower-case hex", "key=pa%2fss%22wo%3crd%3e%c3%a9%261+%5c", "key=[redacted]"},
      {"Base64 with padding", "echo " + base64_text(kKey) + " end", "echo [redacted] end"},
      {"Base64 without padding", "echo " + base64_text(kKey, false) + " end",
       "echo [redacted] end"},
      {"the echoed Basic header", "Authorization: Basic " + base64_text("alice:hunter2!"),
       "Authorization: Basic [redacted]"},
      {"a short Basic login after its scheme", "got basic " + base64_text("bob:pw") + "\"",
       "got basic [redacted]\""},
      {"a short Basic token alone is no secret", "id " + base64_text("bob:pw"),
       "id " + base64_text("bob:pw")},
      {"a short key after Bearer", "header: BEARER abc12, refused",
       "header: BEARER [redacted], refused"},
      {"a short key elsewhere is left", "abc12 and abc123 and Bearer abc123",
       "abc12 and abc123 and Bearer abc123"},
      {"a short password elsewhere is left", "pw is pw", "pw is pw"},
      {"a key stored with spaces, quoted trimmed", "got sk-spaced-0123456789.", "got [redacted]."},
      {"nothing secret", "plain text, Bearer of news", "plain text, Bearer of news"},
  };
  const Cutter cut = cutter();
  for (const auto& c : cases) EXPECT_EQ(cut.cut(c.text), c.expected) << c.what;
}

// Base64 of a longer text holds the key at any of three offsets: at most the few characters
// that also carry the neighbouring bytes stay.
TEST(SecretCutter, CutsTheKeyInsideALongerBase64Text) {
  const Cutter cut = cutter();
  for (const std::string before : {"", "x", "xy", "Bearer "}) {
    for (const std::string after : {"", "z", "zw", "\n"}) {
      const std::string encoded = base64_text(before + kKey + after);
      const std::string result = cut.cut(encoded);
      const auto marker = result.find(kMarker);
      ASSERT_NE(marker, std::string::npos) << before << "|" << after;
      EXPECT_LE(marker, (before.size() + 2) / 3 * 4) << before << "|" << after;
      EXPECT_LE(result.size() - marker - kMarker.size(), (after.size() + 2) / 3 * 4 + 4)
          << before << "|" << after;
    }
  }
}

TEST(SecretCutter, APieceAtATimeGivesTheWholeTextsCut) {
  const Cutter cut = cutter();
  const auto shared = std::make_shared<const Cutter>(cutter());
  const std::string text = "line one Bearer abc12\n{\"k\":\"" + kKey + "\"} Basic " +
                           base64_text("alice:hunter2!") + " tail " + base64_text(kKey) + "\n";
  const std::string expected = cut.cut(text);
  ASSERT_EQ(expected.find(kKey), std::string::npos);
  for (std::size_t split = 0; split <= text.size(); ++split) {
    for (std::size_t step : {1u, 7u, 4096u}) {
      StreamCutter stream(shared);
      std::string out = stream.feed(text.substr(0, split));
      for (std::size_t at = split; at < text.size(); at += step) {
        out += stream.feed(text.substr(at, step));
      }
      out += stream.finish();
      ASSERT_EQ(out, expected) << "split at " << split << ", steps of " << step;
    }
  }
}

// The process's own cutter: what is remembered is cut from every record the log writer takes.
TEST(RememberedSecrets, NeverReachTheLogFileOrStandardError) {
  tolvanmere::testing::TempDir dir;
  tolvanmere::testing::ScopedEnv filter("TOLVANMERE_LOG", std::nullopt);
  auto guard = log::init_logging(dir.path() / "logs");
  ASSERT_TRUE(guard);
  const std::string key = "sk-remembered-4f9e2a7c1b";
  remember(key);
  remember_login("carol", "s3cret-pass");
  // A value past the record's bound: the key at the cut must not leave half of itself.
  const std::string long_value = std::string(16 * 1024 - 5, 'v') + key;
  ::testing::internal::CaptureStderr();
  log::warn("tolvanmere_offline_lib::llm", "refused: Bearer " + key,
            {{"body", "{\"echo\":\"Basic " + base64_text("carol:s3cret-pass") + "\"}"},
             {"long", long_value}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  log::flush();
  const std::string file = tolvanmere::testing::read_file(
      dir.path() / "logs" / log::daily_file_name(std::chrono::system_clock::now()));
  for (const std::string& written : {err, file}) {
    EXPECT_NE(written.find("refused: Bearer [redacted]"), std::string::npos) << written;
    EXPECT_NE(written.find("Basic [redacted]"), std::string::npos);
    EXPECT_EQ(written.find(key.substr(0, 8)), std::string::npos);
    EXPECT_EQ(written.find("s3cret-pass"), std::string::npos);
  }
  EXPECT_EQ(redact("x " + base64_text(key) + " y"), "x [redacted] y");
  guard.reset();
}

}  // namespace
}  // namespace tolvanmere::util::secrets
