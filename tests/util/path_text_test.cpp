#include "util/path_text.hpp"

#include <gtest/gtest.h>

namespace tolvanmere::util {
namespace {

// Every path reaches the page and comes back as the same bytes; only those that are no valid
// UTF-8 change form on the way.
TEST(PathForPage, EveryPathComesBackAsItsOwnBytes) {
  struct Case {
    const char* what;
    std::string_view path;
    std::string_view on_page;
  } cases[] = {
      {"ascii", "/home/ana/call.wav", "/home/ana/call.wav"},
      {"valid UTF-8 stays text", "/home/ana/m\xc3\xb8te.wav", "/home/ana/m\xc3\xb8te.wav"},
      {"a Latin-1 byte", "/home/ana/m\xf8te.wav", "file:///home/ana/m%F8te.wav"},
      {"space, percent and hash beside it", "/tmp/a b%#\xe9.wav", "file:///tmp/a%20b%25%23%E9.wav"},
      {"UTF-8 beside a Latin-1 byte", "/home/\xc3\x85sa/m\xf8te", "file:///home/%C3%85sa/m%F8te"},
      {"a cut-off sequence", "/tmp/\xe2\x82", "file:///tmp/%E2%82"},
  };
  for (const auto& c : cases) {
    // One invalid byte puts the whole path into escapes: the valid pair \xc3\x85 beside a Latin-1
    // byte becomes %C3%85 as well.
    EXPECT_EQ(path_as_text(c.path), c.on_page) << c.what;
    EXPECT_EQ(path_from_text(path_as_text(c.path)), c.path) << c.what;
  }
}

TEST(PathFromPage, ReadsLocalFileAddressesAndLeavesEverythingElse) {
  // Escapes are decoded only in a file address without a host, so %20 in a plain path stays three
  // characters. A malformed escape leaves the whole text untouched.
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view path;
  } cases[] = {
      {"plain path", "/tmp/a%20b.wav", "/tmp/a%20b.wav"},
      {"lower-case escapes", "file:///tmp/m%f8te", "/tmp/m\xf8te"},
      {"a launcher's address of a UTF-8 name", "file:///tmp/m%C3%B8te", "/tmp/m\xc3\xb8te"},
      {"a host is no local path", "file://server/tmp/x", "file://server/tmp/x"},
      {"a bad escape stays as given", "file:///tmp/m%G8", "file:///tmp/m%G8"},
      {"an escape cut off stays as given", "file:///tmp/m%F", "file:///tmp/m%F"},
      {"a relative name", "notes.txt", "notes.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_text(c.text), c.path) << c.what;
}

TEST(ReadableName, ReadsBytesOutsideUtf8AsLatin1) {
  // A Latin-1 byte equals its code point: \xf8 is U+00F8, written \xc3\xb8 in UTF-8.
  struct Case {
    const char* what;
    std::string_view name;
    std::string_view shown;
  } cases[] = {
      {"valid UTF-8 stays", "m\xc3\xb8te.wav", "m\xc3\xb8te.wav"},
      {"a Latin-1 name", "m\xf8te.wav", "m\xc3\xb8te.wav"},
      {"UTF-8 kept beside a Latin-1 byte", "\xc3\x85sa m\xf8te", "\xc3\x85sa m\xc3\xb8te"},
      {"a cut-off sequence byte by byte", "x\xe2\x82", "x\xc3\xa2\xc2\x82"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_name(c.name), c.shown) << c.what;
}

}  // namespace
}  // namespace tolvanmere::util
