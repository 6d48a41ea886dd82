// Pictures written without their metadata: each container is rebuilt from the pieces decoding
// needs, a damaged one is refused, and a vector picture that draws text is not kept.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "redact/picture_clean.hpp"

namespace tolvanmere::testing {
namespace {

using redact::cleaned_picture;
using redact::picture_kind;
using redact::PictureKind;

// Network order, as PNG lengths need: be32(400) gives 00 00 01 90. Each cast keeps only the low
// eight bits of the shifted value.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Low byte first, the order EMF and WMF fields use, so le32(88) gives 58 00 00 00.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

std::string le16(std::uint16_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

// The checksum is not read, so any four bytes stand for it.
std::string chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, not the type or checksum, so an empty IEND still takes 12
  // bytes with a length of 0.
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!";
}

// The two length bytes count themselves but not the marker: "quant" is 5 bytes, so the length
// written is 7. The payload can be at most 65533 bytes before the 16-bit field overflows.
std::string segment(unsigned char marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         payload;
}

// Writes one GIF sub-block and the zero byte that ends the chain. The size has a single byte, so
// data must hold 1 to 255 bytes; empty data would write the terminator twice.
std::string sub_blocks(const std::string& data) {
  return static_cast<char>(data.size()) + data + std::string(1, '\0');
}

// An EMF file: a header of 88 bytes plus `description` (UTF-16, as given), the records, the end.
std::string emf(const std::string& records, std::uint32_t record_count,
                const std::string& description = "") {
  // The description lies inside the header record, so its bytes count towards the record's size:
  // 32 bytes of text make it 120.
  const auto header_size = static_cast<std::uint32_t>(88 + description.size());
  // The fields add up to exactly 88 bytes, which is why 88 also serves as the description's
  // offset. The record count adds two for the header and end records. The total file size, at
  // offset 48, is left zero here.
  std::string header = le32(1) + le32(header_size) + std::string(32, '\0') + le32(0x464D4520) +
                       le32(0x10000) + le32(0) + le32(record_count + 2) + le16(1) + le16(0) +
                       le32(static_cast<std::uint32_t>(description.size() / 2)) +
                       le32(description.empty() ? 0 : 88) + std::string(20, '\0');
  // The end record is 20 bytes and repeats its size in its last field, so emf("", 0) is 108 bytes
  // long and cutting it to 100 leaves this record incomplete.
  return header + description + records + le32(14) + le32(20) + le32(0) + le32(16) + le32(20);
}

// The size includes the 8 bytes of type and size: a 16-byte body gives 24. EMF records are aligned
// to four bytes, so keep body lengths a multiple of four.
std::string emf_record(std::uint32_t type, const std::string& body) {
  return le32(type) + le32(static_cast<std::uint32_t>(8 + body.size())) + body;
}

// WMF sizes count 16-bit words and include the 6 bytes of size and function: "rectangl" gives 7,
// the empty end record 3. Params need an even length, as the division rounds down.
std::string wmf_record(std::uint16_t function, const std::string& params) {
  return le32(static_cast<std::uint32_t>((6 + params.size()) / 2)) + le16(function) + params;
}

// 18 bytes in all, which the second field states as 9 words.
const std::string kWmfHeader = le16(1) + le16(9) + le16(0x300) + std::string(12, '\0');

TEST(PictureClean, MetadataIsLeftOutAndWhatDecodingNeedsStays) {
  const std::string ihdr = chunk("IHDR", std::string(13, '\1'));
  const std::string idat = chunk("IDAT", "pixels");
  const std::string iend = chunk("IEND", "");
  const std::string srgb = chunk("sRGB", std::string(1, '\0'));

  // A 1 by 1 thumbnail with its three RGB bytes. Cleaning must set both dimensions to zero and
  // drop the pixels, so the segment's length falls from 19 to 16.
  const std::string jfif_thumb = std::string("JFIF\0\1\2\0\0\1\0\1", 12) + "\1\1" + "rgb";
  const std::string jfif_bare = std::string("JFIF\0\1\2\0\0\1\0\1", 12) + std::string(2, '\0');
  const std::string tables =
      segment(0xDB, "quant") + segment(0xC0, "frame") + segment(0xC4, "huffman");
  // Stuffed bytes and a restart inside the scan's data; the scan ends at the next marker.
  const std::string scan = segment(0xDA, "scan") + std::string(
                                                       "ab\xFF\x00"
                                                       "cd\xFF\xD0"
                                                       "ef",
                                                       10);
  // Also expected at the end of the JPEG that stops inside its scan: that one is closed with this
  // marker rather than refused, unlike a PNG or GIF without its end.
  const std::string eoi("\xFF\xD9", 2);
  const std::string soi("\xFF\xD8", 2);

  // The flag byte 0x80 announces a global colour table of two entries, hence the six bytes after
  // the 13-byte header. Without them a parser would read the next block as colours.
  const std::string gif_head = std::string("GIF89a\2\0\2\0\x80\0\0", 13) + std::string(6, 'c');
  const std::string control = std::string("\x21\xF9", 2) + sub_blocks(std::string(4, '\0'));
  // The zero after position and size says that no local colour table follows; the 2 is the LZW
  // minimum code size, which precedes the data sub-blocks.
  const std::string image = std::string("\x2C", 1) + std::string(8, '\0') + std::string(1, '\0') +
                            std::string(1, '\2') + sub_blocks("lzw");
  // An application extension that must stay because it makes the animation repeat. The XMP case
  // uses the same block type, so the cleaner has to tell them apart by the 11-byte name.
  const std::string looping =
      std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5);

  // An empty `out` means the picture is refused as a whole; otherwise the result must match byte
  // for byte.
  struct Case {
    const char* what;
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"png text, EXIF, time and what follows the end",
       kPng + ihdr + chunk("tEXt", "Author\0Anna Berg") + srgb + idat +
           chunk("zTXt", "Comment\0\0zz") + chunk("iTXt", "XML:com.adobe.xmp") +
           chunk("eXIf", "II*") + chunk("tIME", "1234567") + chunk("prVt", "x") + iend +
           "trailing Anna",
       kPng + ihdr + srgb + idat + iend},
      {"png chunk running past the end", kPng + ihdr + be32(400) + "IDAT" + "short", std::nullopt},
      {"png without its header chunk first", kPng + idat + iend, std::nullopt},
      {"png without an end", kPng + ihdr + idat, std::nullopt},
      {"jpeg EXIF, XMP, ICC, comment, thumbnail and trailing bytes",
       soi + segment(0xE0, jfif_thumb) + segment(0xE1, "Exif\0\0Anna") +
           segment(0xE1, "http://ns.adobe.com/xap/1.0/ Anna") + segment(0xE2, "ICC_PROFILE") +
           segment(0xEE, "Adobe\0colour") + segment(0xFE, "Anna Berg") + tables + scan +
           segment(0xFE, "late comment") + eoi + "Anna",
       soi + segment(0xE0, jfif_bare) + segment(0xEE, "Adobe\0colour") + tables + scan + eoi},
      {"jpeg cut off in its scan", soi + segment(0xE1, "Exif\0\0Anna") + tables + scan,
       soi + tables + scan + eoi},
      {"jpeg cut off before its scan", soi + tables + segment(0xE1, "Exif"), std::nullopt},
      {"jpeg segment running past the end", soi + std::string("\xFF\xE1\x40\x00", 4) + "Exif",
       std::nullopt},
      {"gif comment, plain text and XMP",
       gif_head + std::string("\x21\xFE", 2) + sub_blocks("Anna Berg") + looping + control +
           std::string("\x21\x01", 2) + sub_blocks("Anna") + std::string("\x21\xFF\x0B", 3) +
           "XMP DataXMP" + sub_blocks("Anna") + image + "\x3B" + "after",
       gif_head + looping + control + image + "\x3B"},
      {"gif without its trailer", gif_head + image, std::nullopt},
      {"emf text record", emf(emf_record(84, std::string(68, '\0')), 1), std::nullopt},
      {"emf comment record (EMF+ drawing)", emf(emf_record(70, "EMF+"), 1), std::nullopt},
      {"emf printer escape", emf(emf_record(106, "data"), 1), std::nullopt},
      {"emf record of no defined type", emf(emf_record(500, "data"), 1), std::nullopt},
      {"emf record running past the end", emf("", 0).substr(0, 100), std::nullopt},
      {"wmf text record", kWmfHeader + wmf_record(0x0521, "Anna") + wmf_record(0, ""),
       std::nullopt},
      {"wmf escape record", kWmfHeader + wmf_record(0x0626, "note") + wmf_record(0, ""),
       std::nullopt},
      {"wmf shapes only", kWmfHeader + wmf_record(0x041B, "rectangl") + wmf_record(0, ""),
       kWmfHeader + wmf_record(0x041B, "rectangl") + wmf_record(0, "")},
      {"tiff", std::string("II*\0", 4) + "Artist Anna", std::nullopt},
      {"webp", std::string("RIFF\4\0\0\0WEBPEXIF", 16), std::nullopt},
      {"no picture", "picture", std::nullopt},
  };
  // `what` is printed on failure, since the binary strings alone would not show which row broke.
  for (const Case& c : cases) {
    EXPECT_EQ(cleaned_picture(c.in), c.out) << c.what;
  }
}

TEST(PictureClean, AVectorPictureWithoutTextKeepsItsShapesAndLosesItsDescription) {
  // Widened to UTF-16 by adding a zero after each character: 16 characters become 32 bytes. The
  // explicit count keeps the embedded zeros, which would otherwise end the literal at "Tool".
  std::string description;
  for (const char c : std::string("Tool\0Anna Berg\0\0", 16)) description += std::string{c, '\0'};
  const std::string rectangle = emf_record(43, std::string(16, '\1'));
  const std::string source = emf(rectangle, 1, description) + "after the end";
  ASSERT_EQ(picture_kind(source), PictureKind::emf);
  const auto cleaned = cleaned_picture(source);
  ASSERT_TRUE(cleaned);
  // The text is overwritten with zeros, not cut out, so the header size and the offsets stay
  // valid.
  std::string expected = emf(rectangle, 1, std::string(description.size(), '\0'));
  // The size covers the header, rectangle and end record, 120 + 24 + 20 = 164 bytes; what followed
  // the end record is gone. The cleaner must fill in this field, which the source left zero.
  const std::string size = le32(static_cast<std::uint32_t>(expected.size()));
  expected.replace(48, 4, size);
  EXPECT_EQ(*cleaned, expected);
}

TEST(PictureClean, TheKindComesFromTheBytes) {
  // Recognising a kind does not mean it can be cleaned: TIFF is identified here, yet
  // cleaned_picture refuses it. WMF is accepted both with the 0x9AC6CDD7 prefix and with its plain
  // header, and empty input yields none.
  const std::vector<std::pair<std::string, PictureKind>> cases = {
      {kPng + "rest", PictureKind::png},
      {"\xFF\xD8\xFF\xE0", PictureKind::jpeg},
      {"GIF87a....", PictureKind::gif},
      {emf("", 0), PictureKind::emf},
      {le32(0x9AC6CDD7) + std::string(20, '\0'), PictureKind::wmf},
      {kWmfHeader, PictureKind::wmf},
      {std::string("MM\0*", 4), PictureKind::tiff},
      {"<xml/>", PictureKind::none},
      {"", PictureKind::none},
  };
  for (const auto& [bytes, kind] : cases) {
    EXPECT_EQ(picture_kind(bytes), kind) << bytes;
  }
}

}  // namespace
}  // namespace tolvanmere::testing
