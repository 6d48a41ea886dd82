#include "pii/name_endings.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "pii/normalize.hpp"

namespace tolvanmere::pii {
namespace {

constexpr auto kEndings = std::to_array<NameEnding>({
    // The genitive -s: "Åse Lunds", "Annas", "Jans".
    {"nb", "", "s"},
    {"nn", "", "s"},
    {"sv", "", "s"},
    {"da", "", "s"},
    {"de", "", "s"},
    {"nl", "", "s"},
    // Finnish cases after a name that ends in a vowel ("Annan", "Annalle") and, with the linking
    // i, after one that ends in a consonant ("Lundin", "Lundille").
    {"fi", "", "n"},
    {"fi", "", "a"},
    {"fi", "", "ä"},
    {"fi", "", "lle"},
    {"fi", "", "lla"},
    {"fi", "", "llä"},
    {"fi", "", "lta"},
    {"fi", "", "ltä"},
    {"fi", "", "ssa"},
    {"fi", "", "ssä"},
    {"fi", "", "sta"},
    {"fi", "", "stä"},
    {"fi", "", "ksi"},
    {"fi", "", "na"},
    {"fi", "", "nä"},
    {"fi", "", "in"},
    {"fi", "", "ia"},
    {"fi", "", "ille"},
    {"fi", "", "illa"},
    {"fi", "", "ilta"},
    {"fi", "", "issa"},
    {"fi", "", "ista"},
    {"fi", "", "iin"},
    {"fi", "", "iksi"},
    {"fi", "", "ina"},
    // Polish: a name that ends in a consonant declines like a masculine noun, one in -a like a
    // feminine one ("Anny", "Annie", "Annę", "Anną"), a surname in -ska as an adjective.
    {"pl", "", "a"},
    {"pl", "", "owi"},
    {"pl", "", "em"},
    {"pl", "", "ie"},
    {"pl", "", "u"},
    {"pl", "", "y"},
    {"pl", "", "ą"},
    {"pl", "", "ę"},
    {"pl", "", "om"},
    {"pl", "", "ów"},
    {"pl", "a", "y"},
    {"pl", "a", "i"},
    {"pl", "a", "ie"},
    {"pl", "a", "ę"},
    {"pl", "a", "ą"},
    {"pl", "a", "o"},
    {"pl", "a", "iej"},
    // Icelandic: Guðrún, Guðrúnar, Guðrúnu; Jónsdóttir, Jónsdóttur; Jónsson, Jónssonar, Jónssyni.
    {"is", "", "ar"},
    {"is", "", "ur"},
    {"is", "", "u"},
    {"is", "", "i"},
    {"is", "", "s"},
    {"is", "ir", "ur"},
    {"is", "on", "yni"},
});

}  // namespace

std::span<const NameEnding> name_endings() {
  return kEndings;
}

bool is_added_ending(std::string_view name, std::string_view rest) {
  static const std::vector<std::string> added = [] {
    std::vector<std::string> out;
    for (const NameEnding& ending : kEndings) {
      if (ending.drop.empty()) out.push_back(normalize_for_matching(ending.add));
    }
    return out;
  }();
  const std::string norm = normalize_for_matching(rest);
  if (std::find(added.begin(), added.end(), norm) == added.end()) return false;
  const std::string words = normalize_for_matching(name);
  if (words.empty()) return false;
  int32_t end = static_cast<int32_t>(words.size());
  UChar32 last;
  U8_PREV(words.data(), 0, end, last);
  if (last < 0 || !u_hasBinaryProperty(last, UCHAR_ALPHABETIC)) return false;
  const std::size_t space = words.rfind(' ');
  return space != std::string::npos || code_point_count(words) >= 4;
}

}  // namespace tolvanmere::pii
