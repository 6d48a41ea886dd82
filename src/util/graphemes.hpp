#pragma once
// Where user-perceived characters (grapheme clusters, UAX #29) begin and end in UTF-8 text: the
// places a text may be cut without splitting an emoji sequence or parting a letter from its
// marks. Offsets count bytes.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvanmere::util {

// Byte offsets of the ends of the characters of `text`, in order (the last is its size). Falls
// back to code points should the rules be unavailable.
std::vector<std::size_t> grapheme_ends(std::string_view text);

// Boundary questions about one text, which must outlive this object.
class GraphemeBreaks {
 public:
  explicit GraphemeBreaks(std::string_view text);
  ~GraphemeBreaks();
  GraphemeBreaks(const GraphemeBreaks&) = delete;
  GraphemeBreaks& operator=(const GraphemeBreaks&) = delete;

  // Whether a character ends at `at` (0 and the size count; offsets past the size do not).
  bool is_boundary(std::size_t at);
  // The last boundary at or before `at`.
  std::size_t at_or_before(std::size_t at);

 private:
  struct Impl;
  std::string_view text_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvanmere::util
