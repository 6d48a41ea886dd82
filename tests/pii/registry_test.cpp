// The registry's loaders against a real library database, the building of entities, and the
// registry reaching the exports through the privacy interface.
#include <gtest/gtest.h>

#include <cstdio>

#include "db/library.hpp"
#include "export/job_export.hpp"
#include "export/privacy.hpp"
#include "pii/normalize.hpp"
#include "pii/privacy_registry.hpp"
#include "pii/registry.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {
namespace {

using exports::EntityStatus;
using exports::PiiCategory;

// Gives a test a fresh library database holding one job, j1, which the row helpers below name in
// what they insert. Rows are written straight into the tables through LibraryBuilder and read back
// by the loaders over the same connection, so a test can store damaged values as easily as good
// ones. A fatal failure in SetUp keeps the test body from running, so a test may take conn_ as
// open.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_library(dir_ / "library.sqlite3");
    ASSERT_TRUE(opened) << opened.error();
    // The move comes after the check because a failed result holds an error and no connection to
    // take.
    conn_ = std::move(*opened);
    lib().finished_job("j1", {{"name", "Interview"},
                              {"original_path", "/m.wav"},
                              {"max_speakers", 2},
                              {"updated_at", 1}});
  }
  // Wraps conn_ anew on each call, so it is of use only once SetUp has moved the open connection
  // in.
  LibraryBuilder lib() { return LibraryBuilder(conn_); }
  // Stores the two JSON texts as given, without parsing them, so a caller can pass broken ones.
  // The run text is passed as nullptr when left out. The fixed 77 and 3 are the values
  // LoadsEntitiesLeniently expects back as last_run_at and rev.
  void registry_row(std::string_view profile, std::string_view counters,
                    const db::Value& run = nullptr) {
    lib().insert("pii_registry", {{"job_id", "j1"},
                                  {"profile_json", std::string(profile)},
                                  {"counters_json", std::string(counters)},
                                  {"run_json", run},
                                  {"last_run_at", 77},
                                  {"rev", 3}});
  }
  // A coded entity of the first run, its forms `variants`.
  void coded_person(const std::string& canonical, const std::string& variants) {
    // The id person-1 and the code P1 match the counters {"PERSON":1} that the callers store
    // beside this row: one person has been numbered so far. The P1 in the expected export texts
    // comes from here.
    lib().insert("pii_entities", {{"job_id", "j1"},
                                  {"id", "person-1"},
                                  {"code", "P1"},
                                  {"label", nullptr},
                                  {"category", "PERSON"},
                                  {"canonical", canonical},
                                  {"variants_json", variants},
                                  {"status", "coded"},
                                  {"is_participant", 1},
                                  {"source", "llm"},
                                  {"created_at", 1},
                                  {"first_position", 0}});
  }
  // Category, status and source are plain strings rather than enums, so that a test can store
  // spellings the loader does not know. The time in created decides the order in which entities
  // come back, with the id settling ties; code and canonical are the same for all rows because no
  // test tells entities apart by them.
  void entity_row(std::string_view id, std::string_view category, std::string_view status,
                  std::string_view source, std::string_view variants, std::int64_t created,
                  int participant = 0) {
    lib().insert("pii_entities", {{"job_id", "j1"},
                                  {"id", std::string(id)},
                                  {"code", "C"},
                                  {"label", nullptr},
                                  {"category", std::string(category)},
                                  {"canonical", "Canon"},
                                  {"variants_json", std::string(variants)},
                                  {"status", std::string(status)},
                                  {"is_participant", participant},
                                  {"source", std::string(source)},
                                  {"created_at", created},
                                  {"first_position", nullptr}});
  }
  // The result has two layers: the outer one says whether reading worked, the inner one whether
  // the job has a registry row. Both are checked with EXPECT, since ASSERT cannot be used in a
  // function that returns a value; on failure the caller gets an empty registry and its own checks
  // go on from there.
  pii::StoredRegistry load() {
    auto loaded = pii::load_pii_registry(conn_, "j1");
    EXPECT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : pii::StoredRegistry{};
  }

  // Members are destroyed in reverse order of declaration, so conn_ goes before dir_, the
  // directory its database file lies in. Keep this order.
  TempDir dir_;
  db::Connection conn_;
};

// Has the four keys a variant needs, text, norm, sweep_safe and source, and a source that is
// known. The damaged variants further down differ from this shape in one point each.
constexpr std::string_view kGoodVariant =
    R"([{"text":"Anna","norm":"anna","sweep_safe":true,"source":"llm"}])";

// The row in pii_registry decides whether a registry exists. With an entity row alone the load
// still succeeds but holds no value, which callers must keep apart from a load that failed.
TEST_F(RegistryTest, NoRowIsNoRegistryEvenWithStrayEntities) {
  entity_row("person-1", "PERSON", "coded", "llm", kGoodVariant, 1);
  auto loaded = pii::load_pii_registry(conn_, "j1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(*loaded);
}

// Tells three outcomes apart. Text that is no JSON, or a bare number, gives the 11 default
// categories. An object or array without categories is taken at its word and gives none. One bad
// category entry throws away the rest too, the policy included: the ORG entry without a prefix
// turns all_persons back into natural_persons.
TEST_F(RegistryTest, DamagedProfilesFallBackAsAWhole) {
  struct Case {
    const char* json;
    std::size_t categories;
    exports::PiiPolicy policy;
  };
  using P = exports::PiiPolicy;
  // Category names are matched exactly here: "Person" spoils the profile, although the entity
  // loader accepts "  person " in a row. The last two ORG cases differ in the prefix, whose
  // absence is enough for the fallback, while a disabled category with a prefix is kept as a
  // normal entry.
  const Case cases[] = {
      {"", 11, P::natural_persons},
      {"42", 11, P::natural_persons},
      {"not json", 11, P::natural_persons},
      {"{}", 0, P::natural_persons},
      {"[]", 0, P::natural_persons},
      {R"({"policy":"participants"})", 0, P::participants},
      {R"({"categories":[{"category":"Person","enabled":true,"prefix":"P"}]})", 11,
       P::natural_persons},
      {R"({"policy":"all_persons","categories":[{"category":"ORG","enabled":true}]})", 11,
       P::natural_persons},
      {R"({"policy":"all_persons","categories":[{"category":"ORG","enabled":false,"prefix":"O"}]})",
       1, P::all_persons},
  };
  for (const Case& c : cases) {
    const exports::Profile profile = pii::read_stored_profile(c.json);
    EXPECT_EQ(profile.categories.size(), c.categories) << c.json;
    EXPECT_EQ(profile.policy, c.policy) << c.json;
  }
}

// One bad number empties the whole map, so a reader gets either the stored counters or none, not a
// part of them.
TEST_F(RegistryTest, CountersAreAllOrNothing) {
  using M = std::map<std::string, std::uint32_t>;
  EXPECT_EQ(pii::read_stored_counters("{}"), M{});
  EXPECT_EQ(pii::read_stored_counters("[]"), M{});
  // The valid PERSON count of 3 is lost along with the negative ORG count.
  EXPECT_EQ(pii::read_stored_counters(R"({"PERSON":3,"ORG":-1})"), M{});
  // A repeated key is no damage; the later value replaces the earlier one.
  EXPECT_EQ(pii::read_stored_counters(R"({"PERSON":3,"PERSON":5})"), (M{{"PERSON", 5}}));
  // This is the largest value 32 bits hold. The next case is one higher and must be refused, not
  // wrapped round to 0 or cut down to the limit.
  EXPECT_EQ(pii::read_stored_counters(R"({"PERSON":4294967295})"), (M{{"PERSON", 4294967295u}}));
  EXPECT_EQ(pii::read_stored_counters(R"({"PERSON":4294967296})"), M{});
  EXPECT_EQ(pii::read_stored_counters(R"({"PERSON":1.5})"), M{});
}

// Unlike the profile and the counters, entities are repaired field by field: an unknown value gets
// a fallback and the row stays. All five rows must come back, sorted by creation time and not by
// insertion.
TEST_F(RegistryTest, LoadsEntitiesLeniently) {
  // The run text is handed through unparsed, so even "not json" must come back unchanged.
  registry_row(R"({"policy":"participants","categories":[]})", R"({"PERSON":2})", "not json");
  // Four oddities in one row. The category is trimmed and matched without regard to case, giving
  // PERSON; the status is matched exactly, so "Coded" becomes suggested; the unknown source NER
  // becomes legacy; and a participant value of 2 counts as true.
  entity_row("person-2", "  person ", "Coded", "NER", kGoodVariant, 5, 2);
  // An unknown category becomes OTHER, while a known source such as pattern is kept. The creation
  // time equals that of person-2, which sets up the tie.
  entity_row("person-10", "people", "coded", "pattern", kGoodVariant, 5);
  entity_row("org-1", "ORG", "excluded", "seed",
             R"([{"text":"A","norm":"a","sweep_safe":true,"source":"llm"},)"
             R"({"text":"B","norm":"b","source":"llm"}])",
             1);
  entity_row("org-2", "ORG", "suggested", "manual",
             R"([{"text":"B","norm":"b","sweep_safe":false,"source":"robot"}])", 2);
  entity_row("org-3", "ORG", "suggested", "manual",
             R"([{"text":"B","norm":"b","sweep_safe":false,"source":"llm","extra":1}])", 3);
  const pii::StoredRegistry stored = load();
  EXPECT_EQ(stored.profile.policy, exports::PiiPolicy::participants);
  EXPECT_EQ(stored.registry.counters.at("PERSON"), 2u);
  EXPECT_EQ(stored.run_json, "not json");
  EXPECT_EQ(stored.last_run_at, 77);
  EXPECT_EQ(stored.rev, 3);
  const auto& e = stored.registry.entities;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].id, "org-1");
  // A variant without sweep_safe is dropped alone; the list keeps the one that reads.
  ASSERT_EQ(e[0].variants.size(), 1u);
  EXPECT_EQ(e[0].variants[0].text, "A");
  EXPECT_EQ(e[0].status, EntityStatus::excluded);
  EXPECT_TRUE(e[1].variants.empty());   // its only variant has an unknown source
  EXPECT_EQ(e[2].variants.size(), 1u);  // an extra key is passed over
  // The character 1 sorts before 2, so person-10 precedes person-2 although its number is higher.
  EXPECT_EQ(e[3].id, "person-10");      // equal creation times: ids by bytes
  EXPECT_EQ(e[3].category, PiiCategory::OTHER);
  EXPECT_EQ(e[3].source, "pattern");
  EXPECT_EQ(e[4].id, "person-2");
  EXPECT_EQ(e[4].category, PiiCategory::PERSON);
  EXPECT_EQ(e[4].status, EntityStatus::suggested);
  EXPECT_EQ(e[4].source, "legacy");
  EXPECT_TRUE(e[4].is_participant);
}

// The expected order is by segment, then entity, then surface form. The rows go in nearly
// backwards, so returning them in insertion order would fail.
TEST_F(RegistryTest, ReadsOverridesInKeyOrder) {
  // The override rows below refer to these two segments as 1 and 2, so they must be inserted first
  // and in this order.
  for (int position : {0, 1}) {
    lib().segment("j1", position == 0 ? "a" : "b",
                  {{"position", position},
                   {"start_seconds", position},
                   {"end_seconds", position + 1},
                   {"speaker_key", "S"},
                   {"words_json", "[]"}});
  }
  lib().insert_rows("pii_occurrence_overrides",
                    {"job_id", "segment_id", "entity_id", "surface_norm", "ordinal", "decision"},
                    {{"j1", 2, "person-1", "anna", 0, "include"},
                     {"j1", 1, "person-2", "b", -5, "Include"},
                     {"j1", 1, "person-1", "b", 1, ""},
                     {"j1", 1, "person-1", "a", 3, "exclude"}});
  auto loaded = pii::load_occurrence_overrides(conn_, "j1");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 4u);
  EXPECT_EQ((*loaded)[0].surface_norm, "a");
  EXPECT_EQ((*loaded)[1].surface_norm, "b");
  EXPECT_EQ((*loaded)[2].entity_id, "person-2");
  // The stored ordinal of -5 is read as 0, so a negative number does not reach the callers.
  EXPECT_EQ((*loaded)[2].ordinal, 0);
  // The decision must be exactly "include"; with a capital letter it counts as exclude. The plain
  // spelling in the last row does include.
  EXPECT_FALSE((*loaded)[2].include);
  EXPECT_EQ((*loaded)[3].segment_id, 2);
  EXPECT_TRUE((*loaded)[3].include);
}

// Errors from the database are reported, not smoothed over like damaged JSON. The checks compare
// the start of the message, which names the step, and leave the rest open because it is the detail
// of the failure.
TEST_F(RegistryTest, FailuresNameTheStep) {
  // With the table gone the statement cannot be prepared, so the failure comes before a row is
  // read.
  lib().drop_table("pii_occurrence_overrides");
  auto overrides = pii::load_occurrence_overrides(conn_, "j1");
  ASSERT_FALSE(overrides);
  EXPECT_TRUE(overrides.error().text().starts_with("prepare pii overrides: ")) << overrides.error();
  registry_row("{}", "{}");
  // Text in a column that is read as a number fails the whole load, where a broken profile text
  // would have fallen back to the defaults.
  lib().update("pii_registry", {{"rev", "x"}});
  auto loaded = pii::load_pii_registry(conn_, "j1");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().text().starts_with("load pii_registry: ")) << loaded.error();
}

// Fills in the category and the surface and leaves the other members at their defaults, for tests
// in which source, status and position play no part.
pii::NewSurfaces surfaces(PiiCategory category, std::string text) {
  pii::NewSurfaces out;
  out.category = category;
  out.surface = std::move(text);
  return out;
}

// Follows one registry through a creation, a merge, a second category and an empty surface. The
// steps build on each other: each call changes the registry that the next one searches.
TEST(EntityBuilding, VariantOwnerMergesOrCreatesWithFreshCodes) {
  pii::PiiRegistry registry;
  // A counter holds the last number given out, so the next person is number 5, in the id person-5
  // as well as in the code Kd5.
  registry.counters["PERSON"] = 4;
  // Gives a rule for PERSON alone. The ORG entity made later has no rule here and takes the prefix
  // ORG, giving ORG1.
  const std::vector<exports::CategoryConfig> rules = {{PiiCategory::PERSON, true, "Kd"}};
  pii::NewSurfaces anna{PiiCategory::PERSON,
                        " Anna Berg ",
                        {"Anna", "ANNA  BERG", ""},
                        pii::PiiSource::llm,
                        EntityStatus::coded,
                        false,
                        7,
                        100};
  auto first = pii::find_variant_owner(registry, anna, rules);
  EXPECT_EQ(first.outcome, pii::OwnerOutcome::created);
  EXPECT_EQ(first.entity_id, "person-5");
  ASSERT_EQ(registry.entities.size(), 1u);
  EXPECT_EQ(registry.entities[0].code, "Kd5");
  EXPECT_EQ(registry.entities[0].canonical, "Anna Berg");
  // Four forms go in and two remain: the surface is trimmed to "Anna Berg", "ANNA  BERG" is the
  // same form once case and spacing are evened out, and the empty form is dropped. That leaves
  // "Anna Berg" and "Anna".
  ASSERT_EQ(registry.entities[0].variants.size(), 2u);
  EXPECT_TRUE(registry.entities[0].variants[0].sweep_safe);
  EXPECT_TRUE(registry.entities[0].variants[1].sweep_safe);

  // The surface "anna" meets the stored form "Anna" without regard to case, so this joins person-5
  // and adds "Berg" as its third form.
  pii::NewSurfaces short_form{PiiCategory::PERSON,     "anna", {"Berg"}, pii::PiiSource::seed,
                              EntityStatus::suggested, true,   2,        200};
  auto second = pii::find_variant_owner(registry, short_form, rules);
  EXPECT_EQ(second.outcome, pii::OwnerOutcome::merged);
  EXPECT_EQ(registry.entities[0].variants.size(), 3u);
  // A merge can switch the participant flag on, but the position stays 7 although the newcomer
  // brings 2, and the coded status is not lowered to suggested.
  EXPECT_TRUE(registry.entities[0].is_participant);
  EXPECT_EQ(registry.entities[0].first_position, 7);
  EXPECT_EQ(registry.entities[0].status, EntityStatus::coded);

  // The same name under another category does not merge: owners are looked up within a category.
  // There is no ORG counter yet, so numbering starts at 1.
  pii::NewSurfaces org{PiiCategory::ORG,    "Anna", {},           pii::PiiSource::pattern,
                       EntityStatus::coded, false,  std::nullopt, 300};
  EXPECT_EQ(pii::find_variant_owner(registry, org, rules).entity_id, "org-1");
  EXPECT_EQ(registry.entities[1].code, "ORG1");
  EXPECT_EQ(pii::find_variant_owner(registry, surfaces(PiiCategory::ORG, "  "), rules).outcome,
            pii::OwnerOutcome::nothing);

  // A two-letter form is stored but not marked for sweeping, while the four-letter "Anna" above
  // was.
  auto jo = pii::make_variant("Jo", pii::PiiSource::manual);
  ASSERT_TRUE(jo);
  EXPECT_FALSE(jo->sweep_safe);
  // The limit on a form is 200 letters; one more gives no variant at all, not a shortened one.
  EXPECT_FALSE(pii::make_variant(std::string(201, 'a'), pii::PiiSource::manual));
  EXPECT_TRUE(pii::make_variant(std::string(200, 'a'), pii::PiiSource::manual));
}

// The cap stops new entities but not merges, so a full registry can still take in further mentions
// of names it knows.
TEST(EntityBuilding, RegistryIsCappedAtTwoThousandEntities) {
  pii::PiiRegistry registry;
  for (int i = 0; i < 2000; ++i) {
    const pii::NewSurfaces s = surfaces(PiiCategory::ID, "ID " + std::to_string(i));
    ASSERT_EQ(pii::find_variant_owner(registry, s, {}).outcome, pii::OwnerOutcome::created);
  }
  EXPECT_EQ(pii::find_variant_owner(registry, surfaces(PiiCategory::ID, "ID 2000"), {}).outcome,
            pii::OwnerOutcome::nothing);
  // Evening out case and spacing turns "id  1999" into the form of the last entity created, so an
  // owner is found before the cap matters.
  EXPECT_EQ(pii::find_variant_owner(registry, surfaces(PiiCategory::ID, "id  1999"), {}).outcome,
            pii::OwnerOutcome::merged);
}

TEST_F(RegistryTest, ExportsCodeNamesThroughTheRegistry) {
  registry_row("{}", R"({"PERSON":1})");
  coded_person("Anna Müller",
               pii::write_variants_json({*pii::make_variant("Anna Müller", pii::PiiSource::llm),
                                         *pii::make_variant("Müller", pii::PiiSource::llm)}));
  db::SegmentRow segment;
  segment.id = 1;
  // Traced through: "Müllers" becomes P1s, "Anna Müller" and "anna müller" become P1, which makes
  // the three counted mentions. "Müllerei" and the lone "müller" stay as they are and are reported
  // as "Müller" and "müller". The emoji takes four bytes, so a wrong conversion of positions would
  // spoil the replacement behind it.
  segment.text = "Frau Müllers Hund, die Müllerei und Anna Müller; 😀 müller, anna müller.";
  std::vector<db::SegmentRow> segments = {segment};
  const pii::RegistryPrivacy privacy;
  auto inputs = exports::load_privacy_inputs(&privacy, conn_, "j1");
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_EQ(inputs->entities.size(), 1u);
  const exports::PrivacyOutcome outcome =
      exports::apply_privacy_to_segments(segments, *inputs, exports::PrivacyMode::Coded, &privacy);
  // the sure mentions are coded, a genitive with its ending after the code, the whole name in
  // lower case too; a form of no known ending and a one-word form in lower case are reported
  EXPECT_EQ(segments[0].text, "Frau P1s Hund, die Müllerei und P1; 😀 müller, P1.");
  EXPECT_EQ(outcome.mention_counts.at("person-1"), 3u);
  EXPECT_EQ(outcome.unreplaced_forms, (std::set<std::string>{"Müller", "müller"}));
}

// The registry's sweep as every coding road uses it (coded and blocked exports, prompts for a
// provider off this machine, the names a redacted copy replaces, free texts such as log lines):
// the genitives of a coded name are sure mentions of the name alone, so each road writes the code
// with the ending as written; a longer word that begins with the name is not the name.
TEST_F(RegistryTest, GenitivesAreSureMentionsOfTheNameOnEveryRoad) {
  registry_row("{}", R"({"PERSON":1})");
  coded_person("\u00C5se Lund", pii::write_variants_json(
                                    {*pii::make_variant("\u00C5se Lund", pii::PiiSource::manual),
                                     *pii::make_variant("Lars", pii::PiiSource::manual)}));
  const pii::RegistryPrivacy privacy;
  auto inputs = exports::load_privacy_inputs(&privacy, conn_, "j1");
  ASSERT_TRUE(inputs) << inputs.error();
  // The sweep and the coder are both built from the same loaded entities, and
  // apply_privacy_to_name gets the registry itself; the loop checks that these routes agree on the
  // coded text.
  const auto sweep = privacy.sweep(inputs->entities);
  const exports::TextCoder coder(inputs->entities, privacy);
  struct Case {
    std::string text;
    std::string surface;  // of the one mention; empty: none
    std::string coded;
    std::string blocked;
  };
  // The surface is reported as written, without its ending: in capitals in one case, with a
  // separate combining ring in another, though the stored name has the single letter Å. The ending
  // keeps its own case and apostrophe, so LUNDS gives P1S. Lars ends in s and takes a bare
  // apostrophe. The blocked form is two blocks whatever the length of the name.
  const std::vector<Case> cases = {
      {"\u00C5se Lunds bok", "\u00C5se Lund", "P1s bok", "\u2588\u2588s bok"},
      {"\u00C5se Lund's bok", "\u00C5se Lund", "P1's bok", "\u2588\u2588's bok"},
      {"\u00C5se Lund\u2019s bok", "\u00C5se Lund", "P1\u2019s bok", "\u2588\u2588\u2019s bok"},
      {"\u00C5SE LUNDS BOK", "\u00C5SE LUND", "P1S BOK", "\u2588\u2588S BOK"},
      {"A\u030Ase Lunds bok", "A\u030Ase Lund", "P1s bok", "\u2588\u2588s bok"},
      {"Lars\u2019 sykkel", "Lars", "P1\u2019 sykkel", "\u2588\u2588\u2019 sykkel"},
      {"\u00C5se Lundsberg skole", "", "\u00C5se Lundsberg skole", "\u00C5se Lundsberg skole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<exports::EntityMention> found = sweep->find(c.text, {});
    if (c.surface.empty()) {
      EXPECT_TRUE(found.empty());
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].surface, c.surface);
      // Tier 0 marks a sure mention, the kind that gets replaced.
      EXPECT_EQ(found[0].tier, 0);
    }
    EXPECT_EQ(exports::apply_privacy_to_text(c.text, *sweep, *inputs, exports::PrivacyMode::Coded),
              c.coded);
    EXPECT_EQ(
        exports::apply_privacy_to_text(c.text, *sweep, *inputs, exports::PrivacyMode::Blocked),
        c.blocked);
    EXPECT_EQ(coder.code(c.text), c.coded);
    EXPECT_EQ(
        exports::apply_privacy_to_name(c.text, *inputs, exports::PrivacyMode::Coded, &privacy),
        c.coded);
  }
}

// What a reader of an export sees: the text of a Word file's body, of a PDF's pages, or the file.
std::string shown_text(const std::filesystem::path& path) {
  // Word and PDF files are packed, so a plain search of their bytes could miss a name. They are
  // unpacked with unzip and pdftotext, which must be installed where the test runs; other formats
  // are read directly.
  const std::string ext = path.extension().string();
  std::string command;
  if (ext == ".docx") command = "unzip -p '" + path.string() + "' word/document.xml";
  if (ext == ".pdf") command = "pdftotext -enc UTF-8 '" + path.string() + "' -";
  if (command.empty()) return read_file(path);
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // The empty text makes the caller's search for P1 fail, so a command that could not start does
  // not pass unnoticed.
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // A missing tool or an unreadable file shows as a non-zero exit status here.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// A project named after the file it came from, the file named after a person: every coded
// export leaves the name out of its file name, its title and its text, the extension joining the
// surname to it ("Berg.txt") notwithstanding.
TEST_F(RegistryTest, CodedExportsOfAProjectNamedAfterAPersonNameNoOne) {
  lib().update("jobs", {{"name", "Interview Anna Berg.txt"}}, {{"id", "j1"}});
  lib().segment("j1", "Anna Berg said hello. Berg left.",
                {{"position", 0},
                 {"start_seconds", 0},
                 {"end_seconds", 4},
                 {"speaker_key", "SPEAKER_00"},
                 {"words_json", "[]"}});
  registry_row("{}", R"({"PERSON":1})");
  coded_person("Anna Berg",
               pii::write_variants_json({*pii::make_variant("Anna Berg", pii::PiiSource::llm),
                                         *pii::make_variant("Berg", pii::PiiSource::llm)}));
  const pii::RegistryPrivacy privacy;
  using exports::ExportFormat;
  for (const ExportFormat format :
       {ExportFormat::Txt, ExportFormat::Srt, ExportFormat::Vtt, ExportFormat::Docx,
        ExportFormat::Csv, ExportFormat::Json, ExportFormat::Pdf, ExportFormat::MaxqdaDocx,
        ExportFormat::NvivoCsv}) {
    SCOPED_TRACE(std::string(exports::format_name(format)));
    exports::ExportJobRequest request;
    request.job_id = "j1";
    request.format = format;
    request.dest_dir = (dir_ / "out").string();
    // Loaded again for each format because write_export_files takes the inputs over by move
    // further down.
    auto inputs = exports::load_export_inputs(conn_, "j1", &privacy);
    ASSERT_TRUE(inputs) << inputs.error();
    auto paths = exports::prepare_export_paths(*inputs, request, dir_.path(), &privacy);
    ASSERT_TRUE(paths) << paths.error();
    // The project's own ".txt" stays part of the name, and the extension of the format follows it.
    EXPECT_EQ(paths->main.filename().string(),
              "Interview P1.txt." + std::string(exports::format_extension(format)));
    auto written =
        exports::write_export_files(*paths, std::move(*inputs), request.options, format, &privacy);
    ASSERT_TRUE(written) << written.error();
    const std::string text = shown_text(paths->main);
    // Checked before the names, since an empty or unread file would also contain neither of them.
    EXPECT_NE(text.find("P1"), std::string::npos) << text;
    for (const char* name : {"Anna", "Berg"}) {
      EXPECT_EQ(text.find(name), std::string::npos) << name << " in " << text;
    }
  }
}

}  // namespace
}  // namespace tolvanmere::testing
