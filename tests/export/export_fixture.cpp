/*
 * Supplies the data and helpers that export tests share: a small word matcher for private names, a
 * seeded set of entities, a library holding one job, and checks on output. SetUp fills the
 * database behind conn_, load reads the job back from it, and prepared passes the result on to
 * prepare_export, so SetUp must have succeeded before either is called. The matcher works on whole
 * words but reports positions in UTF-16 units, while the text itself is UTF-8. Several seeded
 * numbers depend on each other, so texts, word timings and character ranges have to be changed
 * together.
 */
#include "export/export_fixture.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "export/text_ranges.hpp"
#include "util/text.hpp"

namespace tolvanmere::testing {
namespace {

namespace ex = exports;

// The range is half-open: end is the position just after the last character.
struct TextWord {
  std::string text;
  std::int64_t start;  // UTF-16 units
  std::int64_t end;
};

bool word_byte(unsigned char c) {
  return std::isalnum(c) || c == '\'' || c >= 0x80;
}

std::vector<TextWord> split_words(std::string_view text) {
  std::vector<TextWord> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !word_byte(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t from = i;
    while (i < text.size() && word_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i > from) {
      words.push_back({std::string(text.substr(from, i - from)),
                       ex::utf16_length(text.substr(0, from)),
                       ex::utf16_length(text.substr(0, i))});
    }
  }
  return words;
}

// SetUp gives each word 0.5 seconds, so these 40 fill its segment from 8.0 to 28.0 exactly.
// Changing the count means changing that segment's end as well.
const std::array<std::string_view, 40> kLongWords = {
    "We",       "planned", "the",     "field",     "study",      "in",    "Porto", "and",
    "Ana",      "Lima",    "led",     "the",       "interviews", "while", "the",   "team",
    "recorded", "every",   "session", "carefully", "and",        "then",  "we",    "compared",
    "notes",    "with",    "Acme",    "before",    "writing",    "the",   "final", "report",
    "for",      "the",     "board",   "which",     "took",       "weeks", "of",    "review"};

// Spaces the words evenly with no gaps: start 0.0 and step 0.45 put the second word at 0.450 to
// 0.900. Words go in unescaped and each object must fit the buffer, so pass short words without
// quotes or backslashes.
std::string words_json(const std::vector<std::string>& words, double start, double step) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"word\":\"%s\",\"start\":%.3f,\"end\":%.3f,\"confidence\":0.9}",
                  i ? "," : "", words[i].c_str(), start + step * static_cast<double>(i),
                  start + step * static_cast<double>(i + 1));
    out += buffer;
  }
  return out + "]";
}

}  // namespace

// Walks the text word by word and takes the longest variant that starts at each word, so "Ana
// Lima" wins over "Ana". Between variants of equal length the earlier one stays.
std::vector<ex::EntityMention> WordSweep::find(
    std::string_view text, std::span<const ex::OccurrenceOverride> overrides) const {
  const std::vector<TextWord> words = split_words(text);
  std::vector<ex::EntityMention> mentions;
  // Counts occurrences per entity and variant, so "Ana Lima" and "Ana" are numbered separately,
  // each from 0.
  std::map<std::pair<std::string, std::string>, std::int64_t> ordinals;
  for (std::size_t i = 0; i < words.size();) {
    std::optional<ex::EntityMention> best;
    std::size_t best_length = 0;
    for (const ex::PiiEntity& e : entities_) {
      for (const ex::Variant& v : e.variants) {
        const std::vector<TextWord> parts = split_words(v.text);
        if (parts.empty() || i + parts.size() > words.size() || parts.size() <= best_length)
          continue;
        // Only words are compared, so punctuation between them does not prevent a match: "Ana,
        // Lima" also matches the variant "Ana Lima".
        bool exact = true, folded = true;
        for (std::size_t k = 0; k < parts.size(); ++k) {
          exact = exact && parts[k].text == words[i + k].text;
          folded = folded &&
                   util::unicode_lower(parts[k].text) == util::unicode_lower(words[i + k].text);
        }
        if (!folded) continue;
        // An exact match gets tier 0 if the variant is sweep-safe and 2 if not. A match that
        // differs in case gets 3 either way, as "acme" does for "Acme".
        int tier = exact ? (v.sweep_safe ? 0 : 2) : 3;
        const std::int64_t start = words[i].start, end = words[i + parts.size() - 1].end;
        const std::size_t from = ex::utf16_to_byte(text, start), to = ex::utf16_to_byte(text, end);
        best = ex::EntityMention{
            e.id, std::string(text.substr(from, to - from)), v.norm, start, end, 0, tier};
        best_length = parts.size();
      }
    }
    if (!best) {
      ++i;
      continue;
    }
    // The number is taken before overrides apply, so excluding occurrence 0 leaves the next one as
    // 1 and other overrides keep pointing at the same place.
    best->ordinal = ordinals[{best->entity_id, best->norm}]++;
    bool keep = true;
    for (const ex::OccurrenceOverride& o : overrides) {
      if (o.entity_id == best->entity_id && o.surface_norm == best->norm &&
          o.ordinal == best->ordinal) {
        if (o.include) best->tier = 0;
        keep = o.include;
      }
    }
    if (keep) mentions.push_back(*best);
    // Skips the matched words even when the mention was dropped, so an excluded "Ana Lima" does
    // not come back as "Ana".
    i += best_length;
  }
  return mentions;
}

std::string TestRegistry::normalize(std::string_view text) const {
  return util::unicode_lower(util::trim_unicode_space(text));
}

// The first variant becomes the canonical name, and all variants share one sweep_safe flag. With
// no variants the name is empty and WordSweep cannot match the entity.
ex::PiiEntity entity(std::string id, std::string code, std::optional<std::string> label,
                     ex::PiiCategory category, ex::EntityStatus status,
                     std::vector<std::string> variants, bool sweep_safe) {
  ex::PiiEntity e;
  e.id = std::move(id);
  e.code = std::move(code);
  e.label = std::move(label);
  e.category = category;
  e.status = status;
  e.canonical = variants.empty() ? "" : variants.front();
  for (std::string& v : variants) {
    // This lowers case but does not trim, unlike TestRegistry::normalize, so the two agree only
    // for variants without outer spaces.
    e.variants.push_back({v, util::unicode_lower(v), sweep_safe, "manual"});
  }
  return e;
}

// Covers a coded entity without a label, a coded one with a label, and one that is only suggested.
// The suggested one keeps its default first_position.
ex::PrivacyInputs seeded_registry() {
  ex::PrivacyInputs inputs;
  inputs.entities.push_back(entity("e1", "P1", std::nullopt, ex::PiiCategory::PERSON,
                                   ex::EntityStatus::coded, {"Ana Lima", "Ana"}));
  inputs.entities.back().first_position = 0;
  inputs.entities.push_back(entity("e2", "ORG1", "Client", ex::PiiCategory::ORG,
                                   ex::EntityStatus::coded, {"Acme", "ACME Ltd"}));
  inputs.entities.back().first_position = 1;
  inputs.entities.push_back(entity("e3", "LOC1", std::nullopt, ex::PiiCategory::LOCATION,
                                   ex::EntityStatus::suggested, {"Porto"}));
  return inputs;
}

// Rows go in with the job first, and segments before highlights and redactions, which need the
// segment ids. If the library cannot be opened, the fatal assertion also keeps the test body from
// running.
void ExportTest::SetUp() {
  auto opened = db::open_library(dirs_ / "library.sqlite3");
  ASSERT_TRUE(opened) << opened.error();
  conn_ = std::move(*opened);
  lib().job("j1", {{"name", "Interview Ana Lima / Café"},
                   {"original_path", "/media/j1.wav"},
                   {"language", "auto"},
                   {"diarization_enabled", 1},
                   {"max_speakers", 4},
                   {"status", "done"},
                   {"created_at", 1000},
                   {"updated_at", 2000},
                   {"metadata_json", "{}"},
                   {"timecode_offset_enabled", 1},
                   {"timecode_offset_seconds", 3600},
                   {"timecode_frame_rate", 25},
                   {"timecode_drop_frame", 0}});
  lib().speaker("j1", "SPEAKER_00", "Ana Lima", {{"color", "#0284c7"}});
  lib().speaker("j1", "SPEAKER_01", "Bruno Ferraz", {{"color", nullptr}});
  // Ten words at 0.45 seconds fill the first segment's 4.5 seconds, and the five below at 0.5 fill
  // the last one's 2.5.
  const std::vector<std::string> first = {"Olá,", "I'm", "Ana",   "Lima", "and",
                                          "this", "is",  "naïve", "café", "talk."};
  const std::vector<std::string> last = {"Thanks.", "Call", "me", "at", "555-0100."};
  const std::vector<std::string> long_words(kLongWords.begin(), kLongWords.end());
  std::string long_text;
  for (const std::string& w : long_words) long_text += (long_text.empty() ? "" : " ") + w;
  long_text += ".";
  struct Seed {
    double start, end;
    const char* speaker;
    std::string text;
    std::string words;
  };
  // Segments follow each other without gaps. The second has no word timings, and its text holds an
  // emoji, which takes two UTF-16 units, and a vertical tab.
  const std::vector<Seed> seeds = {
      {0.0, 4.5, "SPEAKER_00", "Olá, I'm Ana Lima and this is naïve café talk.",
       words_json(first, 0.0, 0.45)},
      {4.5, 8.0, "SPEAKER_01",
       "Great \xF0\x9F\x8E\x89 news\x0B from Acme, Ana! Quote \"this\", please.", "[]"},
      {8.0, 28.0, "SPEAKER_00", long_text, words_json(long_words, 8.0, 0.5)},
      {28.0, 30.5, "SPEAKER_01", "Thanks. Call me at 555-0100.", words_json(last, 28.0, 0.5)},
  };
  std::vector<int64_t> ids;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const Seed& s = seeds[i];
    ids.push_back(lib().segment("j1", s.text,
                                {{"position", static_cast<int64_t>(i)},
                                 {"start_seconds", s.start},
                                 {"end_seconds", s.end},
                                 {"speaker_key", s.speaker},
                                 {"words_json", s.words}}));
  }
  // Characters 0 to 3 cover "Olá"; counted in bytes the end would be 4.
  lib().insert("highlights", {{"job_id", "j1"},
                              {"segment_id", ids[0]},
                              {"start_char", 0},
                              {"end_char", 3},
                              {"color", "#bbf7d0"}});
  // In the last segment, 19 to 27 is "555-0100", the fifth word, timed 28.0 + 4 × 0.5 = 30.0 to
  // 30.5 seconds. The unconfirmed row covers "Thanks" without its full stop.
  lib().insert_rows("redactions",
                    {"job_id", "segment_id", "start_char", "end_char", "start_ms", "end_ms",
                     "entity_type", "user_confirmed"},
                    {{"j1", ids[3], 19, 27, 30000, 30500, "PHONE", 1},
                     {"j1", ids[3], 0, 6, 28000, 28500, "OTHER", 0}});
}

// A failed load marks the test as failed but still returns empty inputs, so the caller carries on.
ex::ExportInputs ExportTest::load(const ex::PrivacyRegistry* registry) {
  auto inputs = ex::load_export_inputs(conn_, "j1", registry);
  EXPECT_TRUE(inputs) << inputs.error();
  return inputs ? std::move(*inputs) : ex::ExportInputs{};
}

// The job's timecode settings are merged into the options first. The lists are moved out of
// inputs, but job is left intact, so has_timeline can still read it afterwards.
ex::PreparedExport ExportTest::prepared(const ex::ExportOptions& options,
                                        const ex::PrivacyRegistry* registry) {
  ex::ExportInputs inputs = load(registry);
  const ex::ExportOptions merged = ex::apply_project_timecode(options, inputs.job);
  ex::ExportSource source{inputs.job.id,
                          inputs.job.name,
                          std::move(inputs.segments),
                          std::move(inputs.speakers),
                          std::move(inputs.highlights),
                          std::move(inputs.redactions),
                          std::move(inputs.privacy),
                          ex::has_timeline(inputs.job)};
  return ex::prepare_export(std::move(source), merged, registry);
}

void expect_golden(const std::string& name, const std::string& actual) {
  const std::filesystem::path path =
      std::filesystem::path(TOLVANMERE_SOURCE_DIR) / "tests/fixtures/export" / name;
  // Setting the variable to any value, even an empty one, rewrites the golden file and skips the
  // comparison.
  if (std::getenv("TOLVANMERE_UPDATE_GOLDEN")) {
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path;
  EXPECT_EQ(read_file(path), actual) << "differs from " << path;
}

// Captures standard output only, and reads it to the end before pclose collects the status. A
// command that fails marks the test as failed, yet its output is still returned.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

}  // namespace tolvanmere::testing
