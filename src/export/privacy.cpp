/*
 * Swaps mentions of coded entities in an export's texts for a label, a code or a run of blocks. A
 * sweep returns mentions with UTF-16 offsets, choose_spans picks the replaceable ones, and
 * replace_spans writes them into the text. Segments go one step further: their spans also get
 * times, so that the timed words change along with the text. TextCoder makes its own choice,
 * ignoring tiers and settling overlaps by length. Offsets refer to the text as searched, so
 * whatever depends on them must be worked out before that text is rewritten.
 */
#include "export/privacy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <unicode/utf8.h>

#include "export/text_ranges.hpp"
#include "util/text.hpp"

namespace tolvanmere::exports {
namespace {

// One replacement to make. Offsets count UTF-16 units in the text before any replacement, end
// exclusive. The times stay 0 except for segments, and `surface` keeps the form as written so that
// words_keep_any can look for it afterwards.
struct ReplacementSpan {
  std::string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string surface;
};

// Halves round away from zero: 0.0625 s gives 63 ms. Casting NaN or a double beyond the 64-bit
// range is undefined, so NaN becomes 0 and values from 9.2e18, just inside the limit, are clamped.
std::int64_t to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::pair<std::int64_t, std::int64_t> mention_time_range(const EntityMention& mention,
                                                         const std::vector<WordSpan>& spans,
                                                         const db::SegmentRow& segment) {
  const WordSpan* first = nullptr;
  const WordSpan* last = nullptr;
  // With words at 0-4 and 5-9, a mention at 5-9 takes the second word as both first and last,
  // because the first word's end, 4, is not past 5.
  for (const WordSpan& span : spans) {
    if (!first && span.end > mention.start) first = &span;
    if (span.start < mention.end) last = &span;
  }
  if (first && last) {
    const std::int64_t start_ms = to_ms(first->start_seconds);
    const std::int64_t end_ms = to_ms(last->end_seconds);
    // A mention in a gap between words gets the later word as first and the earlier one as last.
    // If that runs backwards in time, the estimate below is used.
    if (end_ms >= start_ms) return {start_ms, end_ms};
  }
  const auto length = static_cast<double>(utf16_length(segment.text));
  const double s = segment.start_seconds, e = segment.end_seconds;
  // Spreads the segment's time evenly over its text: from 10 to 20 s with 40 units, a mention at
  // 8-16 gets 12000 to 14000 ms.
  if (s < e && length > 0) {
    return {to_ms(s + (e - s) * static_cast<double>(mention.start) / length),
            to_ms(s + (e - s) * static_cast<double>(mention.end) / length)};
  }
  return {0, 0};
}

bool has_coded(const std::vector<PiiEntity>& entities) {
  return std::any_of(entities.begin(), entities.end(),
                     [](const PiiEntity& e) { return e.status == EntityStatus::coded; });
}

// Whether a replaced form still stands in one of the words, compared without letter case.
bool words_keep_any(const std::vector<db::Word>& words, const std::vector<ReplacementSpan>& spans) {
  std::string joined;
  for (const db::Word& w : words) joined.append(util::unicode_lower(w.word)).push_back(' ');
  for (const ReplacementSpan& span : spans) {
    const std::string surface = util::unicode_lower(span.surface);
    if (!surface.empty() && joined.find(surface) != std::string::npos) return true;
    // A name split over several words is found word by word.
    for (const db::Word& w : words) {
      const std::string word = util::unicode_lower(util::trim_unicode_space(w.word));
      // A leftover must fill a whole blank-separated part of the form: in "anna berg", "berg"
      // does, while "ann" is followed by a letter and does not. A word equal to the replacement is
      // passed over, since a label may itself be part of the name.
      if (word.size() >= 2 && surface.find(word) != std::string::npos &&
          word != util::unicode_lower(span.text)) {
        const std::size_t at = surface.find(word);
        const bool whole = (at == 0 || surface[at - 1] == ' ') &&
                           (at + word.size() == surface.size() || surface[at + word.size()] == ' ');
        if (whole) return true;
      }
    }
  }
  return false;
}

// Needs segment.text already rewritten, because the fallback builds words from it, while `words`
// is the list from before. The fallback gives up the words' own times, so it runs only when a
// replacement took no word or a replaced form survives.
void rewrite_words(db::SegmentRow& segment, std::vector<ReplacementSpan> spans,
                   const std::vector<db::Word>& words) {
  std::stable_sort(
      spans.begin(), spans.end(),
      [](const ReplacementSpan& a, const ReplacementSpan& b) { return a.start_ms < b.start_ms; });
  std::vector<TimedReplacement> replacements;
  for (const ReplacementSpan& span : spans) {
    replacements.push_back({span.start_ms, span.end_ms, span.text});
  }
  WordReplacementResult result = apply_word_replacements(words, replacements);
  const bool all_took = std::all_of(result.took_words.begin(), result.took_words.end(),
                                    [](bool took) { return took; });
  if (!all_took || words_keep_any(result.words, spans)) {
    result.words = words_from_text(segment.text, segment.start_seconds, segment.end_seconds);
  }
  segment.words_json = write_words_json(result.words);
}

std::string replace_spans(std::string text, std::vector<ReplacementSpan> spans) {
  // Goes from last to first, because a replacement of another length shifts what follows: "Person
  // 1" written over 0-4 would move a mention at 9-13 to 13-17. Spans must not overlap, or an
  // earlier one would reach into text already replaced.
  std::stable_sort(
      spans.begin(), spans.end(),
      [](const ReplacementSpan& a, const ReplacementSpan& b) { return a.start > b.start; });
  for (const ReplacementSpan& span : spans) {
    text = replace_utf16_range(text, span.start, span.end, span.text);
  }
  return text;
}

using CodedIndex = std::unordered_map<std::string, const PiiEntity*>;

// The map points into `entities`, so that vector must outlive it unchanged. An id given twice
// keeps its first entity.
CodedIndex index_coded(const std::vector<PiiEntity>& entities) {
  CodedIndex coded;
  for (const PiiEntity& e : entities) {
    if (e.status == EntityStatus::coded) coded.emplace(e.id, &e);
  }
  return coded;
}

// The spans to replace in one text; counts and unreplaced forms go to `outcome`.
std::vector<ReplacementSpan> choose_spans(const std::vector<EntityMention>& mentions,
                                          const CodedIndex& coded, PrivacyMode mode,
                                          PrivacyOutcome& outcome) {
  std::vector<ReplacementSpan> spans;
  for (const EntityMention& mention : mentions) {
    auto entity = coded.find(mention.entity_id);
    if (entity == coded.end()) continue;
    // Tier 0 means sure. Other mentions stay in the text and out of the counts, but their form is
    // recorded for the caller.
    if (mention.tier != 0) {
      outcome.unreplaced_forms.insert(mention.surface);
      continue;
    }
    ++outcome.mention_counts[mention.entity_id];
    spans.push_back({privacy_replacement(*entity->second, mode), mention.start, mention.end, 0, 0,
                     mention.surface});
  }
  return spans;
}

}  // namespace

Result<PrivacyInputs> load_privacy_inputs(const PrivacyRegistry* registry, db::Connection& conn,
                                          std::string_view job_id) {
  if (!registry) return PrivacyInputs{};
  // A failed load is returned as an error; turning it into empty inputs would let the job export
  // in clear.
  auto loaded = TRY(registry->load(conn, job_id));
  if (!loaded) return PrivacyInputs{};
  return std::move(*loaded);
}

std::string privacy_replacement(const PiiEntity& entity, PrivacyMode mode) {
  const bool labelled = entity.label && !util::trim_unicode_space(*entity.label).empty();
  const std::string& source = labelled ? *entity.label : entity.code;
  if (mode != PrivacyMode::Blocked) return source;
  std::size_t characters = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(source.data());
  const auto length = static_cast<int32_t>(source.size());
  // Counts code points, not bytes: "é" as one code point takes two bytes but gives one block.
  // U8_NEXT advances over malformed bytes too, so the loop ends.
  for (int32_t i = 0; i < length; ++characters) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  std::string out;
  for (std::size_t i = 0; i < std::max<std::size_t>(characters, 1); ++i) out += "\u2588";
  return out;
}

PrivacyOutcome apply_privacy_to_segments(std::vector<db::SegmentRow>& segments,
                                         const PrivacyInputs& inputs, PrivacyMode mode,
                                         const PrivacyRegistry* registry) {
  PrivacyOutcome outcome;
  if (mode == PrivacyMode::Original || !registry || !has_coded(inputs.entities)) return outcome;
  const CodedIndex coded = index_coded(inputs.entities);
  const std::unique_ptr<MentionSweep> sweep = registry->sweep(inputs.entities);
  std::unordered_map<std::int64_t, std::vector<OccurrenceOverride>> overrides;
  // Grouped once by segment, so that each search gets just the decisions made for its own segment.
  for (const OccurrenceOverride& o : inputs.overrides) overrides[o.segment_id].push_back(o);
  static const std::vector<OccurrenceOverride> kNone;
  for (db::SegmentRow& segment : segments) {
    auto own = overrides.find(segment.id);
    const std::vector<EntityMention> mentions =
        sweep->find(segment.text, own == overrides.end() ? kNone : own->second);
    if (mentions.empty()) continue;
    std::vector<db::Word> words;
    if (!segment.words_json.empty()) {
      if (auto parsed = read_words_json(segment.words_json)) words = std::move(*parsed);
    }
    // Words are located while the text is still unchanged, since the mentions' offsets refer to
    // that text.
    const std::vector<WordSpan> located =
        words.empty() ? std::vector<WordSpan>{} : locate_spans_in_text(segment.text, words);
    std::vector<ReplacementSpan> spans = choose_spans(mentions, coded, mode, outcome);
    if (spans.empty()) continue;
    for (ReplacementSpan& span : spans) {
      EntityMention m;
      m.start = span.start;
      m.end = span.end;
      std::tie(span.start_ms, span.end_ms) = mention_time_range(m, located, segment);
    }
    segment.text = replace_spans(std::move(segment.text), spans);
    if (!words.empty()) rewrite_words(segment, std::move(spans), words);
  }
  return outcome;
}

std::vector<db::SpeakerRow> apply_privacy_to_speakers(const std::vector<db::SpeakerRow>& speakers,
                                                      const std::vector<PiiEntity>& entities,
                                                      PrivacyMode mode,
                                                      const PrivacyRegistry* registry) {
  std::vector<db::SpeakerRow> mapped = speakers;
  if (mode == PrivacyMode::Original || !registry || !has_coded(entities)) return mapped;
  for (db::SpeakerRow& speaker : mapped) {
    // The whole normalised name must equal a normalised variant; a longer name that merely
    // contains one stays. If several entities match, the first in the list wins.
    const std::string norm = registry->normalize(speaker.display_name);
    for (const PiiEntity& e : entities) {
      if (e.status != EntityStatus::coded || e.category != PiiCategory::PERSON) continue;
      // The forms are normalised again: a stored norm may come from an older rule.
      const bool named = std::any_of(e.variants.begin(), e.variants.end(), [&](const Variant& v) {
        return registry->normalize(v.text) == norm;
      });
      if (!named) continue;
      speaker.display_name = privacy_replacement(e, mode);
      break;
    }
  }
  return mapped;
}

namespace {

// Word rules join letters across "_" and "." ("Interview_Anna_Berg.txt", "Anna.Berg notes"): the
// name is searched again with them set apart (blanks of the same length), and what that finds
// goes first.
std::vector<EntityMention> find_in_name(const MentionSweep& sweep, std::string_view name) {
  std::vector<EntityMention> mentions = sweep.find(name, {});
  std::string apart(name);
  // One single-byte character replaces another, so offsets found in `apart` hold for `name` too.
  std::replace_if(
      apart.begin(), apart.end(), [](char c) { return c == '_' || c == '.'; }, ' ');
  if (apart == name) return mentions;
  std::vector<EntityMention> found = sweep.find(apart, {});
  // Ends are exclusive, so 0-4 and 4-9 do not overlap. The result may be out of text order, which
  // replace_spans sorts out.
  for (EntityMention& mention : mentions) {
    const bool overlaps = std::any_of(found.begin(), found.end(), [&](const EntityMention& m) {
      return m.start < mention.end && mention.start < m.end;
    });
    if (!overlaps) found.push_back(std::move(mention));
  }
  return found;
}

}  // namespace

std::string apply_privacy_to_text(std::string_view text, const MentionSweep& sweep,
                                  const PrivacyInputs& inputs, PrivacyMode mode) {
  if (mode == PrivacyMode::Original || !has_coded(inputs.entities)) return std::string(text);
  // Filled by choose_spans and then dropped: the caller learns neither counts nor unsure forms.
  PrivacyOutcome outcome;
  return replace_spans(
      std::string(text),
      choose_spans(sweep.find(text, {}), index_coded(inputs.entities), mode, outcome));
}

std::string apply_privacy_to_name(std::string_view name, const PrivacyInputs& inputs,
                                  PrivacyMode mode, const PrivacyRegistry* registry,
                                  std::set<std::string>* unreplaced) {
  if (mode == PrivacyMode::Original || !registry || !has_coded(inputs.entities)) {
    return std::string(name);
  }
  const std::unique_ptr<MentionSweep> sweep = registry->sweep(inputs.entities);
  PrivacyOutcome outcome;
  std::string coded = replace_spans(
      std::string(name),
      choose_spans(find_in_name(*sweep, name), index_coded(inputs.entities), mode, outcome));
  // Adds to what the set already holds. Mentions replaced in the name are not reported as counts.
  if (unreplaced)
    unreplaced->insert(outcome.unreplaced_forms.begin(), outcome.unreplaced_forms.end());
  return coded;
}

TextCoder::TextCoder(std::vector<PiiEntity> entities, const PrivacyRegistry& registry) {
  // Must come before by_id_ is filled, as that stores positions in coded_, which removing an
  // entity would shift.
  std::erase_if(entities, [](const PiiEntity& e) { return e.status != EntityStatus::coded; });
  coded_ = std::move(entities);
  for (std::size_t i = 0; i < coded_.size(); ++i) by_id_.emplace(coded_[i].id, i);
  sweep_ = registry.sweep(coded_);
}

std::string TextCoder::code(std::string_view text) const {
  if (coded_.empty()) return std::string(text);
  // A path or address may hold one entity inside another ("anna.berg@example.org" holds "Anna
  // Berg" once the dot is set apart): the longest mention is taken, so no part of it stays.
  std::vector<EntityMention> found = sweep_->find(text, {});
  std::string apart(text);
  std::replace_if(
      apart.begin(), apart.end(), [](char c) { return c == '_' || c == '.'; }, ' ');
  if (apart != text) {
    std::vector<EntityMention> more = sweep_->find(apart, {});
    found.insert(found.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  // Done before the overlap check so that a mention of an entity not held here cannot block a
  // coded one, and so that by_id_.at below finds each id.
  std::erase_if(found, [&](const EntityMention& m) { return !by_id_.contains(m.entity_id); });
  std::stable_sort(found.begin(), found.end(), [](const EntityMention& a, const EntityMention& b) {
    return a.end - a.start > b.end - b.start;
  });
  std::vector<ReplacementSpan> spans;
  for (const EntityMention& mention : found) {
    const bool overlaps = std::any_of(spans.begin(), spans.end(), [&](const ReplacementSpan& s) {
      return s.start < mention.end && mention.start < s.end;
    });
    if (overlaps) continue;
    const PiiEntity& entity = coded_[by_id_.at(mention.entity_id)];
    spans.push_back({privacy_replacement(entity, PrivacyMode::Coded), mention.start, mention.end, 0,
                     0, mention.surface});
  }
  return replace_spans(std::string(text), std::move(spans));
}

}  // namespace tolvanmere::exports
