/*
 * Reduces text to comparable word tokens and measures how two word lists differ. normalize_tokens
 * drives the first half: it repairs marks that folding would destroy, folds case and punctuation,
 * and then expands or drops each piece, so that different spellings of the same speech give the
 * same tokens. Digits of up to four places are spelled out by a function per language, and
 * number_words builds its sets from those same functions, so the two agree. The second half fills
 * a Levenshtein table over whole words, which word_distance reads at its last cell and align_words
 * walks back through.
 */
#include "assistant/edit_text.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "util/text.hpp"

namespace tolvanmere::assistant {

// These are the code points with the Unicode White_Space property. The zero width space U+200B
// follows directly after the range ending at 200A and does not count.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Wider than ascii_digit below: a fraction such as ½ or a Roman numeral sign also has a numeric
// type.
bool is_numeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alphanumeric(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || is_numeric(c);
}

bool is_word_char(char32_t c) {
  return c == U'_' || is_alphanumeric(c);
}

// Never fails: a broken UTF-8 sequence gives U+FFFD and reading goes on behind it, so converting
// back may not return the same bytes.
std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, text.size(), c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string from_code_points(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) util::append_utf8(out, c);
  return out;
}

namespace {

// Hands the text back as it came when ICU has no normalizer or reports an error, so callers need
// no error path.
std::string normalize_with(const icu::Normalizer2* form, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  if (form == nullptr) return std::string(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString normal = form->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

std::vector<std::string> split_on_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
  }
  return pieces;
}

bool ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

struct NumberNames {
  std::array<std::string_view, 20> units;
  std::array<std::string_view, 10> tens;  // by tens digit; 0 and 1 unused
};

constexpr NumberNames kDutch{
    {"nul",      "een",      "twee",    "drie",      "vier",     "vijf",     "zes",
     "zeven",    "acht",     "negen",   "tien",      "elf",      "twaalf",   "dertien",
     "veertien", "vijftien", "zestien", "zeventien", "achttien", "negentien"},
    {"", "", "twintig", "dertig", "veertig", "vijftig", "zestig", "zeventig", "tachtig",
     "negentig"}};
constexpr NumberNames kGerman{
    {"null",     "eins",     "zwei",     "drei",     "vier",     "fünf",    "sechs",
     "sieben",   "acht",     "neun",     "zehn",     "elf",      "zwölf",   "dreizehn",
     "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"},
    {"", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig",
     "neunzig"}};
constexpr NumberNames kEnglish{
    {"zero",     "one",     "two",     "three",     "four",     "five",    "six",
     "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
     "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"},
    {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"}};
// The empty entries are never read: spell_french builds 17 to 19 from ten plus a unit and 70 to 99
// on top of sixty or eighty.
constexpr NumberNames kFrench{
    {"zéro", "un",   "deux",  "trois",  "quatre",   "cinq",   "six",   "sept", "huit", "neuf",
     "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "",     "",     ""},
    {"", "", "vingt", "trente", "quarante", "cinquante", "soixante", "", "", ""}};

std::string str(std::string_view s) {
  return std::string(s);
}

// Writes the number as one word with the unit before the ten: 21 is eenentwintig. From 1100 to
// 1999 it counts in hundreds, so 1995 becomes negentienhonderdvijfennegentig, but a round 1900 is
// duizendnegenhonderd. Written without diaeresis, which matches because Dutch tokens lose their
// diacritics.
std::string spell_dutch(std::uint32_t n) {
  const NumberNames& w = kDutch;
  if (n < 20) return str(w.units[n]);
  if (n < 100) {
    if (n % 10 == 0) return str(w.tens[n / 10]);
    return str(w.units[n % 10]) + "en" + str(w.tens[n / 10]);
  }
  if (n < 1000) {
    std::string out = n / 100 >= 2 ? spell_dutch(n / 100) : "";
    out += "honderd";
    if (n % 100 != 0) out += spell_dutch(n % 100);
    return out;
  }
  if (n >= 1100 && n < 2000 && n % 100 != 0) {
    return spell_dutch(n / 100) + "honderd" + spell_dutch(n % 100);
  }
  std::string out = n / 1000 >= 2 ? spell_dutch(n / 1000) : "";
  out += "duizend";
  if (n % 1000 != 0) out += spell_dutch(n % 1000);
  return out;
}

std::string german_multiplier(std::uint32_t n);

// Follows the Dutch scheme, with one more rule: a unit of 1 loses its s in front of und, so 21 is
// einundzwanzig, while 101 ends in the full form, hunderteins.
std::string spell_german(std::uint32_t n) {
  const NumberNames& w = kGerman;
  if (n < 20) return str(w.units[n]);
  if (n < 100) {
    if (n % 10 == 0) return str(w.tens[n / 10]);
    std::string unit = n % 10 == 1 ? "ein" : str(w.units[n % 10]);
    return unit + "und" + str(w.tens[n / 10]);
  }
  if (n < 1000) {
    std::string out = n / 100 >= 2 ? german_multiplier(n / 100) : "";
    out += "hundert";
    if (n % 100 != 0) out += spell_german(n % 100);
    return out;
  }
  if (n >= 1100 && n < 2000 && n % 100 != 0) {
    return spell_german(n / 100) + "hundert" + spell_german(n % 100);
  }
  std::string out = n / 1000 >= 2 ? german_multiplier(n / 1000) : "";
  out += "tausend";
  if (n % 1000 != 0) out += spell_german(n % 1000);
  return out;
}

// A count in front of hundert or tausend ends in ein, not eins: 101000 starts with
// hunderteintausend. It calls spell_german and is called by it, hence the declaration ahead of
// both.
std::string german_multiplier(std::uint32_t n) {
  std::string out = spell_german(n);
  if (out.ends_with("eins")) out.pop_back();
  return out;
}

// Separates words by spaces, as folding would do with hyphens. Four-digit numbers that read as
// years are split in pairs: 1905 is nineteen oh five and 2015 twenty fifteen. Round hundreds and
// 2000 to 2009 are not, so 1900 is one thousand nine hundred and 2005 two thousand five.
std::string spell_english(std::uint32_t n) {
  const NumberNames& w = kEnglish;
  if (n < 20) return str(w.units[n]);
  if (n < 100) {
    if (n % 10 == 0) return str(w.tens[n / 10]);
    return str(w.tens[n / 10]) + " " + str(w.units[n % 10]);
  }
  const std::uint32_t rest = n % 100;
  if ((n >= 2010 && n <= 2099) || (n >= 1100 && n <= 1999 && rest != 0)) {
    return spell_english(n / 100) + (rest < 10 ? " oh " : " ") + spell_english(rest);
  }
  if (n < 1000) {
    std::string out = str(w.units[n / 100]) + " hundred";
    if (rest != 0) out += " " + spell_english(rest);
    return out;
  }
  std::string out = spell_english(n / 1000) + " thousand";
  if (n % 1000 != 0) out += " " + spell_english(n % 1000);
  return out;
}

// From 61 to 79 it counts on from sixty and from 81 to 99 from eighty: 75 is soixante quinze, 77
// soixante dix sept and 95 quatre vingt quinze. The plural s appears only on a round number, as in
// deux cents against deux cent un.
std::string spell_french(std::uint32_t n) {
  const NumberNames& w = kFrench;
  if (n <= 16) return str(w.units[n]);
  if (n < 20) return "dix " + str(w.units[n - 10]);
  if (n < 70) {
    std::string out = str(w.tens[n / 10]);
    if (n % 10 == 1) return out + " et un";
    if (n % 10 != 0) out += " " + str(w.units[n % 10]);
    return out;
  }
  if (n == 71) return "soixante et onze";
  if (n < 80) return "soixante " + spell_french(n - 60);
  if (n == 80) return "quatre vingts";
  if (n < 100) return "quatre vingt " + spell_french(n - 80);
  if (n < 1000) {
    const std::uint32_t rest = n % 100;
    std::string out = n < 200 ? "cent" : str(w.units[n / 100]) + " cent";
    if (rest == 0) return n < 200 ? out : out + "s";
    return out + " " + spell_french(rest);
  }
  std::string out = n < 2000 ? "mille" : spell_french(n / 1000) + " mille";
  if (n % 1000 != 0) out += " " + spell_french(n % 1000);
  return out;
}

bool is_language(std::string_view language) {
  return language == "nl" || language == "en" || language == "de" || language == "fr";
}

std::string_view percent_word(std::string_view language) {
  if (language == "nl") return " procent ";
  if (language == "en") return " percent ";
  if (language == "de") return " prozent ";
  return " pour cent ";
}

// The keys hold straight apostrophes, so curly ones have to be replaced before the lookup, as
// normalize_tokens does.
const std::map<std::string_view, std::vector<std::string>>& dutch_contractions() {
  static const std::map<std::string_view, std::vector<std::string>> table{
      {"z'n", {"zijn"}}, {"m'n", {"mijn"}}, {"'t", {"het"}}, {"'n", {"een"}},
      {"'k", {"ik"}},    {"'m", {"hem"}},   {"'s", {"is"}},  {"da's", {"dat", "is"}}};
  return table;
}

const std::vector<std::string>* common_expansion(std::string_view piece) {
  static const std::map<std::string_view, std::vector<std::string>> table{
      {"mr", {"mister"}},        {"mrs", {"missus"}},      {"gonna", {"going", "to"}},
      {"wanna", {"want", "to"}}, {"gotta", {"got", "to"}}, {"kinda", {"kind", "of"}},
      {"sorta", {"sort", "of"}}};
  auto found = table.find(piece);
  return found == table.end() ? nullptr : &found->second;
}

bool dropped_filler(std::string_view piece, std::string_view language) {
  static constexpr std::array<std::string_view, 12> kFillers{
      "uhm", "umm", "erm", "ehm", "euh", "hmm", "mhm", "uhu", "uh", "eh", "hm", "mm"};
  // In German um is an ordinary word, so it is dropped as a filler in English only.
  if (piece == "um") return language == "en";
  return std::find(kFillers.begin(), kFillers.end(), piece) != kFillers.end();
}

// Step 2: a full stop or comma between a digit and exactly three digits is a thousands mark.
std::u32string drop_thousands_marks(const std::u32string& in) {
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    // The character behind the three digits decides: 1.250 becomes 1250, but 3.1415 keeps its
    // point because a fourth digit follows. Since the input and not the output is tested,
    // 1.234.567 loses both marks.
    if (i > 0 && (c == U'.' || c == U',') && ascii_digit(in[i - 1]) && i + 3 < in.size() &&
        ascii_digit(in[i + 1]) && ascii_digit(in[i + 2]) && ascii_digit(in[i + 3]) &&
        (i + 4 >= in.size() || !is_word_char(in[i + 4]))) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Step 3: U.S.A. becomes USA; a single "a." stays.
std::u32string collapse_abbreviations(const std::u32string& in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // Looking only at word starts keeps the last letter of an ordinary word out of the count. In
    // U.S.A without a final stop, two pairs give US and the A is then copied by the plain path, so
    // the result is still USA.
    if (i == 0 || !is_word_char(in[i - 1])) {
      std::size_t j = i;
      std::size_t pairs = 0;
      while (j + 1 < in.size() && ascii_letter(in[j]) && in[j + 1] == U'.') {
        ++pairs;
        j += 2;
      }
      if (pairs >= 2) {
        for (std::size_t k = i; k < j; k += 2) out.push_back(in[k]);
        i = j;
        continue;
      }
    }
    out.push_back(in[i]);
    ++i;
  }
  return out;
}

void append_folded(std::vector<std::string>& tokens, std::string_view text, bool dutch) {
  for (std::string& piece : split_on_space(fold_text(text))) {
    tokens.push_back(dutch ? strip_diacritics(piece) : std::move(piece));
  }
}

std::string_view trim_apostrophes(std::string_view piece) {
  while (!piece.empty() && piece.front() == '\'') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '\'') piece.remove_suffix(1);
  return piece;
}

// The order of the steps matters. The Dutch table is asked before apostrophes are trimmed, because
// 't would otherwise shrink to t and no longer be found. Diacritics go before the second lookup,
// and expansions return early, so their words are not processed again. A piece of nothing but
// apostrophes gives no token.
void append_piece_tokens(std::vector<std::string>& tokens, std::string piece,
                         std::string_view language) {
  const bool dutch = language == "nl";
  if (!(dutch && dutch_contractions().contains(piece))) {
    piece = std::string(trim_apostrophes(piece));
    if (piece.empty()) return;
  }
  if (dutch) {
    piece = strip_diacritics(piece);
    if (auto expansion = expand_dutch_contraction(piece)) {
      tokens.insert(tokens.end(), expansion->begin(), expansion->end());
      return;
    }
  }
  if (const auto* expansion = common_expansion(piece)) {
    tokens.insert(tokens.end(), expansion->begin(), expansion->end());
    return;
  }
  if (language == "fr") {
    if (piece == "mlle")
      piece = "mademoiselle";
    else if (piece == "mme")
      piece = "madame";
    else if (piece == "m")
      piece = "monsieur";
  }
  // The limit of four keeps stoul in range and matches the numbers number_words covers. Leading
  // zeros vanish, so 007 gives the same token as 7. Longer numbers, and digits in a language
  // without a speller, stay digits.
  if (!piece.empty() && piece.size() <= 4 &&
      std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (auto spelled = spell_number(language, static_cast<std::uint32_t>(std::stoul(piece)))) {
      append_folded(tokens, *spelled, dutch);
      return;
    }
  }
  if (piece == "okay" || piece == "okee" || piece == "okey" || piece == "oke") {
    tokens.emplace_back("ok");
    return;
  }
  if (dropped_filler(piece, language)) return;
  tokens.push_back(std::move(piece));
}

}  // namespace

// Lowercases, turns everything but letters, numbers and apostrophes into spaces and joins the rest
// with single spaces: Hallo,  wereld! gives hallo wereld. Composing first is needed because a
// separate accent is not alphanumeric and would become a space in the middle of a word.
std::string fold_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string composed = normalize_with(icu::Normalizer2::getNFCInstance(status), text);
  std::u32string lowered = to_code_points(util::unicode_lower(composed));
  for (char32_t& c : lowered) {
    if (!is_alphanumeric(c) && !is_unicode_space(c) && c != U'\'') c = U' ';
  }
  std::string out;
  std::size_t i = 0;
  while (i < lowered.size()) {
    while (i < lowered.size() && is_unicode_space(lowered[i])) ++i;
    std::size_t start = i;
    while (i < lowered.size() && !is_unicode_space(lowered[i])) ++i;
    if (i == start) break;
    if (!out.empty()) out.push_back(' ');
    out += from_code_points(std::u32string_view(lowered).substr(start, i - start));
  }
  return out;
}

// Decomposing splits é into e and an accent, and the accent is then erased as a mark, so één
// becomes een. A letter without a decomposition, such as ø, stays.
std::string strip_diacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string decomposed = normalize_with(icu::Normalizer2::getNFDInstance(status), text);
  std::u32string cps = to_code_points(decomposed);
  std::erase_if(
      cps, [](char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; });
  return from_code_points(cps);
}

std::optional<std::vector<std::string>> expand_dutch_contraction(std::string_view token) {
  const auto& table = dutch_contractions();
  auto found = table.find(token);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> spell_number(std::string_view language, std::uint32_t n) {
  if (language == "nl") return spell_dutch(n);
  if (language == "de") return spell_german(n);
  if (language == "en") return spell_english(n);
  if (language == "fr") return spell_french(n);
  return std::nullopt;
}

const std::unordered_set<std::string>* number_words(std::string_view language) {
  // Built once, on the first call, and shared read-only afterwards; the returned pointer stays
  // valid. A language outside the four gives null, not an empty set.
  static const std::map<std::string, std::unordered_set<std::string>, std::less<>> table = [] {
    std::map<std::string, std::unordered_set<std::string>, std::less<>> sets;
    static constexpr std::array<std::string_view, 14> kScale{
        "honderd", "duizend", "miljoen", "miljard",   "hundred",  "thousand", "million",
        "billion", "hundert", "tausend", "millionen", "milliard", "mille",    "cent"};
    // These also serve as articles, conjunctions or plain words, so they are no proof of a number.
    // They are erased last, after the spelled numbers have put some of them in.
    static constexpr std::array<std::string_view, 13> kRemoved{
        "een", "one", "ein", "eine", "einen", "einem", "einer",
        "un",  "une", "et",  "en",   "und",   "oh"};
    for (std::string_view code : {"nl", "en", "de", "fr"}) {
      std::unordered_set<std::string>& set = sets[std::string(code)];
      for (std::uint32_t n = 0; n <= 9999; ++n) {
        for (std::string& piece : split_on_space(fold_text(*spell_number(code, n)))) {
          set.insert(code == "nl" ? strip_diacritics(piece) : std::move(piece));
        }
      }
      for (std::string_view word : kScale) set.insert(std::string(word));
      for (std::string_view word : kRemoved) set.erase(std::string(word));
    }
    return sets;
  }();
  auto found = table.find(language);
  return found == table.end() ? nullptr : &found->second;
}

// Marks are handled before folding, since folding would turn 1.250 into two pieces and U.S.A. into
// three. A percent sign becomes a word in the four known languages, so 10% in English gives ten
// and percent; elsewhere folding drops it.
std::vector<std::string> normalize_tokens(std::string_view text, std::string_view language) {
  std::u32string cps = to_code_points(text);
  for (char32_t& c : cps) {
    if (c == U'\u2019' || c == U'\u2018') c = U'\'';
  }
  cps = collapse_abbreviations(drop_thousands_marks(cps));
  std::string prepared;
  if (is_language(language)) {
    const std::string_view percent = percent_word(language);
    for (char32_t c : cps) {
      if (c == U'%')
        prepared += percent;
      else
        util::append_utf8(prepared, c);
    }
  } else {
    prepared = from_code_points(cps);
  }
  std::vector<std::string> tokens;
  for (std::string& piece : split_on_space(fold_text(prepared))) {
    append_piece_tokens(tokens, std::move(piece), language);
  }
  return tokens;
}

namespace {

// The Levenshtein table of two word lists, (a + 1) x (b + 1), row by row.
std::vector<std::size_t> distance_table(const std::vector<std::string>& a,
                                        const std::vector<std::string>& b) {
  // Cell i * width + j holds the distance between the first i words of a and the first j words of
  // b. Row and column 0 are the cost of starting from or ending with nothing, so empty lists need
  // no special case.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  for (std::size_t i = 0; i <= a.size(); ++i) d[i * width] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t diagonal = d[(i - 1) * width + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      const std::size_t deletion = d[(i - 1) * width + j] + 1;
      const std::size_t insertion = d[i * width + j - 1] + 1;
      d[i * width + j] = std::min({diagonal, deletion, insertion});
    }
  }
  return d;
}

}  // namespace

std::size_t word_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return distance_table(a, b).back();
}

// Walks the table back from the last cell and repeats the choice that led there, then reverses the
// steps. Ties go to a pair first, then a deletion, then an insertion: old a against new b c gives
// an inserted b and the pair of a and c. Equal and replaced words both come out as pairs, so the
// caller has to compare them.
std::vector<AlignStep> align_words(const std::vector<std::string>& old_words,
                                   const std::vector<std::string>& new_words) {
  const std::vector<std::size_t> d = distance_table(old_words, new_words);
  const std::size_t width = new_words.size() + 1;
  std::vector<AlignStep> steps;
  std::size_t i = old_words.size();
  std::size_t j = new_words.size();
  while (i > 0 || j > 0) {
    if (i == 0) {
      steps.push_back({std::nullopt, --j});
      continue;
    }
    if (j == 0) {
      steps.push_back({--i, std::nullopt});
      continue;
    }
    const std::size_t diagonal =
        d[(i - 1) * width + j - 1] + (old_words[i - 1] == new_words[j - 1] ? 0 : 1);
    const std::size_t deletion = d[(i - 1) * width + j] + 1;
    const std::size_t insertion = d[i * width + j - 1] + 1;
    if (insertion < diagonal && insertion < deletion) {
      steps.push_back({std::nullopt, --j});
    } else if (deletion < diagonal) {
      steps.push_back({--i, std::nullopt});
    } else {
      steps.push_back({--i, --j});
    }
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

}  // namespace tolvanmere::assistant
