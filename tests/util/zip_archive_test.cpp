/*
 * Packs parts into a ZIP archive in memory, reads it back through libzip and compares names,
 * contents, methods and times. The other tests cover the failures: bytes that are no archive, an
 * empty list of parts, and the texts made from libzip's codes.
 */
#include "util/zip_archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvanmere::util {
namespace {

struct ReadEntry {
  std::string name;
  std::string content;
  zip_int32_t method = 0;
  std::time_t mtime = 0;
};

// Gives the entries in archive order, which the packing test compares index by index with its
// parts. If opening fails, EXPECT_TRUE records it without leaving the function, so the empty
// vector is returned and the caller's check of the count stops the test.
std::vector<ReadEntry> read_all(std::string_view bytes) {
  std::string error;
  auto archive = open_zip_in_memory(bytes, error);
  EXPECT_TRUE(archive) << error;
  std::vector<ReadEntry> out;
  if (!archive) return out;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st);
    ZipFile file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    // st.size is the uncompressed size, so one read of that length can take the whole entry.
    std::string content(static_cast<std::size_t>(st.size), '\0');
    zip_fread(file.get(), content.data(), st.size);
    out.push_back({st.name, content, static_cast<zip_int32_t>(st.comp_method), st.mtime});
  }
  return out;
}

TEST(ZipArchive, PacksPartsInOrderWithTheirMethodAndTime) {
  const std::string big(5000, 'a');
  // The first part names no method, and the check of entry 0 below shows that it is deflated by
  // default.
  const ZipPart parts[] = {
      {"[Content_Types].xml", "<Types/>"},
      {"word/media/image1.png", "\x89PNG", ZIP_CM_STORE, 6, 315532800},
      {"word/document.xml", big, ZIP_CM_DEFLATE, 6, 315532800},
  };
  auto packed = pack_zip_in_memory(parts, 1 << 16);
  ASSERT_TRUE(packed);
  // The second argument asks for room up front: at least 65536 bytes of capacity, however small
  // the archive.
  EXPECT_GE(packed->capacity(), std::size_t{1 << 16});
  const auto entries = read_all(*packed);
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, parts[i].name);
    EXPECT_EQ(entries[i].content, parts[i].data);
  }
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].method, ZIP_CM_STORE);
  EXPECT_EQ(entries[2].method, ZIP_CM_DEFLATE);
  EXPECT_LT(packed->size(), big.size()) << "the large part is deflated";
  // tm_year counts from 1900, so 80 is 1980, the first year a DOS time can hold. With tm_isdst at
  // -1, mktime works out daylight saving for the local zone itself.
  std::tm dos_epoch{};
  dos_epoch.tm_year = 80;
  dos_epoch.tm_mday = 1;
  dos_epoch.tm_isdst = -1;
  EXPECT_EQ(entries[2].mtime, std::mktime(&dos_epoch)) << "DOS times are local";
}

TEST(ZipArchive, OpeningBytesThatAreNoArchiveGivesLibzipsText) {
  std::string error;
  auto opened = open_zip_in_memory("plain text, no archive", error);
  ASSERT_FALSE(opened);
  EXPECT_NE(error.find("Not a zip archive"), std::string::npos) << error;
}

TEST(ZipArchive, PackingNothingFailsAsLibzipWritesNoEmptyArchive) {
  auto packed = pack_zip_in_memory({});
  ASSERT_FALSE(packed);
  // The error carries the step that failed, so a caller can tell a failure of the archive as a
  // whole from others without parsing the text.
  EXPECT_EQ(packed.error().kind<ZipPackStep>(), ZipPackStep::archive) << packed.error().text();
  EXPECT_FALSE(packed.error().text().empty());
}

TEST(ZipArchive, ErrorTextsComeFromCodes) {
  EXPECT_EQ(zip_code_text(ZIP_ER_NOZIP), "Not a zip archive");
  zip_error_t error;
  zip_error_init_with_code(&error, ZIP_ER_MEMORY);
  EXPECT_EQ(zip_error_text(&error), "Malloc failure");
}

}  // namespace
}  // namespace tolvanmere::util
