/*
 * Reviews a transcript with one model call and filters what comes back. run_analysis_review builds
 * the prompt, awaits the provider, reads the reply into raw entries and passes them through the
 * two filters, which tie an entry to the edit version of the segment it cites.
 * finalize_suggestions runs last, because it needs the filtered lists to drop unrequested
 * sections, dismissed terms and unknown speakers before sorting. Texts are compared by code points
 * and in lower case, so neither byte length nor case affects a decision.
 */
#include "llm/analysis.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "llm/analysis_detail.hpp"

namespace tolvanmere::llm {

using util::trimmed;

// ---- Filter ----

namespace {

// Entries are lower case, so a caller must lower-case a word before looking it up.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      "a",    "i",    "an",   "or",    "of",    "in",    "on",    "at",    "to",   "by",   "is",
      "be",   "he",   "we",   "it",    "the",   "any",   "all",   "few",   "and",  "but",  "for",
      "are",  "was",  "you",  "she",   "this",  "that",  "very",  "some",  "many", "much", "with",
      "were", "been", "they", "these", "those", "quite", "being", "really"};
  return words;
}

// The returned views point into `text`, so the string behind it must outlive them. Blank text
// gives an empty list.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    text = util::trim_unicode_space_start(text);
    if (text.empty()) return words;
    // The word runs to the first white space: find it by trimming the rest from its start.
    std::size_t end = 0;
    // U8_NEXT moves at least one byte even on malformed UTF-8, so the loop ends. The leading trim
    // guarantees that the first character is not white space, so a word is never empty.
    while (end < text.size()) {
      std::string_view rest = text.substr(end);
      if (util::trim_unicode_space_start(rest).size() != rest.size()) break;
      UChar32 c;
      std::int32_t i = static_cast<std::int32_t>(end);
      U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
      end = static_cast<std::size_t>(i);
    }
    words.push_back(text.substr(0, end));
    text = text.substr(end);
  }
}

// A malformed sequence becomes U+FFFD instead of failing, so it still counts towards lengths and
// distances.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

// Rejects NaN, infinities, zero and negatives. Values above 1 pass here and are clamped to 1 when
// an entry is kept.
bool usable(float confidence) {
  return std::isfinite(confidence) && confidence > 0.0f;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

// Strips the shared words at both ends, ignoring case: "New Yorc City" and "New York city" give
// "Yorc" and "York". Texts with the same words give two empty strings, and a purely added or
// removed word leaves one side empty.
std::pair<std::string, std::string> narrow_to_differing_words(std::string_view original,
                                                              std::string_view correction) {
  auto wo = words_of(original);
  auto wc = words_of(correction);
  auto same = [](std::string_view a, std::string_view b) {
    return util::unicode_lower(a) == util::unicode_lower(b);
  };
  std::size_t p = 0;
  while (p < wo.size() && p < wc.size() && same(wo[p], wc[p])) ++p;
  std::size_t eo = wo.size(), ec = wc.size();
  // Stopping at `p` keeps a word from being counted in both the prefix and the suffix: "a a"
  // against "a" gives "a" and "", not a negative range.
  while (eo > p && ec > p && same(wo[eo - 1], wc[ec - 1])) {
    --eo;
    --ec;
  }
  // With nothing stripped, the texts go back untouched, keeping white space that join would reduce
  // to single spaces.
  if (p == 0 && eo == wo.size() && ec == wc.size()) {
    return {std::string(original), std::string(correction)};
  }
  return {join(wo, p, eo), join(wc, p, ec)};
}

// Edit distance over two rolling rows. "katte" against "cat" needs one substitution and two
// deletions, so the result is 1 - 3/5 = 0.4. Two empty texts count as equal, which also avoids
// dividing by zero.
float word_similarity(std::string_view a, std::string_view b) {
  const std::u32string x = code_points(a), y = code_points(b);
  const std::size_t m = std::max(x.size(), y.size());
  if (m == 0) return 1.0f;
  std::vector<std::size_t> previous(y.size() + 1), current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // After the swap the finished row is in `previous`, which is why the result is read from
    // there. With an empty `a` it is still the initial row, whose last entry is the length of `b`.
    std::swap(previous, current);
  }
  return 1.0f - static_cast<float>(previous[y.size()]) / static_cast<float>(m);
}

std::vector<TextCorrection> filter_proposed_corrections(std::vector<RawCorrection> raw,
                                                        const SegmentVersions& versions) {
  std::vector<TextCorrection> kept;
  for (RawCorrection& entry : raw) {
    // An entry citing a segment that is not in `versions` is dropped, since there is no edit
    // version to store with it.
    auto version = versions.find(entry.example_segment_id);
    if (version == versions.end() || !usable(entry.confidence)) continue;
    std::string o = trimmed(entry.original);
    std::string c = trimmed(entry.correction);
    if (o.empty()) continue;
    auto words = words_of(o);
    if (words.size() > 3) continue;
    const std::string lower_o = util::unicode_lower(o);
    // Looks at the first word alone: "the cat" is dropped, while "cat the" goes on to the next
    // checks.
    if (stop_words().contains(words_of(lower_o).front())) continue;
    // No correction, or one differing only in case, marks a suspicious word for the user to
    // inspect. The prompt asks for this form, so it must skip the similarity checks below.
    const bool flagged = c.empty() || util::unicode_lower(c) == lower_o;
    if (!flagged) {
      auto [narrow_o, narrow_c] = narrow_to_differing_words(o, c);
      // Both sides are empty when the texts differ only in the white space between words, which is
      // no mishearing.
      if (util::trim_unicode_space(narrow_o).empty() &&
          util::trim_unicode_space(narrow_c).empty()) {
        continue;
      }
      const std::string a = util::unicode_lower(narrow_o), b = util::unicode_lower(narrow_c);
      const std::size_t la = code_points(a).size(), lb = code_points(b).size();
      const std::string_view longer = la >= lb ? a : b, shorter = la >= lb ? b : a;
      // Drops short forms expanded to full ones. "Strat" and "Stratocaster" differ by 7
      // characters, and their similarity of about 0.42 would pass the next check. "schlossen" and
      // "geschlossen" differ by 2 and stay. The length tests matter because an empty text is found
      // in any string.
      if (la > 0 && lb > 0 && longer.find(shorter) != std::string_view::npos &&
          std::max(la, lb) - std::min(la, lb) >= 6) {
        continue;
      }
      // "katte" for "cat" just passes with 0.4. If one narrowed side is empty the similarity is 0,
      // so corrections that merely add or remove words end here.
      if (word_similarity(a, b) < 0.39f) continue;
    }
    // The full trimmed texts are stored, not the narrowed lower-case ones used for the checks.
    kept.push_back({std::move(o), std::move(c), entry.example_segment_id, version->second,
                    std::move(entry.example_excerpt), std::min(entry.confidence, 1.0f)});
  }
  return kept;
}

// Blank keys and names are dropped, but kept ones are stored untrimmed. Whether the key belongs to
// a known speaker is checked later, in finalize_suggestions.
std::vector<SpeakerLabelSuggestion> filter_speaker_suggestions(std::vector<RawSpeaker> raw,
                                                               const SegmentVersions& versions) {
  std::vector<SpeakerLabelSuggestion> kept;
  for (RawSpeaker& entry : raw) {
    auto version = versions.find(entry.evidence_segment_id);
    if (version == versions.end() || !usable(entry.confidence)) continue;
    if (util::trim_unicode_space(entry.speaker_key).empty() ||
        util::trim_unicode_space(entry.proposed_name).empty()) {
      continue;
    }
    kept.push_back({std::move(entry.speaker_key), std::move(entry.proposed_name),
                    entry.evidence_segment_id, version->second, std::move(entry.evidence_excerpt),
                    std::min(entry.confidence, 1.0f)});
  }
  return kept;
}

void finalize_suggestions(std::vector<TextCorrection>& corrections,
                          std::vector<SpeakerLabelSuggestion>& speakers, bool vocab,
                          bool want_speakers, const std::vector<std::string>& dismissed,
                          const std::vector<SpeakerSnap>& known_speakers) {
  // The prompt's schema shows both lists even when one was requested, so the model may fill the
  // other; it is emptied here.
  if (!vocab) corrections.clear();
  if (!want_speakers) speakers.clear();
  if (!dismissed.empty()) {
    // The dismissed terms are compared as they stand against a lower-cased original, so they must
    // be in lower case to match.
    const std::unordered_set<std::string> gone(dismissed.begin(), dismissed.end());
    std::erase_if(corrections, [&](const TextCorrection& c) {
      return gone.contains(util::unicode_lower(c.original));
    });
  }
  std::unordered_set<std::string> keys;
  for (const SpeakerSnap& snap : known_speakers) keys.insert(snap.speaker_key);
  // With no known speakers, this removes every label.
  std::erase_if(speakers,
                [&](const SpeakerLabelSuggestion& s) { return !keys.contains(s.speaker_key); });
  auto by_confidence = [](const auto& a, const auto& b) { return a.confidence > b.confidence; };
  // Stable sorting keeps the reply's order among equal confidences. The filters have already
  // dropped NaN, which would break the comparison's ordering.
  std::stable_sort(corrections.begin(), corrections.end(), by_confidence);
  std::stable_sort(speakers.begin(), speakers.end(), by_confidence);
}

std::vector<SpeakerSnap> speaker_snaps(const TranscriptForLlm& transcript) {
  std::vector<SpeakerSnap> snaps;
  for (const auto& [key, name] : transcript.speaker_names) snaps.push_back({key, name});
  return snaps;
}

// The transcript, the dismissed list and the provider are held by reference across the await, so
// the caller must keep them alive until the coroutine finishes.
asio::awaitable<Result<AnalysisResult>> run_analysis_review(
    const TranscriptForLlm& transcript, const std::vector<std::string>& dismissed,
    const LlmProvider& provider, bool vocab, bool speakers) {
  AnalysisResult result;
  result.text_snapshot_hash = transcript.text_sha256;
  result.speakers_snapshot = speaker_snaps(transcript);
  // With neither section requested, the result still carries the text hash and the speaker
  // snapshot, and no model call is made.
  if (!vocab && !speakers) co_return result;
  AnalysisPrompt prompt = build_analysis_prompt(transcript, dismissed, vocab, speakers);
  std::vector<LlmMessage> messages{{LlmRole::system, std::move(prompt.system)},
                                   {LlmRole::user, std::move(prompt.user)}};
  CompletionParams params{resolve_think_budget("analyze"), 0.2f, 2048, 7, std::nullopt};
  CO_TRY_INTO(auto reply, co_await provider.complete(std::move(messages), std::move(params)));
  RawResponse raw = read_analysis_reply(reply);
  result.corrections =
      filter_proposed_corrections(std::move(raw.corrections), transcript.segment_versions);
  result.speaker_labels =
      filter_speaker_suggestions(std::move(raw.speaker_labels), transcript.segment_versions);
  finalize_suggestions(result.corrections, result.speaker_labels, vocab, speakers, dismissed,
                       result.speakers_snapshot);
  co_return result;
}

}  // namespace tolvanmere::llm
