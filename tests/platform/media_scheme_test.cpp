// The media scheme without a web view: byte ranges, addresses, types, and which files it serves.
#include "platform/media_scheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "platform/shell_services.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;
using Kind = RangeRequest::Kind;

// Checks the media scheme from its smallest steps up to complete answers. Range headers, addresses
// and content types are first tested on plain strings. The MediaAnswers fixture then builds a
// small folder tree and sends addresses through answer_media_request() with the access rule made
// from the application's own configuration. An answer names a file, offset and length instead of
// carrying the media bytes, so the tests compare those fields, the status and the headers.
TEST(ParseRange, SingleByteRangesAgainstTheFileSize) {
  struct Case {
    std::string_view header;
    std::uint64_t size;
    RangeRequest expected;
  };
  // Bounds are inclusive, and an end past the file is cut to the last byte: 900-5000 of 1000 gives
  // 900-999. A suffix counts from the end, so -100 starts at 1000 - 100 = 900, and a suffix longer
  // than the file means all of it. Numbers too large for 64 bits behave like any other large
  // number: harmless as an end or a suffix, unsatisfiable as a start. An empty file has no byte to
  // give, so even 0-0 fails there.
  const Case cases[] = {
      {"", 1000, {Kind::whole}},
      {"bytes=0-99", 1000, {Kind::partial, 0, 99}},
      {"bytes=100-199", 1000, {Kind::partial, 100, 199}},
      {"BYTES = 5-5", 1000, {Kind::partial, 5, 5}},
      {"bytes=990-", 1000, {Kind::partial, 990, 999}},
      {"bytes=0-", 1000, {Kind::partial, 0, 999}},
      {"bytes=900-5000", 1000, {Kind::partial, 900, 999}},
      {"bytes=0-99999999999999999999999", 1000, {Kind::partial, 0, 999}},
      {"bytes=-100", 1000, {Kind::partial, 900, 999}},
      {"bytes=-5000", 1000, {Kind::partial, 0, 999}},
      {"bytes=-99999999999999999999999", 1000, {Kind::partial, 0, 999}},
      {"bytes=999-999", 1000, {Kind::partial, 999, 999}},
      // Past the end, backwards, empty suffix, nonsense: not satisfiable.
      {"bytes=1000-", 1000, {Kind::unsatisfiable}},
      {"bytes=1000-1001", 1000, {Kind::unsatisfiable}},
      {"bytes=99999999999999999999999-", 1000, {Kind::unsatisfiable}},
      {"bytes=200-100", 1000, {Kind::unsatisfiable}},
      {"bytes=-0", 1000, {Kind::unsatisfiable}},
      {"bytes=abc-def", 1000, {Kind::unsatisfiable}},
      {"bytes=-", 1000, {Kind::unsatisfiable}},
      {"bytes=12", 1000, {Kind::unsatisfiable}},
      {"bytes=+1-2", 1000, {Kind::unsatisfiable}},
      {"bytes=0-0", 0, {Kind::unsatisfiable}},
      {"bytes=-1", 0, {Kind::unsatisfiable}},
      // Another unit or several ranges: answered with the whole file.
      {"items=0-5", 1000, {Kind::whole}},
      {"bytes=0-1,5-6", 1000, {Kind::whole}},
      {"0-99", 1000, {Kind::whole}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_range(c.header, c.size), c.expected) << "'" << c.header << "' of " << c.size;
  }
}

TEST(MediaFilePath, DecodesTheAbsolutePathBehindTheOrigin) {
  // The slash after the host belongs to the origin, so the path proper starts after it, either as
  // %2F or as a second literal slash. Query and fragment are dropped, and escapes decode to raw
  // bytes: %C3%A9 becomes the two UTF-8 bytes of one letter.
  const std::pair<std::string_view, std::string_view> good[] = {
      {"tolvanmere-media://localhost/%2Fhome%2Fa%20b%2Ftalk.mp3", "/home/a b/talk.mp3"},
      {"tolvanmere-media://localhost/%2Fx%2Fr%C3%A9union.wav?t=3#frag", "/x/r\xC3\xA9union.wav"},
      {"tolvanmere-media://localhost//plain/path.wav", "/plain/path.wav"},
  };
  for (const auto& [uri, path] : good) {
    auto decoded = media_file_path(uri);
    ASSERT_TRUE(decoded) << uri << ": " << decoded.error();
    EXPECT_EQ(decoded->string(), path);
  }
  // Scheme and host must match in full; a host that merely starts with localhost is another
  // origin. An escaped zero byte is refused like a malformed escape, since it would end the path
  // early in C file calls.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"tolvanmere-media://example.com/%2Fetc%2Fpasswd", "not the media origin"},
      {"tolvanmere-media://localhost.evil/%2Fetc", "not the media origin"},
      {"tolvanmere://localhost/%2Fetc%2Fpasswd", "not the media origin"},
      {"tolvanmere-media://localhost/relative%2Ffile.wav", "not an absolute path"},
      {"tolvanmere-media://localhost/", "not an absolute path"},
      {"tolvanmere-media://localhost/%2Fa%00.wav", "invalid escape"},
      {"tolvanmere-media://localhost/%2Fa%zz.wav", "invalid escape"},
  };
  for (const auto& [uri, cause] : bad) {
    auto decoded = media_file_path(uri);
    ASSERT_FALSE(decoded) << uri;
    // Only the beginning and the cause at the end are fixed; what stands between them is left
    // open.
    EXPECT_TRUE(decoded.error().text().starts_with("read media address ")) << decoded.error();
    EXPECT_TRUE(decoded.error().text().ends_with(cause)) << decoded.error();
  }
}

TEST(MediaContentType, CommonAudioAndVideoByExtensionInAnyCase) {
  // The extension alone decides, so none of these files has to exist. Unknown and missing
  // extensions share the generic binary type.
  const std::map<std::string, std::string> cases = {
      {"/a/talk.wav", "audio/wav"},
      {"/a/TALK.MP3", "audio/mpeg"},
      {"/a/x.m4a", "audio/mp4"},
      {"/a/x.flac", "audio/flac"},
      {"/a/x.ogg", "audio/ogg"},
      {"/a/x.opus", "audio/ogg"},
      {"/a/x.webm", "video/webm"},
      {"/a/recording.mp4", "video/mp4"},
      {"/a/recording.mov", "video/quicktime"},
      {"/a/x.mkv", "video/x-matroska"},
      {"/a/notes.txt", "application/octet-stream"},
      {"/a/no_extension", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(media_content_type(file), type) << file;
}

// Names are compared exactly, including case. The marker for a missing header keeps it distinct
// from a header with an empty value.
std::string header_of(const MediaAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// Escapes every byte except ASCII-like letters, digits, dot, hyphen and underscore, slashes
// included: "/a b" becomes "%2Fa%20b".
std::string address_of(const fs::path& file) {
  std::string encoded;
  // Taken as unsigned because std::isalnum is undefined for negative values, which bytes above 127
  // would be where char is signed.
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return "tolvanmere-media://localhost/" + encoded;
}

// The packaged asset scope: the application's data folder and the library's media files.
class MediaAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_data / "recordings" / "r1");
    fs::create_directories(home);
    // 1000 bytes of repeating A to Z, a round size that makes the expected range bounds easy to
    // check.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('A' + i % 26);
    testing::write_file(recording, bytes);
    testing::write_file(home / "secret.wav", bytes);
    testing::write_file(home / "talk.mp3", bytes);
    // Lies inside the data folder but points out of it, which tells a check on the real path from
    // one on the requested path.
    fs::create_symlink(home / "secret.wav", app_data / "link-out.wav");
  }

  MediaAnswer answer(const fs::path& file, std::string_view range = "") const {
    // The library is reduced to one file. The callback compares with a canonical path, because the
    // scope passes on the resolved one.
    const config::ScopeContext context{app_data, tmp / "app", [this](const fs::path& real) {
                                         return real == fs::canonical(home / "talk.mp3");
                                       }};
    return answer_media_request(
        address_of(file), range,
        config_media_access(config::app_config().security.asset_protocol, context));
  }

  // Declared first because the paths below are built from it; members are initialised in
  // declaration order.
  testing::TempDir tmp;
  fs::path app_data = tmp / "data";
  fs::path home = tmp / "home";
  fs::path recording = app_data / "recordings" / "r1" / "recording.wav";
  std::string bytes;
};

TEST_F(MediaAnswers, WholeFileWithTypeLengthAndCorsForTheApp) {
  const MediaAnswer whole = answer(recording);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "audio/wav");
  // The answer names the resolved path, not the one that was asked for.
  EXPECT_EQ(whole.file, fs::canonical(recording));
  EXPECT_EQ(whole.offset, 0u);
  EXPECT_EQ(whole.length, 1000u);
  EXPECT_EQ(header_of(whole, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header_of(whole, "Access-Control-Allow-Origin"), "tolvanmere://localhost");
  EXPECT_EQ(header_of(whole, "Content-Range"), "<absent>");
}

TEST_F(MediaAnswers, RangesGet206WithTheirBytesAndBadRangesGet416) {
  const MediaAnswer part = answer(recording, "bytes=100-199");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header_of(part, "Content-Range"), "bytes 100-199/1000");
  EXPECT_EQ(part.offset, 100u);
  // Both ends count: 199 - 100 + 1 = 100 bytes.
  EXPECT_EQ(part.length, 100u);

  const MediaAnswer tail = answer(recording, "bytes=-10");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(header_of(tail, "Content-Range"), "bytes 990-999/1000");
  EXPECT_EQ(tail.offset + tail.length, 1000u);

  for (std::string_view bad : {"bytes=1000-", "bytes=5-1"}) {
    const MediaAnswer refused = answer(recording, bad);
    EXPECT_EQ(refused.status, 416) << bad;
    EXPECT_EQ(header_of(refused, "Content-Range"), "bytes */1000") << bad;
    EXPECT_TRUE(refused.file.empty()) << bad;
  }
}

TEST_F(MediaAnswers, OnlyFilesInsideTheScopeAreServedJudgedOnTheRealPath) {
  EXPECT_EQ(answer(home / "talk.mp3").status, 200) << "library media outside the data folder";
  // A path with ".." is fine as long as it resolves to a file inside the scope.
  EXPECT_EQ(answer(app_data / "recordings" / ".." / "recordings" / "r1" / "recording.wav").status,
            200);
  // Outside files, a link leading out, a folder and a missing file all get the same 403, so the
  // status does not tell whether a path exists.
  const fs::path refused[] = {
      home / "secret.wav",     app_data / "link-out.wav", app_data / ".." / "home" / "secret.wav",
      app_data / "recordings", app_data / "missing.wav",  "/etc/passwd",
  };
  for (const auto& file : refused) {
    const MediaAnswer answered = answer(file);
    EXPECT_EQ(answered.status, 403) << file;
    EXPECT_TRUE(answered.file.empty()) << file;
    // The message repeats the path as requested, before links or ".." are resolved.
    EXPECT_EQ(answered.body, "serve media " + file.string() + ": refused");
    // The page may read the refusal's status.
    EXPECT_EQ(header_of(answered, "Access-Control-Allow-Origin"), "tolvanmere://localhost");
  }
}

TEST_F(MediaAnswers, MalformedAddressesAreBadRequests) {
  const MediaAnswer answered =
      answer_media_request("tolvanmere-media://localhost/relative.wav", "", [](const fs::path&) {
        // The address has to be rejected before the access rule is consulted, so reaching this
        // callback is itself a failure.
        ADD_FAILURE() << "the scope was asked about a malformed address";
        return true;
      });
  EXPECT_EQ(answered.status, 400);
  EXPECT_TRUE(answered.file.empty());
}

}  // namespace
}  // namespace tolvanmere::platform
