/*
 * Turns proposed transcript corrections into planned or refused edits. plan_edits takes the
 * proposals in order through one Planner, which finds the old words in their segment, claims them,
 * trims what both versions share and splits the rest into changes. classify_change and gate_change
 * judge each change, and one class and an optional reason are then chosen for the whole edit. The
 * ReviewMaterial it reads comes from collect_uncertain_words, whose first_word offsets let a
 * change be judged with context from neighbouring segments. Claims are shared within one call, so
 * the earlier edit wins where two touch the same words.
 */
#include "assistant/edit_plan.hpp"

#include <algorithm>
#include <array>

#include "assistant/edit_text.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace {

struct Named {
  std::string_view name;
  std::string_view description;
};

// Rows must stand in the order of EditClass's values: edit_class_name casts the value to a row
// index, and parse_named casts the row index back to a value.
constexpr std::array<Named, 6> kClasses{{{"format", "punctuation, capitals or spelling"},
                                         {"glossary", "vocabulary term"},
                                         {"sub_low", "uncertain word replaced"},
                                         {"sub_high", "word replaced"},
                                         {"insertion", "adds words"},
                                         {"deletion", "removes words"}}};

// Ordered like Reason's values, for the same index casts. Planning does not set the three audio
// reasons itself.
constexpr std::array<Named, 8> kReasons{
    {{"verbatim", "the Verbatim profile reviews every change"},
     {"insertion", "adds words"},
     {"deletion", "removes words"},
     {"format", "changes punctuation, capitals or spelling, which waits for review"},
     {"number", "changes a number"},
     {"audio_old", "the audio check heard the original words"},
     {"audio_neither", "the audio check heard neither version"},
     {"audio_unavailable", "the audio check could not run"}}};

template <class E, std::size_t N>
std::optional<E> parse_named(const std::array<Named, N>& table, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].name == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

std::string join_spaced(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

std::string alphanumerics(std::string_view text) {
  std::u32string cps = to_code_points(text);
  std::erase_if(cps, [](char32_t c) { return !is_alphanumeric(c); });
  return from_code_points(cps);
}

// Tells apart changes whose comparison tokens are equal. "cat" to "cat," differs in punctuation,
// "Cat" to "cat" in capitals; letters is left for versions that still differ once case and
// punctuation are gone.
FormatKind format_kind(const std::vector<std::string>& old_words,
                       const std::vector<std::string>& new_words) {
  const std::string a_text = join_spaced(old_words);
  const std::string b_text = join_spaced(new_words);
  auto has_numeric = [](std::string_view text) {
    const std::u32string cps = to_code_points(text);
    return std::any_of(cps.begin(), cps.end(), is_numeric);
  };
  // Tested before the rest, so a numeric character on either side makes the kind digits even if
  // just a comma moved. Verbatim drops punctuation and capitals changes but sends digits to
  // review.
  if (has_numeric(a_text) || has_numeric(b_text)) return FormatKind::digits;
  const std::string a = alphanumerics(a_text);
  const std::string b = alphanumerics(b_text);
  if (util::unicode_lower(a) == util::unicode_lower(b)) {
    return a == b ? FormatKind::punctuation : FormatKind::capitals;
  }
  return FormatKind::letters;
}

std::vector<std::string> window_tokens(const std::vector<std::string>& before,
                                       const std::vector<std::string>& middle,
                                       const std::vector<std::string>& after,
                                       std::string_view language) {
  std::vector<std::string> tokens;
  auto add = [&](const std::string& word) {
    for (std::string& t : normalize_tokens(word, language)) tokens.push_back(std::move(t));
  };
  // Keeps the last eight words of the left context and the first eight of the right. The limit
  // counts words, not tokens, and the middle is taken whole.
  const std::size_t skip = before.size() > 8 ? before.size() - 8 : 0;
  for (std::size_t i = skip; i < before.size(); ++i) add(before[i]);
  for (const std::string& word : middle) add(word);
  for (std::size_t i = 0; i < after.size() && i < 8; ++i) add(after[i]);
  return tokens;
}

// Compares term counts with the new and the old words set in the same context, so a term that
// straddles the change is found. With the term "New York" and "New" just before, "Yolk" to "York"
// raises the count from 0 to 1. Swapping one term for another leaves it level and does not
// qualify.
bool adds_vocabulary(const std::vector<std::string>& old_words,
                     const std::vector<std::string>& new_words,
                     const std::vector<std::string>& before, const std::vector<std::string>& after,
                     const std::vector<std::string>& vocabulary, std::string_view language) {
  std::vector<std::vector<std::string>> terms;
  for (const std::string& term : vocabulary) {
    auto tokens = normalize_tokens(term, language);
    if (!tokens.empty()) terms.push_back(std::move(tokens));
  }
  if (terms.empty()) return false;
  return count_term_occurrences(window_tokens(before, new_words, after, language), terms) >
         count_term_occurrences(window_tokens(before, old_words, after, language), terms);
}

}  // namespace

std::string_view edit_class_name(EditClass value) {
  return kClasses[static_cast<std::size_t>(value)].name;
}
std::string_view edit_class_description(EditClass value) {
  return kClasses[static_cast<std::size_t>(value)].description;
}
std::optional<EditClass> parse_edit_class(std::string_view name) {
  return parse_named<EditClass>(kClasses, name);
}
std::string_view reason_name(Reason value) {
  return kReasons[static_cast<std::size_t>(value)].name;
}
std::string_view reason_description(Reason value) {
  return kReasons[static_cast<std::size_t>(value)].description;
}
std::optional<Reason> parse_reason(std::string_view name) {
  return parse_named<Reason>(kReasons, name);
}
std::string_view edit_profile_name(EditProfile value) {
  return value == EditProfile::verbatim ? "verbatim" : "clean";
}
std::optional<EditProfile> parse_edit_profile(std::string_view name) {
  if (name == "verbatim") return EditProfile::verbatim;
  if (name == "clean") return EditProfile::clean;
  return std::nullopt;
}

ReviewMaterial collect_uncertain_words(const std::vector<db::SegmentRow>& rows,
                                       std::string language, bool strict) {
  ReviewMaterial material;
  material.language = std::move(language);
  material.strict = strict;
  const double threshold = strict ? 0.9 : 0.6;
  std::size_t running = 0;
  for (const db::SegmentRow& row : rows) {
    ReviewSegment segment;
    segment.speaker = row.speaker;
    segment.text = row.text;
    segment.words = segment_words(row.text, row.words_json, row.start_seconds, row.end_seconds);
    for (const EditorWord& word : segment.words) {
      // A word is flagged when its confidence is strictly below the threshold. One without a
      // confidence, or one that normalises to nothing, counts as certain. Each word gets a flag,
      // so uncertain runs parallel to words.
      segment.uncertain.push_back(word.confidence && *word.confidence < threshold &&
                                  !normalize_tokens(word.text, material.language).empty());
    }
    segment.id = row.id;
    segment.start = row.start_seconds;
    segment.end = row.end_seconds;
    // The flat index of this segment's first word: segments of 3 and 2 words give 0 and 3. A
    // segment without words shares its offset with the next one.
    material.first_word.push_back(running);
    running += segment.words.size();
    material.segments.push_back(std::move(segment));
  }
  return material;
}

// Fingerprints segment ids and texts in order. A changed text, id or order gives another version,
// while changes to speakers, times or confidences leave it the same.
std::string transcript_base_version(const std::vector<ReviewSegment>& segments) {
  util::Sha256 digest;
  for (const ReviewSegment& segment : segments) {
    std::array<unsigned char, 8> id{};
    const auto bits = static_cast<std::uint64_t>(segment.id);
    // The id is written lowest byte first by shifting, so the digest does not depend on the
    // machine's byte order.
    for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<unsigned char>(bits >> (8 * i));
    digest.update(id.data(), id.size());
    digest.update(segment.text.data(), segment.text.size());
    // Marks where a text ends, so that its last bytes are not run together with the next segment's
    // id.
    const unsigned char zero = 0;
    digest.update(&zero, 1);
  }
  return digest.hex().substr(0, 16);
}

// The form in which two words count as the same. A word that normalises to nothing but holds word
// characters keeps a bracketed key, so removing it still shows as a change; pure punctuation gives
// an empty key.
std::string edit_word_key(std::string_view word, std::string_view language) {
  const std::vector<std::string> tokens = normalize_tokens(word, language);
  if (!tokens.empty()) return join_spaced(tokens);
  std::u32string cps = to_code_points(util::unicode_lower(word));
  std::erase_if(cps, [](char32_t c) { return !is_word_char(c); });
  if (cps.empty()) return {};
  return "<" + from_code_points(cps) + ">";
}

// Splits keys at spaces, so one word that normalises to two tokens equals two words with those
// same tokens. An empty key adds no token, which makes adding a lone dash a format change.
std::vector<std::string> comparison_tokens(const std::vector<std::string>& words,
                                           std::string_view language) {
  std::vector<std::string> tokens;
  for (const std::string& word : words) {
    const std::string key = edit_word_key(word, language);
    std::size_t i = 0;
    while (i < key.size()) {
      std::size_t next = key.find(' ', i);
      if (next == std::string::npos) next = key.size();
      if (next > i) tokens.push_back(key.substr(i, next - i));
      i = next + 1;
    }
  }
  return tokens;
}

std::size_t count_term_occurrences(const std::vector<std::string>& tokens,
                                   const std::vector<std::vector<std::string>>& terms) {
  std::size_t count = 0;
  for (const auto& term : terms) {
    if (term.empty() || term.size() > tokens.size()) continue;
    // Overlapping matches count separately: the term "a a" occurs twice in "a a a". The size test
    // above ensures that the term fits at least once.
    for (std::size_t p = 0; p + term.size() <= tokens.size(); ++p) {
      if (std::equal(term.begin(), term.end(), tokens.begin() + p)) ++count;
    }
  }
  return count;
}

// The order of the tests decides the class: equal tokens are format before anything else, and a
// gained vocabulary term is glossary even when the change only adds or removes words.
ChangeClass classify_change(const std::vector<std::string>& old_words,
                            const std::vector<std::string>& new_words,
                            const std::vector<std::string>& before,
                            const std::vector<std::string>& after,
                            const std::vector<bool>& uncertain,
                            const std::vector<std::string>& vocabulary, std::string_view language) {
  const std::vector<std::string> t_old = comparison_tokens(old_words, language);
  const std::vector<std::string> t_new = comparison_tokens(new_words, language);
  if (t_old == t_new) return {EditClass::format, format_kind(old_words, new_words)};
  if (adds_vocabulary(old_words, new_words, before, after, vocabulary, language)) {
    return {EditClass::glossary, std::nullopt};
  }
  std::size_t substitutions = 0, insertions = 0, deletions = 0;
  for (const AlignStep& step : align_words(t_old, t_new)) {
    if (step.old_index && step.new_index) {
      if (t_old[*step.old_index] != t_new[*step.new_index]) ++substitutions;
    } else if (step.new_index) {
      ++insertions;
    } else {
      ++deletions;
    }
  }
  // The token lists differ here, so without a substitution at least one count is above zero. Words
  // purely added or purely removed get their own class; a mix of both is treated as a replacement.
  if (substitutions == 0 && !(insertions > 0 && deletions > 0)) {
    return {insertions > 0 ? EditClass::insertion : EditClass::deletion, std::nullopt};
  }
  // A replacement is sub_low only if each old word that normalises to something was uncertain.
  // Flags {true, false} over two such words give sub_high, as does a missing flag or an old side
  // with no such word.
  bool taken = false;
  bool all_set = true;
  for (std::size_t i = 0; i < old_words.size(); ++i) {
    if (normalize_tokens(old_words[i], language).empty()) continue;
    taken = true;
    all_set = all_set && i < uncertain.size() && uncertain[i];
  }
  return {taken && all_set ? EditClass::sub_low : EditClass::sub_high, std::nullopt};
}

// Verbatim drops changes of capitals or punctuation and sends everything else to review, digits
// and letters included. Clean lets glossary terms and replacements through and gives a reason for
// format changes, insertions and deletions.
GateResult gate_change(EditProfile profile, EditClass edit_class, std::optional<FormatKind> kind) {
  if (profile == EditProfile::verbatim) {
    if (edit_class == EditClass::format &&
        (kind == FormatKind::capitals || kind == FormatKind::punctuation)) {
      return GateDrop{};
    }
    return Reason::verbatim;
  }
  switch (edit_class) {
    case EditClass::format:
      return Reason::format;
    case EditClass::insertion:
      return Reason::insertion;
    case EditClass::deletion:
      return Reason::deletion;
    default:
      return GateApply{};
  }
}

// Strips the shared prefix and suffix but leaves at least one old word, so that an insertion has a
// word to hang on. `a` must not be empty, or stepping the prefix back would wrap below zero. The
// new side may end up empty, which is a deletion.
TrimmedSpans trim_common_words(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  const std::size_t na = a.size();
  const std::size_t nb = b.size();
  std::size_t c = 0;
  while (c < na && c < nb && a[c] == b[c]) ++c;
  std::size_t s = 0;
  if (na - c > 0 && nb - c > 0) {
    while (s < na - c && s < nb - c && a[na - 1 - s] == b[nb - 1 - s]) ++s;
    // The old words are used up, so one suffix word is given back: "the cat" to "the big cat"
    // becomes "cat" to "big cat".
    if (c + s == na) --s;
  } else if (c == na) {
    // Words were added at the end, so the last shared word is given back: "the cat" to "the cat
    // sat" becomes "cat" to "cat sat".
    --c;
  }
  return {std::vector<std::string>(a.begin() + static_cast<std::ptrdiff_t>(c),
                                   a.end() - static_cast<std::ptrdiff_t>(s)),
          c,
          std::vector<std::string>(b.begin() + static_cast<std::ptrdiff_t>(c),
                                   b.end() - static_cast<std::ptrdiff_t>(s))};
}

// Keeps order and repeats, so comparing two results also notices swapped numbers. Without a number
// word list for the language, only tokens with an ASCII digit count.
std::vector<std::string> number_tokens(const std::vector<std::string>& words,
                                       std::string_view language) {
  const auto* numbers = number_words(language);
  std::vector<std::string> kept;
  for (const std::string& word : words) {
    for (std::string& token : normalize_tokens(word, language)) {
      const bool digit =
          std::any_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digit || (numbers && numbers->contains(token))) kept.push_back(std::move(token));
    }
  }
  return kept;
}

namespace {

struct EditChange {
  std::vector<std::string> replacement;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Aligns the spans by word key and returns the differences as ranges of old_span, in order and
// without overlap. Neighbouring unequal steps merge into one change, and a word with an equal key
// ends it.
std::vector<EditChange> changed_places(const std::vector<std::string>& old_span,
                                       const std::vector<std::string>& new_span,
                                       std::string_view language) {
  std::vector<std::string> old_keys, new_keys;
  for (const auto& w : old_span) old_keys.push_back(edit_word_key(w, language));
  for (const auto& w : new_span) new_keys.push_back(edit_word_key(w, language));
  std::vector<EditChange> changes;
  std::optional<EditChange> open;
  std::size_t cursor = 0;
  auto close = [&] {
    if (open) changes.push_back(std::move(*open));
    open.reset();
  };
  for (const AlignStep& step : align_words(old_keys, new_keys)) {
    if (step.old_index && step.new_index &&
        old_keys[*step.old_index] == new_keys[*step.new_index]) {
      close();
      const std::size_t i = *step.old_index;
      // Same key but another spelling, such as a capital. It becomes a change of its own, so it
      // can be gated or dropped apart from the real word changes beside it.
      if (old_span[i] != new_span[*step.new_index]) {
        changes.push_back({{new_span[*step.new_index]}, i, i + 1});
      }
      cursor = i + 1;
      continue;
    }
    // Starts an empty range at the first old word not yet passed. If only new words follow, start
    // and end stay equal: "cat" to "big cat" gives "big" at 0 to 0.
    if (!open) open = EditChange{{}, cursor, cursor};
    if (step.old_index) {
      open->end = *step.old_index + 1;
      cursor = open->end;
    }
    if (step.new_index) open->replacement.push_back(new_span[*step.new_index]);
  }
  close();
  return changes;
}

// Maps flat word indexes of the whole transcript to its segments' words.
class FlatWords {
 public:
  explicit FlatWords(const ReviewMaterial& material) : material_(material) {
    if (!material.segments.empty()) {
      total_ = material.first_word.back() + material.segments.back().words.size();
    }
  }
  std::size_t total() const { return total_; }
  const std::string* at(std::size_t i) const {
    const auto& first = material_.first_word;
    // Finds the last segment starting at or before i. With offsets 0, 3, 3 and i = 3 that is the
    // third segment, which skips the empty second one.
    auto it = std::upper_bound(first.begin(), first.end(), i);
    if (it == first.begin()) return nullptr;
    const std::size_t k = static_cast<std::size_t>(it - first.begin()) - 1;
    const auto& words = material_.segments[k].words;
    // An index past the last word lands in the last segment and is caught here, so range leaves it
    // out.
    if (i - first[k] >= words.size()) return nullptr;
    return &words[i - first[k]].text;
  }
  std::vector<std::string> range(std::size_t from, std::size_t to) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i) {
      if (const std::string* w = at(i)) out.push_back(*w);
    }
    return out;
  }

 private:
  const ReviewMaterial& material_;
  std::size_t total_ = 0;
};

std::vector<std::string> slice(const std::vector<std::string>& words, std::size_t from,
                               std::size_t to) {
  return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(from),
                                  words.begin() + static_cast<std::ptrdiff_t>(to));
}

struct Planner {
  const ReviewMaterial& material;
  const std::vector<std::string>& vocabulary;
  EditProfile profile;
  FlatWords flat;
  // One flag per word of each segment, set once an edit has taken the word.
  std::vector<std::vector<bool>> claimed;

  std::variant<PlannedEdit, std::string> plan(const ProposedEdit& edit, std::uint64_t number);
};

std::variant<PlannedEdit, std::string> Planner::plan(const ProposedEdit& edit,
                                                     std::uint64_t number) {
  const std::vector<std::string> old_words = split_words(edit.old_text);
  const std::vector<std::string> new_words = split_words(edit.new_text);
  // The comparison is by words, so a difference in spacing alone is no change.
  if (old_words == new_words) return std::string("no change");
  if (old_words.empty()) {
    return std::string(
        "`old` is empty: to insert words, replace a neighbouring word with itself plus the new "
        "words");
  }
  const auto& segments = material.segments;
  auto found = std::find_if(segments.begin(), segments.end(),
                            [&](const ReviewSegment& s) { return s.id == edit.segment_id; });
  if (found == segments.end()) return std::string("no such segment in this transcript");
  const auto k = static_cast<std::size_t>(found - segments.begin());
  const ReviewSegment& segment = *found;
  std::vector<std::string> texts;
  texts.reserve(segment.words.size());
  for (const EditorWord& w : segment.words) texts.push_back(w.text);
  // A negative position becomes 0, as the cast to an unsigned type would otherwise turn it into a
  // huge index.
  const auto hint = static_cast<std::size_t>(std::max<std::int64_t>(edit.w, 0));
  auto located = locate_edit_words(texts, old_words, hint, material.language);
  if (!located) return std::string("`old` is not in that segment");
  const std::size_t start = *located;
  // The whole range is tested before any word is marked, so an edit refused for overlap claims
  // nothing.
  for (std::size_t i = start; i < start + old_words.size(); ++i) {
    if (claimed[k][i]) return std::string("overlaps an earlier edit");
  }
  // The claim covers the full located range, not the trimmed one, and stays even if the edit is
  // refused further down.
  for (std::size_t i = start; i < start + old_words.size(); ++i) claimed[k][i] = true;
  // From here on the transcript's own words stand in for the proposal's `old`, and the transcript
  // may already read as the new text.
  const std::vector<std::string> actual = slice(texts, start, start + old_words.size());
  if (actual == new_words) return std::string("no change");

  TrimmedSpans spans = trim_common_words(actual, new_words);
  std::size_t word_start = start + spans.prefix;
  std::vector<EditChange> changes =
      changed_places(spans.old_span, spans.new_span, material.language);
  std::vector<GateResult> gates;
  std::vector<EditClass> classes;
  const std::size_t base = material.first_word[k];
  for (const EditChange& change : changes) {
    // Flat positions of the change in the whole transcript. With base 40, word_start 2 and start
    // 1, f is 43 and the left context is words 35 to 42, even if some lie in the previous segment.
    const std::size_t f = base + word_start + change.start;
    const std::size_t g = base + word_start + change.end;
    std::vector<bool> uncertain;
    for (std::size_t i = change.start; i < change.end; ++i) {
      const std::size_t at = word_start + i;
      uncertain.push_back(at < segment.uncertain.size() && segment.uncertain[at]);
    }
    const ChangeClass cls = classify_change(slice(spans.old_span, change.start, change.end),
                                            change.replacement, flat.range(f > 8 ? f - 8 : 0, f),
                                            flat.range(g, std::min(g + 8, flat.total())), uncertain,
                                            vocabulary, material.language);
    classes.push_back(cls.edit_class);
    gates.push_back(gate_change(profile, cls.edit_class, cls.kind));
  }

  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!std::holds_alternative<GateDrop>(gates[i])) kept.push_back(i);
  }
  // Some changes were dropped, so the new text is rebuilt from the old words and the kept
  // replacements. Under Verbatim, "hello cat" to "Hello dog" is rebuilt as "hello dog".
  if (kept.size() != changes.size()) {
    std::vector<std::string> rebuilt;
    std::size_t cursor = 0;
    for (std::size_t i : kept) {
      const EditChange& change = changes[i];
      for (std::size_t j = cursor; j < change.start; ++j) rebuilt.push_back(spans.old_span[j]);
      rebuilt.insert(rebuilt.end(), change.replacement.begin(), change.replacement.end());
      cursor = change.end;
    }
    for (std::size_t j = cursor; j < spans.old_span.size(); ++j) {
      rebuilt.push_back(spans.old_span[j]);
    }
    if (rebuilt == spans.old_span) {
      return std::string("only punctuation or capitals, which Verbatim keeps as transcribed");
    }
    // Trims again, since a dropped change at the edge now matches the old text: "hello dog"
    // shrinks to "dog" and word_start moves on by one. The ranges in changes still count from the
    // earlier span and must not index the new one.
    TrimmedSpans again = trim_common_words(spans.old_span, rebuilt);
    word_start += again.prefix;
    spans.old_span = std::move(again.old_span);
    spans.new_span = std::move(again.new_span);
  }

  // Taken from the final spans, so a dropped change has no say here.
  const bool number_changed = number_tokens(spans.old_span, material.language) !=
                              number_tokens(spans.new_span, material.language);
  auto kept_reason = [&](Reason r) {
    return std::any_of(kept.begin(), kept.end(), [&](std::size_t i) {
      const Reason* got = std::get_if<Reason>(&gates[i]);
      return got && *got == r;
    });
  };
  // One reason stands for the whole edit, with insertion before deletion, before a changed number,
  // before the first gate's own reason. "two cats" to "three cats" passes the Clean gate as a
  // replacement but still gets the number reason.
  std::optional<Reason> reason;
  if (kept_reason(Reason::insertion)) {
    reason = Reason::insertion;
  } else if (kept_reason(Reason::deletion)) {
    reason = Reason::deletion;
  } else if (number_changed) {
    reason = Reason::number;
  } else {
    for (std::size_t i : kept) {
      if (const Reason* got = std::get_if<Reason>(&gates[i])) {
        reason = *got;
        break;
      }
    }
  }
  // kept is not empty here: the spans differ, so there was at least one change, and dropping all
  // of them rebuilds the old text and returns above.
  EditClass edit_class = classes[kept.front()];
  if (reason) {
    // The class should belong to the change behind the reason. Gates do not give the number
    // reason, so that case falls back to the first change with any reason, or keeps the first kept
    // class.
    auto with = [&](auto accept) -> std::optional<EditClass> {
      for (std::size_t i : kept) {
        const Reason* got = std::get_if<Reason>(&gates[i]);
        if (got && accept(*got)) return classes[i];
      }
      return std::nullopt;
    };
    if (auto c = with([&](Reason r) { return r == *reason; })) {
      edit_class = *c;
    } else if (auto any = with([](Reason) { return true; })) {
      edit_class = *any;
    }
  }
  // With one kept change the focus leaves out the word that trimming gave back: for "cat" to "big
  // cat" it is "big". A deletion has no replacement, so it keeps the whole new span.
  std::vector<std::string> focus = spans.new_span;
  if (kept.size() == 1 && !changes[kept.front()].replacement.empty()) {
    focus = changes[kept.front()].replacement;
  }
  return PlannedEdit{std::move(spans.old_span),
                     std::move(spans.new_span),
                     std::move(focus),
                     number,
                     k,
                     edit.segment_id,
                     word_start,
                     edit_class,
                     reason};
}

}  // namespace

// Every edit is planned against the same unedited material, so word positions do not shift with
// the edits before it. Order still matters through the claims.
EditPlan plan_edits(const ReviewMaterial& material, const std::vector<std::string>& vocabulary,
                    EditProfile profile, const std::vector<ProposedEdit>& edits) {
  Planner planner{material, vocabulary, profile, FlatWords(material), {}};
  for (const ReviewSegment& segment : material.segments) {
    planner.claimed.emplace_back(segment.words.size(), false);
  }
  EditPlan plan;
  std::uint64_t number = 0;
  for (const ProposedEdit& edit : edits) {
    // Numbers start at 1 and count refused edits too, so a number matches the edit's place in the
    // caller's list.
    ++number;
    auto result = planner.plan(edit, number);
    if (auto* planned = std::get_if<PlannedEdit>(&result)) {
      plan.planned.push_back(std::move(*planned));
    } else {
      plan.refused.push_back({std::move(std::get<std::string>(result)), number});
    }
  }
  return plan;
}

}  // namespace tolvanmere::assistant
