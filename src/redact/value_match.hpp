#pragma once
// Literals in values no reader shows as running text: attribute values, the text of elements
// outside paragraphs, link targets, and the names of parts and bookmarks. There a literal is
// matched by its words (letters and digits, any letter case, composed, format characters and
// the characters that do not show, such as a zero-width space or a soft hyphen, ignored),
// whatever stands between them: "Maja Holm" in "Maja_Holm.png", "lars.vik@example.org" in
// "mailto:Lars.Vik@Example.ORG". A word is never matched inside a longer one ("Berg" stays in
// "Bergen"). Up to two levels of %-escapes are seen through; what is not replaced keeps its
// escapes as written.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "redact/writers.hpp"

namespace tolvanmere::redact {

class ValueMatcher {
 public:
  // `needles[i]` is what span i looks for ("" for none).
  ValueMatcher(const std::vector<ExportSpan>& spans, const std::vector<std::string>& needles,
               MarkerStyle style);

  // Replaces each stretch a literal covers by its marker, written with as many levels of
  // %-escapes as the stretch was found under. True when anything was replaced.
  bool redact(std::string& value) const;
  // Replaces each stretch by `word` (for names that must stay names: "Redacted", "redacted").
  bool rename(std::string& value, std::string_view word) const;
  // The value with every stretch a literal covers cut out: what is left to judge once the
  // literals are gone.
  std::string without_matches(std::string_view value) const;
  // Whether any literal stands in bytes of no format the writer reads, taken as UTF-8 and as
  // UTF-16 of either byte order from either alignment.
  bool found_in_bytes(std::string_view bytes) const;
  // Whether span `span`'s literal was met in any value so far.
  bool found(std::size_t span) const;

 private:
  struct Match {
    std::size_t start;
    std::size_t end;
    std::size_t span;
    int level;
  };
  std::vector<Match> matches(std::string_view value) const;
  std::vector<Match> matches_as_written(std::string_view value) const;
  // `source` maps each byte of the layer to the value's bytes it was decoded from; none for
  // the value itself.
  void matches_in_layer(std::string_view layer,
                        const std::vector<std::pair<std::size_t, std::size_t>>* source, int level,
                        std::vector<Match>& out) const;

  struct Phrase {
    std::vector<std::string> words;
    std::size_t span;
  };
  const std::vector<ExportSpan>& spans_;
  const std::vector<std::string>& needles_;
  MarkerStyle style_;
  std::vector<Phrase> phrases_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_first_word_;
  static constexpr std::size_t kNoPhrase = static_cast<std::size_t>(-1);
  std::vector<std::size_t> phrase_of_span_;
  mutable std::vector<bool> found_;  // by phrase
};

// Bytes a link may not hold as they are (blanks, quotes, anything beyond ASCII) as %XX; the
// rest, reserved characters included, stays as written.
std::string percent_encoded(std::string_view value);

}  // namespace tolvanmere::redact
