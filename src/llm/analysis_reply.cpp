/*
 * Turns the free text of a model's reply into a RawResponse. It drops a surrounding code fence,
 * then tries to decode the span between the outermost braces as one record. If that fails, it
 * collects the list entries one at a time with the same entry readers, so both routes hold an
 * entry to the same field rules. A reply that yields nothing gives empty lists, not an error.
 */
#include "llm/analysis.hpp"
#include "llm/analysis_detail.hpp"
#include "llm/reply_salvage.hpp"

namespace tolvanmere::llm {
namespace {

using namespace analysis_detail;

js::Decoded<RawCorrection> read_raw_correction(const js::Value& v) {
  using R = RawCorrection;
  static const std::vector<js::Field<R>> fields = {
      js::field("original", &R::original, js::read_string, kRequired),
      js::field("correction", &R::correction, js::read_string, kRequired),
      js::field("example_segment_id", &R::example_segment_id, js::read_i64, kRequired),
      js::field("example_excerpt", &R::example_excerpt, js::read_string),
      js::field("confidence", &R::confidence, js::read_f32, kRequired),
  };
  return js::read_record<R>(v, {"struct RawCorrection", true}, fields, R{});
}

js::Decoded<RawSpeaker> read_raw_speaker(const js::Value& v) {
  using R = RawSpeaker;
  static const std::vector<js::Field<R>> fields = {
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("proposed_name", &R::proposed_name, js::read_string, kRequired),
      js::field("evidence_segment_id", &R::evidence_segment_id, js::read_i64, kRequired),
      js::field("evidence_excerpt", &R::evidence_excerpt, js::read_string),
      js::field("confidence", &R::confidence, js::read_f32, kRequired),
  };
  return js::read_record<R>(v, {"struct RawSpeaker", true}, fields, R{});
}

js::Decoded<RawResponse> read_raw_response(const js::Value& v) {
  using R = RawResponse;
  static const std::vector<js::Field<R>> fields = {
      js::field(
          "corrections", &R::corrections,
          [](const js::Value& x) { return read_list<RawCorrection>(x, read_raw_correction); }),
      js::field("speaker_labels", &R::speaker_labels,
                [](const js::Value& x) { return read_list<RawSpeaker>(x, read_raw_speaker); }),
  };
  return js::read_record<R>(v, {"struct RawResponse"}, fields, R{});
}

}  // namespace

// ---- Reply ----

namespace {

void strip_fences(std::string_view& text) {
  text = util::trim_unicode_space(text);
  // The longer fence is tested first: a plain "```" test would also match "```json" and leave the
  // word "json" in front of the braces.
  if (text.size() >= 7 && text.starts_with("```json")) {
    text = util::trim_unicode_space_start(text.substr(7));
  } else if (text.size() >= 3 && text.starts_with("```")) {
    text = util::trim_unicode_space_start(text.substr(3));
  }
  if (text.size() >= 3 && text.ends_with("```")) {
    text = util::trim_unicode_space_end(text.substr(0, text.size() - 3));
  }
}

// Decodes each entry on its own, so one that does not decode is skipped and the others keep their
// order.
template <class T, class Reader>
std::vector<T> salvage(std::string_view text, std::string_view key, Reader reader) {
  std::vector<T> out;
  for (std::string_view entry : complete_list_entries(text, key)) {
    if (auto read = js::decode_text(entry, reader)) out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

RawResponse read_analysis_reply(std::string_view reply) {
  std::string_view text = reply;
  strip_fences(text);
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  // Prose around the object is cut off: "Result: {...} Done" is decoded from the first "{" to the
  // last "}". When the last "}" stands before the first "{", the unsigned length would wrap, hence
  // the order check.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    if (auto strict = js::decode_text(text.substr(open, close - open + 1), read_raw_response)) {
      return std::move(*strict);
    }
  }
  // Reached when a brace is missing, as in a reply cut short, or when the record does not decode.
  // The search covers the whole unfenced text.
  return {salvage<RawCorrection>(text, "corrections", read_raw_correction),
          salvage<RawSpeaker>(text, "speaker_labels", read_raw_speaker)};
}

}  // namespace tolvanmere::llm
