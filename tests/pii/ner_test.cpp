// The named-entity pass on a generated model with the real names, shapes and label set, and a
// generated Unigram tokenizer file with a precompiled character map.
#include <gtest/gtest.h>

#include "onnx/session.hpp"
#include "pii/ner.hpp"
#include "pii/normalize.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {
namespace {

using exports::PiiCategory;

// The model is generated and loaded once for the suite, and the tests share it through static
// pointers. A test that needs a broken model or an empty state makes its own.
class NerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // A failed assertion leaves this function at once, so the state pointer stays null when the
    // script or the load fails.
    ASSERT_EQ(run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_ner_model.py", {dir_->path()}), 0);
    auto model =
        pii::load_ner_model(*dir_ / "eu-pii-xlmr-int8.onnx", *dir_ / "eu-pii-tokenizer.json");
    ASSERT_TRUE(model) << model.error();
    state_ = new pii::PiiNerState();
    state_->model.emplace(std::move(*model));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works after a set-up that stopped early.
    delete state_;
    delete dir_;
  }

  // A span reduced to what the tests compare. The printer lets a failed comparison show the text
  // and category instead of raw bytes.
  struct Found {
    std::string text;
    PiiCategory category;
    bool operator==(const Found&) const = default;
    friend void PrintTo(const Found& f, std::ostream* os) {
      *os << f.text << "/" << exports::category_name(f.category);
    }
  };
  // Runs the detector and cuts each span out of the text by its UTF-16 offsets, so a wrong offset
  // shows up as wrong text. The score is checked here and then dropped.
  static std::vector<Found> found(std::string_view text) {
    auto spans = pii::detect_ner_spans(*state_->model, text);
    EXPECT_TRUE(spans) << spans.error();
    std::vector<Found> out;
    // After an error the loop runs over an empty list, so the test goes on and reports the error
    // recorded above.
    for (const pii::NerSpan& span : spans ? *spans : std::vector<pii::NerSpan>{}) {
      EXPECT_GE(span.score, 0.5f);
      out.push_back({pii::utf16_slice(text, span.start, span.end), span.category});
    }
    return out;
  }

  static TempDir* dir_;
  static pii::PiiNerState* state_;
};

TempDir* NerTest::dir_ = nullptr;
pii::PiiNerState* NerTest::state_ = nullptr;

TEST_F(NerTest, FindsWordFittedSpansOfTheKeptTypes) {
  struct Case {
    const char* text;
    std::vector<Found> spans;
  };
  // Empty and blank texts succeed with no spans. The mail address gives none either, and
  // punctuation next to a name stays outside its span. ROLE spans are returned at this level; the
  // profile is applied later, by detect_ner_mentions.
  const std::vector<Case> cases = {
      {"", {}},
      {"  \n ", {}},
      {"Anna Berg arbeitet bei Siemens in München.",
       {{"Anna Berg", PiiCategory::PERSON},
        {"Siemens", PiiCategory::ORG},
        {"München", PiiCategory::LOCATION}}},
      {"Hélène Dubois-Lefèvre habite à Lyon, près de Renault.",
       {{"Hélène Dubois-Lefèvre", PiiCategory::PERSON},
        {"Lyon", PiiCategory::LOCATION},
        {"Renault", PiiCategory::ORG}}},
      {"Mail anna@example.org, Bürgermeisterin Groß!",
       {{"Bürgermeisterin", PiiCategory::ROLE}, {"Groß", PiiCategory::PERSON}}},
      {"ＡＮＮＡ nope", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.text), c.spans) << c.text;
}

TEST_F(NerTest, OffsetsCountUtf16Units) {
  auto spans = pii::detect_ner_spans(*state_->model, "😀 Thomas Wright");
  ASSERT_TRUE(spans) << spans.error();
  ASSERT_EQ(spans->size(), 1u);
  // The emoji takes two UTF-16 units and the space one, so the name starts at 3 and its 13 letters
  // and space end at 16. Counted in UTF-8 bytes it would be 5 and 18.
  EXPECT_EQ((*spans)[0].start, 3u);
  EXPECT_EQ((*spans)[0].end, 16u);
}

TEST_F(NerTest, LongTextsAreReadInOverlappingWindows) {
  // 601 content tokens: windows [0, 500) and [400, 601); a name in the shared tokens comes once,
  // names before and after it come from their own window.
  std::string text = "Lyon";
  // Lyon is word 0 and the fillers are words 1 to 449, so the two words of the person's name are
  // 450 and 451, inside the range 400 to 499 that both windows read. The last name lies past 500,
  // where only the second window reaches.
  for (int i = 0; i < 449; ++i) text += " x";
  text += " Anna Berg";
  for (int i = 0; i < 149; ++i) text += " x";
  text += " Oxfam";
  const std::vector<Found> spans = found(text);
  EXPECT_EQ(spans, (std::vector<Found>{{"Lyon", PiiCategory::LOCATION},
                                       {"Anna Berg", PiiCategory::PERSON},
                                       {"Oxfam", PiiCategory::ORG}}));
}

TEST_F(NerTest, MentionsFollowTheProfileAndCarryThePosition) {
  // The number beside each text comes back as the mention's line, which ties a mention to its
  // segment. The middle segment has nothing to find.
  const std::vector<pii::SegmentText> segments = {
      {"Die Bürgermeisterin Anna Berg.", 12}, {"Nichts.", 13}, {"Siemens", 20}};
  auto mentions = pii::detect_ner_mentions(*state_, segments, exports::default_category_configs());
  ASSERT_TRUE(mentions) << mentions.error();
  // The role in the first segment is found by the model but left out, because the default profile
  // has that category off.
  ASSERT_EQ(mentions->size(), 2u);
  EXPECT_EQ((*mentions)[0].surface, "Anna Berg");
  EXPECT_EQ((*mentions)[0].canonical, "Anna Berg");
  EXPECT_EQ((*mentions)[0].line, 12u);
  EXPECT_FALSE((*mentions)[0].speaks);
  EXPECT_EQ((*mentions)[1].line, 20u);

  // With the category on, the role becomes the third mention. It comes first, as it stands before
  // the name in the segment.
  exports::Profile roles = exports::default_category_configs();
  roles.categories[static_cast<std::size_t>(PiiCategory::ROLE)].enabled = true;
  mentions = pii::detect_ner_mentions(*state_, segments, roles);
  ASSERT_TRUE(mentions) << mentions.error();
  ASSERT_EQ(mentions->size(), 3u);
  EXPECT_EQ((*mentions)[0].category, PiiCategory::ROLE);

  // A state without a loaded model is an error, not an empty result, so a caller can tell it from
  // a text without names.
  pii::PiiNerState empty;
  auto vanished = pii::detect_ner_mentions(empty, segments, roles);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().text(), "ner session vanished");
}

TEST_F(NerTest, BadFilesFailWithTheirStep) {
  // The error lists the inputs the model does have.
  auto no_mask = pii::load_ner_model(*dir_ / "no_mask.onnx", *dir_ / "eu-pii-tokenizer.json");
  ASSERT_FALSE(no_mask);
  EXPECT_EQ(no_mask.error().text(),
            "ner model missing 'attention_mask' input (got [\"input_ids\"])");

  auto no_tokenizer = pii::load_ner_model(*dir_ / "eu-pii-xlmr-int8.onnx", *dir_ / "missing.json");
  ASSERT_FALSE(no_tokenizer);
  // Only the start is compared, since the rest depends on the path and the underlying failure.
  EXPECT_TRUE(no_tokenizer.error().text().starts_with("load ner tokenizer "))
      << no_tokenizer.error();

  auto missing = pii::load_ner_model(*dir_ / "missing.onnx", *dir_ / "eu-pii-tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("commit ner model ")) << missing.error();
  // The same missing file is loaded directly to get the session's own error, which load_ner_model
  // must pass on after its step and the path.
  auto session = onnx::Session::load(*dir_ / "missing.onnx", {});
  ASSERT_FALSE(session);
  EXPECT_EQ(missing.error().text(), "commit ner model " + (*dir_ / "missing.onnx").string() + ": " +
                                        session.error().text());

  // This model loads, because the shape of its output is checked only when a text is run. The two
  // words make a sequence of 4, and the last axis must match the 69 labels.
  auto bad = pii::load_ner_model(*dir_ / "bad_logits.onnx", *dir_ / "eu-pii-tokenizer.json");
  ASSERT_TRUE(bad) << bad.error();
  auto spans = pii::detect_ner_spans(*bad, "Anna Berg");
  ASSERT_FALSE(spans);
  EXPECT_EQ(spans.error().text(), "unexpected logits shape [1, 4, 5], want [1, 4, 69]");
}

TEST(NerLabels, FollowTheModelsIndexOrder) {
  const auto& labels = pii::ner_labels();
  // This has to stop the test on failure, as the lines below index up to 68.
  ASSERT_EQ(labels.size(), 69u);
  EXPECT_EQ(labels[1], "B-ACCOUNT_IDENTIFIER");
  EXPECT_EQ(labels[35], "B-VEHICLE_IDENTIFIER");
  EXPECT_EQ(labels[36], "I-ACCOUNT_IDENTIFIER");
  // The distance between a B- label and its I- label is not fixed: the account label goes from 1
  // to 36, the vehicle label from 35 to 68. The index of one cannot be worked out from the other
  // by adding a constant.
  EXPECT_EQ(labels[40], "I-CRIMINAL_OFFENCE_DATA");
  EXPECT_EQ(labels[57], "I-PERSON_ATTRIBUTE");
  EXPECT_EQ(labels[68], "I-VEHICLE_IDENTIFIER");
}

}  // namespace
}  // namespace tolvanmere::testing
