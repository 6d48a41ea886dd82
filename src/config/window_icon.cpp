/*
 * Decodes PNG bytes with libpng's simplified interface in two calls: the first reads the header
 * and gives the size, the second fills the pixel buffer.
 */
#include "config/window_icon.hpp"

#include <png.h>

#include <string>

#include "util/log.hpp"

namespace tolvanmere::config {

// Generated at build time from icons/32x32.png.
std::string_view default_icon_png();

namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::config";

std::optional<Icon> icon_failure(const std::string& cause) {
  log::error(kLogTarget,
             "failed to load the default window icon from the application icon resource: " + cause);
  return std::nullopt;
}

}  // namespace

std::optional<Icon> icon_from_png(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return icon_failure(image.message);
  }
  // Must be set before PNG_IMAGE_SIZE, which depends on it: 32 by 32 pixels at four bytes make
  // 4096.
  image.format = PNG_FORMAT_RGBA;
  Icon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    // Copied first, so that the log text does not depend on the image after it is freed.
    std::string cause = image.message;
    png_image_free(&image);
    return icon_failure(cause);
  }
  return icon;
}

std::optional<Icon> load_default_window_icon() {
  return icon_from_png(default_icon_png());
}

}  // namespace tolvanmere::config
