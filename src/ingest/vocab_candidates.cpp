/*
 * Turns free text into a ranked list of candidate terms. Each text is cut to what is left of a
 * shared byte budget, has its ligatures spelled out, and is split into tokens that carry shape and
 * position. A Context built from all tokens of that one text then decides which capitals count as
 * evidence of a name. The scan groups neighbouring tokens into names and records them in a single
 * Extraction shared by all texts, so counts add up across texts. Ranking happens once, after the
 * last scan, because merging changes the counts.
 */
#include "ingest/vocab_candidates.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cld2/public/compact_lang_det.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db/columns.hpp"
#include "ingest/document.hpp"
#include "ingest/word_lists.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

constexpr std::size_t kMaxCandidates = 150;
// Both rank limits are exclusive: common_below tests rank < limit, so 20001 takes in ranks up to
// 20000 and 301 takes in ranks up to 300.
constexpr std::uint32_t kCommonRank = 20001;
constexpr std::uint32_t kVeryCommonRank = 301;

enum class Shape { Lower, Capitalized, ShortCaps, MixedCase, LongCaps };

// sentence_start tells that the capital may come from position alone. joined tells that only white
// space lies between this token and the kept token before it, which is what lets the two form one
// name.
struct Token {
  std::string surface;
  std::string lower;
  bool sentence_start = false;
  bool joined = false;
  Shape shape = Shape::Lower;
};

struct CodePoint {
  UChar32 value;
  std::size_t offset;
  std::size_t length;
};

// U8_NEXT moves i past each character and gives a negative value for ill-formed bytes. Those bytes
// still get an offset and length, so slices built from the result cover the whole input. The size
// must fit in int32_t.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  while (i < size) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    out.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)});
  }
  return out;
}

bool is_alphanumeric(UChar32 c) {
  if (u_isUAlphabetic(c)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool is_capital(UChar32 c) {
  return (c >= 'A' && c <= 'Z') || u_isUUppercase(c);
}
bool is_small(UChar32 c) {
  return (c >= 'a' && c <= 'z') || u_isULowercase(c);
}
bool is_apostrophe(UChar32 c) {
  return c == '\'' || c == 0x2019;
}

// Looked up in lower case and only when a full stop follows. In "Dr. Smith" the title is dropped
// and its stop does not open a sentence, so "Smith" still counts as capitalised mid-sentence.
const std::set<std::string_view> kTitles{"dr",  "mr",  "ms",  "mw",  "ir",  "st",   "sr",   "jr",
                                         "drs", "mrs", "dhr", "ing", "mme", "mevr", "prof", "mlle"};
const std::set<std::string_view> kElisions{"c", "d", "j", "l", "m", "n", "s", "t", "qu"};
const std::set<std::string_view> kParticles{"de",  "te",  "zu",  "du",  "la",  "le",  "di",  "da",
                                            "van", "der", "den", "ter", "ten", "von", "del", "dos"};

// Runs before tokenising, so that ranks, keys and the reported spelling all use plain letters: a
// word written with U+FB01 becomes the same token as one typed with "fi".
std::string expand_text_ligatures(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const CodePoint& cp : code_points(text)) {
    switch (cp.value) {
      case 0xFB00:
        out += "ff";
        break;
      case 0xFB01:
        out += "fi";
        break;
      case 0xFB02:
        out += "fl";
        break;
      case 0xFB03:
        out += "ffi";
        break;
      case 0xFB04:
        out += "ffl";
        break;
      case 0xFB05:
      case 0xFB06:
        out += "st";
        break;
      default:
        out.append(text.substr(cp.offset, cp.length));
    }
  }
  return out;
}

// The shape of a kept core, or none when the word is dropped for its digits.
std::optional<Shape> shape_of(std::string_view core) {
  std::vector<CodePoint> cps = code_points(core);
  std::size_t capitals = 0, smalls = 0, letters = 0;
  bool digit = false, inner_capital = false;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    UChar32 c = cps[i].value;
    if (is_capital(c)) {
      ++capitals;
      // A capital after a hyphen or apostrophe is not an inner one: "Jean-Pierre" stays
      // Capitalized, while "McDonald" becomes MixedCase.
      if (i > 0 && !is_apostrophe(cps[i - 1].value) && cps[i - 1].value != '-')
        inner_capital = true;
    }
    if (is_small(c)) ++smalls;
    if (u_isUAlphabetic(c)) ++letters;
    if (c >= '0' && c <= '9') digit = true;
  }
  // Tested before the digit rules, so "MP3" is kept as ShortCaps. Only letters count towards the
  // limit: six still make ShortCaps, seven make LongCaps.
  if (smalls == 0) return letters < 7 ? Shape::ShortCaps : Shape::LongCaps;
  if (inner_capital) return Shape::MixedCase;
  if (capitals == 0) {
    // "3rd" has two letters and a digit and is dropped; "covid19" has five letters and stays
    // Lower.
    if (letters <= 3 && digit) return std::nullopt;
    return Shape::Lower;
  }
  UChar32 first = cps.front().value;
  if (first >= 'A' && first <= 'Z') {
    if (digit) return std::nullopt;
    return Shape::Capitalized;
  }
  if (first >= 0xC0) {
    if (!is_capital(first)) return Shape::MixedCase;
    if (digit) return std::nullopt;
    return Shape::Capitalized;
  }
  // Reached when the capital stands only after a hyphen or apostrophe, as in "anti-Dutch", where
  // the first character is a small ASCII letter.
  return Shape::MixedCase;
}

std::size_t letter_count(std::string_view text) {
  std::size_t letters = 0;
  for (const CodePoint& cp : code_points(text)) letters += u_isUAlphabetic(cp.value) ? 1 : 0;
  return letters;
}

// The words are views into the line and must not outlive it. Adjacent spaces give no empty words,
// since a word is pushed only when a start is set.
std::vector<std::string_view> split_unicode_space(std::string_view line) {
  std::vector<std::string_view> words;
  std::optional<std::size_t> start;
  for (const CodePoint& cp : code_points(line)) {
    if (u_isUWhiteSpace(cp.value)) {
      if (start) words.push_back(line.substr(*start, cp.offset - *start));
      start.reset();
    } else if (!start) {
      start = cp.offset;
    }
  }
  if (start) words.push_back(line.substr(*start));
  return words;
}

// Section by section as the tokeniser reads a raw word: the core between the first and last
// letter or digit, titles and broken words, then elision, possessives and shape.
class Tokeniser {
 public:
  // The tokens are moved out at the end, so one Tokeniser serves one text.
  std::vector<Token> run(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t feed = text.find('\n', start);
      std::string_view line = text.substr(
          start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A new line opens a sentence and ends any join, so no name runs across a line break.
      // pending_hyphen_ is left as it is, because a word broken at the line end has its second
      // half on the next line.
      next_opens_ = true;
      joined_carry_ = false;
      for (std::string_view raw : split_unicode_space(line)) word(raw);
      if (feed == std::string_view::npos) break;
      start = feed + 1;
    }
    return std::move(tokens_);
  }

 private:
  void word(std::string_view raw) {
    // The second half of a broken word: "exam-" was dropped before it, and this drops "ple" too,
    // so that neither fragment is counted as a word.
    if (pending_hyphen_) {
      pending_hyphen_ = false;
      joined_carry_ = false;
      return;
    }
    std::vector<CodePoint> cps = code_points(raw);
    auto first =
        std::find_if(cps.begin(), cps.end(), [](auto& c) { return is_alphanumeric(c.value); });
    // A lone dash or bullet has no core. It opens a sentence, so the capital of the word after it
    // is not taken as evidence of a name.
    if (first == cps.end()) {
      next_opens_ = true;
      joined_carry_ = false;
      return;
    }
    auto last =
        std::find_if(cps.rbegin(), cps.rend(), [](auto& c) { return is_alphanumeric(c.value); });
    std::size_t core_start = first->offset;
    std::size_t core_end = last->offset + last->length;
    std::string_view core = raw.substr(core_start, core_end - core_start);
    std::string_view trailing = raw.substr(core_end);
    // Punctuation on either side breaks a join: an opening bracket makes core_start nonzero, and a
    // trailing comma leaves joined_carry_ false for the next word.
    const bool joined = joined_carry_ && core_start == 0;
    const bool ends_sentence = trailing.find_first_of(".!?:;") != std::string_view::npos;
    if (trailing.starts_with('.') && kTitles.contains(util::unicode_lower(core))) {
      next_opens_ = false;
      joined_carry_ = false;
      return;
    }
    if (trailing == "-") {
      pending_hyphen_ = true;
      next_opens_ = false;
      joined_carry_ = false;
      return;
    }
    // Read before next_opens_ is overwritten, since this word's own punctuation concerns only the
    // word after it. A word that keep() refuses still passes on its sentence end, but leaves
    // joined_carry_ false so that its neighbours do not join over the gap.
    const bool sentence_start = next_opens_;
    next_opens_ = ends_sentence;
    joined_carry_ = false;
    auto kept = keep(core);
    if (!kept) return;
    kept->sentence_start = sentence_start;
    kept->joined = joined;
    tokens_.push_back(std::move(*kept));
    joined_carry_ = trailing.empty();
  }

  // Both position flags are left false here; word() fills them in. The characters refused first
  // occur inside addresses, paths and dotted abbreviations, such as the core "e.g".
  static std::optional<Token> keep(std::string_view core) {
    if (core.find_first_of("+./=@\\_") != std::string_view::npos) return std::nullopt;
    std::vector<CodePoint> cps = code_points(core);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (!is_apostrophe(cps[i].value)) continue;
      std::string prefix = util::unicode_lower(core.substr(0, cps[i].offset));
      // Only the first apostrophe is looked at, and at least two characters must follow it:
      // "d'Artagnan" becomes "Artagnan", while "O'Brien" stays whole because "o" is not in
      // kElisions.
      if (kElisions.contains(prefix) && cps.size() - i - 1 >= 2) {
        core = core.substr(cps[i].offset + cps[i].length);
      }
      break;
    }
    // Sizes here are in bytes. The straight apostrophe takes one byte and U+2019 takes three, so
    // the suffix is two or four bytes and at least two bytes of the word remain.
    if (core.size() >= 4 && core.ends_with("'s")) core.remove_suffix(2);
    if (core.size() >= 6 && core.ends_with("\u2019s")) core.remove_suffix(4);
    if (core.empty() || letter_count(core) < 2) return std::nullopt;
    auto shape = shape_of(core);
    if (!shape) return std::nullopt;
    return Token{std::string(core), util::unicode_lower(core), false, false, *shape};
  }

  std::vector<Token> tokens_;
  bool pending_hyphen_ = false;
  bool next_opens_ = true;
  bool joined_carry_ = false;
};

// Evidence from one text. lower_seen and capitalized_mid must be complete before the scan, since
// the use that settles a word may come later in the text. language is null when no word list
// exists for the text's language, and the lists are borrowed, not owned.
struct Context {
  const WordRanks* english = nullptr;
  const WordRanks* language = nullptr;
  std::unordered_set<std::string> lower_seen;
  std::unordered_set<std::string> capitalized_mid;
  bool german = false;

  std::optional<std::uint32_t> rank(const Token& t) const {
    return t.shape == Shape::ShortCaps ? common_rank_exact(*english, language, t.lower)
                                       : common_rank(*english, language, t.lower);
  }
  // A word without a rank is below no limit, so it counts as uncommon.
  bool common_below(const Token& t, std::uint32_t limit) const {
    auto r = rank(t);
    return r && *r < limit;
  }
};

struct SurfaceForm {
  std::string text;
  std::uint32_t mid_sentence = 0;
  std::uint32_t count = 0;
};

// One entry per lower-cased term. index_ holds positions in entries_, so a merged entry is flagged
// as removed instead of erased. rarity is that of the rarest word, and first_seen is the insertion
// order.
struct Entry {
  std::string key;
  std::vector<std::string> words;
  std::vector<SurfaceForm> forms;
  std::size_t first_seen = 0;
  std::uint32_t count = 0;
  float rarity = 0;
  CandidateKind kind = CandidateKind::Name;
  bool removed = false;
};

class Extraction {
 public:
  // A run is consumed whole, so a word inside a recorded name is not also tried as a rare word.
  void scan(const std::vector<Token>& tokens, const Context& ctx) {
    std::size_t i = 0;
    while (i < tokens.size()) {
      std::size_t end = run_end(tokens, i, ctx);
      if (end > i) {
        record_run(tokens, i, end, ctx);
        i = end;
        continue;
      }
      rare_word(tokens[i], ctx);
      ++i;
    }
  }

  // Call once, after the last scan: a second call would add the merged counts again. The pointers
  // in scored stay valid because nothing is added to entries_ after the merge.
  VocabCandidates finish(std::optional<std::string> language) {
    merge_single_names();
    std::vector<std::pair<float, const Entry*>> scored;
    for (const Entry& e : entries_) {
      if (e.removed) continue;
      float weight = e.kind == CandidateKind::RareWord                        ? 0.6f
                     : (e.kind == CandidateKind::Name && e.words.size() == 1) ? 0.9f
                                                                              : 1.0f;
      // The added 1 keeps a term seen once from scoring zero. With rarity 1 and count 1, a
      // one-word name scores 0.9 and a rare word 0.6; with rarity 0 an acronym scores 0.5.
      float score =
          (std::log(static_cast<float>(e.count)) + 1.0f) * (0.5f * e.rarity + 0.5f) * weight;
      scored.push_back({score, &e});
    }
    // first_seen differs between entries, so equal scores and counts still give a fixed order
    // although std::sort is not stable.
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      if (a.second->count != b.second->count) return a.second->count > b.second->count;
      return a.second->first_seen < b.second->first_seen;
    });
    VocabCandidates out{std::move(language), {}};
    for (std::size_t n = 0; n < scored.size() && n < kMaxCandidates; ++n) {
      const Entry& e = *scored[n].second;
      // forms has at least one element, because record() adds a spelling with each new entry. The
      // spelling used most often mid-sentence wins, then the most frequent one, then the one
      // recorded first.
      const SurfaceForm* best = &e.forms.front();
      for (const SurfaceForm& form : e.forms) {
        if (form.mid_sentence > best->mid_sentence ||
            (form.mid_sentence == best->mid_sentence && form.count > best->count)) {
          best = &form;
        }
      }
      out.candidates.push_back({best->text, e.kind, e.count});
    }
    return out;
  }

 private:
  static bool is_particle(const Token& t) {
    return t.shape == Shape::Lower && kParticles.contains(t.lower);
  }

  // German capitalises its nouns, so there a capital counts only on a word outside the common
  // ranks. Elsewhere a capital mid-sentence is enough. At a sentence start, a lower-case use in
  // the same text refuses the word, a capitalised use mid-sentence accepts it, and otherwise rank
  // 300 is refused and 301 accepted.
  static bool name_like(const Token& t, const Context& ctx) {
    switch (t.shape) {
      case Shape::ShortCaps:
      case Shape::MixedCase:
        return true;
      case Shape::Lower:
      case Shape::LongCaps:
        return false;
      case Shape::Capitalized:
        break;
    }
    if (ctx.german) return !ctx.common_below(t, kCommonRank);
    if (!t.sentence_start) return true;
    if (ctx.lower_seen.contains(t.lower)) return false;
    if (ctx.capitalized_mid.contains(t.lower)) return true;
    return !ctx.common_below(t, kVeryCommonRank);
  }

  // One past the last token of the run that starts at i; i when no run starts there.
  static std::size_t run_end(const std::vector<Token>& tokens, std::size_t i, const Context& ctx) {
    const Token& t = tokens[i];
    const bool starts = name_like(t, ctx);
    // Lets a particle open a name at a sentence start: in "De Vries", "De" may fail name_like as a
    // common word, but the joined name after it starts the run.
    const bool particle_start =
        !starts && t.shape == Shape::Capitalized && kParticles.contains(t.lower) &&
        i + 1 < tokens.size() && tokens[i + 1].joined && !tokens[i + 1].sentence_start &&
        tokens[i + 1].shape == Shape::Capitalized && name_like(tokens[i + 1], ctx);
    if (!starts && !particle_start) return i;
    std::size_t j = i + 1;
    while (j < tokens.size() && tokens[j].joined) {
      if (name_like(tokens[j], ctx)) {
        ++j;
        continue;
      }
      // Bridges particles only from a first single name to a single last one: "Ludwig van
      // Beethoven" becomes one run. If another joined name follows the last one, the run stays at
      // the first word and the scan goes on from the particle.
      if (j - i == 1) {
        std::size_t k = j;
        while (k < tokens.size() && tokens[k].joined && is_particle(tokens[k])) ++k;
        const bool bridge =
            k > j && k < tokens.size() && tokens[k].joined &&
            tokens[k].shape == Shape::Capitalized && name_like(tokens[k], ctx) &&
            !(k + 1 < tokens.size() && tokens[k + 1].joined && name_like(tokens[k + 1], ctx));
        if (bridge) j = k + 1;
      }
      break;
    }
    return j;
  }

  void record_run(const std::vector<Token>& tokens, std::size_t begin, std::size_t end,
                  const Context& ctx) {
    std::vector<std::vector<const Token*>> groups;
    std::size_t non_particles = 0;
    for (std::size_t k = begin; k < end; ++k) non_particles += is_particle(tokens[k]) ? 0 : 1;
    // More than four names in a row are recorded one by one and their particles dropped; up to
    // four stay together as one term, particles included.
    if (non_particles > 4) {
      for (std::size_t k = begin; k < end; ++k) {
        if (!is_particle(tokens[k])) groups.push_back({&tokens[k]});
      }
    } else {
      groups.emplace_back();
      for (std::size_t k = begin; k < end; ++k) groups.back().push_back(&tokens[k]);
    }
    for (const auto& group : groups) {
      // One uncommon word is enough to keep a group; only a group made up wholly of common words
      // is skipped.
      if (std::all_of(group.begin(), group.end(),
                      [&](const Token* t) { return ctx.common_below(*t, kCommonRank); })) {
        continue;
      }
      CandidateKind kind = CandidateKind::Name;
      if (group.size() == 1) {
        const Token& t = *group.front();
        if (t.shape == Shape::ShortCaps) {
          kind = CandidateKind::Acronym;
        } else if (t.shape == Shape::Capitalized && t.sentence_start &&
                   !ctx.capitalized_mid.contains(t.lower)) {
          // The capital may be due to the sentence start alone, so the word is offered as a rare
          // word at most, and only where a word list for the language can back that up.
          if (!ctx.language) continue;
          kind = CandidateKind::RareWord;
        }
      }
      std::string text;
      for (const Token* t : group) text += (text.empty() ? "" : " ") + t->surface;
      record(text, group, kind, ctx);
    }
  }

  void rare_word(const Token& t, const Context& ctx) {
    if (!ctx.language || letter_count(t.lower) < 4 || is_particle(t)) return;
    if (ctx.common_below(t, kCommonRank)) return;
    // Tokens of other shapes are written in lower case, so that capitals from a heading or a
    // sentence start do not show in the term.
    record(t.shape == Shape::Lower ? t.surface : t.lower, {&t}, CandidateKind::RareWord, ctx);
  }

  void record(const std::string& text, const std::vector<const Token*>& group, CandidateKind kind,
              const Context& ctx) {
    std::string key = util::unicode_lower(text);
    // The position is taken before the entry exists, so the push_back below must follow without
    // any other insertion. Rarity is worked out only on this first insertion, with the word lists
    // of the text that brought the term in.
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      Entry e;
      e.key = key;
      e.first_seen = entries_.size();
      e.kind = kind;
      for (const Token* t : group) {
        e.words.push_back(t->lower);
        auto rank = ctx.rank(*t);
        // The constants are ln 1000 and ln 30, which makes a logarithmic scale from rank 1000 (0)
        // to rank 30000 (1); rank 5477 gives about 0.5. A word without a rank gets 1.
        float rarity =
            rank ? std::clamp((std::log(static_cast<float>(*rank)) - 6.9077554f) / 3.401197f, 0.0f,
                              1.0f)
                 : 1.0f;
        e.rarity = std::max(e.rarity, rarity);
      }
      entries_.push_back(std::move(e));
    }
    Entry& e = entries_[it->second];
    ++e.count;
    // A later rare-word sighting does not demote a name or acronym; between those two, the latest
    // sighting decides.
    if (kind != CandidateKind::RareWord) e.kind = kind;
    const std::uint32_t mid = group.front()->sentence_start ? 0 : 1;
    for (SurfaceForm& form : e.forms) {
      if (form.text == text) {
        ++form.count;
        form.mid_sentence += mid;
        return;
      }
    }
    e.forms.push_back({text, mid, 1});
  }

  // With "Beethoven" seen 3 times and "Ludwig van Beethoven" twice, the long name ends at 5 and
  // the single one is removed. A single name found in several longer ones gives its full count to
  // each. Acronyms and rare words are left alone.
  void merge_single_names() {
    std::vector<std::uint32_t> counts;
    for (const Entry& e : entries_) counts.push_back(e.count);
    for (std::size_t s = 0; s < entries_.size(); ++s) {
      if (entries_[s].kind != CandidateKind::Name || entries_[s].words.size() != 1) continue;
      bool given = false;
      for (Entry& longer : entries_) {
        if (longer.words.size() < 2) continue;
        if (std::find(longer.words.begin(), longer.words.end(), entries_[s].words[0]) ==
            longer.words.end()) {
          continue;
        }
        longer.count += counts[s];
        given = true;
      }
      entries_[s].removed = given;
    }
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

const char* kind_text(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::Name:
      return "name";
    case CandidateKind::Acronym:
      return "acronym";
    case CandidateKind::RareWord:
      return "word";
  }
  return "name";
}

std::optional<std::string> detect_language(std::string_view text) {
  // The detector takes its length as an int, so a longer text is refused before the cast.
  if (text.empty() || !db::is_valid_utf8(text) ||
      text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  bool reliable = false;
  CLD2::Language language =
      CLD2::DetectLanguage(text.data(), static_cast<int>(text.size()), true, &reliable);
  if (!reliable || language == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
  return std::string(CLD2::LanguageCode(language));
}

VocabCandidates extract_vocab_candidates(const std::vector<std::string>& texts,
                                         const std::optional<std::string>& language_hint) {
  std::optional<std::string> hint;
  if (language_hint) {
    std::string_view trimmed = util::trim_unicode_space(*language_hint);
    if (!trimmed.empty()) hint = std::string(trimmed);
  }
  const auto& ranks = common_word_ranks();
  Extraction extraction;
  std::map<std::string, std::uint64_t> weights;
  std::size_t budget = kMaxCandidateTextBytes;
  for (const std::string& whole : texts) {
    // Once a text crosses the bound, nothing after it is read.
    if (budget == 0) break;
    std::string_view raw = whole;
    // With fewer than 4 bytes left not even one full UTF-8 character is sure to fit, so nothing is
    // read. Otherwise the first cut within the budget is used, and this shortened text is still
    // processed before the loop ends.
    if (raw.size() > budget) {
      raw = budget < 4 ? std::string_view() : raw.substr(0, piece_cuts(raw, budget).front());
      budget = 0;
    } else {
      budget -= raw.size();
    }
    // Detection runs per text, so texts in different languages each use their own word list. The
    // hint serves only when detection gives no answer.
    std::optional<std::string> language = detect_language(raw);
    if (!language) language = hint;
    std::vector<Token> tokens = Tokeniser().run(expand_text_ligatures(raw));
    Context ctx;
    ctx.english = &ranks.at("en");
    if (language) {
      if (auto found = ranks.find(*language); found != ranks.end()) ctx.language = &found->second;
    }
    for (const Token& t : tokens) {
      if (t.shape == Shape::Lower) ctx.lower_seen.insert(t.lower);
      if (t.shape == Shape::Capitalized && !t.sentence_start) ctx.capitalized_mid.insert(t.lower);
    }
    ctx.german = ctx.language && *language == "de";
    // Only languages with a word list gather weight, in tokens, so the reported language is empty
    // when no text had one.
    if (ctx.language) weights[*language] += tokens.size();
    extraction.scan(tokens, ctx);
  }
  std::optional<std::string> language;
  std::uint64_t best = 0;
  // The map runs in code order and the comparison is strict, so on equal weights the
  // alphabetically first code is reported.
  for (const auto& [code, weight] : weights) {
    if (!language || weight > best) {
      language = code;
      best = weight;
    }
  }
  return extraction.finish(std::move(language));
}

}  // namespace tolvanmere::ingest
