/*
 * Decodes the requests that settle analysis suggestions and carries them out on the database. An
 * accepted correction goes through plan_segment, which finds and filters the occurrences, then
 * apply_replacements for the text and rewrite_words for the timed words, both driven by one list
 * of byte ranges in the old text. That list has to stay in ascending order without overlaps, since
 * both walk it once from left to right. Accepting and dismissing both end in
 * remove_pending_corrections, which compares originals in lower case.
 */
#include "llm/corrections.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include <fmt/format.h>

#include "db/segment_edits.hpp"
#include "db/statements.hpp"
#include "db/transcript_writes.hpp"
#include "db/vocabulary_store.hpp"
#include "llm/analysis.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace tolvanmere::llm {
namespace {

namespace js = util::json_strict;
constexpr bool kRequired = true;

// Decides where find_whole_word_matches sees a boundary. Marks count, so a combining accent does
// not end the word it belongs to, and connector punctuation makes "foo_bar" one word. Apostrophes
// and hyphens do not count, so "it" is a whole word inside "it's".
bool is_word_char(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ||
         u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_CONNECTOR_PUNCTUATION ||
         u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

// Simple folding maps one code point to one code point, which lets the matcher compare position by
// position. "ß" therefore does not equal "ss".
UChar32 fold(UChar32 c) {
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

// Full mapping, so the result can be longer than the input: "ß" becomes "SS". The root locale
// keeps the result independent of the machine's language settings.
std::string upper_full(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Splits at ASCII white space and never yields an empty token. The results are views, so the
// string behind `text` must outlive them.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

Status remove_pending_corrections(db::Connection& conn, std::string_view job_id,
                                  const AnalysisRecord& record, std::string_view original) {
  // Lower case on both sides, so entries for "Teh" and "teh" are removed together.
  const std::string key = util::unicode_lower(original);
  // With exceptions off, unreadable JSON gives a discarded value, which is not an array. It then
  // counts as an empty list, and the save below writes [].
  auto list = nlohmann::json::parse(record.pending_vocab_json, nullptr, false);
  if (!list.is_array()) list = nlohmann::json::array();
  nlohmann::json kept = nlohmann::json::array();
  for (auto& entry : list) {
    // Entries of an unexpected shape never match and are kept as they are.
    const bool matches = entry.is_object() && entry.contains("original") &&
                         entry["original"].is_string() &&
                         util::unicode_lower(entry["original"].get<std::string>()) == key;
    if (!matches) kept.push_back(std::move(entry));
  }
  std::string text;
  // dump throws on a string that is not valid UTF-8; the exception becomes an ordinary failure
  // here.
  try {
    text = kept.dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("encode pending corrections: {}", e.what()));
  }
  return save_pending_corrections(conn, job_id, text);
}

// The replacements of one segment's text. In single mode only the occurrence inside the
// suggestion's excerpt (else the first) is taken. Occurrences that already sit inside a longer
// occurrence of the correction were corrected before and are left alone.
std::vector<Replacement> plan_segment(std::string_view text, const AcceptCorrectionRequest& request,
                                      bool single) {
  auto matches = find_whole_word_matches(text, request.original);
  const auto done = find_whole_word_matches(text, request.correction);
  // Drops a match covered by a longer occurrence of the correction. With "Smith" corrected to
  // "John Smith", the text "John Smith met Smith" has matches at 5-10 and 15-20; the first lies in
  // the correction at 0-10 and goes, the second stays. The strict length test matters for
  // corrections of case alone: "nasa" and "NASA" match the same bytes under folding, and without
  // it each of these matches would be dropped.
  std::erase_if(matches, [&](const auto& m) {
    return std::any_of(done.begin(), done.end(), [&](const auto& d) {
      return d.first <= m.first && m.second <= d.second && d.second - d.first > m.second - m.first;
    });
  });
  if (matches.empty()) return {};
  if (single) {
    auto chosen = matches.front();
    // The excerpt is searched byte for byte, case included, and its first occurrence is the one
    // used. If it is empty, not found, or holds no complete match, the first match stays chosen.
    const std::size_t excerpt = request.example_excerpt.empty()
                                    ? std::string_view::npos
                                    : text.find(request.example_excerpt);
    if (excerpt != std::string_view::npos) {
      for (const auto& m : matches) {
        if (m.first >= excerpt && m.second <= excerpt + request.example_excerpt.size()) {
          chosen = m;
          break;
        }
      }
    }
    matches = {chosen};
  }
  std::vector<Replacement> out;
  for (const auto& [begin, end] : matches) {
    // The case is fitted to each occurrence, so one request can write "the" in one place and "The"
    // in another.
    out.push_back({begin, end, adapt_case(text.substr(begin, end - begin), request.correction)});
  }
  return out;
}

// Copies the old text up to each range, then the new piece. Ranges must be ascending and disjoint,
// as plan_segment delivers them, or the unsigned `r.begin - at` would wrap around. An empty list
// returns the text unchanged.
std::string apply_replacements(std::string_view text,
                               const std::vector<Replacement>& replacements) {
  std::string out;
  std::size_t at = 0;
  for (const Replacement& r : replacements) {
    out.append(text.substr(at, r.begin - at));
    out += r.text;
    at = r.end;
  }
  out.append(text.substr(at));
  return out;
}

// Returns whether the segment was written. It plans on the stored text, then saves text and words
// with one call, so that both come from the same replacements.
Result<bool> correct_segment(db::Connection& conn, const db::SegmentRow& segment,
                             const AcceptCorrectionRequest& request, bool single) {
  auto replacements = plan_segment(segment.text, request, single);
  const std::string text = apply_replacements(segment.text, replacements);
  // Covers both no match and a match that already reads as the correction. Nothing is written
  // then, and the caller does not count the segment.
  if (text == segment.text) return false;
  std::string words_json = segment.words_json;
  // Word data that cannot be parsed is handed back as stored; only the text changes.
  if (auto words = db::parse_words_json(segment.words_json)) {
    words_json = db::words_json_text(rewrite_words(*words, segment.text, replacements));
  }
  TRY(db::update_segment_edit(conn, request.job_id, segment.id, text, words_json));
  return true;
}

}  // namespace

// Compares by character but returns byte offsets, taken from the character table of
// util::utf8_chars. For "cat" in "cat concat cat" it returns 0-3 and 11-14; the middle one fails
// because "n" before it is a word character too. An empty needle, or one longer than the text,
// finds nothing.
std::vector<std::pair<std::size_t, std::size_t>> find_whole_word_matches(std::string_view text,
                                                                         std::string_view needle) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto hay = util::utf8_chars(text);
  const auto pattern = util::utf8_chars(needle);
  if (pattern.empty() || pattern.size() > hay.size()) return out;
  // Positions past the end count as non-word, so a word that closes the text still has its
  // boundary.
  auto word_at = [&](std::size_t i) { return i < hay.size() && is_word_char(hay[i].c); };
  for (std::size_t i = 0; i + pattern.size() <= hay.size();) {
    bool equal = true;
    for (std::size_t k = 0; k < pattern.size() && equal; ++k) {
      equal = fold(hay[i + k].c) == fold(pattern[k].c);
    }
    const std::size_t j = i + pattern.size();
    // A boundary is a change between word and non-word characters, not simply a space. A needle
    // that starts or ends with punctuation thus needs a word character next to it on that side.
    const bool before = (i > 0 && word_at(i - 1)) != word_at(i);
    const bool after = word_at(j - 1) != word_at(j);
    if (equal && before && after) {
      out.emplace_back(hay[i].begin, hay[j - 1].end);
      // Continuing behind the match is what keeps the ranges disjoint, as the replacement code
      // requires.
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// With the correction "the", "TEH" gives "THE", "Teh" gives "The" and "teh" gives "the". Mixed
// case after the first letter, as in "McDonald", gives no clear pattern, and the correction is
// returned as written.
std::string adapt_case(std::string_view matched, std::string_view correction) {
  const auto chars = util::utf8_chars(matched);
  if (chars.empty() || !u_isUUppercase(chars.front().c)) return std::string(correction);
  std::size_t letters = 0;
  bool upper = false, lower = false;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    // Digits and punctuation say nothing about case, so "A-1" is judged as a lone capital.
    if (!u_hasBinaryProperty(chars[i].c, UCHAR_ALPHABETIC)) continue;
    ++letters;
    upper = upper || u_isUUppercase(chars[i].c);
    lower = lower || u_isULowercase(chars[i].c);
  }
  if (upper && !lower) return upper_full(correction);
  // A lone capital such as "I" could be either pattern; it is taken as a capitalised word, not as
  // all capitals.
  if (letters == 0 || (lower && !upper)) {
    const auto first = util::utf8_chars(correction);
    if (first.empty()) return std::string(correction);
    // The cut is at the byte end of the first character, so a multi-byte first letter is not
    // split.
    return upper_full(correction.substr(0, first.front().end)) +
           std::string(correction.substr(first.front().end));
  }
  return std::string(correction);
}

// Works in two passes: first each word gets its byte span in the old text, then each replacement
// rebuilds the words it overlaps, and the words between are copied. `next` is the first word not
// yet written out.
std::vector<db::Word> rewrite_words(const std::vector<db::Word>& words, std::string_view old_text,
                                    const std::vector<Replacement>& replacements) {
  // Where each word stands in the old text, found in order; a word not found keeps no span.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans;
  std::size_t cursor = 0;
  for (const db::Word& word : words) {
    const std::string_view token = util::trim_unicode_space(word.word);
    // Searching from the end of the previous hit gives repeated words successive positions. A
    // blank token is excluded because find would report it at the cursor, and a missing word
    // leaves the cursor where it is.
    const std::size_t at = token.empty() ? std::string_view::npos : old_text.find(token, cursor);
    if (at == std::string_view::npos) {
      spans.emplace_back();
      continue;
    }
    spans.emplace_back(std::pair{at, at + token.size()});
    cursor = at + token.size();
  }
  std::vector<db::Word> out;
  std::size_t next = 0;
  for (const Replacement& r : replacements) {
    std::vector<std::size_t> under;
    for (std::size_t i = next; i < words.size(); ++i) {
      // Ranges are half open, so a word that only touches the edge of the replacement is not under
      // it.
      if (spans[i] && spans[i]->first < r.end && spans[i]->second > r.begin) under.push_back(i);
    }
    if (under.empty()) continue;
    for (std::size_t i = next; i < under.front(); ++i) out.push_back(words[i]);
    const auto& first = *spans[under.front()];
    const auto& last = *spans[under.back()];
    std::string piece =
        std::string(old_text.substr(first.first, std::min(r.begin, first.second) - first.first)) +
        r.text;
    // Keeps what is attached to the last word: for "teh," with only "teh" replaced, the comma is
    // added again and the word becomes "the,".
    if (last.second > r.end) piece += old_text.substr(r.end, last.second - r.end);
    // The tokens point into `piece`, which must not change while they are in use.
    const auto new_tokens = tokens(piece);
    const db::Word& a = words[under.front()];
    const db::Word& b = words[under.back()];
    // With equal counts each word keeps its own times and confidence, and only its text changes.
    if (new_tokens.size() == under.size()) {
      for (std::size_t k = 0; k < under.size(); ++k) {
        db::Word w = words[under[k]];
        w.word = std::string(new_tokens[k]);
        out.push_back(std::move(w));
      }
    } else {
      // Shares the whole time evenly: "alot" from 1.0 to 2.0 corrected to "a lot" gives a step of
      // 0.5, so "a" runs 1.0-1.5 and "lot" 1.5-2.0. The new words take the first old word's
      // confidence. The test for no tokens avoids a division by zero.
      const double step = new_tokens.empty() ? 0 : (b.end - a.start) / new_tokens.size();
      for (std::size_t k = 0; k < new_tokens.size(); ++k) {
        out.push_back({std::string(new_tokens[k]), a.start + step * k, a.start + step * (k + 1),
                       a.confidence});
      }
    }
    next = under.back() + 1;
  }
  for (std::size_t i = next; i < words.size(); ++i) out.push_back(words[i]);
  return out;
}

js::Decoded<AcceptCorrectionRequest> read_accept_correction_request(const js::Value& v) {
  using R = AcceptCorrectionRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("original", &R::original, js::read_string, kRequired),
      js::field("correction", &R::correction, js::read_string, kRequired),
      js::field("add_to_vocab", &R::add_to_vocab, js::read_bool),
      js::field("example_segment_id", &R::example_segment_id, js::or_null(js::read_i64)),
      js::field("segment_edit_version", &R::segment_edit_version, js::or_null(js::read_i64)),
      js::field("example_excerpt", &R::example_excerpt, js::read_string),
      js::field("replace_all", &R::replace_all, js::read_bool),
  };
  return js::read_record<R>(v, {"struct AcceptCorrectionRequest"}, fields, R{});
}

js::Decoded<DismissCorrectionRequest> read_dismiss_correction_request(const js::Value& v) {
  using R = DismissCorrectionRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("original", &R::original, js::read_string, kRequired),
  };
  return js::read_record<R>(v, {"struct DismissCorrectionRequest"}, fields, R{});
}

// Both speaker readers fill the same struct; the name string passed to read_record is what differs
// between accepting and dismissing.
js::Decoded<SpeakerLabelRequest> read_accept_speaker_request(const js::Value& v) {
  using R = SpeakerLabelRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("proposed_name", &R::proposed_name, js::read_string, kRequired),
  };
  return js::read_record<R>(v, {"struct AcceptSpeakerRequest"}, fields, R{});
}

// proposed_name is not among the fields here and stays empty in the decoded request.
js::Decoded<SpeakerLabelRequest> read_dismiss_speaker_request(const js::Value& v) {
  using R = SpeakerLabelRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
  };
  return js::read_record<R>(v, {"struct DismissSpeakerRequest"}, fields, R{});
}

// Blank means empty after trimming Unicode white space. The difference test is exact, so a
// correction of letter case alone passes. accept_correction_tx does not repeat these checks.
Status check_accept_correction(const AcceptCorrectionRequest& request) {
  if (util::trim_unicode_space(request.original).empty()) return fail("original is empty");
  if (util::trim_unicode_space(request.correction).empty()) return fail("correction is empty");
  if (request.original == request.correction) {
    return fail("correction must differ from original");
  }
  return {};
}

Result<AcceptCorrectionReply> accept_correction_tx(db::Connection& conn,
                                                   const AcceptCorrectionRequest& request,
                                                   std::int64_t now_seconds) {
  auto segments = TRY(db::load_job_segments(conn, request.job_id));
  // replace_all wins over a given segment id.
  const bool single = request.example_segment_id && !request.replace_all;
  if (single) {
    auto target = std::find_if(segments.begin(), segments.end(),
                               [&](const auto& s) { return s.id == *request.example_segment_id; });
    // Edited since the suggestion was made, or already accepted: the suggestion no longer fits.
    if (target == segments.end() ||
        (request.segment_edit_version && *request.segment_edit_version != target->edit_version)) {
      // Returned before the transaction begins: no segment, vocabulary term or pending entry is
      // touched, and the reply reports zero segments.
      return AcceptCorrectionReply{};
    }
    std::erase_if(segments, [&](const auto& s) { return s.id != *request.example_segment_id; });
  }
  // From here on a failing step returns before the commit at the end.
  auto tx = TRY(db::begin(conn, "accept_correction"));
  AcceptCorrectionReply reply;
  for (const db::SegmentRow& segment : segments) {
    auto changed = TRY(correct_segment(conn, segment, request, single));
    if (changed) ++reply.segments_modified;
  }
  // Does not depend on how many segments changed. The term is the correction, scoped to this job,
  // with the original as its variant.
  if (request.add_to_vocab) {
    db::NewVocabularyTerm term;
    term.term = request.correction;
    term.kind = db::TermKind::TypoCorrection;
    term.scope_kind = db::VocabularyScope::Job;
    term.scope_id = request.job_id;
    term.variants = {request.original};
    term.added_from_job_id = request.job_id;
    auto id = TRY(db::upsert_vocabulary_term(conn, term, now_seconds));
    reply.vocabulary_id = id;
  }
  auto record = TRY(load_analysis_record(conn, request.job_id));
  // Without an analysis record there is no pending list to shorten.
  if (record) {
    TRY(remove_pending_corrections(conn, request.job_id, *record, request.original));
  }
  TRY(db::commit(tx, "commit accept_correction"));
  return reply;
}

Status dismiss_correction_tx(db::Connection& conn, const DismissCorrectionRequest& request) {
  const std::string lower = util::unicode_lower(request.original);
  auto record = TRY(load_analysis_record(conn, request.job_id));
  // Without a record there is nowhere to note the dismissal, and the call succeeds without
  // writing.
  if (!record) return {};
  auto dismissed = nlohmann::json::parse(record->dismissed_terms_json, nullptr, false);
  bool readable =
      dismissed.is_array() && std::all_of(dismissed.begin(), dismissed.end(),
                                          [](const auto& item) { return item.is_string(); });
  // One item that is not a string makes the whole list count as unreadable, and it starts again
  // empty.
  if (!readable) dismissed = nlohmann::json::array();
  // Terms are added in lower case, so dismissing "Teh" after "teh" adds no second entry.
  if (std::find(dismissed.begin(), dismissed.end(), lower) == dismissed.end()) {
    dismissed.push_back(lower);
  }
  std::string text;
  try {
    text = dismissed.dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("encode dismissed_originals: {}", e.what()));
  }
  // Saved before the pending list is touched: if this fails, the suggestion is still pending.
  TRY(save_dismissed_terms(conn, request.job_id, text));
  return remove_pending_corrections(conn, request.job_id, *record, request.original);
}

Status upsert_speaker_display_name(db::Connection& conn, std::string_view job_id,
                                   std::string_view speaker_key, std::string_view display_name) {
  auto done = db::upsert_speaker_name(conn, job_id, speaker_key, display_name);
  if (!done) {
    return fail(done.error().within(fmt::format("update speaker display name {}", speaker_key)));
  }
  return {};
}

// Decodes the stored envelope, drops each suggestion for the key and writes the envelope back,
// also when none matched. A job without an analysis record counts as success.
Status remove_speaker_suggestions(db::Connection& conn, std::string_view job_id,
                                  std::string_view speaker_key) {
  auto record = TRY(load_analysis_record(conn, job_id));
  if (!record) return {};
  PersistedSpeakers envelope = decode_speakers_envelope(record->pending_speakers_json);
  std::erase_if(envelope.suggestions,
                [&](const SpeakerLabelSuggestion& s) { return s.speaker_key == speaker_key; });
  std::string text;
  try {
    text = encode_speakers_envelope(envelope);
  } catch (const std::exception& e) {
    return fail(fmt::format("encode speakers envelope: {}", e.what()));
  }
  return save_pending_speakers(conn, job_id, text);
}

}  // namespace tolvanmere::llm
