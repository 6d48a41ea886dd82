/*
 * Writes a batch of passages into one request text and turns the model's answer back into spans.
 * The two halves meet in the passage number: it counts from 1 in the request and leads back to
 * batch[i - 1] and lists[i - 1], so the same batch in the same order has to serve both. The answer
 * is decoded in full before any span is added, so one that fails to decode leaves the lists as
 * they were. Ranges are in bytes until a span is stored, then in UTF-16 units.
 */
#include "redact/llm_detect.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pii/word_break.hpp"
#include "util/caseless_text.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::redact {
namespace {

namespace js = util::json_strict;

struct Entry {
  std::string text;
  std::string type;
};
struct Row {
  std::uint64_t i = 0;
  std::vector<Entry> spans;
};

js::Decoded<Entry> read_entry(const js::Value& value) {
  static const std::vector<js::Field<Entry>> fields = {
      js::field("text", &Entry::text, js::read_string, true),
      js::field("type", &Entry::type, js::read_string, true),
  };
  return js::read_record<Entry>(value, {"struct LlmPiiRow"}, fields, Entry{});
}

js::Decoded<std::vector<Entry>> read_entries(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<Entry> out;
  for (std::size_t k = 0; k < items->size(); ++k) {
    auto entry = read_entry((*items)[k]);
    if (!entry) return std::unexpected(std::move(entry.error()).within(fmt::format("[{}]", k)));
    out.push_back(std::move(*entry));
  }
  return out;
}

js::Decoded<Row> read_row(const js::Value& value) {
  static const std::vector<js::Field<Row>> fields = {
      js::field("i", &Row::i, js::read_u64, true),
      js::field("spans", &Row::spans, read_entries, true),
  };
  return js::read_record<Row>(value, {"struct LlmPiiBatchRow"}, fields, Row{});
}

using Range = std::pair<std::size_t, std::size_t>;

// Ranges are half-open: [0, 4) and [4, 8) only touch and do not count as overlapping, while [0, 5)
// and [4, 8) do.
bool overlaps_any(const Range& range, const std::vector<Range>& claimed) {
  return std::any_of(claimed.begin(), claimed.end(), [&](const Range& other) {
    return range.first < other.second && other.first < range.second;
  });
}

// Where the model's text stands in the passage: every occurrence, in any letter case, that is
// whole words (pii::WordBounds) and overlaps no claimed range. A name is never placed inside a
// longer word ("Berg" in "Bergen"), which would leave its real occurrences unmarked.
std::vector<Range> place_text(const pii::WordBounds& bounds, const util::CaselessText& caseless,
                              std::string_view text, const std::vector<Range>& claimed) {
  std::vector<Range> placed;
  for (const Range& range : caseless.find_all(text)) {
    if (!bounds.whole(range.first, range.second)) continue;
    // claimed does not yet hold what this call finds, so placed is tested too; of two overlapping
    // occurrences the one found first stays.
    if (overlaps_any(range, claimed) || overlaps_any(range, placed)) continue;
    placed.push_back(range);
  }
  return placed;
}

}  // namespace

// The keys named here are those read_row and read_entry look for, and the three categories are the
// ones apply_llm_answer keeps, so they have to change together.
const std::string_view kLlmPiiSystemText =
    "You detect personally identifiable information (PII) in transcript text. For each numbered "
    "passage below, return its PII spans as a JSON object. Output ONLY a JSON array of objects, "
    "no markdown fences, no explanation. Categories you may use: person, address, organization. "
    "Format: [{\"i\": <passage number>, \"spans\": [{\"text\": \"exact substring as it appears\", "
    "\"type\": \"category\"}]}]. Use an empty \"spans\" array when a passage has no PII. Include "
    "an entry for every passage.";

std::string llm_batch_user_text(const std::vector<std::string>& batch) {
  std::string blocks;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    std::string passage(util::trim_unicode_space(batch[k]));
    // The passage is set between backticks, so one inside it would look like its end.
    std::replace(passage.begin(), passage.end(), '`', '\'');
    blocks += fmt::format("[{}] `{}`\n\n", k + 1, passage);
  }
  return "Find PII in each of these passages:\n\n" + blocks;
}

std::size_t llm_batch_max_tokens(std::size_t passages) {
  // One passage gives 200 and a full batch of four gives 800, where the cap begins; the floor of
  // 150 matters only for zero passages.
  return std::clamp<std::size_t>(200 * passages, 150, 800);
}

std::optional<std::string> apply_llm_answer(std::string_view answer,
                                            const std::vector<std::string>& batch,
                                            std::vector<std::vector<DetectedSpan>*> lists) {
  // Words or fences around the array are cut away. An answer without a bracket pair adds no span
  // and gives no warning.
  const std::size_t open = answer.find('[');
  const std::size_t close = answer.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const std::string_view slice = answer.substr(open, close - open + 1);
  auto rows = js::decode_text(slice, [](const js::Value& value) -> js::Decoded<std::vector<Row>> {
    const js::Value::Array* items = value.array();
    if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
    std::vector<Row> out;
    for (std::size_t k = 0; k < items->size(); ++k) {
      auto row = read_row((*items)[k]);
      if (!row) return std::unexpected(std::move(row.error()).within(fmt::format("[{}]", k)));
      out.push_back(std::move(*row));
    }
    return out;
  });
  if (!rows) {
    return fmt::format("llm pii batched: JSON parse failed: {} (raw slice: {})",
                       rows.error().text(), nlohmann::json(std::string(slice)).dump());
  }
  for (const Row& row : *rows) {
    // The number comes from the model: 0 would index before the batch and 5 past a batch of four,
    // so such rows are dropped.
    if (row.i == 0 || row.i > batch.size()) continue;
    const std::string& passage = batch[row.i - 1];
    const util::CaselessText caseless(passage);
    const pii::WordBounds bounds(passage);
    std::vector<Range> claimed;
    // A longer text the model named ("Åse Lunds") stands before a shorter one inside it
    // ("Åse Lund"), so the span covers all the model found.
    std::vector<const Entry*> entries;
    for (const Entry& entry : row.spans) entries.push_back(&entry);
    // Lengths are in bytes of the trimmed text. Equal lengths keep the model's order, so when a
    // text is named twice the first type wins.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
      return util::trim_unicode_space(a->text).size() > util::trim_unicode_space(b->text).size();
    });
    for (const Entry* named : entries) {
      const Entry& entry = *named;
      const std::string_view text = util::trim_unicode_space(entry.text);
      if (text.empty()) continue;
      const std::string type = util::unicode_lower(util::trim_unicode_space(entry.type));
      const bool known = type == "person" || type == "organization" || type == "address";
      for (const Range& range : place_text(bounds, caseless, text, claimed)) {
        claimed.push_back(range);
        // In "Åse Lund" the Å takes two bytes, so "Lund" is bytes 5 to 9 but UTF-16 units 4 to 8,
        // and the latter are stored. A type outside the three, such as "phone", becomes "other".
        lists[row.i - 1]->push_back({known ? type : "other", utf16_offset(passage, range.first),
                                     utf16_offset(passage, range.second), 0.85F});
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvanmere::redact
