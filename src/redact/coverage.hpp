#pragma once
// Where the literals of a copy's spans stand anywhere in a file, beyond the windows they were
// detected in: whatever the letter case, across the joins that file names and links put between
// words ("anna_berg.jpg", "Anna%20Berg", "anna.berg"), through character references
// ("&Aring;se"), soft hyphens and zero-width characters, and with `markup`
// also through subtitle and HTML tags ("<i>Anna</i> <b>Berg</b>"). Matches stand on word
// bounds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::redact {

struct CoverageHit {
  std::size_t literal = 0;  // index into the literals
  std::size_t start = 0;    // bytes of the text; markup inside a match stays outside its pieces
  std::size_t end = 0;
};

// Literals that fold alike are searched once: their hits name the first of them, and
// `same_key`, when given, says for each literal which one that is.
std::vector<CoverageHit> find_throughout(std::string_view text,
                                         const std::vector<std::string>& literals, bool markup,
                                         std::vector<std::size_t>* same_key = nullptr);

}  // namespace tolvanmere::redact
