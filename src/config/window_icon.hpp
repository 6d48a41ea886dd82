#pragma once
// The default window icon: the packaged 32-pixel PNG as RGBA pixels.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvanmere::config {

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes a pixel, rows top to bottom
};

// Decodes a PNG; on failure logs the cause and gives none, and start-up goes on without it.
std::optional<Icon> icon_from_png(std::string_view png);

std::optional<Icon> load_default_window_icon();

}  // namespace tolvanmere::config
