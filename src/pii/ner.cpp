/*
 * Finds people, organisations, places, dates of birth and roles in segment texts with an ONNX
 * token classifier. Loading checks the model's tensor names once; after that each text is
 * tokenised, labelled window by window, and the labels are decoded into spans that are fitted to
 * whole words, joined, cleaned and merged into one result. Positions are byte offsets into the
 * text up to finish_span, which turns them into UTF-16 units; mixing the two shifts every mention
 * after a non-ASCII character. The label names are one static table whose order has to match the
 * columns of the model's output. A caller of detect_ner_mentions shares the model through a state
 * object and holds its mutex for the whole call.
 */
#include "pii/ner.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/hardware.hpp"
#include "pii/normalize.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

using exports::PiiCategory;

constexpr std::string_view kLogTarget = "tolvanmere::pii::ner";
// Applied to each token's label and again to the mean over a finished span.
constexpr float kMinProbability = 0.5f;

// The order is part of the contract with the model: ner_labels numbers the labels from it, so
// moving, adding or removing an entry changes what each output column means.
constexpr std::array<std::string_view, 35> kTypes = {"ACCOUNT_IDENTIFIER",
                                                     "AUTH_SECRET",
                                                     "BANK_ACCOUNT_IDENTIFIER",
                                                     "BIOMETRIC_DATA",
                                                     "CONTACT_HANDLE",
                                                     "CRIMINAL_OFFENCE_DATA",
                                                     "DATE_OF_BIRTH",
                                                     "DEVICE_IDENTIFIER",
                                                     "DOCUMENT_IDENTIFIER",
                                                     "DOCUMENT_REFERENCE",
                                                     "EMAIL_ADDRESS",
                                                     "ETHNIC_ORIGIN",
                                                     "FINANCIAL_AMOUNT",
                                                     "GEO_LOCATION",
                                                     "HEALTH_DATA",
                                                     "IDENTIFYING_LINK",
                                                     "IP_ADDRESS",
                                                     "LOCATION",
                                                     "ORGANIZATION_IDENTIFIER",
                                                     "ORGANIZATION_NAME",
                                                     "PAYMENT_CARD",
                                                     "PAYMENT_CARD_SECURITY",
                                                     "PERSON_ALIAS",
                                                     "PERSON_ATTRIBUTE",
                                                     "PERSON_IDENTIFIER",
                                                     "PERSON_NAME",
                                                     "PERSON_ROLE_OR_TITLE",
                                                     "PHONE_NUMBER",
                                                     "POLITICAL_OPINION",
                                                     "POSTAL_ADDRESS",
                                                     "PROPER_NAME",
                                                     "RELIGION_OR_BELIEF",
                                                     "SEXUAL_ORIENTATION",
                                                     "TRADE_UNION_MEMBERSHIP",
                                                     "VEHICLE_IDENTIFIER"};

// Types that give none here are still decoded, and so still end a neighbouring span, but fit_span
// then drops them.
std::optional<PiiCategory> category_of(std::string_view type) {
  if (type == "PERSON_NAME" || type == "PERSON_ALIAS") return PiiCategory::PERSON;
  if (type == "ORGANIZATION_NAME") return PiiCategory::ORG;
  if (type == "LOCATION" || type == "GEO_LOCATION" || type == "POSTAL_ADDRESS") {
    return PiiCategory::LOCATION;
  }
  if (type == "DATE_OF_BIRTH") return PiiCategory::DATE;
  if (type == "PERSON_ROLE_OR_TITLE") return PiiCategory::ROLE;
  return std::nullopt;
}

// A piece of the tokenised text with its byte range, which starts after any leading white space
// and may be empty.
struct Token {
  std::int64_t id;
  std::size_t from;
  std::size_t to;
};

struct Labelled {
  std::size_t label;
  float probability;
};

// The type is a view into the static strings of ner_labels, so it outlives the windows. The
// category stays OTHER until fit_span sets it, and join_neighbours relies on it being set.
struct RawSpan {
  std::string_view type;
  std::size_t from;
  std::size_t to;
  std::vector<float> probabilities;
  PiiCategory category = PiiCategory::OTHER;
};

// The index of the highest value and its softmax probability; of equal values the first wins. NaN
// values are passed over, and a row of nothing else gives label 0, which decode_bio treats as
// outside any span.
Labelled label_row(std::span<const float> row) {
  float best = -INFINITY;
  std::size_t label = 0;
  bool any = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (std::isnan(row[i])) continue;
    if (!any || row[i] > best) {
      best = row[i];
      label = i;
      any = true;
    }
  }
  // The best value's share is 1 / sum(exp(v - best)). Taking the best off first keeps every
  // exponent at or below zero, so large logits cannot overflow. A row of 2, 0, 0 gives 1 / (1 +
  // 0.135 + 0.135), about 0.79.
  double sum = 0;
  for (const float v : row) {
    if (!std::isnan(v)) sum += std::exp(static_cast<double>(v) - best);
  }
  return {label, static_cast<float>(1.0 / sum)};
}

// BIO decoding of one window's labelled tokens.
std::vector<RawSpan> decode_bio(std::span<const Token> tokens, std::span<const Labelled> labels) {
  const std::vector<std::string>& names = ner_labels();
  std::vector<RawSpan> spans;
  std::optional<RawSpan> open;
  auto close = [&] {
    if (open) spans.push_back(std::move(*open));
    open.reset();
  };
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    const Token& token = tokens[j];
    // A piece without text neither extends nor ends the open span, so the name around it stays
    // whole.
    if (token.to <= token.from) continue;
    const std::string& name = names[labels[j].label];
    // An unsure token ends the span just as an "O" does, so a name with one weak piece in the
    // middle comes out as two spans; fit_span and join_neighbours can bring them together again.
    if (labels[j].label == 0 || labels[j].probability < kMinProbability) {
      close();
      continue;
    }
    const std::string_view type = std::string_view(name).substr(2);
    // An "I-" label continues only a span of its own type; with none open, or one of another type,
    // it starts a new span like a "B-". PERSON_NAME as B-, I- and then I-LOCATION gives two spans.
    if (name.starts_with("I-") && open && open->type == type) {
      open->to = token.to;
      open->probabilities.push_back(labels[j].probability);
      continue;
    }
    close();
    open = RawSpan{type, token.from, token.to, {labels[j].probability}};
  }
  close();
  return spans;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A UTF-8 continuation byte has the form 10xxxxxx, so a cut in front of one would split a
// character. The end of the text counts as a boundary.
bool on_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Grows a span to whole words, trims spaces and closing punctuation, and types it.
std::optional<RawSpan> fit_span(std::string_view text, RawSpan span) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  // Bytes from 0x80 up count as parts of a word, so accented letters are taken whole. An
  // apostrophe or full stop is crossed on this side only: "Brien" grows back to "O'Brien".
  while (span.from > 0) {
    const unsigned char c = byte(span.from - 1);
    if (!(is_ascii_alnum(c) || c == '\'' || c == '-' || c == '.' || c == '@' || c >= 0x80)) break;
    --span.from;
  }
  // The ASCII apostrophe stops the growth here, which leaves the "'s" of "Anna's" outside. The
  // typographic one is made of bytes above 0x80 and is taken in with what follows it.
  while (span.to < text.size()) {
    const unsigned char c = byte(span.to);
    if (!(is_ascii_alnum(c) || c == '-' || c == '@' || c >= 0x80)) break;
    ++span.to;
  }
  while (span.from < span.to &&
         std::string_view("\t\n\f\r ").find(text[span.from]) != std::string_view::npos) {
    ++span.from;
  }
  // Runs after the growth, so that a full stop or comma the model labelled with the name comes off
  // again: "Berg," becomes "Berg".
  while (span.to > span.from &&
         std::string_view(" !),.:;?").find(text[span.to - 1]) != std::string_view::npos) {
    --span.to;
  }
  const auto category = category_of(span.type);
  if (!category || span.to <= span.from || !on_boundary(text, span.from) ||
      !on_boundary(text, span.to)) {
    return std::nullopt;
  }
  span.category = *category;
  return span;
}

bool only_white_space(std::string_view text) {
  return util::trim_unicode_space(text).empty();
}

// Expects fitted spans in text order. Neighbours are compared by category, not by type, so a
// LOCATION next to a POSTAL_ADDRESS becomes one span, as do "Anna" and "Berg" when each was
// labelled as a beginning. Where different categories overlap, the earlier span stays and the
// later one is dropped.
std::vector<RawSpan> join_neighbours(std::string_view text, std::vector<RawSpan> spans) {
  std::vector<RawSpan> kept;
  for (RawSpan& span : spans) {
    if (!kept.empty()) {
      RawSpan& last = kept.back();
      const bool overlaps = span.from < last.to;
      // The overlap has to be tested first: for overlapping spans the length of the gap would wrap
      // below zero.
      if (span.category == last.category &&
          (overlaps || only_white_space(text.substr(last.to, span.from - last.to)))) {
        last.to = std::max(last.to, span.to);
        // Every token's probability is kept, so the later mean weighs long and short parts by
        // their tokens.
        last.probabilities.insert(last.probabilities.end(), span.probabilities.begin(),
                                  span.probabilities.end());
        continue;
      }
      if (span.category != last.category && overlaps) continue;
    }
    kept.push_back(std::move(span));
  }
  return kept;
}

std::uint64_t utf16_before(std::string_view text, std::size_t byte) {
  return utf16_length(text.substr(0, std::min(byte, text.size())));
}

std::optional<NerSpan> finish_span(std::string_view text, RawSpan span) {
  const std::string_view body = text.substr(span.from, span.to - span.from);
  // Takes off one elided article or preposition, "L'Oréal" to "Oréal", and only when something
  // follows it. The typographic apostrophe is three bytes long, which makes four with the letter.
  for (const char letter : {'l', 'L', 'd', 'D'}) {
    if (body.size() > 2 && body[0] == letter && body[1] == '\'') {
      span.from += 2;
      break;
    }
    if (body.size() > 4 && body[0] == letter && body.substr(1, 3) == "\u2019") {
      span.from += 4;
      break;
    }
  }
  static constexpr std::array<std::string_view, 12> kParticles = {
      "de", "du", "en", "et", "la", "le", "of", "des", "van", "der", "den", "the"};
  // A span that ran on into the next phrase loses its trailing particles one at a time: "Jan van
  // der" becomes "Jan van", then "Jan". Particles inside a name stay, and a single word is never
  // removed.
  while (span.from < span.to) {
    const std::string_view current = text.substr(span.from, span.to - span.from);
    const std::size_t space = current.rfind(' ');
    if (space == std::string_view::npos) break;
    const std::string tail = util::unicode_lower(current.substr(space + 1));
    if (std::find(kParticles.begin(), kParticles.end(), tail) == kParticles.end()) break;
    span.to = span.from + space;
  }
  float sum = 0;
  for (const float p : span.probabilities) sum += p;
  const float score = sum / static_cast<float>(std::max<std::size_t>(1, span.probabilities.size()));
  if (span.to <= span.from || score < kMinProbability) return std::nullopt;
  // From here on positions are UTF-16 units: after "Å", two bytes but one unit, the next character
  // is at 1 and not 2.
  return NerSpan{utf16_before(text, span.from), utf16_before(text, span.to), score, span.category};
}

// The same name can be found in more than one window, perhaps cut short at the edge of one. Of two
// overlapping spans of a category the longer stays, and at equal length the one found first.
// Overlapping spans of different categories are both kept.
void merge_into(std::vector<NerSpan>& result, const NerSpan& span) {
  for (NerSpan& held : result) {
    if (held.category == span.category && held.start < span.end && span.start < held.end) {
      if (span.end - span.start > held.end - held.start) held = span;
      return;
    }
  }
  result.push_back(span);
}

// A word-initial piece's range holds the space its marker stands for; fitted from there, a span
// would grow back into the word before it, so the range starts after that space.
std::size_t word_start(std::string_view text, std::pair<std::size_t, std::size_t> range) {
  std::size_t from = range.first;
  while (from < range.second && from < text.size() &&
         std::string_view("\t\n\f\r ").find(text[from]) != std::string_view::npos) {
    ++from;
  }
  // A piece of nothing but white space ends up with an empty range, which decode_bio passes over.
  return from;
}

// Labels one window, put between the text's own first and last token ids so that the model sees a
// complete sequence. The result has one entry per content token in the same order, as decode_bio
// needs.
Result<std::vector<Labelled>> label_window(const NerModel& model, std::int64_t first,
                                           std::int64_t last, std::span<const Token> content) {
  const std::size_t length = content.size() + 2;
  std::vector<std::int64_t> ids;
  ids.reserve(length);
  ids.push_back(first);
  for (const Token& token : content) ids.push_back(token.id);
  ids.push_back(last);
  const std::vector<std::int64_t> mask(length, 1);
  const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(length)};
  const std::vector<onnx::InputTensor> inputs = {onnx::input("input_ids", ids, shape),
                                                 onnx::input("attention_mask", mask, shape)};
  const std::vector<onnx::OutputSpec> outputs = {
      {"logits", onnx::ElementType::float32, {}, true, 0}};
  auto run = model.session.run(inputs, outputs);
  if (!run) return std::unexpected(run.error().within("ner session.run"));
  const onnx::Tensor& logits = run->front();
  auto values = logits.floats();
  if (!values) return std::unexpected(values.error().within("extract logits"));
  const auto& dims = logits.shape();
  // The rows below are cut out by position alone, so a different shape would read wrong labels or
  // run past the values.
  if (dims.size() != 3 || dims[1] != static_cast<std::int64_t>(length) ||
      dims[2] != static_cast<std::int64_t>(kNerLabelCount)) {
    return fail(fmt::format("unexpected logits shape [{}], want [1, {}, {}]", fmt::join(dims, ", "),
                            length, kNerLabelCount));
  }
  std::vector<Labelled> labels;
  for (std::size_t j = 0; j < content.size(); ++j) {
    // Row 0 belongs to the leading special token, so content token j has row j + 1.
    labels.push_back(label_row(values->subspan((j + 1) * kNerLabelCount, kNerLabelCount)));
  }
  return labels;
}

}  // namespace

// The name at index i is the meaning of output column i: "O" is 0, the "B-" labels are 1 to 35 and
// the "I-" labels 36 to 68. Two types have no "I-" label, so the "I-" index is not a fixed step
// from its "B-": CRIMINAL_OFFENCE_DATA has 6 and 40.
const std::vector<std::string>& ner_labels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> out = {"O"};
    for (const std::string_view type : kTypes) out.push_back("B-" + std::string(type));
    for (const std::string_view type : kTypes) {
      if (type != "CONTACT_HANDLE" && type != "PERSON_ALIAS")
        out.push_back("I-" + std::string(type));
    }
    return out;
  }();
  return labels;
}

Result<NerModel> load_ner_model(const std::filesystem::path& model,
                                const std::filesystem::path& tokenizer_path) {
  onnx::SessionOptions options;
  options.optimization = onnx::GraphOptimization::layout;
  options.intra_op_threads = static_cast<int>(models::model_thread_count(models::probe_hardware()));
  options.inter_op_threads = 0;
  auto session = onnx::Session::load(model, options);
  if (!session) {
    const Error& failure = session.error();
    if (failure.kind<onnx::Step>() != onnx::Step::load) return fail(onnx::worded(failure));
    return fail(failure.within(fmt::format("commit ner model {}", model.string())));
  }
  // Checked at load, so that an unsuitable model is refused here with the names it does have and
  // not at the first text.
  for (const std::string_view input : {"input_ids", "attention_mask"}) {
    if (!onnx::has_tensor(session->inputs(), input)) {
      return fail(fmt::format("ner model missing '{}' input (got {})", input,
                              onnx::quoted_names(session->inputs())));
    }
  }
  if (!onnx::has_tensor(session->outputs(), "logits")) {
    return fail(std::string("ner model missing 'logits' output"));
  }
  auto tok = tokenizer::Tokenizer::from_file(tokenizer_path);
  if (!tok) {
    return std::unexpected(
        tok.error().within(fmt::format("load ner tokenizer {}", tokenizer_path.string())));
  }
  log::info(kLogTarget, "pii ner session ready", {{"model", model.string()}});
  return NerModel{std::move(*tok), std::move(*session)};
}

Result<std::vector<NerSpan>> detect_ner_spans(const NerModel& model, std::string_view text) {
  std::vector<NerSpan> result;
  if (only_white_space(text)) return result;
  const tokenizer::Encoding encoding = model.tokenizer.encode(text, true);
  const std::size_t n = encoding.ids.size();
  // The first and last ids are set aside as the frame of every window, which takes at least two.
  if (n <= 1) return result;
  std::vector<Token> content;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    content.push_back(
        {encoding.ids[i], word_start(text, encoding.offsets[i]), encoding.offsets[i].second});
  }
  const std::size_t m = content.size();
  // With a window of 4 and a stride of 2, say, seven tokens are read as 0-4, 2-6 and 4-7. The
  // stride must not be larger than the window, or the tokens between two windows would never be
  // labelled.
  for (std::size_t s = 0;; s += kNerStride) {
    const std::size_t e = std::min(s + kNerWindow, m);
    const std::span<const Token> window(content.data() + s, e - s);
    const auto labels = TRY(label_window(model, encoding.ids.front(), encoding.ids.back(), window));
    std::vector<RawSpan> typed;
    for (RawSpan& raw : decode_bio(window, labels)) {
      if (auto fitted = fit_span(text, std::move(raw))) typed.push_back(std::move(*fitted));
    }
    for (RawSpan& joined : join_neighbours(text, std::move(typed))) {
      if (auto finished = finish_span(text, std::move(joined))) merge_into(result, *finished);
    }
    // Tested after the work, so a text without content tokens still makes one pass, and the loop
    // ends with the first window that reaches the last token.
    if (s + kNerWindow >= m) break;
  }
  // Merging can replace an earlier span with one that starts elsewhere, and joins of several
  // windows arrive out of order.
  std::stable_sort(result.begin(), result.end(),
                   [](const NerSpan& a, const NerSpan& b) { return a.start < b.start; });
  return result;
}

Result<std::vector<LlmMention>> detect_ner_mentions(PiiNerState& state,
                                                    const std::vector<SegmentText>& segments,
                                                    const exports::Profile& profile) {
  // Held across all segments, so the model found by the check below stays in place for the whole
  // run as long as whoever replaces it takes the same mutex.
  std::lock_guard lock(state.mutex);
  if (!state.model) return fail(std::string("ner session vanished"));
  std::vector<LlmMention> mentions;
  for (const SegmentText& segment : segments) {
    // A failure in one segment fails the whole call; no partial list is returned.
    const std::vector<NerSpan> spans = TRY(detect_ner_spans(*state.model, segment.text));
    for (const NerSpan& span : spans) {
      // The profile is applied after detection, so a disabled category still takes part in joining
      // and overlap decisions before its spans are left out.
      if (!exports::category_rule_or_default(profile.categories, span.category).enabled) continue;
      std::string surface = utf16_slice(segment.text, span.start, span.end);
      // Only the surface, its segment and its category go on; the span's offsets and score end
      // here.
      mentions.push_back({surface, surface, segment.position, false, span.category});
    }
  }
  return mentions;
}

}  // namespace tolvanmere::pii
