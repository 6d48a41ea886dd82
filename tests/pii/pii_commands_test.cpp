// The personal-data registry commands as the interface reaches them, against a real library
// file: the view, every change of the registry with its refusals and caps, codes that stay put
// across edits and a reopened library, occurrence decisions, clearing, dismissing second-pass
// findings, the profile in the settings, and detection runs with the generated named-entity model.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "commands/library_fixture.hpp"
#include "llm/dispatch.hpp"
#include "pii/driver.hpp"
#include "runtime/compute_gate.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"

namespace tolvanmere::commands {
namespace {

// Each test gets its own library with one finished job, "j1", and drives it through invoke. Direct
// writes through lib() serve to set up rows that the commands would not produce, or to check what
// was stored.
class PiiCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  // The base set-up comes first because it provides the app and the library used here. Both states
  // must be registered before the first command runs.
  void SetUp() override {
    LibraryFixture::SetUp();
    app_->states().manage(settings_);
    app_->states().manage(runs_);
    job("j1");
  }

  void job(const std::string& id) {
    lib().finished_job(id, {{"language", "en"}, {"updated_at", 1}});
  }

  // Only the id, the position and the text matter to these tests; the times, speaker and empty
  // word list are fixed filler. Positions give the order of segments in the view.
  void segment(int id, int position, const std::string& text, const std::string& job = "j1") {
    lib().segment(job, text,
                  {{"id", id},
                   {"position", position},
                   {"start_seconds", 0},
                   {"end_seconds", 1},
                   {"speaker_key", "S"},
                   {"words_json", "[]"}});
  }

  // Sends a request that must succeed and returns its reply. A refusal is recorded as a failure
  // without stopping the test, and the caller then gets a null value.
  Json ok(const std::string& command, Json request) {
    auto reply = invoke(command, {{"request", std::move(request)}});
    EXPECT_TRUE(reply) << command << ": " << reply.error();
    return reply.value_or(Json());
  }

  // The counterpart of ok: returns the error text of a request that must fail, or an empty string
  // after recording a failure if it was accepted.
  std::string refused(const std::string& command, Json request) {
    auto reply = invoke(command, {{"request", std::move(request)}});
    EXPECT_FALSE(reply) << command << " was accepted: " << reply->dump();
    return reply ? "" : reply.error().text();
  }

  Json state() { return ok("get_pii_state", {{"job_id", "j1"}}); }

  // The pointer leads into the given view and is valid only as long as that view lives. An unknown
  // id gives null, which some tests use to check that an entity is gone.
  static const Json* entity(const Json& view, const std::string& id) {
    for (const Json& e : view["entities"]) {
      if (e["id"] == id) return &e;
    }
    return nullptr;
  }

  // "code:text|text" per entity in view order.
  static std::vector<std::string> summary(const Json& view) {
    std::vector<std::string> out;
    for (const Json& e : view["entities"]) {
      // Each line starts with the entity id and ends every form with a bar, as in
      // "person-1=P1:Anna Schmidt|Anna|". This puts ids, codes, form order and entity order into
      // one comparison.
      std::string line = e["id"].get<std::string>() + "=" + e["code"].get<std::string>() + ":";
      for (const Json& v : e["variants"]) line += v["text"].get<std::string>() + "|";
      out.push_back(line);
    }
    return out;
  }

  // Adds to "j1" and returns the new view, so callers can read the code or counters straight from
  // the result.
  Json add(const std::string& category, const std::string& text) {
    return ok("add_pii_entity", {{"job_id", "j1"}, {"category", category}, {"text", text}});
  }

  // The folder belongs to the base class, so it exists before this member is initialised.
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_ / "data");
  std::shared_ptr<pii::PiiRuns> runs_ = std::make_shared<pii::PiiRuns>();
};

TEST_F(PiiCommandsTest, AViewWithoutRegistryAndCommandsThatNeedOne) {
  const Json view = state();
  EXPECT_EQ(view["has_registry"], false);
  EXPECT_EQ(view["rev"], 0);
  // The default profile is shown even though no registry holds one yet; it has one rule for each
  // of the 11 categories.
  EXPECT_EQ(view["profile"]["categories"].size(), 11u);
  EXPECT_EQ(view["entities"], Json::array());
  EXPECT_EQ(view["control"], nullptr);
  EXPECT_EQ(view["running_percent"], nullptr);

  // The ids here belong to nothing, yet each command gives the same answer, so the missing
  // registry is noticed before the entity is looked up.
  const std::vector<std::pair<std::string, Json>> need_registry = {
      {"remove_pii_variant", {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "x"}}},
      {"add_pii_variant", {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "x"}}},
      {"split_pii_variant", {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "x"}}},
      {"update_pii_entity", {{"job_id", "j1"}, {"entity_id", "person-1"}}},
      {"merge_pii_entities", {{"job_id", "j1"}, {"from_id", "a"}, {"into_id", "b"}}},
  };
  for (const auto& [command, request] : need_registry) {
    EXPECT_EQ(refused(command, request), "No personal-data scan for this job yet") << command;
  }
  // Neither looking at the state nor a refused command may create a registry row.
  EXPECT_EQ(lib().count("pii_registry"), 0);

  // Unreadable requests are refused before anything is read.
  struct Bad {
    std::string command;
    Json request;
    std::string reason;
  };
  // Category, status and decision words are matched with their exact case. An ordinal below zero
  // and a fractional index are refused for their value and type, and an array with four values is
  // refused for its length.
  const std::vector<Bad> bad = {
      {"add_pii_entity", {{"category", "PERSON"}, {"text", "x"}}, "missing field `job_id`"},
      {"add_pii_entity",
       {{"job_id", "j1"}, {"category", "person"}, {"text", "x"}},
       "unknown variant `person`"},
      {"update_pii_entity",
       {{"job_id", "j1"}, {"entity_id", "e"}, {"status", "Coded"}},
       "unknown variant `Coded`"},
      {"set_pii_occurrence_override",
       {{"job_id", "j1"},
        {"segment_id", 1},
        {"entity_id", "e"},
        {"surface_norm", "a"},
        {"ordinal", -1}},
       "invalid value"},
      {"set_pii_occurrence_override",
       {{"job_id", "j1"},
        {"segment_id", 1},
        {"entity_id", "e"},
        {"surface_norm", "a"},
        {"ordinal", 0},
        {"decision", "Include"}},
       "unknown variant `Include`"},
      {"remove_pii_variant", {{"job_id", "j1"}, {"entity_id", 3}, {"text", "x"}}, "a string"},
      {"remove_pii_variant", Json::array({"j1", "e", "x", "extra"}), "invalid length 4"},
      {"dismiss_pii_finding", {{"job_id", "j1"}, {"index", 0.5}, {"run_at", 1}}, "invalid type"},
      {"dismiss_pii_finding", {{"job_id", "j1"}, {"index", 0}}, "missing field `run_at`"},
  };
  for (const Bad& c : bad) {
    const std::string error = refused(c.command, c.request);
    // The prefix names the argument and the command in every case. The reason is looked for
    // anywhere in the message, as the wording around it may differ.
    EXPECT_TRUE(error.starts_with("invalid args `request` for command `" + c.command + "`"))
        << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Requests that read but name what cannot exist: each is refused with an error naming the
// argument, and nothing is stored.
TEST_F(PiiCommandsTest, ImpossibleOverridesAndFormsAreRefusedByArgument) {
  segment(10, 0, "Anna Schmidt met anna.");
  const Json view = add("PERSON", "Anna Schmidt");
  const std::string entity = view["entities"][0]["id"];
  // Only the entity and the ordinal vary, so each case can fail for one cause alone. The ordinal
  // is passed as JSON to carry any number.
  auto override_of = [](const std::string& entity_id, Json ordinal) {
    return Json{{"job_id", "j1"},         {"segment_id", 10},   {"entity_id", entity_id},
                {"surface_norm", "anna"}, {"ordinal", ordinal}, {"decision", "exclude"}};
  };
  struct Case {
    std::string what;
    std::string command;
    Json request;
    std::string error;
  };
  // The largest 64-bit ordinal reads as an integer, so it passes the reading step and is stopped
  // by the range check instead. The two bad forms lie on either side of the allowed 1 to 200
  // characters.
  const std::vector<Case> cases = {
      {"an entity the registry does not hold", "set_pii_occurrence_override",
       override_of("../../etc/passwd", 0),
       "invalid args `entity_id` for command `set_pii_occurrence_override`: the project's "
       "registry holds no such entity"},
      {"the largest ordinal", "set_pii_occurrence_override",
       override_of(entity, Json(std::numeric_limits<std::int64_t>::max())),
       "invalid args `ordinal` for command `set_pii_occurrence_override`: at most 8388607"},
      {"an empty form",
       "add_pii_variant",
       {{"job_id", "j1"}, {"entity_id", entity}, {"text", ""}},
       "invalid args `text` for command `add_pii_variant`: a form holds 1 to 200 characters"},
      {"a 60,000-character form",
       "add_pii_variant",
       {{"job_id", "j1"}, {"entity_id", entity}, {"text", std::string(60000, 'a')}},
       "invalid args `text` for command `add_pii_variant`: a form holds 1 to 200 characters"},
  };
  // The stored forms are kept as text before the refusals, so the comparison below would show even
  // a partial write.
  const std::string variants = lib().value("pii_entities", "variants_json");
  for (const Case& c : cases) {
    const std::string error = refused(c.command, c.request);
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
  }
  EXPECT_EQ(lib().count("pii_occurrence_overrides"), 0);
  EXPECT_EQ(lib().value("pii_entities", "variants_json"), variants);
  // The same override for the entity the registry holds is stored.
  ok("set_pii_occurrence_override", override_of(entity, 1));
  // The override is stored although the entity has only its full name as a form, so this text has
  // no matching occurrence for it. The entity and the ordinal's range are checked, not whether the
  // occurrence is there now.
  EXPECT_EQ(lib().value("pii_occurrence_overrides", "{ordinal}:{decision}"), "1:exclude");
}

// One registry edited step by step; each step checks the view its reply carries.
TEST_F(PiiCommandsTest, RegistryEditsKeepCodesStable) {
  // A step with an error must be refused with exactly that text. A step without one must succeed,
  // and its check, if there is one, gets the view from the reply.
  struct Step {
    std::string command;
    Json request;
    std::string error;  // empty: the command succeeds
    std::function<void(const Json&)> check;
  };
  auto req = [](Json fields) {
    fields["job_id"] = "j1";
    return fields;
  };
  // The expected lines are copied into the returned function, which is called long after this one
  // has returned.
  auto entities_are = [](std::vector<std::string> expected) {
    return [expected](const Json& view) { EXPECT_EQ(summary(view), expected); };
  };
  // The steps build on each other: ids, codes and counters in later steps depend on all the
  // earlier ones. A step put in the middle shifts the numbers expected after it.
  const std::vector<Step> steps = {
      {"add_pii_entity", req({{"category", "PERSON"}, {"text", "  Anna Schmidt\n"}}), "",
       [](const Json& v) {
         // The first addition creates the registry and gives it revision 1. The spaces and line
         // break around the selected text are trimmed before it is stored.
         EXPECT_EQ(v["rev"], 1);
         EXPECT_EQ(summary(v), std::vector<std::string>{"person-1=P1:Anna Schmidt|"});
         const Json& e = v["entities"][0];
         EXPECT_EQ(e["status"], "coded");
         EXPECT_EQ(e["source"], "manual");
         EXPECT_EQ(e["label"], nullptr);
       }},
      {"add_pii_entity", req({{"category", "PERSON"}, {"text", " \t "}}), "nothing selected", {}},
      {"add_pii_variant", req({{"entity_id", "person-1"}, {"text", "Anna"}}), "",
       entities_are({"person-1=P1:Anna Schmidt|Anna|"})},
      // The same normal form adds nothing.
      {"add_pii_variant", req({{"entity_id", "person-1"}, {"text", "ANNA  "}}), "",
       entities_are({"person-1=P1:Anna Schmidt|Anna|"})},
      {"add_pii_variant",
       req({{"entity_id", "person-9"}, {"text", "Anna"}}),
       "entity not found",
       {}},
      {"add_pii_entity", req({{"category", "LOCATION"}, {"text", "Berlin"}}), "",
       [](const Json& v) { EXPECT_NE(entity(v, "location-1"), nullptr); }},
      // A known form of the category turns its entity coded instead of adding one.
      {"update_pii_entity", req({{"entity_id", "location-1"}, {"status", "excluded"}}), "", {}},
      {"add_pii_entity", req({{"category", "LOCATION"}, {"text", "berlin"}}), "",
       [](const Json& v) {
         // The location was excluded one step earlier. Its form is matched by normal form, so the
         // lower-case spelling finds it, and the registry stays at two entities.
         EXPECT_EQ((*entity(v, "location-1"))["status"], "coded");
         EXPECT_EQ(v["entities"].size(), 2u);
       }},
      {"split_pii_variant", req({{"entity_id", "person-1"}, {"text", "anna"}}), "",
       [](const Json& v) {
         // The form is found by its normal form but moves with its stored spelling. The new entity
         // goes to the end and takes the next number of its category.
         EXPECT_EQ(summary(v),
                   (std::vector<std::string>{"person-1=P1:Anna Schmidt|", "location-1=LOC1:Berlin|",
                                             "person-2=P2:Anna|"}));
         // The counter holds the last number given out, here 2. The merge below removes the second
         // person without lowering it, which is why the next person gets 3.
         EXPECT_EQ(v["counters"]["PERSON"], 2);
       }},
      {"split_pii_variant",
       req({{"entity_id", "person-2"}, {"text", "Anna"}}),
       "cannot split: form not found or it is the only one",
       {}},
      {"merge_pii_entities",
       req({{"from_id", "person-2"}, {"into_id", "person-2"}}),
       "merge failed: entity not found",
       {}},
      {"merge_pii_entities", req({{"from_id", "person-2"}, {"into_id", "person-1"}}), "",
       entities_are({"person-1=P1:Anna Schmidt|Anna|", "location-1=LOC1:Berlin|"})},
      // The merged-away number is never handed out again.
      {"add_pii_entity", req({{"category", "PERSON"}, {"text", "Jürgen Groß"}}), "",
       [](const Json& v) { EXPECT_EQ((*entity(v, "person-3"))["code"], "P3"); }},
      // A new category: a fresh code and id; label, canonical and status in one save.
      {"update_pii_entity",
       req({{"entity_id", "location-1"},
            {"category", "ORG"},
            {"label", "  HQ "},
            {"canonical", " Berlin Mitte "},
            {"is_participant", true}}),
       "",
       [](const Json& v) {
         // Ids carry the category, so the old id stops working at once; the step after this one
         // relies on that.
         EXPECT_EQ(entity(v, "location-1"), nullptr);
         const Json& e = *entity(v, "org-1");
         EXPECT_EQ(e["code"], "ORG1");
         EXPECT_EQ(e["label"], "HQ");
         EXPECT_EQ(e["canonical"], "Berlin Mitte");
         // The new canonical text was not yet a form, so it joined "Berlin" as a second one.
         EXPECT_EQ(e["variants"].size(), 2u);
         EXPECT_EQ(e["is_participant"], true);
         // The old category's counter stays, so its number 1 is not free for another location.
         EXPECT_EQ(v["counters"]["LOCATION"], 1);
       }},
      {"update_pii_entity",
       req({{"entity_id", "location-1"}, {"label", "x"}}),
       "entity not found",
       {}},
      {"update_pii_entity", req({{"entity_id", "org-1"}, {"label", " "}, {"canonical", "  "}}), "",
       [](const Json& v) {
         // The two blank values are treated differently: a blank label removes the label, while a
         // blank canonical text leaves the old one, so an entity keeps a name.
         EXPECT_EQ((*entity(v, "org-1"))["label"], nullptr);
         EXPECT_EQ((*entity(v, "org-1"))["canonical"], "Berlin Mitte");
       }},
      // Removing the last form brings the canonical form back as the one form.
      {"remove_pii_variant", req({{"entity_id", "person-3"}, {"text", "JÜRGEN  GROSS"}}), "",
       [](const Json& v) {
         // The request is in capitals, has a double space and writes SS for ß, and still finds the
         // form, because both sides are compared in normal form.
         const Json& e = *entity(v, "person-3");
         ASSERT_EQ(e["variants"].size(), 1u);
         EXPECT_EQ(e["variants"][0]["text"], "Jürgen Groß");
       }},
      {"remove_pii_variant", req({{"entity_id", "person-1"}, {"text", "Anna Schmidt"}}), "",
       entities_are(
           {"person-1=P1:Anna|", "org-1=ORG1:Berlin|Berlin Mitte|", "person-3=P3:Jürgen Groß|"})},
  };
  // The last accepted revision, carried from step to step to check the next one.
  std::int64_t rev = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::to_string(i) + " " + s.command);
    if (!s.error.empty()) {
      EXPECT_EQ(refused(s.command, s.request), s.error);
      // The state is read again because a refusal carries no view.
      EXPECT_EQ(state()["rev"], rev) << "a refused change raised rev";
      continue;
    }
    const Json view = ok(s.command, s.request);
    // Every accepted command raises the revision by exactly one, even one that changes nothing,
    // such as adding a form that is already there in another case.
    EXPECT_EQ(view["rev"], rev + 1);
    EXPECT_EQ(view["running_percent"], nullptr);
    rev = view["rev"];
    if (s.check) s.check(view);
  }

  // The same registry after the library is opened again.
  const Json before = state();
  // The fixture lets go of the old connection before the file is opened again.
  db_.reset();
  auto conn = db::open_library(dir_ / "library.sqlite3");
  ASSERT_TRUE(conn) << conn.error();
  db_ = std::make_shared<db::DbState>(std::move(*conn), runtime_);
  // The commands get the library from the app's states, so the reopened one must be registered
  // before the next request.
  app_->states().manage(db_);
  const Json after = state();
  EXPECT_EQ(summary(after), summary(before));
  EXPECT_EQ(after["counters"], before["counters"]);
  // Three person numbers were given out and one of those entities was merged away. A number taken
  // from the entities present would be 3; the stored counter gives 4.
  EXPECT_EQ(add("PERSON", "Zoë Quint")["counters"]["PERSON"], 4);
}

TEST_F(PiiCommandsTest, OccurrencesFollowTheTextAndTheUsersDecisions) {
  // The first segment holds the full name, then the short form in lower case and as written. The
  // second has nothing to find, so it must not appear among the occurrences.
  segment(10, 0, "Anna Schmidt met anna and Anna.");
  segment(11, 1, "Nothing here.");
  segment(12, 2, "😀 Anna");
  add("PERSON", "Anna Schmidt");
  Json view =
      ok("add_pii_variant", {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "Anna"}});
  ASSERT_EQ(view["occurrences"].size(), 2u);
  const Json& first = view["occurrences"][0];
  EXPECT_EQ(first["segment_id"], 10);
  std::vector<std::string> spans;
  for (const Json& s : first["spans"]) {
    spans.push_back(s["surface"].get<std::string>() + "/" + s["confidence"].get<std::string>() +
                    "/" + std::to_string(s["ordinal"].get<int>()));
  }
  // The full name takes the first "Anna", so that word is not counted again for the short form.
  // Ordinals count per normal form from zero: the full name has its own 0, and the two short ones
  // are 0 and 1. The lower-case one is marked as unsure.
  EXPECT_EQ(spans, (std::vector<std::string>{"Anna Schmidt/exact/0", "anna/lowercased/0",
                                             "Anna/exact/1"}));
  // UTF-16 offsets: the emoji counts two.
  EXPECT_EQ(view["occurrences"][1]["spans"][0]["char_start"], 3);

  // Decisions about occurrences do not touch the registry's revision, so this value must still
  // hold after them.
  const std::int64_t rev = view["rev"];
  // Sets a decision for one occurrence in segment 10, named by its entity, normal form and
  // ordinal. A null decision leaves the field out of the request, and that removes the stored
  // decision.
  auto decide = [&](int ordinal, const std::string& norm, Json decision) {
    Json request = {{"job_id", "j1"},
                    {"segment_id", 10},
                    {"entity_id", "person-1"},
                    {"surface_norm", norm},
                    {"ordinal", ordinal}};
    if (!decision.is_null()) request["decision"] = decision;
    return ok("set_pii_occurrence_override", request);
  };
  view = decide(0, "anna", "include");
  // An include turns the unsure mention into a sure one and marks it as accepted.
  EXPECT_EQ(view["occurrences"][0]["spans"][1]["confidence"], "exact");
  EXPECT_EQ(view["occurrences"][0]["spans"][1]["accepted"], true);
  EXPECT_EQ(view["rev"], rev);
  view = decide(0, "anna", "exclude");
  // An exclude takes the span out of the view, leaving two of the three.
  EXPECT_EQ(view["occurrences"][0]["spans"].size(), 2u);
  ASSERT_EQ(view["overrides"].size(), 1u) << "the exclude replaced the include of the same key";
  EXPECT_EQ(view["overrides"][0]["decision"], "exclude");
  // The occurrence after the excluded one keeps its ordinal.
  EXPECT_EQ(view["occurrences"][0]["spans"][1]["ordinal"], 1);
  view = decide(0, "anna", nullptr);
  // With the decision removed, the text is matched as if none had been made, and the third span is
  // back.
  EXPECT_EQ(view["occurrences"][0]["spans"].size(), 3u);
  EXPECT_EQ(view["overrides"], Json::array());
  // The entity and the ordinal are valid here, and only the segment does not exist. The error
  // therefore comes from the step that stores the override, and only its start is compared.
  EXPECT_TRUE(refused("set_pii_occurrence_override", {{"job_id", "j1"},
                                                      {"segment_id", 999},
                                                      {"entity_id", "person-1"},
                                                      {"surface_norm", "anna"},
                                                      {"ordinal", 0},
                                                      {"decision", "exclude"}})
                  .starts_with("set pii override: "));

  // An excluded entity is no longer found in the text.
  view = ok("update_pii_entity",
            {{"job_id", "j1"}, {"entity_id", "person-1"}, {"status", "excluded"}});
  // The segments are left out altogether, not listed with empty spans.
  EXPECT_EQ(view["occurrences"], Json::array());
}

TEST_F(PiiCommandsTest, CapsAreRefusedWithCountsAndNothingIsLost) {
  // Each entity starts with one form, its own name. The loops bring the target to 63 forms and the
  // source to 4, and the shared form makes the source's fifth.
  add("PERSON", "Target Person");
  add("PERSON", "Source Person");
  for (int i = 0; i < 62; ++i) {
    ok("add_pii_variant",
       {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "Target Form " + std::to_string(i)}});
  }
  for (int i = 0; i < 3; ++i) {
    ok("add_pii_variant",
       {{"job_id", "j1"}, {"entity_id", "person-2"}, {"text", "Source Form " + std::to_string(i)}});
  }
  ok("add_pii_variant", {{"job_id", "j1"}, {"entity_id", "person-2"}, {"text", "Target Form 0"}});
  // The target holds 63: of the source's five forms one is shared, four are new, one fits.
  const std::string merge = refused(
      "merge_pii_entities", {{"job_id", "j1"}, {"from_id", "person-2"}, {"into_id", "person-1"}});
  EXPECT_EQ(merge,
            "cannot merge: 3 of the forms would not fit (an entity holds at most 64 forms); "
            "remove some forms first");
  // A merge that does not fit moves nothing, not even the one form that had room, so the source
  // must still be there.
  EXPECT_NE(entity(state(), "person-2"), nullptr);
  // This is the 64th form and is accepted; the next one is refused, which pins the limit from both
  // sides.
  ok("add_pii_variant", {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "Target Form 62"}});
  EXPECT_EQ(refused("add_pii_variant",
                    {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "One Too Many"}}),
            "cannot add the form: the entity already has 64 forms");

  // A full registry refuses new entities and splits, but still codes a form it holds.
  lib().batch([&] {
    // Numbers 3 to 2000 make 1998 rows, which with the two persons fill the registry to exactly
    // 2000. They are written to the table directly, in one batch, instead of through a command for
    // each.
    for (int i = 3; i <= 2000; ++i) {
      const std::string n = std::to_string(i);
      lib().insert("pii_entities",
                   {{"job_id", "j1"},
                    {"id", "other-" + n},
                    {"code", "X" + n},
                    {"label", nullptr},
                    {"category", "OTHER"},
                    {"canonical", "thing " + n},
                    {"variants_json", R"([{"text":"thing )" + n + R"(","norm":"thing )" + n +
                                          R"(","sweep_safe":true,"source":"manual"}])"},
                    {"status", "suggested"},
                    {"is_participant", 0},
                    {"source", "manual"},
                    {"created_at", i},
                    {"first_position", nullptr}});
    }
  });
  EXPECT_EQ(
      refused("add_pii_entity", {{"job_id", "j1"}, {"category", "PERSON"}, {"text", "New One"}}),
      "the registry is full (2000 entities): merge or remove some before adding more");
  // Splitting would add one entity more than the registry may hold, so it is refused although the
  // form exists.
  EXPECT_EQ(refused("split_pii_variant",
                    {{"job_id", "j1"}, {"entity_id", "person-1"}, {"text", "Target Form 1"}}),
            "cannot split: form not found or it is the only one");
  // The text matches the stored norm "thing 7", so the suggested entity becomes coded and no row
  // is added. This is why the norms written above must be real normal forms.
  const Json view = add("OTHER", "Thing 7");
  EXPECT_EQ((*entity(view, "other-7"))["status"], "coded");
  EXPECT_EQ(view["entities"].size(), 2000u);
}

TEST_F(PiiCommandsTest, StoredFormsThatNoLongerReadAreDroppedOneByOne) {
  add("PERSON", "Anna Schmidt");
  // The unreadable form is put between two good ones, so the test also shows that reading goes on
  // after it.
  lib().update("pii_entities",
               {{"variants_json",
                 R"([{"text":"Anna Schmidt","norm":"anna schmidt","sweep_safe":true,)"
                 R"("source":"manual"},{"text":3},{"text":"Frau Schmidt","norm":"frau schmidt",)"
                 R"("sweep_safe":true,"source":"seed"}])"}});
  // The good forms keep their order and the entity itself is kept.
  EXPECT_EQ(summary(state()), std::vector<std::string>{"person-1=P1:Anna Schmidt|Frau Schmidt|"});
}

TEST_F(PiiCommandsTest, ClearingImportsNothingBackAndLegacyRowsAreImportedOnce) {
  segment(10, 0, "Call Anna Schmidt today.");
  // The old row marks characters 5 to 17: "Call " takes five, and the twelve of the name end at
  // 17. The import must cut the name out of the segment text, as the row does not hold it.
  lib().insert("redactions", {{"job_id", "j1"},
                              {"segment_id", 10},
                              {"start_char", 5},
                              {"end_char", 17},
                              {"start_ms", 0},
                              {"end_ms", 0},
                              {"entity_type", "person"},
                              {"user_confirmed", 1}});
  Json view = state();
  EXPECT_EQ(view["has_registry"], true);
  // Reading the state was enough to import the row, and the import counts as the registry's first
  // revision.
  EXPECT_EQ(view["rev"], 1);
  EXPECT_EQ(summary(view), std::vector<std::string>{"person-1=P1:Anna Schmidt|"});
  // Adds an override, so that clearing has a row to delete in each of the four tables.
  ok("set_pii_occurrence_override", {{"job_id", "j1"},
                                     {"segment_id", 10},
                                     {"entity_id", "person-1"},
                                     {"surface_norm", "anna schmidt"},
                                     {"ordinal", 0},
                                     {"decision", "exclude"}});
  view = ok("clear_pii_registry", {{"job_id", "j1"}});
  EXPECT_EQ(view["has_registry"], false);
  for (const char* table :
       {"pii_registry", "pii_entities", "pii_occurrence_overrides", "redactions"}) {
    // The old rows must go as well. If they stayed, the next read would import them and bring the
    // cleared registry back.
    EXPECT_EQ(lib().count(table), 0) << table;
  }
  EXPECT_EQ(state()["has_registry"], false);
}

TEST_F(PiiCommandsTest, DismissingNamesTheFindingByItsRunAndPosition) {
  add("PERSON", "Anna");
  // The findings are written straight into the registry row, so no second pass has to run. Each
  // has an index of its own, starting at 1, which is not the position that the command takes.
  lib().update(
      "pii_registry",
      {{"control_json",
        R"({"findings":[)"
        R"({"index":1,"surface":"Köln","kind":"missed_identifier","category":)"
        R"("LOCATION","reason":"city","severity":"high"},)"
        R"({"index":2,"surface":"the tall one","kind":"indirect_identifier","category":)"
        R"("OTHER","reason":"","severity":"medium"},)"
        R"({"index":3,"surface":"Ben","kind":"missed_identifier","category":"PERSON",)"
        R"("reason":"name","severity":"low"}],"chunks":2,"failed_chunks":0,"run_at":77})"}});
  // Dismissing must leave the revision as it is, which is checked after both accepted requests.
  const std::int64_t rev = state()["rev"];
  // The run time guards the position: after another run the same position could mean another
  // finding, so a request with a different time is refused.
  EXPECT_EQ(refused("dismiss_pii_finding", {{"job_id", "j1"}, {"index", 0}, {"run_at", 76}}),
            "the second-pass findings changed since this view was shown; nothing was dismissed");
  // Position 0 is the first entry in the list, the one with index 1.
  Json view = ok("dismiss_pii_finding", {{"job_id", "j1"}, {"index", 0}, {"run_at", 77}});
  ASSERT_EQ(view["control"]["findings"].size(), 2u);
  EXPECT_EQ(view["control"]["findings"][0]["surface"], "the tall one");
  // The findings left over keep their own index and are not renumbered, though this one is now at
  // position 0.
  EXPECT_EQ(view["control"]["findings"][0]["index"], 2);
  // A position past the end is accepted and removes nothing, so dismissing twice does no harm to
  // the list.
  view = ok("dismiss_pii_finding", {{"job_id", "j1"}, {"index", 5}, {"run_at", 77}});
  EXPECT_EQ(view["control"]["findings"].size(), 2u);
  EXPECT_EQ(view["rev"], rev);
  // The whole text is compared, so the order of keys, the other fields and the run time must
  // survive the rewrite.
  EXPECT_EQ(lib().value("pii_registry", "control_json"),
            R"({"findings":[{"index":2,"surface":"the tall one","kind":"indirect_identifier",)"
            R"("category":"OTHER","reason":"","severity":"medium"},{"index":3,"surface":"Ben",)"
            R"("kind":"missed_identifier","category":"PERSON","reason":"name","severity":"low"}],)"
            R"("chunks":2,"failed_chunks":0,"run_at":77})");
  // A stored result that does not read stays as it is and shows as none.
  lib().update("pii_registry", {{"control_json", R"({"findings":[]})"}});
  // The stored text lacks the chunk counts and the run time, so it does not read as a result. The
  // command still succeeds and must not overwrite it.
  view = ok("dismiss_pii_finding", {{"job_id", "j1"}, {"index", 0}, {"run_at", 77}});
  EXPECT_EQ(view["control"], nullptr);
  EXPECT_EQ(lib().value("pii_registry", "control_json"), R"({"findings":[]})");
}

TEST_F(PiiCommandsTest, ProfileIsNormalisedIntoTheSettings) {
  Json reply =
      ok("set_pii_profile",
         {{"profile",
           {{"categories", Json::array({
                               {{"category", "ORG"}, {"enabled", true}, {"prefix", "ORGANISATION"}},
                               {{"category", "PERSON"}, {"enabled", true}, {"prefix", "P"}},
                               {{"category", "DATE"}, {"enabled", true}, {"prefix", " dt "}},
                           })}}},
          {"llm_enabled", false}});
  EXPECT_EQ(reply["llm_enabled"], false);
  // The request gave no policy, so the default is filled in.
  EXPECT_EQ(reply["profile"]["policy"], "natural_persons");
  const Json& categories = reply["profile"]["categories"];
  // Three rules were sent and eleven come back: the missing categories are added from the
  // defaults. The order is fixed and does not follow the request, so the person rule is at 0
  // although it was sent second.
  ASSERT_EQ(categories.size(), 11u);
  EXPECT_EQ(categories[0]["prefix"], "P");
  // The prefix that was asked for is not kept, and the category falls back to its default.
  EXPECT_EQ(categories[1]["prefix"], "ORG");
  // Spaces around a prefix are trimmed, and its lower case is kept.
  EXPECT_EQ(categories[7]["prefix"], "dt");
  auto got = invoke("get_pii_profile", Json::object());
  ASSERT_TRUE(got) << got.error();
  // What was stored must read back exactly as the reply showed it.
  EXPECT_EQ(*got, reply);
  EXPECT_TRUE(refused("set_pii_profile", {{"profile", Json::object()}, {"llm_enabled", nullptr}})
                  .starts_with("invalid args `request` for command `set_pii_profile`"));
  // A job without a registry shows the new profile; a new registry stores it.
  EXPECT_EQ(state()["profile"]["categories"][7]["prefix"], "dt");
  // A code is the prefix followed by the number, so the new prefix shows in the first one.
  EXPECT_EQ(add("DATE", "1 May 1990")["entities"][0]["code"], "dt1");
}

TEST_F(PiiCommandsTest, ClashingPrefixesAreNormalisedNeverRefused) {
  auto rule = [](const char* category, const char* prefix) {
    return Json{{"category", category}, {"enabled", true}, {"prefix", prefix}};
  };
  auto profile = [](Json categories) {
    return Json{{"profile", {{"categories", std::move(categories)}}}, {"llm_enabled", true}};
  };
  auto prefix_of = [](const Json& reply, std::size_t index) {
    return reply["profile"]["categories"][index]["prefix"].get<std::string>();
  };
  // Category positions: PERSON 0, ORG 1, EMAIL 3, ID 5, AGE 9, OTHER 10.
  struct Case {
    const char* name;
    Json categories;
    std::size_t index;
    const char* stored;
  };
  // In the first two cases the person category holds P, by request or by default, so the
  // organisation gets its own default. In the third, the prefix with a space inside gives way to
  // the default ID, which leaves none for AGE to take. In the last, the earlier category keeps X.
  const std::vector<Case> cases = {
      {"letters compared without case", Json::array({rule("PERSON", "P"), rule("ORG", "p")}), 1,
       "ORG"},
      {"a missing category keeps its default", Json::array({rule("ORG", " P ")}), 1, "ORG"},
      {"an invalid prefix asks for the default",
       Json::array({rule("ID", "I D"), rule("AGE", "ID")}), 9, "AGE"},
      {"two custom prefixes", Json::array({rule("EMAIL", "X"), rule("OTHER", "x")}), 10, "OTHER"},
  };
  for (const Case& c : cases) {
    const Json stored = ok("set_pii_profile", profile(c.categories));
    EXPECT_EQ(prefix_of(stored, c.index), c.stored) << c.name;
    // What was stored is what the next read shows, every prefix its own.
    auto got = invoke("get_pii_profile", Json::object());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, stored) << c.name;
    // Collects the prefixes in lower case. An insert that adds nothing means that two categories
    // share one, and codes such as P1 and p1 would then differ only by case.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 11; ++i) {
      std::string lowered = prefix_of(stored, i);
      // The cast to unsigned char is needed because tolower has undefined behaviour for negative
      // values, which a plain char can hold.
      for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(seen.insert(lowered).second) << c.name << ": " << lowered;
    }
  }
  // The other side of the last case: the category that comes first keeps the prefix both asked
  // for.
  EXPECT_EQ(
      prefix_of(
          ok("set_pii_profile", profile(Json::array({rule("EMAIL", "X"), rule("OTHER", "x")}))), 3),
      "X");
  // Swapping two prefixes in one change is no clash.
  const Json swapped =
      ok("set_pii_profile", profile(Json::array({rule("PERSON", "ORG"), rule("ORG", "P")})));
  // Each prefix is the other category's default, so this works only because the requested prefixes
  // are compared with each other and not with those in use before.
  EXPECT_EQ(swapped["profile"]["categories"][0]["prefix"], "ORG");
  EXPECT_EQ(swapped["profile"]["categories"][1]["prefix"], "P");
  // The new registry takes its profile from the settings, so a person is now coded with the
  // swapped prefix.
  EXPECT_EQ(add("PERSON", "Anna Berg")["entities"][0]["code"], "ORG1");
}

// Detection through the commands, with the generated named-entity model in the models folder and
// language models switched off.
class PiiDetectionCommandsTest : public PiiCommandsTest {
 protected:
  void SetUp() override {
    PiiCommandsTest::SetUp();
    // The generated files must be in the models folder before the first run looks for them there.
    ASSERT_EQ(tolvanmere::testing::run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_ner_model.py",
                                              {models_.path()}),
              0);
    // The provider stands in for a language model, so the runs depend only on the rules and the
    // generated model.
    app_->states().manage(
        std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>()));
    app_->states().manage(std::make_shared<runtime::ComputeGate>());
    // The state is registered empty; the run itself has to load the model, which the report's
    // ner_used confirms.
    app_->states().manage(std::make_shared<pii::PiiNerState>());
    app_->states().manage<events::EventEmitter>(shell_);
    segment(1, 0, "Anna Berg arbeitet bei Siemens in München. Ruf mich an: 030 1234567.");
    segment(2, 1, "Später traf Anna Berg Herrn Groß.");
    job("j2");
  }

  // Picks the progress events out of everything sent to the shell. The quotes in the search text
  // match the whole event name, not a longer name that contains it.
  std::vector<std::string> progress_events() {
    std::vector<std::string> out;
    for (const std::string& call : shell_->calls()) {
      if (call.find("\"pii-detect\"") != std::string::npos) out.push_back(call);
    }
    return out;
  }

  // Must stay above the environment variable, which takes its path from this folder. Members are
  // built in this order and destroyed in reverse, so the variable goes before the folder does.
  tolvanmere::testing::TempDir models_;
  tolvanmere::testing::ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.path().string()};
  std::shared_ptr<tolvanmere::testing::FakeShell> shell_ =
      std::make_shared<tolvanmere::testing::FakeShell>();
};

TEST_F(PiiDetectionCommandsTest, ARunRepliesWithTheViewAndTheBulkRunIsolatesFailures) {
  const Json reply = ok("run_pii_detection", {{"job_id", "j1"}});
  const Json& view = reply["state"];
  EXPECT_EQ(view["has_registry"], true);
  EXPECT_EQ(view["rev"], 1);
  EXPECT_EQ(view["running_percent"], nullptr);
  EXPECT_EQ(reply["report"]["ner_used"], true);
  // The report tells why the language model step was left out, which here is not a failure.
  EXPECT_EQ(reply["report"]["llm_skipped_reason"], "disabled");
  // The names are collected in a set because the test is about which entities were found, not
  // their order.
  std::set<std::string> canonical;
  for (const Json& e : view["entities"]) canonical.insert(e["canonical"].get<std::string>());
  EXPECT_TRUE(canonical.contains("Anna Berg")) << view["entities"].dump();
  // The phone number comes from the same run as the names, so both kinds of finding end up in one
  // registry.
  EXPECT_TRUE(canonical.contains("030 1234567")) << view["entities"].dump();
  // Both segments show the person's occurrences.
  ASSERT_EQ(view["occurrences"].size(), 2u);
  EXPECT_EQ(view["occurrences"][1]["spans"][0]["surface"], "Anna Berg");
  // The reply must match what a fresh read gives, so the interface can use it without asking
  // again.
  EXPECT_EQ(state(), view) << "get_pii_state shows what the run stored";

  // Drops the calls of the first run, so that the count below covers the bulk run alone.
  shell_->clear();
  // Removing the segment behind the registry's back checks that occurrences follow the current
  // text and are not kept from the first run.
  lib().erase("segments", {{"job_id", "j1"}, {"id", 2}});
  // The unknown job stands in the middle, so the result for "j2" shows that the run goes on after
  // a failure.
  const Json bulk = ok("bulk_run_pii_detection", {{"job_ids", {"j1", "nojob", "j2"}}});
  // Only the jobs that ran are listed here; the failed one appears among the errors.
  ASSERT_EQ(bulk["results"].size(), 2u);
  EXPECT_EQ(bulk["results"][0]["job_id"], "j1");
  EXPECT_GT(bulk["results"][0]["coded_entities"], 0);
  EXPECT_EQ(bulk["results"][0]["created"], 0) << "a re-run finds the entities it stored";
  EXPECT_EQ(bulk["results"][1]["job_id"], "j2");
  // A job that is gone reads as everywhere else, in the bulk run and alone.
  EXPECT_EQ(bulk["errors"],
            Json::parse(R"([{"id":"nojob","text":"job not found: nojob","code":"not_found"}])"));
  // The first job finds only entities it already has, and the second has no text, so nothing is
  // created.
  EXPECT_EQ(bulk["total_created"], 0);
  const auto events = progress_events();
  // Three jobs give four events. The second event reports one job of three, 33.33 percent, and the
  // last one names no job.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events[1].find("33.33"), std::string::npos) << events[1];
  EXPECT_EQ(events[3].find("job_id"), std::string::npos) << events[3];
  // The second segment is gone, and so are its occurrences.
  EXPECT_EQ(state()["occurrences"].size(), 1u);
  EXPECT_EQ(refused("run_pii_detection", {{"job_id", "nojob"}}), "job not found: nojob");
  // The refused run must leave no registry row behind for a job that does not exist.
  EXPECT_EQ(lib().count("pii_registry", {{"job_id", "nojob"}}), 0);
}

}  // namespace
}  // namespace tolvanmere::commands
