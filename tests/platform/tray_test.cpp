// The tray icon's glyph and the close hint, and that the interface and the shell agree on the
// media scheme and the content security policy.
#include "platform/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "platform/media_scheme.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::platform {
namespace {

TEST(TrayGlyph, IsA44PixelWhiteGlyphOnTransparency) {
  const std::vector<std::uint8_t> pixels = tray_glyph();
  ASSERT_EQ(pixels.size(), 7744u);
  size_t opaque = 0;
  for (size_t at = 0; at < pixels.size(); at += 4) {
    const std::uint8_t alpha = pixels[at + 3];
    if (alpha == 0) continue;
    ASSERT_EQ(alpha, 255) << "pixel " << at / 4;
    ASSERT_TRUE(pixels[at] == 255 && pixels[at + 1] == 255 && pixels[at + 2] == 255)
        << "pixel " << at / 4;
    ++opaque;
  }
  // Something to see, and not a filled square.
  EXPECT_GT(opaque, 44u * 4);
  EXPECT_LT(opaque, 44u * 44 / 2);
}

TEST(CloseHint, ThreeParagraphsNamingTheTrayItems) {
  const std::string text = close_hint_text();
  std::vector<std::string> paragraphs;
  size_t start = 0;
  for (size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2) {
    paragraphs.push_back(text.substr(start, end - start));
  }
  paragraphs.push_back(text.substr(start));
  ASSERT_EQ(paragraphs.size(), 3u) << text;
  EXPECT_EQ(paragraphs[0],
            "Closing the window keeps Tolvanmere Vornik running in the background, so recordings "
            "and transcriptions can finish.");
  EXPECT_NE(paragraphs[1].find("\"Show Tolvanmere Vornik\""), std::string::npos);
  // A desktop without a tray (stock GNOME) still has a way back: starting the program again.
  EXPECT_TRUE(paragraphs[1].starts_with("To open it again, start Tolvanmere Vornik again")) << text;
  EXPECT_EQ(paragraphs[1].find("taskbar"), std::string::npos) << "no Windows taskbar here";
  EXPECT_TRUE(paragraphs[2].starts_with("To quit, "));
  EXPECT_TRUE(paragraphs[2].ends_with(
      "choose \"Quit Tolvanmere Vornik\", or use Settings > Help & About > Quit."));
  for (const auto& p : paragraphs) EXPECT_EQ(p.find('\n'), std::string::npos) << p;
}

std::set<std::string> directives(const std::string& policy) {
  std::set<std::string> out;
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string directive = policy.substr(start, end - start);
    directive.erase(0, directive.find_first_not_of(' '));
    directive.erase(directive.find_last_not_of(' ') + 1);
    if (!directive.empty()) out.insert(directive);
    start = end + 1;
  }
  return out;
}

TEST(InterfaceAgreement, PageMetaPolicyIsTheShellsHeaderPolicy) {
  const std::string page = testing::read_file(TOLVANMERE_SOURCE_DIR "/ui/index.html");
  std::smatch meta;
  ASSERT_TRUE(std::regex_search(
      page, meta, std::regex(R"re(http-equiv="Content-Security-Policy"\s+content="([^"]*)")re")));
  std::set<std::string> header = directives(config::app_config().security.csp);
  // A meta policy cannot carry frame-ancestors; the header alone sends it.
  EXPECT_EQ(header.erase("frame-ancestors 'none'"), 1u);
  EXPECT_EQ(directives(meta[1].str()), header);
  const std::string media = std::string(kMediaScheme) + ":";
  EXPECT_NE(meta[1].str().find("media-src 'self' blob: " + media), std::string::npos);
  EXPECT_NE(meta[1].str().find("connect-src 'self' " + media), std::string::npos);
}

TEST(InterfaceAgreement, MediaAddressesUseTheSchemeTheShellServes) {
  EXPECT_EQ(kMediaScheme, config::kMediaScheme);
  const std::string client = testing::read_file(TOLVANMERE_SOURCE_DIR "/ui/src/ipc/shell.ts");
  EXPECT_NE(client.find("`" + std::string(kMediaOrigin) + "/${encodeURIComponent(path)}`"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvanmere::platform
