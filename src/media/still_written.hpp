#pragma once
// Whether a media file is still being written: a recorder that has not finished leaves the sizes
// of a WAV header open (0, or 0xFFFFFFFF when it streams), and any file being written grows. A
// converter that reads such a file stops at the end it has reached, so the caller waits until it
// stops growing and then reads it to its real end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvanmere::media {

struct WrittenState {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool open_header = false;  // a RIFF/WAVE header whose RIFF or data size is 0 or 0xFFFFFFFF
};

// The file's size, modification time and header; none when it cannot be read.
std::optional<WrittenState> written_state(const std::filesystem::path& path);

// Whether the first bytes of a file are a RIFF/WAVE header with an open RIFF or data size.
bool wav_sizes_open(std::string_view head);

}  // namespace tolvanmere::media
