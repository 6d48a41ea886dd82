// A whole detection, headless: a seeded job with personal data planted in English, German and
// French goes through the pattern and named-entity passes (a generated model), the grouping and
// the registration; every planted item must be found, grouped and located at its exact UTF-16
// range, and a run after an edit must find the change.
#include <gtest/gtest.h>

#include <set>

#include "db/library.hpp"
#include "pii/driver.hpp"
#include "pii/mentions.hpp"
#include "pii/normalize.hpp"
#include "pii/registry.hpp"
#include "pii/run.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {
namespace {

using exports::PiiCategory;

// The accents and the emoji make byte and UTF-16 offsets differ: the emoji is four bytes but two
// UTF-16 units, so the name after it starts at byte 5 and at unit 3.
const std::vector<std::string> kSegments = {
    "Anna Berg arbeitet bei Siemens in München. Ruf mich an: 030 1234567.",
    "Hélène Dubois-Lefèvre habite à Lyon ; écrivez à helene.dubois@exemple.fr, merci.",
    "😀 Thomas Wright from Oxfam met Anna in Manchester. IBAN GB82 WEST 1234 5698 7654 32.",
    "Renault paid Thomas; BSN 111222333, RRN 85.07.30-033.28, said Jürgen Groß.",
};

// `surface` is the form written in that segment, while `canonical` may be a fuller form seen
// elsewhere, so a row also checks that a bare first name was joined to the right person.
struct Planted {
  std::size_t segment;
  std::string surface;
  PiiCategory category;
  std::string canonical;  // the entity it must belong to
};

// The 17 rows name 15 identities, as two rows are first names of people listed in full. Five rows
// are numbers or addresses that the pattern pass must find: a phone, an e-mail, an account and two
// IDs. A test looks for the first occurrence of a surface, so a new row must not repeat an earlier
// one of its segment.
const std::vector<Planted> kPlanted = {
    {0, "Anna Berg", PiiCategory::PERSON, "Anna Berg"},
    {0, "Siemens", PiiCategory::ORG, "Siemens"},
    {0, "München", PiiCategory::LOCATION, "München"},
    {0, "030 1234567", PiiCategory::PHONE, "030 1234567"},
    {1, "Hélène Dubois-Lefèvre", PiiCategory::PERSON, "Hélène Dubois-Lefèvre"},
    {1, "Lyon", PiiCategory::LOCATION, "Lyon"},
    {1, "helene.dubois@exemple.fr", PiiCategory::EMAIL, "helene.dubois@exemple.fr"},
    {2, "Thomas Wright", PiiCategory::PERSON, "Thomas Wright"},
    {2, "Oxfam", PiiCategory::ORG, "Oxfam"},
    {2, "Anna", PiiCategory::PERSON, "Anna Berg"},
    {2, "Manchester", PiiCategory::LOCATION, "Manchester"},
    {2, "GB82 WEST 1234 5698 7654 32", PiiCategory::ACCOUNT, "GB82 WEST 1234 5698 7654 32"},
    {3, "Renault", PiiCategory::ORG, "Renault"},
    {3, "Thomas", PiiCategory::PERSON, "Thomas Wright"},
    {3, "111222333", PiiCategory::ID, "111222333"},
    {3, "85.07.30-033.28", PiiCategory::ID, "85.07.30-033.28"},
    {3, "Jürgen Groß", PiiCategory::PERSON, "Jürgen Groß"},
};

// Each test gets its own library, models and run state, while several detections within one test
// share them. Members are destroyed in reverse order, so db_ goes before dir_, the folder that
// holds its file.
class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
    // half-made model folder or without a library.
    ASSERT_EQ(run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_ner_model.py", {models_.path()}), 0);
    auto opened = db::open_library(dir_ / "library.sqlite3");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::make_unique<db::DbState>(std::move(*opened));
    lib().finished_job("j1", {{"name", "Gespräch"},
                              {"original_path", "/m.wav"},
                              {"diarization_enabled", 1},
                              {"max_speakers", 2},
                              {"updated_at", 1}});
    lib().speaker("j1", "SPEAKER_00", "Jürgen Groß", {{"color", nullptr}});
    // This name is a generic one, so it must not become an entity: one seeded speaker is expected
    // from the two stored here.
    lib().speaker("j1", "SPEAKER_01", "Speaker 2", {{"color", nullptr}});
    for (std::size_t i = 0; i < kSegments.size(); ++i) {
      // The index is both the position and the start second, so the segments follow each other
      // without gaps.
      const auto position = static_cast<std::int64_t>(i);
      lib().segment("j1", std::string(kSegments[i]),
                    {{"position", position},
                     {"start_seconds", position},
                     {"end_seconds", position + 1},
                     {"speaker_key", "SPEAKER_00"},
                     {"words_json", "[]"}});
    }
  }
  LibraryBuilder lib() { return LibraryBuilder(*db_); }
  // Runs one detection on job j1 to its end. The language model access given here is answered with
  // the skip reason "remote_provider:openai", so findings come from the patterns, the speaker
  // names and, if `models` holds one, the named-entity model.
  Result<pii::DetectionOutcome> detect(
      const std::filesystem::path& models,
      exports::Profile profile = exports::default_category_configs()) {
    const pii::DriverContext context{runs_,
                                     ner_,
                                     models,
                                     std::move(profile),
                                     pii::LlmAccess{true, false, "openai", nullptr},
                                     [this](double p) { events_.push_back(p); }};
    // Blocking here keeps `context` alive for the whole run and lets a test read events_ and the
    // stored registry straight after.
    return util::block_on(db_->runtime(), pii::detect_pii_for_job(*db_, context, "j1"));
  }
  // ASSERT macros return without a value and cannot be used here, so a failed load is recorded
  // with EXPECT and an empty list is returned instead of reading a missing registry.
  std::vector<exports::PiiEntity> entities() {
    auto stored = registry();
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? (*stored)->registry.entities : std::vector<exports::PiiEntity>{};
  }

  // There are two levels to check: the outer result fails if the load does, the inner optional is
  // empty if the job has no registry.
  Result<std::optional<pii::StoredRegistry>> registry() {
    return db_->with_lock([](db::Connection& conn) { return pii::load_pii_registry(conn, "j1"); });
  }

  TempDir models_;
  TempDir empty_models_;
  TempDir dir_;
  std::unique_ptr<db::DbState> db_;
  pii::PiiRuns runs_;
  pii::PiiNerState ner_;
  // Progress values in order of arrival. Nothing clears them between runs of the same test.
  std::vector<double> events_;
};

// The pointer goes into `all`, so the caller must keep that vector alive and unchanged while using
// it. An unknown id gives null.
const exports::PiiEntity* by_id(const std::vector<exports::PiiEntity>& all, std::string_view id) {
  for (const auto& e : all) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

TEST_F(DetectionTest, FindsGroupsAndLocatesEveryPlantedItem) {
  auto outcome = detect(models_.path());
  ASSERT_TRUE(outcome) << outcome.error();
  const pii::PiiRunReport& report = outcome->report;
  EXPECT_TRUE(report.ner_used);
  EXPECT_EQ(report.llm_skipped_reason, "remote_provider:openai");
  EXPECT_EQ(report.seeded_speakers, 1u);
  EXPECT_EQ(report.pattern_hits, 5u);
  EXPECT_EQ(outcome->rev, 1);
  EXPECT_EQ(events_.back(), 100.0);
  // A finished run must no longer be listed for its job.
  EXPECT_FALSE(runs_.get("j1"));

  const std::vector<exports::PiiEntity> all = entities();
  // The mentions are searched anew from the stored entities, so the test covers what was saved as
  // well as what the run found.
  const pii::SurfaceIndex index = pii::build_surface_index(all);
  for (const Planted& planted : kPlanted) {
    const std::string& text = kSegments[planted.segment];
    const std::size_t byte = text.find(planted.surface);
    ASSERT_NE(byte, std::string::npos);
    // The length of the text before the surface, counted in UTF-16 units, is its start. The byte
    // offset from find() would be too large after an accent or the emoji.
    const std::uint64_t start = pii::utf16_length(text.substr(0, byte));
    const std::uint64_t end = start + pii::utf16_length(planted.surface);
    const auto mentions = pii::find_entity_mentions(index, text, {});
    const pii::EntityMention* hit = nullptr;
    for (const auto& m : mentions) {
      // Both ends must agree, so a longer or shorter mention at the same place does not count as a
      // hit.
      if (m.char_start == start && m.char_end == end) hit = &m;
    }
    ASSERT_TRUE(hit) << planted.surface << " not located at " << start << "-" << end;
    EXPECT_EQ(hit->confidence, pii::MentionConfidence::exact) << planted.surface;
    // The range alone would also fit a second entity made from a bare first name; the canonical
    // form checked below shows that it was joined to the full one.
    const exports::PiiEntity* entity = by_id(all, hit->entity_id);
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->category, planted.category) << planted.surface;
    EXPECT_EQ(entity->canonical, planted.canonical) << planted.surface;
    EXPECT_EQ(entity->status, exports::EntityStatus::coded) << planted.surface;
  }
  const exports::PiiEntity* speaker = nullptr;
  for (const auto& e : all) {
    if (e.canonical == "Jürgen Groß") speaker = &e;
  }
  ASSERT_TRUE(speaker);
  EXPECT_TRUE(speaker->is_participant);
  // This person is both a speaker and named in the last segment; the entity must keep the speaker
  // as its source and not appear twice.
  EXPECT_EQ(speaker->source, "seed");
  EXPECT_EQ(all.size(), 15u);  // every planted identity once
}

TEST_F(DetectionTest, ARunAfterAnEditFindsTheChange) {
  ASSERT_TRUE(detect(models_.path()));
  const std::size_t before = entities().size();
  // The new text drops the e-mail address and brings in one new name. The entity of the address
  // stays in the registry, which is why the count below goes up by exactly one.
  lib().update("segments", {{"text", "Hélène Dubois-Lefèvre habite à Lyon avec Smit."}},
               {{"job_id", "j1"}, {"position", 1}});
  auto again = detect(models_.path());
  ASSERT_TRUE(again) << again.error();
  // The first run stored revision 1, and the second stores the next one over it.
  EXPECT_EQ(again->rev, 2);
  const std::vector<exports::PiiEntity> all = entities();
  EXPECT_EQ(all.size(), before + 1);  // the registry keeps what it had and adds the new name
  const pii::SurfaceIndex index = pii::build_surface_index(all);
  const auto mentions =
      pii::find_entity_mentions(index, "Hélène Dubois-Lefèvre habite à Lyon avec Smit.", {});
  // back() needs at least one element, so an empty list has to stop the test here.
  ASSERT_FALSE(mentions.empty());
  EXPECT_EQ(mentions.back().surface, "Smit");
  // The offset is again in UTF-16 units: the four accented letters before the name take two bytes
  // each, so its byte offset would be 45.
  EXPECT_EQ(mentions.back().char_start, 41u);
  EXPECT_EQ(by_id(all, mentions.back().entity_id)->category, PiiCategory::PERSON);
}

// Without the named-entity model, and with the language model remote, the run goes on with the
// patterns: every planted number and address of the three languages is found and coded, and the
// report carries the reason names may be missed. A models folder that is not there is the same.
TEST_F(DetectionTest, WithoutAnyNameDetectorThePatternsStandAndNamesAreReportedMissed) {
  // Both folders are tried on the same job, so the second round starts with the registry that the
  // first one stored.
  for (const std::filesystem::path& models : {empty_models_.path(), models_ / "nowhere"}) {
    SCOPED_TRACE(models.string());
    auto outcome = detect(models);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->report.ner_used);
    EXPECT_FALSE(outcome->report.llm_used);
    EXPECT_EQ(outcome->report.llm_skipped_reason, "remote_provider:openai");
    // Hits are counted for each run, so the second round reports five again although their
    // entities are already there.
    EXPECT_EQ(outcome->report.pattern_hits, 5u);
    EXPECT_FALSE(runs_.get("j1"));
    const std::vector<exports::PiiEntity> all = entities();
    const pii::SurfaceIndex index = pii::build_surface_index(all);
    std::size_t found = 0;
    for (const Planted& planted : kPlanted) {
      const bool pattern =
          planted.category == PiiCategory::PHONE || planted.category == PiiCategory::EMAIL ||
          planted.category == PiiCategory::ACCOUNT || planted.category == PiiCategory::ID;
      // Names, organisations and places need a detector that is absent here, so their rows are
      // passed over.
      if (!pattern) continue;
      const std::string& text = kSegments[planted.segment];
      const std::uint64_t start = pii::utf16_length(text.substr(0, text.find(planted.surface)));
      const std::uint64_t end = start + pii::utf16_length(planted.surface);
      for (const auto& m : pii::find_entity_mentions(index, text, {})) {
        if (m.char_start != start || m.char_end != end) continue;
        const exports::PiiEntity* entity = by_id(all, m.entity_id);
        ASSERT_TRUE(entity);
        EXPECT_EQ(entity->category, planted.category) << planted.surface;
        EXPECT_EQ(entity->status, exports::EntityStatus::coded) << planted.surface;
        ++found;
      }
    }
    // One mention for each of the five pattern rows: a missing one gives less, and two mentions on
    // the same range would give more.
    EXPECT_EQ(found, 5u);
  }
}

TEST_F(DetectionTest, AFaultyModelIsDoneWithout) {
  // The faulty model is copied under the name that is looked for, with its tokenizer beside it, so
  // that loading fails on the missing input and not on a missing file.
  std::filesystem::copy_file(models_ / "no_mask.onnx", empty_models_ / "eu-pii-xlmr-int8.onnx");
  std::filesystem::copy_file(models_ / "eu-pii-tokenizer.json",
                             empty_models_ / "eu-pii-tokenizer.json");
  auto loaded = pii::ensure_ner_model(ner_, empty_models_.path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().text().starts_with("ner model missing 'attention_mask' input"));
  // A folder without a model is not an error: the result holds a value, and that value is false.
  // The same ner_ is used after the failed load, so the earlier error must not come back here.
  EXPECT_FALSE(*pii::ensure_ner_model(ner_, models_ / "nowhere"));
}

// A speaker renamed with a title is the person the name names, one identity with one code; the
// placeholder speaker of a subtitle project names nobody.
TEST(RunRules, ATitledSpeakerJoinsItsPersonAndThePlaceholderNamesNobody) {
  // The same three names come in two orders, with the titled form after the plain one and before
  // it, since joining must not depend on which is seen first.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"Anna Berg", "Dr. Anna Berg", "Speaker"},
        std::vector<std::string>{"Dr. Anna Berg", "Speaker", "Anna Berg"}}) {
    // The request carries no segments, so an entity can come from the speaker names alone.
    pii::DetectionRequest request;
    request.profile = exports::default_category_configs();
    request.speaker_names = names;
    request.llm = pii::LlmAccess{false, false, "", nullptr};
    auto result = util::block_on(util::Runtime::global(), pii::run_detection(std::move(request)));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->registry.entities.size(), 1u) << names.front();
    // A set is compared because the order of the variants may follow the order of the names.
    std::set<std::string> forms;
    for (const auto& v : result->registry.entities[0].variants) forms.insert(v.text);
    EXPECT_EQ(forms, (std::set<std::string>{"Anna Berg", "Dr. Anna Berg"})) << names.front();
    // Two names that join one person count as one seeded speaker.
    EXPECT_EQ(result->report.seeded_speakers, 1u);
  }
}

TEST(RunRules, SpeakerNamesReportAndIncompleteNames) {
  // Blanks around the name are ignored and a blank name is generic too. A plus sign before the
  // number is accepted, but a minus sign, a letter after the number or a lower-case "speaker"
  // makes it a name.
  for (const char* generic :
       {"Speaker 3", "Speaker +3", "SPEAKER_01", "You", "Author", "Speaker", " Speaker ", "  "}) {
    EXPECT_TRUE(pii::is_generic_speaker_name(generic)) << generic;
  }
  for (const char* named : {"Speaker 3a", "Speaker -3", "Speakers", "speaker 3", "Anna"}) {
    EXPECT_FALSE(pii::is_generic_speaker_name(named)) << named;
  }
  // A complete name has two full parts besides particles: "jan de vries" has "jan" and "vries",
  // while "de vries" has one and the initial in "j. de vries" does not count.
  for (const char* complete : {"jan de vries", "maria garcia y lopez"}) {
    EXPECT_FALSE(pii::is_incomplete_name(complete)) << complete;
  }
  for (const char* incomplete : {"j. de vries", "de vries", "jan", "van der berg", ""}) {
    EXPECT_TRUE(pii::is_incomplete_name(incomplete)) << incomplete;
  }
  // Two fields are set and the rest keep their defaults, so the text below also fixes the zero and
  // false values, the key order and the lack of blanks.
  pii::PiiRunReport report;
  report.llm_skipped_reason = "disabled";
  report.pattern_hits = 3;
  EXPECT_EQ(pii::serialize_pii_run_report(report),
            R"({"ner_used":false,"ner_ms":0,"llm_used":false,"llm_skipped_reason":"disabled",)"
            R"("chunks":0,"failed_chunks":0,"mentions":0,"rejected_surfaces":0,"pattern_hits":3,)"
            R"("seeded_speakers":0,"created":0,"merged":0,"ambiguous":0,"residue_items":0,)"
            R"("elapsed_ms":0,"reading_ms":0,"residue_ms":0,"prompt_chars":0,"reply_chars":0})");
}

}  // namespace
}  // namespace tolvanmere::testing
