/*
 * Exercises asset lookup and request answering, mostly against a table built once from the fixture
 * build, plus a round trip over the embedded interface. The tests follow the steps from address to
 * answer: request_name turns a URL into a name, asset_key turns the name into a table key or
 * refuses it, and content_type_for derives the type from the key. answer_request is then checked
 * for the combined outcome, including its fallbacks, headers and log records. Tests that look at
 * log output create their log::Capture before making the request.
 */
#include "config/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::testing {
std::span<const config::EmbeddedAsset> fixture_asset_entries();
}  // namespace tolvanmere::testing

namespace tolvanmere::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr std::string_view kCsp = "default-src 'self'";

// Built on the first call and shared by the tests from then on. A test that needs other entries
// builds its own AssetTable instead.
const AssetTable& fixture_table() {
  static const AssetTable table(testing::fixture_asset_entries());
  return table;
}

// Compares names exactly, case included, and returns the first match. The marker text lets a
// missing header appear in EXPECT_EQ and keeps it distinct from a header with an empty value.
std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// Every file of `dir` is in `table` under "/" + its relative path, with the same bytes.
void expect_round_trip(const AssetTable& table, const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // generic_string uses forward slashes on every platform, so assets/x.js below dir is looked up
    // as "/assets/x.js".
    const std::string key = "/" + fs::relative(entry.path(), dir).generic_string();
    files.insert(key);
    auto plain = table.get(key);
    // Guards the dereference below. A fatal failure leaves only this helper; the calling test
    // carries on.
    ASSERT_TRUE(plain.has_value()) << key;
    EXPECT_EQ(*plain, read_file(entry.path())) << key;
  }
  const auto keys = table.keys();
  // Catches the opposite mismatch, a table key with no file on disk, which the lookups in the loop
  // cannot notice. Sets make the comparison independent of order.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), files);
}

TEST(AssetTable, DecompressesEveryFileOfTheFixtureBuildByteForByte) {
  expect_round_trip(fixture_table(), TOLVANMERE_FIXTURE_UI);
}

TEST(AssetTable, EmbeddedInterfaceMatchesTheConfiguredBuild) {
  expect_round_trip(embedded_assets(), TOLVANMERE_UI_DIST);
  // An empty directory and an empty table would pass the round trip, so the page itself is asked
  // for by name.
  EXPECT_TRUE(embedded_assets().get("/index.html").has_value());
}

TEST(AssetTable, KeysMatchExactly) {
  EXPECT_TRUE(fixture_table().get("/index.html"));
  // Each key departs from "/index.html" in one way: no leading slash, other case, a trailing
  // space, one letter short, or empty. A lookup that normalised its argument would let one
  // through.
  for (std::string_view key : {"index.html", "/INDEX.HTML", "/index.html ", "/index.htm", ""}) {
    EXPECT_FALSE(fixture_table().get(key)) << key;
  }
}

TEST(AssetTable, BytesThatDoNotDecompressCountAsAbsent) {
  auto entries = testing::fixture_asset_entries();
  // A span cannot grow, so the entries are copied before the broken one is added. The vector is
  // complete before the table is built and outlives it.
  std::vector<EmbeddedAsset> with_broken(entries.begin(), entries.end());
  with_broken.push_back({"/assets/broken-Q1.js", "this is not brotli"});
  const AssetTable table(with_broken);
  EXPECT_FALSE(table.get("/assets/broken-Q1.js"));

  // A request for the broken entry takes the same route as one for an unknown name and ends at the
  // page rather than in an error.
  auto response = answer_request(table, "tolvanmere://localhost/assets/broken-Q1.js", kCsp);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->key, "/index.html");
}

struct NameCase {
  std::string_view url;
  std::string_view name;
};

TEST(RequestName, CutsQueryTrimsSlashesAndDecodes) {
  // One leading and one trailing slash go, so "//assets/x.js" keeps a slash. Escapes are decoded
  // in either case (%2D gives "-", %2f gives "/"), while the malformed %zz and the cut-off %4 stay
  // as written. "%2e%2e/x" comes out as "../x", which is why parent parts have to be refused after
  // this step, in asset_key. Another scheme or a longer host name yields the page, whatever its
  // path.
  const NameCase cases[] = {
      {"tolvanmere://localhost", "index.html"},
      {"tolvanmere://localhost/", "index.html"},
      {"tolvanmere://localhost/index.html?view=meeting-popup", "index.html"},
      {"tolvanmere://localhost/index.html#top?x", "index.html"},
      {"tolvanmere://localhost/?view=dictation-widget", "index.html"},
      {"tolvanmere://localhost/settings/", "settings"},
      {"tolvanmere://localhost//assets/x.js", "/assets/x.js"},
      {"tolvanmere://localhost/assets/index%2DLm3P9c.css", "assets/index-Lm3P9c.css"},
      {"tolvanmere://localhost/a%20b%2fc", "a b/c"},
      {"tolvanmere://localhost/a%zzb%4", "a%zzb%4"},
      {"tolvanmere://localhost/%2e%2e/x", "../x"},
      {"https://example.com/assets/x.js", "index.html"},
      {"tolvanmere://localhost.example.com/x.js", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_name(c.url), c.name) << c.url;
}

struct KeyCase {
  std::string_view name;
  std::string_view key;  // empty: refused
};

TEST(AssetKey, SplitsOnBothSeparatorsAndRefusesParentParts) {
  // Empty and "." parts vanish, so "/assets//./index-Fx7Q2a.js/" becomes
  // "/assets/index-Fx7Q2a.js". A part that is exactly ".." is refused even where the result would
  // stay inside, as in "assets/../index.html"; "..html" is an ordinary name.
  const KeyCase cases[] = {
      {"index.html", "/index.html"},
      {"assets/index-Fx7Q2a.js", "/assets/index-Fx7Q2a.js"},
      {"assets\\index-Fx7Q2a.js", "/assets/index-Fx7Q2a.js"},
      {"/assets//./index-Fx7Q2a.js/", "/assets/index-Fx7Q2a.js"},
      {"a\\b/c\\\\d", "/a/b/c/d"},
      {"..html", "/..html"},
      {"..", ""},
      {"../etc/passwd", ""},
      {"assets/../index.html", ""},
      {"assets\\..\\..\\secret", ""},
  };
  for (const auto& c : cases) {
    auto key = asset_key(c.name);
    if (c.key.empty()) {
      ASSERT_FALSE(key) << c.name;
      // The message quotes the name as it was passed in, backslashes included.
      EXPECT_EQ(key.error().text(), fmt::format("asset path {}: \"..\" is not allowed", c.name));
    } else {
      ASSERT_TRUE(key) << c.name << ": " << key.error();
      EXPECT_EQ(*key, c.key) << c.name;
    }
  }
}

TEST(ContentType, FollowsTheExtension) {
  // Case does not matter, and only a dot in the last part counts: in "/assets.v2/readme" the dot
  // belongs to the folder, so the general binary type applies.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Fx7Q2a.js", "text/javascript"},
      {"/assets/index-Lm3P9c.css", "text/css"},
      {"/assets/inter-latin.woff2", "font/woff2"},
      {"/assets/flag-de.svg", "image/svg+xml"},
      {"/assets/PAGE.HTML", "text/html"},
      {"/assets/no-extension", "application/octet-stream"},
      {"/assets.v2/readme", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

struct RequestCase {
  std::string_view url;
  // The key expected after fallbacks, which can differ from the one requested.
  std::string_view served;
  std::string_view type;
};

TEST(AnswerRequest, ServesTheFileOrFallsBackToPages) {
  // "about" has no file of its own and is found as about.html; "docs/" loses its slash, misses
  // docs.html and is found as docs/index.html; "settings" misses both and gets the page. The type
  // follows the served key, so the missing App-Missing1.js is answered as text/html. %5C decodes
  // to a backslash, which asset_key then treats as a separator.
  const RequestCase cases[] = {
      {"tolvanmere://localhost", "/index.html", "text/html"},
      {"tolvanmere://localhost/", "/index.html", "text/html"},
      {"tolvanmere://localhost/index.html?view=meeting-popup", "/index.html", "text/html"},
      {"tolvanmere://localhost/index.html?view=dictation-widget", "/index.html", "text/html"},
      {"tolvanmere://localhost/assets/index-Fx7Q2a.js", "/assets/index-Fx7Q2a.js",
       "text/javascript"},
      {"tolvanmere://localhost/assets/index%2DLm3P9c.css", "/assets/index-Lm3P9c.css", "text/css"},
      {"tolvanmere://localhost/assets%5Cindex-Lm3P9c.css", "/assets/index-Lm3P9c.css", "text/css"},
      {"tolvanmere://localhost/assets/sample-font.woff2", "/assets/sample-font.woff2",
       "font/woff2"},
      {"tolvanmere://localhost/about", "/about.html", "text/html"},
      {"tolvanmere://localhost/docs/", "/docs/index.html", "text/html"},
      {"tolvanmere://localhost/settings", "/index.html", "text/html"},
      {"tolvanmere://localhost/assets/App-Missing1.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto response = answer_request(fixture_table(), c.url, kCsp);
    ASSERT_TRUE(response) << c.url << ": " << response.error();
    EXPECT_EQ(response->key, c.served) << c.url;
    EXPECT_EQ(response->content_type, c.type) << c.url;
    EXPECT_EQ(response->body, *fixture_table().get(c.served)) << c.url;
  }
}

TEST(AnswerRequest, PagesCarryThePolicyAndNothingIsCached) {
  auto page = answer_request(fixture_table(), "tolvanmere://localhost/", kCsp);
  auto script =
      answer_request(fixture_table(), "tolvanmere://localhost/assets/index-Fx7Q2a.js", kCsp);
  ASSERT_TRUE(page && script);
  // Both requests were given the same policy, but only the HTML answer carries it.
  EXPECT_EQ(header(*page, "Content-Security-Policy"), kCsp);
  EXPECT_EQ(header(*script, "Content-Security-Policy"), "<absent>");
  EXPECT_EQ(header(*page, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(*script, "Cache-Control"), "no-cache");
}

TEST(AnswerRequest, RefusesParentPartsWithoutFallingBack) {
  // The same refusal is expected for plain, percent-encoded and backslash spellings. Dropping the
  // ".." parts of the first would lead to the existing /index.html, so a success here would be
  // wrong.
  for (std::string_view url : {"tolvanmere://localhost/../index.html",
                               "tolvanmere://localhost/assets/%2E%2E/%2E%2E/etc/passwd",
                               "tolvanmere://localhost/assets\\..\\index.html"}) {
    // A fresh capture for each URL, so that the count below covers one request.
    log::Capture capture;
    auto response = answer_request(fixture_table(), url, kCsp);
    ASSERT_FALSE(response) << url;
    // Only the ending is compared, because the start of the message quotes a different name for
    // each URL.
    EXPECT_TRUE(response.error().text().ends_with(": \"..\" is not allowed")) << response.error();
    const auto records = capture.records();
    // A single error record also shows that no fallback was tried, since each of those leaves a
    // debug record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::error);
  }
}

TEST(AnswerRequest, LogsEachFallbackBeforeTryingIt) {
  log::Capture capture;
  auto response = answer_request(fixture_table(), "tolvanmere://localhost/settings", kCsp);
  ASSERT_TRUE(response);
  std::vector<std::string> debug;
  for (const auto& record : capture.records()) {
    if (record.level == log::Level::debug) debug.push_back(record.message);
  }
  // The order is part of the check. Each candidate is logged before its lookup, so the last one,
  // which succeeds, is listed too.
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "Asset `settings` not found; fallback to settings.html",
                       "Asset `settings` not found; fallback to settings/index.html",
                       "Asset `settings` not found; fallback to index.html",
                   }));
}

TEST(AnswerRequest, FailsWhenNotEvenThePageIsThere) {
  // With no /index.html in the table, the last fallback misses as well.
  const EmbeddedAsset none[] = {{"/other.txt", "x"}};
  log::Capture capture;
  auto response = answer_request(AssetTable(none), "tolvanmere://localhost/settings", kCsp);
  ASSERT_FALSE(response);
  // The error names what was requested, not the last fallback tried.
  EXPECT_EQ(response.error().text(), "asset settings: not found");
  const auto records = capture.records();
  // Searches the records instead of counting them, because the fallbacks log their own before the
  // error.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const log::Record& r) {
    return r.level == log::Level::error && r.message == "asset settings: not found";
  }));
}

}  // namespace
}  // namespace tolvanmere::config
