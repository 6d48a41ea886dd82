// Media that is not whole when it is read: a recorder's WAV header with open sizes, and a decode
// that stopped, with the converter's errors, well before the length the probe found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "media/decode.hpp"
#include "media/still_written.hpp"

namespace tolvanmere::media {
namespace {

// Checks two signs of media that is not whole: wav_sizes_open on hand-built WAV headers, and
// cut_short on a decode result set against the probed length. The small builders take a chunk's
// size apart from its body, so a header can claim sizes that its bytes do not hold. No decoder
// runs: the second test fills in just the fields of DecodedAudio that it varies.
std::string u32(std::uint32_t value) {
  std::string out(4, '\0');
  // Lowest byte first, as RIFF stores its sizes: 1000 becomes E8 03 00 00. The cast keeps the low
  // eight bits of each shifted value.
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

// `size` is written as given and not checked against `body`; a data chunk can claim 1000 bytes and
// hold none.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t size) {
  return id + u32(size) + body;
}

// Without `before` the head is 44 bytes long. Finished sizes for 1000 data bytes are therefore
// 1036 and 1000, as the RIFF size leaves out its own first 8 bytes.
std::string wav(std::uint32_t riff_size, std::uint32_t data_size, const std::string& before = "") {
  return "RIFF" + u32(riff_size) + "WAVE" + chunk("fmt ", std::string(16, '\1'), 16) + before +
         chunk("data", "", data_size);
}

TEST(UnfinishedMedia, AWavHeaderWithOpenSizesIsStillBeingWritten) {
  // The size says 27 but 28 bytes follow. A reader that steps by 27 lands on the padding byte and
  // misses the data chunk behind it.
  const std::string list = chunk("LIST", std::string(27, 'x') + '\0', 27);  // odd: padded
  struct Case {
    const char* what;
    std::string head;
    bool open;
  } cases[] = {
      {"streaming sizes", wav(0xFFFFFFFF, 0xFFFFFFFF), true},
      {"sizes not yet written", wav(0, 0), true},
      {"only the data size open", wav(1000, 0xFFFFFFFF), true},
      {"only the data size 0, after an odd chunk", wav(1000, 0, list), true},
      {"finished sizes", wav(1036, 1000), false},
      {"finished, after an odd chunk", wav(1064, 1000, list), false},
      {"no data chunk within the head", "RIFF" + u32(1036) + "WAVE" + chunk("fmt ", "", 16), false},
      {"not a WAV", "ID3\4" + std::string(40, '\0'), false},
      {"too short", "RIFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wav_sizes_open(c.head), c.open) << c.what;
}

TEST(UnfinishedMedia, ADecodeThatStoppedEarlyWithErrorsSaysHowMuchWasRead) {
  struct Case {
    const char* what;
    // Seconds decoded; the message cuts them to whole seconds, so 1.09 reads 0:01 and 0.2 reads
    // 0:00.
    double read_s;
    // The tolerated gap is shown by the rows: 0.8 s of 20 s passes although it is 4 %, and 60 s of
    // an hour passes because 2 % is 72 s. 80 s is too much.
    std::optional<double> length_s;
    const char* errors;
    const char* text;  // nullptr: the decode is whole
  } cases[] = {
      {"a second of twenty", 1.09, 20.0, "[asf] bad header",
       "Only 0:01 of 0:20 of this file could be decoded; the rest is damaged and could not be "
       "read."},
      {"nothing of an hour", 0.2, 3725.0, "[asf] bad header",
       "Only 0:00 of 1:02:05 of this file could be decoded; the rest is damaged and could not be "
       "read."},
      {"short, but the converter said nothing", 1.0, 20.0, "", nullptr},
      {"no length known", 1.0, std::nullopt, "[asf] bad header", nullptr},
      {"within a second of the length", 19.2, 20.0, "[asf] bad header", nullptr},
      {"within 2 % of an hour", 3600.0 - 60, 3600.0, "[asf] bad header", nullptr},
      {"more than 2 % short of an hour", 3600.0 - 80, 3600.0, "[asf] bad header",
       "Only 58:40 of 1:00:00 of this file could be decoded; the rest is damaged and could not "
       "be read."},
  };
  for (const Case& c : cases) {
    DecodedAudio audio;
    audio.duration_s = c.read_s;
    audio.converter_errors = c.errors;
    const std::optional<Error> failure = cut_short(audio, c.length_s);
    // Stops the test on a mismatch, so that a row expecting no failure never reaches the text
    // comparison with its null pointer.
    ASSERT_EQ(failure.has_value(), c.text != nullptr) << c.what;
    if (!failure) continue;
    EXPECT_EQ(failure->text(), c.text) << c.what;
    EXPECT_TRUE(failure->is(ErrorCode::bad_media)) << c.what;
    EXPECT_EQ(failure->kind<DecodeErrorKind>(), DecodeErrorKind::cut_short) << c.what;
  }
}

}  // namespace
}  // namespace tolvanmere::media
