/*
 * Pins the built-in application configuration and what is derived from it: package details,
 * desktop and MIME registration, the window icon and the assembled context. Most tests read the
 * shared `app_config()` and compare exact values, so a deliberate change to a setting needs the
 * matching change here. Others pass broken input to the parser and the icon decoder to fix how
 * failures are reported. The packaging test looks for icon files in the source tree, so
 * `TOLVANMERE_SOURCE_DIR` must point at it.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "config/desktop_entry.hpp"
#include "config/window_icon.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::config {
namespace {

// Decodes padded base64, returning an empty string when OpenSSL rejects the text. The updater test
// calls it twice, once for the key file and once for the key line inside it.
std::string base64_decode(const std::string& text) {
  // Sized by the input, which is more than enough: four characters decode to three bytes.
  std::string out(text.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return {};
  // `EVP_DecodeBlock` counts padding as decoded zero bytes, so one byte is dropped for each `=`.
  // For "QUI=" it returns 3, and removing one leaves the two bytes "AB".
  out.resize(static_cast<size_t>(size) - std::count(text.begin(), text.end(), '='));
  return out;
}

TEST(AppConfig, IdentityIsTheOneEveryCallerUses) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Tolvanmere Vornik");
  // The context test expects this same version, so both change together on a release.
  EXPECT_EQ(config.version, "0.1.19");
  EXPECT_EQ(config.identifier, "com.tolvanmere.offline");
  // The identifier is held both in the configuration and as a constant in the path helpers; this
  // keeps the two from drifting apart.
  EXPECT_EQ(config.identifier, util::kAppIdentifier);
  const PackageInfo package = package_info(config);
  EXPECT_EQ(package.name, config.product_name);
  EXPECT_EQ(package.version, config.version);
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "Tolvanmere — offline-first transcription studio");
  EXPECT_EQ(package.package_name, "tolvanmere-offline");
}

// Reads the raw document without the configuration parser, so the parsed version is compared with
// its source and not with itself.
TEST(AppConfig, StoredDocumentGivesTheModeItsVersion) {
  const auto document = nlohmann::json::parse(config_document());
  EXPECT_EQ(document.at("version"), app_config().version);
}

TEST(AppConfig, MainWindowIsTheOnlyConfiguredWindow) {
  const AppConfig& config = app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, config.product_name);
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1550, 970));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(960, 600));
  EXPECT_TRUE(main.resizable);
  EXPECT_EQ(main.title_bar_style, "Overlay");
  EXPECT_TRUE(main.hidden_title);
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
}

TEST(AppConfig, PolicyAllowsNoRemoteOrInlineCode) {
  const SecurityConfig& security = app_config().security;
  const std::string& csp = security.csp;
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  // The closing semicolon matters: it proves that `'self'` is the only script source, where a
  // search without it would also accept a longer list.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  // Media come from the media scheme and from the loopback media server, whose port the shell
  // puts in place of the star when it serves the policy.
  const std::string loopback = "http://127.0.0.1:*";
  EXPECT_NE(csp.find("connect-src 'self' tolvanmere-media: " + loopback + ";"), std::string::npos);
  EXPECT_NE(csp.find("media-src 'self' blob: tolvanmere-media: " + loopback + ";"),
            std::string::npos);
  std::string rest = csp;
  for (auto at = rest.find(loopback); at != std::string::npos; at = rest.find(loopback)) {
    rest.erase(at, loopback.size());
  }
  // `https:` does not contain `http:`, because the `s` comes before the colon, so each needs its
  // own entry.
  for (std::string_view loose : {"http:", "https:", "ws:", "*", "'unsafe-eval'"}) {
    EXPECT_EQ(rest.find(loose), std::string::npos) << loose;
  }
  EXPECT_TRUE(security.asset_protocol.enable);
  EXPECT_EQ(security.asset_protocol.scope,
            (std::vector<std::string>{"$APPDATA/recordings/**/*", "$APPDATA/imported/**/*",
                                      "$APPDATA/playback/**/*"}));
  EXPECT_TRUE(security.asset_protocol.library_media);
}

TEST(AppConfig, UpdaterHasTwoHttpsManifestsAndAMinisignKey) {
  const UpdaterConfig& updater = app_config().updater;
  ASSERT_EQ(updater.endpoints.size(), 2u);
  for (const auto& endpoint : updater.endpoints) {
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  }
  ASSERT_EQ(updater.pubkey.size(), 152u);
  // The key is wrapped twice. The outer layer decodes to a small text file with a comment line and
  // a key line, and the key line is base64 again.
  const std::string file = base64_decode(updater.pubkey);
  const size_t newline = file.find('\n');
  // Must stop the test here: with `npos`, the `newline + 1` below would wrap to 0 and take the
  // comment line for the key.
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key"));
  // Takes what follows the first newline and leaves off the last character, the file's closing
  // newline: `size - newline - 1` characters remain, and one less is wanted.
  const std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
  const std::string key = base64_decode(key_line);
  // 2 + 8 + 32 bytes make 42.
  ASSERT_EQ(key.size(), 42u);  // "Ed", key id, Ed25519 public key
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppConfig, PackagingNamesFilesThatExist) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.external_bin, std::vector<std::string>{"binaries/ffmpeg"});
  const std::filesystem::path dir = std::filesystem::path(TOLVANMERE_SOURCE_DIR) / "src/config";
  // Icon names are relative to `src/config`. They are tested against the disk, whereas the
  // `ffmpeg` entry above is compared by name only.
  for (const auto& icon : config.icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / icon)) << icon;
  }
  // The entries are then read by index, so their number is asserted first and their order is part
  // of the expectation.
  ASSERT_EQ(config.file_associations.size(), 2u);
  EXPECT_EQ(config.file_associations[0].ext, "tolvanmere");
  EXPECT_EQ(config.file_associations[0].mime_type, "application/vnd.tolvanmere.project-bundle");
  EXPECT_EQ(config.file_associations[1].ext, "vornik");
  EXPECT_EQ(config.file_associations[1].description,
            "Tolvanmere project bundle written by version 0.1.12");
}

TEST(AppConfig, MalformedDocumentsAreRefusedWithTheStep) {
  // Empty text, cut-off JSON, valid JSON without the version and identifier, and a product name of
  // the wrong type. All must fail under the same prefix, whether the syntax or the content is at
  // fault.
  const std::string_view cases[] = {
      "",
      "{",
      R"({"productName": "x"})",
      R"({"productName": 5, "version": "1", "identifier": "a"})",
  };
  for (auto document : cases) {
    auto parsed = parse_app_config(document);
    ASSERT_FALSE(parsed) << document;
    EXPECT_TRUE(parsed.error().text().starts_with("read configuration document: "))
        << parsed.error();
  }
}

TEST(DesktopFiles, RegisterTheBundleTypesAndTheLinkScheme) {
  const std::string entry = desktop_entry(app_config());
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  // The newlines on both sides tie the match to one complete line, so a longer value or a key that
  // merely ends in `Name` does not pass.
  EXPECT_NE(entry.find("\nName=Tolvanmere Vornik\n"), std::string::npos);
  // The launcher replaces `%U` with a list of URLs, which lets one entry open both bundle files
  // and `vornik` links.
  EXPECT_NE(entry.find("\nExec=tolvanmere %U\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=com.tolvanmere.offline\n"), std::string::npos);
  // A link scheme is registered as a MIME type of the form `x-scheme-handler/...`, so it sits in
  // the same list as the bundle types.
  EXPECT_NE(entry.find("\nMimeType=application/vnd.tolvanmere.project-bundle;"
                       "application/vnd.tolvanmere.vornik-bundle;x-scheme-handler/vornik;\n"),
            std::string::npos);

  const std::string mime = shared_mime_info(app_config());
  EXPECT_NE(mime.find("<mime-type type=\"application/vnd.tolvanmere.project-bundle\">\n"
                      "    <comment>Tolvanmere project bundle</comment>\n"
                      "    <glob pattern=\"*.tolvanmere\"/>"),
            std::string::npos);
  EXPECT_NE(mime.find("<comment>Vornik project bundle (legacy)</comment>\n"
                      "    <glob pattern=\"*.vornik\"/>"),
            std::string::npos);
}

TEST(WindowIcon, PackagedIconDecodesToRgba) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // Four bytes per pixel, 32 * 32 * 4 = 4096. It is asserted before the pixel reads below, which
  // would otherwise run past a short buffer.
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // Index 3 is the alpha byte of the first pixel.
  EXPECT_EQ(icon->rgba[3], 0) << "the rounded corner is transparent";
  // Row 16, column 16 is pixel 16 * 32 + 16 = 528, which starts at byte 2112; its alpha is byte
  // 2115.
  const size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon->rgba[centre + 3], 255) << "the middle is opaque";
}

TEST(WindowIcon, UnreadableImageIsLoggedAndLeftOut) {
  // Has to exist before the decoder is called, since the error is logged during that call.
  log::Capture capture;
  // A bad image gives an empty result and one error record, so the caller can go on without an
  // icon.
  EXPECT_FALSE(icon_from_png("not a png at all"));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
  EXPECT_TRUE(records[0].message.starts_with(
      "failed to load the default window icon from the application icon resource: "))
      << records[0].message;
}

TEST(Context, CarriesConfigPackageIconAndAssets) {
  auto context = build_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.version, "0.1.19");
  EXPECT_EQ(context->package.name, "Tolvanmere Vornik");
  EXPECT_TRUE(context->default_window_icon);
  // Compares addresses: the context must point at the shared embedded assets, not at a copy with
  // equal content.
  ASSERT_EQ(context->assets, &embedded_assets());
  EXPECT_TRUE(context->assets->get("/index.html"));
}

}  // namespace
}  // namespace tolvanmere::config
