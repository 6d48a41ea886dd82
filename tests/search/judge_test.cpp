// The relevance judge's prompt and reply reading, and the judge through a stand-in model.
#include <gtest/gtest.h>

#include "fake_model.hpp"
#include "search/judge.hpp"
#include "search_fixture.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::search {
namespace {

// Builds hits with ids 1 to n. The text has spaces and a line break around it to show where
// trimming happens, and the second hit has no speaker name, so the prompt has to fall back to "?".
std::vector<LibrarySearchHit> candidates(int n) {
  std::vector<LibrarySearchHit> hits;
  for (int i = 1; i <= n; ++i) {
    LibrarySearchHit h;
    h.segment_id = i;
    h.text = "  passage " + std::to_string(i) + "\n";
    if (i != 2) h.speaker_display_name = "Speaker " + std::to_string(i);
    hits.push_back(h);
  }
  return hits;
}

// Reduces the hits to their ids, so one comparison covers both which hits were kept and their
// order.
std::vector<std::int64_t> ids(const std::vector<LibrarySearchHit>& hits) {
  std::vector<std::int64_t> out;
  for (const auto& h : hits) out.push_back(h.segment_id);
  return out;
}

TEST(JudgeReply, TableOfReplies) {
  const std::vector<std::int64_t> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The two empty outcomes differ: an empty list means the model found nothing relevant, while no
  // value means the reply could not be read and the caller keeps its candidates.
  struct Case {
    std::string reply;
    std::optional<std::vector<std::size_t>> accepted;
  };
  using V = std::vector<std::size_t>;
  // Replies count from 1 and results from 0, so "7, 1, 7" gives 6 and 0, with the repeat dropped
  // and the model's order kept. Numbers are picked out of any text around them, so "1-3" is 1 and
  // 3, not a range. Numbers outside 1 to 10, or too long for an integer, are skipped; if that
  // leaves nothing, as with "12", the reply is unreadable. A leading NONE in any case wins over
  // later numbers, but only as a whole word.
  const std::vector<Case> cases = {
      {"1, 3, 7", V{0, 2, 6}},
      {"7, 1, 7", V{6, 0}},
      {"2, 12", V{1}},
      {"0", std::nullopt},
      {"12", std::nullopt},
      {"NONE", V{}},
      {"none.", V{}},
      {"None of these passages relate.", V{}},
      {"NONE 3", V{}},
      {"NONEXISTENT 4", V{3}},
      {"1-3", V{0, 2}},
      {"1.5", V{0, 4}},
      {"   \n", std::nullopt},
      {"", std::nullopt},
      {"1234567890123456789012345, 4", V{3}},
      {"Relevant: [2]; also 9", V{1, 8}},
      {"I cannot decide", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_judge_reply(c.reply, 10), c.accepted) << c.reply;
  }
}

TEST(JudgeReply, PromptListsEveryPassageWithItsLabel) {
  const std::string user = judge_user_text("  pets ", candidates(3));
  // The query and the passages appear trimmed, and the numbering starts at 1, the base
  // parse_judge_reply expects in the answer.
  EXPECT_TRUE(
      user.starts_with("User query: \"pets\"\n\nCandidate passages:\n"
                       "1. (Speaker 1) passage 1\n2. (?) passage 2\n"
                       "3. (Speaker 3) passage 3\n\nReturn the numbers"));
  EXPECT_TRUE(user.ends_with("Do not explain."));
  EXPECT_TRUE(judge_system_text().starts_with("You filter transcript-search results"));
  EXPECT_TRUE(judge_system_text().ends_with("Do not explain your reasoning."));
}

TEST(Judge, ReordersAsTheLocalModelSays) {
  testing::FakeModel model;
  // The reply decides both order and membership: 3 moves ahead of 1, and the unnamed 2 and 4 are
  // dropped.
  model.replies.push_back(std::string("3, 1"));
  auto source = model.source();
  auto kept = testing::await(llm_judge_filter(source.get(), "query", candidates(4)));
  EXPECT_EQ(ids(kept), (std::vector<std::int64_t>{3, 1}));
  ASSERT_EQ(model.prompts.size(), 1u);
  EXPECT_EQ(model.prompts[0].size(), 2u);
  EXPECT_EQ(model.prompts[0][0].role, Role::System);
  // The answer is a short list of numbers, so a small token limit is enough. The fixed seed and
  // the low temperature keep the verdicts close to repeatable.
  EXPECT_EQ(model.params[0].max_tokens, 100u);
  EXPECT_EQ(model.params[0].seed, 7u);
  EXPECT_FLOAT_EQ(model.params[0].temperature, 0.1f);
}

// The judge's records at the levels and with the fields the log readers rely on.
TEST(Judge, LogsTheQueryTheRawReplyAndEveryVerdictAtInfo) {
  struct Case {
    std::string reply;
    std::vector<std::string> verdicts;  // status per candidate, in candidate order
    std::string closing;                // the record after the verdicts
    log::Level closing_level;
  };
  const std::vector<Case> cases = {
      {" 2 ", {"rejected", "kept", "rejected"}, "LLM judge filter applied", log::Level::info},
      {"none of them",
       {"rejected (NONE)", "rejected (NONE)", "rejected (NONE)"},
       "LLM judge marked every candidate irrelevant",
       log::Level::info},
      {"no idea",
       {},
       "LLM judge response unparseable; returning embedding-only results",
       log::Level::warn},
  };
  // A field that is not there gives a marker instead of an empty string, so it cannot pass for one
  // logged with an empty value.
  auto field = [](const log::Record& r, const std::string& name) {
    for (const auto& f : r.fields) {
      if (f.name == name) return f.value;
    }
    return std::string("<absent>");
  };
  for (const Case& c : cases) {
    testing::FakeModel model;
    model.replies.push_back(c.reply);
    auto source = model.source();
    log::Capture capture;
    testing::await(llm_judge_filter(source.get(), "my query", candidates(3)));
    std::vector<log::Record> judge;
    // Other code may log during the call as well, so only records with the judge's prefix are
    // kept, in the order they were written.
    for (const auto& r : capture.records()) {
      if (r.message.starts_with("LLM judge")) judge.push_back(r);
    }
    // Three records frame every call: the dispatch, the raw response and the closing one. Between
    // them stands one verdict per candidate, or none if the reply was unreadable, so the totals
    // are 6, 6 and 3.
    ASSERT_EQ(judge.size(), 3 + c.verdicts.size()) << c.reply;
    EXPECT_EQ(judge[0].message, "LLM judge: dispatching");
    EXPECT_EQ(judge[0].level, log::Level::info);
    EXPECT_EQ(field(judge[0], "query"), "my query");
    EXPECT_EQ(field(judge[0], "candidates"), "3");
    EXPECT_EQ(judge[1].message, "LLM judge: raw response");
    EXPECT_EQ(judge[1].level, log::Level::info);
    // The raw reply is logged trimmed: " 2 " appears as "2".
    EXPECT_EQ(field(judge[1], "response"), util::trim_unicode_space(c.reply));
    for (std::size_t i = 0; i < c.verdicts.size(); ++i) {
      const log::Record& v = judge[2 + i];
      EXPECT_EQ(v.message, "LLM judge: verdict") << c.reply;
      EXPECT_EQ(v.level, log::Level::info) << c.reply;
      EXPECT_EQ(field(v, "status"), c.verdicts[i]) << c.reply;
      EXPECT_EQ(field(v, "index"), std::to_string(i + 1)) << c.reply;
      // The passage keeps its leading spaces, but its line break becomes a space, so the logged
      // text stays on one line.
      EXPECT_EQ(field(v, "text"), "  passage " + std::to_string(i + 1) + " ") << c.reply;
    }
    EXPECT_EQ(judge.back().message, c.closing) << c.reply;
    EXPECT_EQ(judge.back().level, c.closing_level) << c.reply;
    if (c.verdicts.empty()) {
      EXPECT_EQ(field(judge.back(), "response"), "no idea");
    }
  }
}

TEST(Judge, FailuresAndRemoteModelsLeaveTheCandidates) {
  const std::vector<std::int64_t> unchanged{1, 2, 3};
  {
    testing::FakeModel model;
    model.offline = false;
    model.id = "openai_compatible";
    // If the judge did ask this model, the queued reply would cut the list to the first hit, so
    // the unchanged list and the empty prompt list back each other up.
    model.replies.push_back(std::string("1"));
    auto source = model.source();
    auto kept = testing::await(llm_judge_filter(source.get(), "q", candidates(3)));
    EXPECT_EQ(ids(kept), unchanged);
    EXPECT_TRUE(model.prompts.empty());  // nothing was sent out
  }
  {
    testing::FakeModel model;
    // This model is local, so the call is made and fails. A failed judge must not cost the user
    // the hits that the search already found.
    model.replies.push_back(fail("network error: refused"));
    auto source = model.source();
    EXPECT_EQ(ids(testing::await(llm_judge_filter(source.get(), "q", candidates(3)))), unchanged);
  }
  // Nothing bound: language-model features count as off and the call fails.
  EXPECT_EQ(ids(testing::await(llm_judge_filter(nullptr, "q", candidates(3)))), unchanged);
}

}  // namespace
}  // namespace tolvanmere::search
