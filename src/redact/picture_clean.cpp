#include "redact/picture_clean.hpp"

#include <cstdint>
#include <set>

namespace tolvanmere::redact {
namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

void put_le32(std::string& b, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

unsigned char byte_at(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]);
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Chunks that decoding or showing the image needs (APNG's frames among them); text, EXIF, time,
// colour profiles and private chunks are not among them.
std::optional<std::string> clean_png(std::string_view in) {
  static const std::set<std::string, std::less<>> kKept = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS",
                                                           "gAMA", "cHRM", "sRGB", "sBIT", "pHYs",
                                                           "bKGD", "hIST", "acTL", "fcTL", "fdAT"};
  std::string out(kPngSignature);
  std::size_t at = kPngSignature.size();
  bool first = true;
  while (true) {
    if (in.size() - at < 12) return std::nullopt;
    const std::uint32_t length = be32(in, at);
    const std::string_view type = in.substr(at + 4, 4);
    if (length > 0x7FFFFFFF || in.size() - at - 12 < length) return std::nullopt;
    if (first && type != "IHDR") return std::nullopt;
    first = false;
    if (kKept.contains(type)) out.append(in.substr(at, 12 + length));
    at += 12 + length;
    if (type == "IEND") return out;  // what follows the end is no part of the image
  }
}

// Segments that decoding needs: frame, tables, scans, restart intervals; of the application
// segments only the JFIF header (without its thumbnail) and Adobe's colour transform.
std::optional<std::string> clean_jpeg(std::string_view in) {
  std::string out("\xFF\xD8", 2);
  std::size_t at = 2;
  while (true) {
    if (at >= in.size() || byte_at(in, at) != 0xFF) return std::nullopt;
    while (at < in.size() && byte_at(in, at) == 0xFF) ++at;  // fill bytes
    if (at >= in.size()) return std::nullopt;
    const unsigned marker = byte_at(in, at++);
    if (marker == 0xD9) {
      out.append("\xFF\xD9", 2);
      return out;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      out.push_back('\xFF');
      out.push_back(static_cast<char>(marker));
      continue;
    }
    if (marker == 0x00 || marker == 0xD8 || in.size() - at < 2) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(byte_at(in, at)) << 8 | byte_at(in, at + 1);
    if (length < 2 || in.size() - at < length) return std::nullopt;
    const std::string_view payload = in.substr(at + 2, length - 2);
    const std::string_view segment = in.substr(at - 2, length + 2);
    at += length;
    if (marker == 0xE0) {
      if (!payload.starts_with(std::string_view("JFIF\0", 5)) || payload.size() < 14) continue;
      std::string header(payload.substr(0, 14));
      header[12] = header[13] = '\0';  // no thumbnail
      out.append("\xFF\xE0\x00\x10", 4);
      out.append(header);
    } else if (marker == 0xEE) {
      if (payload.starts_with("Adobe")) out.append(segment);
    } else if (marker >= 0xC0 && marker <= 0xDF) {
      out.append(segment);
    }
    // Other application segments (EXIF, XMP, ICC, IPTC, vendors'), comments and reserved
    // markers are left out.
    if (marker != 0xDA) continue;
    // The entropy-coded data of a scan runs to the next marker that is no stuffed byte and no
    // restart. A file cut off in its last scan (as cameras and downloads leave them) ends
    // there.
    const std::size_t start = at;
    while (at + 1 < in.size()) {
      if (byte_at(in, at) == 0xFF) {
        const unsigned next = byte_at(in, at + 1);
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
        at += next == 0xFF ? 1 : 2;
        continue;
      }
      ++at;
    }
    if (at + 1 >= in.size()) {
      out.append(in.substr(start));
      out.append("\xFF\xD9", 2);
      return out;
    }
    out.append(in.substr(start, at - start));
  }
}

// Data sub-blocks from `at` to their terminator; false when they run past the end.
bool skip_sub_blocks(std::string_view in, std::size_t& at) {
  while (true) {
    if (at >= in.size()) return false;
    const std::size_t size = byte_at(in, at);
    ++at;
    if (size == 0) return true;
    if (in.size() - at < size) return false;
    at += size;
  }
}

// The header, colour tables, images and the extensions that control them (frame timing,
// looping); comments, plain-text drawings and other applications' data are left out.
std::optional<std::string> clean_gif(std::string_view in) {
  if (in.size() < 13) return std::nullopt;
  std::size_t at = 13;
  if (byte_at(in, 10) & 0x80) at += 3u << ((byte_at(in, 10) & 7) + 1);
  if (at > in.size()) return std::nullopt;
  std::string out(in.substr(0, at));
  while (at < in.size()) {
    const unsigned block = byte_at(in, at);
    const std::size_t start = at;
    if (block == 0x3B) {
      out.push_back('\x3B');
      return out;
    }
    if (block == 0x2C) {
      if (in.size() - at < 11) return std::nullopt;
      const unsigned packed = byte_at(in, at + 9);
      at += 10;
      if (packed & 0x80) at += 3u << ((packed & 7) + 1);
      ++at;  // the code size
      if (at > in.size() || !skip_sub_blocks(in, at)) return std::nullopt;
      out.append(in.substr(start, at - start));
      continue;
    }
    if (block != 0x21 || in.size() - at < 2) return std::nullopt;
    const unsigned label = byte_at(in, at + 1);
    at += 2;
    const std::string_view rest = in.substr(at);
    const bool looping =
        label == 0xFF && (rest.starts_with("\x0BNETSCAPE2.0") || rest.starts_with("\x0B"
                                                                                  "ANIMEXTS1.0"));
    if (!skip_sub_blocks(in, at)) return std::nullopt;
    if (label == 0xF9 || looping) out.append(in.substr(start, at - start));
  }
  return std::nullopt;
}

// EMF records that draw or carry text or data of their own: text output, comments (EMF+
// drawing among them), escapes to the printer, OpenGL records, colour profiles named by file;
// and record types the format does not define.
bool is_emf_text_record(std::uint32_t type) {
  static const std::set<std::uint32_t> kText = {70,  83,  84,  96,  97,  99,  102, 103,
                                                105, 106, 108, 110, 112, 113, 121, 122};
  return type == 0 || type > 122 || kText.contains(type);
}

// Kept when every record is read and none carries text; the description in the header (the
// program's and the picture's names) is blanked, and what follows the end record dropped.
std::optional<std::string> clean_emf(std::string_view in) {
  std::size_t at = 0;
  std::uint32_t records = 0;
  while (true) {
    if (in.size() - at < 8) return std::nullopt;
    const std::uint32_t type = le32(in, at);
    const std::uint32_t size = le32(in, at + 4);
    if (size < 8 || size % 4 != 0 || in.size() - at < size) return std::nullopt;
    if (is_emf_text_record(type)) return std::nullopt;
    at += size;
    ++records;
    if (type == 14) break;
  }
  std::string out(in.substr(0, at));
  const std::uint32_t header_size = le32(out, 4);
  if (header_size >= 68) {
    const std::uint32_t count = le32(out, 60);
    const std::uint32_t offset = le32(out, 64);
    if (count > 0 && offset >= 68 && offset <= header_size && (header_size - offset) / 2 >= count) {
      for (std::size_t k = offset; k < offset + 2ull * count; ++k) out[k] = '\0';
    }
  }
  put_le32(out, 48, static_cast<std::uint32_t>(out.size()));
  put_le32(out, 52, records);
  return out;
}

// WMF records that draw text or carry a printer escape (comments, embedded data).
bool is_wmf_text_record(std::uint16_t function) {
  return function == 0x0521 || function == 0x0A32 || function == 0x062F || function == 0x0626;
}

std::optional<std::string> clean_wmf(std::string_view in) {
  std::size_t at = le32(in, 0) == 0x9AC6CDD7 ? 22 : 0;
  if (in.size() - at < 18 || le16(in, at + 2) != 9) return std::nullopt;
  at += 18;
  while (true) {
    if (in.size() - at < 6) return std::nullopt;
    const std::uint64_t size = 2ull * le32(in, at);
    const std::uint16_t function = le16(in, at + 4);
    if (size < 6 || in.size() - at < size) return std::nullopt;
    if (is_wmf_text_record(function)) return std::nullopt;
    at += size;
    if (function == 0) return std::string(in.substr(0, at));
  }
}

}  // namespace

PictureKind picture_kind(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return PictureKind::png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return PictureKind::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return PictureKind::gif;
  if (bytes.starts_with(std::string_view("II*\0", 4)) ||
      bytes.starts_with(std::string_view("MM\0*", 4)))
    return PictureKind::tiff;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return PictureKind::webp;
  if (bytes.size() >= 44 && le32(bytes, 0) == 1 && le32(bytes, 40) == 0x464D4520)
    return PictureKind::emf;
  if (bytes.size() >= 22 && le32(bytes, 0) == 0x9AC6CDD7) return PictureKind::wmf;
  if (bytes.size() >= 18 && (le16(bytes, 0) == 1 || le16(bytes, 0) == 2) && le16(bytes, 2) == 9 &&
      (le16(bytes, 4) == 0x100 || le16(bytes, 4) == 0x300))
    return PictureKind::wmf;
  return PictureKind::none;
}

std::optional<std::string> cleaned_picture(std::string_view bytes) {
  switch (picture_kind(bytes)) {
    case PictureKind::png:
      return clean_png(bytes);
    case PictureKind::jpeg:
      return clean_jpeg(bytes);
    case PictureKind::gif:
      return clean_gif(bytes);
    case PictureKind::emf:
      return clean_emf(bytes);
    case PictureKind::wmf:
      return clean_wmf(bytes);
    case PictureKind::tiff:
    case PictureKind::webp:
    case PictureKind::none:
      break;
  }
  return std::nullopt;
}

}  // namespace tolvanmere::redact
