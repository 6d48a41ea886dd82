#pragma once
// Reads a whole ZIP archive back with libzip, for tests that check what an archive holds.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvanmere::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  zip_int32_t method;
};

// Every entry in its stored order; none (and a test failure) when the archive does not open.
inline std::vector<ZipEntry> read_zip_entries(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << "libzip error " << code;
  if (!archive) return {};
  std::vector<ZipEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    entries.push_back({st.name, content, st.comp_method});
  }
  zip_close(archive);
  return entries;
}

}  // namespace tolvanmere::testing
