/*
 * Takes a file's size and modification time and checks whether its first 4096 bytes hold a WAV
 * header with unfilled sizes. It gives one sample; growth shows only when a caller compares two.
 */
#include "media/still_written.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tolvanmere::media {
namespace {

constexpr std::uint32_t kStreamingSize = 0xFFFFFFFFu;
// The chunks before "data" (fmt, LIST, fact, ...) are small; a header is read this far.
constexpr std::size_t kHeadBytes = 4096;

// Builds the value from the highest byte down. The caller must ensure that four bytes exist at
// `at`.
std::uint32_t little_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

bool open_size(std::uint32_t size) {
  return size == 0 || size == kStreamingSize;
}

}  // namespace

bool wav_sizes_open(std::string_view head) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return false;
  if (open_size(little_u32(head, 4))) return true;
  for (std::size_t at = 12; at + 8 <= head.size();) {
    const std::uint32_t size = little_u32(head, at + 4);
    if (head.substr(at, 4) == "data") return open_size(size);
    // Chunks are padded to an even length.
    const std::uint64_t next = at + 8 + static_cast<std::uint64_t>(size) + (size & 1);
    // The next chunk lies beyond the bytes given, so nothing shows an open size.
    if (next > head.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return false;
}

std::optional<WrittenState> written_state(const std::filesystem::path& path) {
  std::error_code error;
  WrittenState state;
  state.size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  state.modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::array<char, kHeadBytes> head{};
  in.read(head.data(), head.size());
  // gcount matters for files shorter than the buffer: the unread zeros are not taken for header
  // bytes.
  state.open_header =
      wav_sizes_open(std::string_view(head.data(), static_cast<std::size_t>(in.gcount())));
  return state;
}

}  // namespace tolvanmere::media
