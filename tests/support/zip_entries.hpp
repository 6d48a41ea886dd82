#pragma once
// Reads a whole ZIP archive back with libzip, for tests that check what an archive holds.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  zip_int32_t method;
};

// Every entry of an open archive in its stored order; closes the archive.
inline std::vector<ZipEntry> read_open_zip(zip_t* archive) {
  std::vector<ZipEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(archive, index, 0, &st);
    std::string content(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    EXPECT_NE(file, nullptr) << st.name;
    if (file) {
      EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size))
          << st.name;
      zip_fclose(file);
    }
    entries.push_back({st.name, content, st.comp_method});
  }
  zip_discard(archive);
  return entries;
}

// Every entry in its stored order; none (and a test failure) when the archive does not open.
inline std::vector<ZipEntry> read_zip_entries(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << "libzip error " << code;
  return archive ? read_open_zip(archive) : std::vector<ZipEntry>{};
}

// The same of an archive held in memory.
inline std::vector<ZipEntry> read_zip_bytes(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  if (!archive && source) zip_source_free(source);
  zip_error_fini(&error);
  return archive ? read_open_zip(archive) : std::vector<ZipEntry>{};
}

// Entries by name.
inline std::map<std::string, std::string> by_name(const std::vector<ZipEntry>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) out[e.name] = e.content;
  return out;
}

}  // namespace tolvanmere::testing
