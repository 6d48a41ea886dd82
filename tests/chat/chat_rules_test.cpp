// The chat's prompt rules as tables of cases: time markers, the transcript rendering and its cap,
// the context mode, the history window, titles, the follow-up query, the help-page block, the
// stored scope and the stream's event name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chat/history.hpp"
#include "chat/library_chat.hpp"
#include "chat/stream.hpp"
#include "chat/threads.hpp"
#include "chat/transcript_chat.hpp"
#include "search/library_search.hpp"

namespace tolvanmere::chat {
namespace {

// Fractions are cut, not rounded, so 3599.9 stays 59:59 instead of tipping over into the hour
// form. Minutes are padded to two digits only once hours stand in front: 65.9 gives 1:05, but 3725
// gives 1:02:05. Negative times and NaN come out as 0:00. 43389 is 12 * 3600 + 3 * 60 + 9, hence
// 12:03:09.
TEST(ChatRules, TimecodesDropFractionsAndShowHoursFromAnHourOn) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.4, "0:00"},     {65.9, "1:05"}, {3599.9, "59:59"},      {3600.0, "1:00:00"},
      {3725, "1:02:05"}, {-2.0, "0:00"}, {std::nan(""), "0:00"}, {43389, "12:03:09"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(timecode(seconds), expected) << seconds;
}

// The rows settle which marker wins. A page beats the rest: page 7 with 5000 seconds shows p=7,
// and page 3 with passage 13 shows p=3. A passage beats the time, which is used when both are
// absent. The last number of a row, such as 901, does not reach the text.
TEST(ChatRules, RenderedLinesCarryMarkersSkipBlanksAndStopAtTheCap) {
  std::vector<ChatTranscriptLine> lines = {
      {"Anna", "  the budget is approved  ", std::nullopt, 65.2, std::nullopt, 0},
      {"Bob", " \n\t ", std::nullopt, 70, std::nullopt, 0},
      {"", "no speaker", std::nullopt, 80, std::nullopt, 0},
      {"Doc", "page text", 7, 5000, std::nullopt, 0},
      // A passage of a document without pages: no time of 0, its place instead.
      {"Author", "a passage", std::nullopt, 0, 12, 901},
      {"Author", "a paged passage", 3, 0, 13, 902},
  };
  EXPECT_EQ(render_transcript_lines(lines),
            "[t=1:05] Anna: the budget is approved\n[t=1:20] : no speaker\n[p=7] Doc: page text\n"
            "[passage=12] Author: a passage\n[p=3] Author: a paged passage\n");

  const std::string notice =
      "[...transcript truncated for length; answer based on what's shown...]\n";
  // One line of 40001 characters is over the cap by itself. Lines are dropped whole instead of
  // being cut, so the notice is all that remains.
  std::vector<ChatTranscriptLine> huge = {
      {"A", std::string(40001, 'x'), std::nullopt, 0, std::nullopt, 0}};
  EXPECT_EQ(render_transcript_lines(huge), notice);

  std::vector<ChatTranscriptLine> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back({"Speaker", std::string(30, 'w'), std::nullopt, 1, std::nullopt, 0});
  const std::string rendered = render_transcript_lines(many);
  // The bound is the cap of 40000 plus the 70 bytes of the notice with its newline: the notice may
  // stand outside the cap, but no transcript line may. The 2000 lines of 49 bytes each make 98000
  // bytes, so the cap is certain to be reached.
  EXPECT_LE(rendered.size(), 40070u);
  EXPECT_TRUE(rendered.ends_with(notice));
}

TEST(ChatRules, ModeFollowsTheSizeEstimateAndTheIndex) {
  struct Case {
    std::size_t estimate;
    std::int64_t vectors;
    TranscriptContextMode mode;
  };
  // With vectors the whole transcript is sent up to and including 12000, and anything larger goes
  // to retrieval, even 500000. Without vectors there is nothing to retrieve from, so the limit
  // rises to 40000, and beyond it the transcript is truncated. The rows sit on both sides of each
  // limit to pin that the limit itself still counts as full.
  const std::vector<Case> cases = {
      {12000, 5, TranscriptContextMode::full}, {12001, 5, TranscriptContextMode::rag},
      {40000, 0, TranscriptContextMode::full}, {40001, 0, TranscriptContextMode::truncated},
      {500000, 1, TranscriptContextMode::rag},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_mode(c.estimate, c.vectors), c.mode) << c.estimate << " " << c.vectors;
  }
  // Speaker, trimmed text and twelve bytes per non-blank line.
  EXPECT_EQ(size_estimate({{"Anna", " hi ", std::nullopt, 0, std::nullopt, 0},
                           {"Bob", "  ", std::nullopt, 0, std::nullopt, 0}}),
            4u + 2u + 12u);
}

TEST(ChatRules, TranscriptMessagesHaveTheFixedShapeAndRoles) {
  std::vector<ChatTranscriptLine> lines = {{"Anna", "hello", std::nullopt, 5, std::nullopt, 0}};
  std::vector<ChatMessage> history = {
      {"user", "first?"}, {"assistant", " answer "}, {"Assistant", "odd role"}, {"system", "  "}};
  // Six messages result: the instructions, the transcript under its title, a fixed
  // acknowledgement, the one answered pair of the history and the new question. Title, old answer
  // and question arrive with spaces around them and must leave trimmed.
  auto messages = build_transcript_messages(TranscriptContextMode::full, lines, history,
                                            "  next?  ", std::string(" Budget call "));
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0].role, llm::LlmRole::system);
  EXPECT_TRUE(
      messages[0].content.starts_with("You are an assistant that answers questions about "
                                      "a transcript or document. Always ground"));
  EXPECT_EQ(messages[1].content,
            "Source title: \"Budget call\" \u2014 treat names or topics in the title itself as "
            "part of the context.\n\nHere is the transcript. Each line is prefixed with its "
            "timecode:\n\n[t=0:05] Anna: hello\n");
  EXPECT_EQ(messages[2].content, "Got it \u2014 ready for your questions.");
  EXPECT_EQ(messages[3].content, "first?");
  EXPECT_EQ(messages[4].role, llm::LlmRole::assistant);
  EXPECT_EQ(messages[4].content, "answer");
  // "Assistant" is not an answer: it and "system" are questions nobody answered, left out so
  // that no two questions follow each other.
  EXPECT_EQ(messages[5].role, llm::LlmRole::user);
  EXPECT_EQ(messages[5].content, "next?");

  auto rag = build_transcript_messages(TranscriptContextMode::rag, {}, {}, "q", std::string("  "));
  ASSERT_EQ(rag.size(), 4u);
  EXPECT_TRUE(rag[0].content.find("relevance-ranked SUBSET") != std::string::npos);
  EXPECT_EQ(rag[1].content,
            "Here are the most relevant excerpts from the transcript for the user's question. "
            "Each line is prefixed with its timecode:\n\n");
}

TEST(ChatRules, HistoryWindowKeepsTheNewestAnsweredTurnsCutToTwelveThousandCharacters) {
  auto text = [](std::size_t n) { return std::string(n, 'a'); };
  struct Case {
    const char* name;
    std::vector<ChatMessage> history;
    // role and character count of each message kept, oldest first
    std::vector<std::pair<std::string, std::size_t>> kept;
  };
  // The window is filled from the newest answered pair backwards. Within that pair a long question
  // is cut to 6000 and the answer gets what is left, as in 12000 - 10 = 11990. An older pair joins
  // whole or not at all: 2000 + 4000 fit, but 8000 more would make 14000, so the pair of 4000 each
  // is dropped, not cut.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"a question never answered", {{"user", text(20000)}}, {}},
      {"an answer without its question",
       {{"assistant", text(5000)}, {"user", text(5000)}, {"assistant", text(5000)}},
       {{"user", 5000}, {"assistant", 5000}}},
      {"the unanswered last question goes: no two questions in a row",
       {{"user", text(10)}, {"assistant", text(5990)}, {"user", text(6000)}},
       {{"user", 10}, {"assistant", 5990}}},
      {"a huge answer is cut and keeps its question",
       {{"user", text(10)}, {"assistant", text(10'000'000)}},
       {{"user", 10}, {"assistant", 11990}}},
      {"a huge question keeps half of the window",
       {{"user", text(20000)}, {"assistant", text(7000)}},
       {{"user", 6000}, {"assistant", 6000}}},
      {"older turns join while they fit",
       {{"user", text(4000)},
        {"assistant", text(4000)},
        {"user", text(2000)},
        {"assistant", text(2000)},
        {"user", text(1000)},
        {"assistant", text(1000)}},
       {{"user", 2000}, {"assistant", 2000}, {"user", 1000}, {"assistant", 1000}}},
      {"two questions in a row: the first was never answered",
       {{"user", text(5)}, {"user", text(6)}, {"assistant", text(7)}},
       {{"user", 6}, {"assistant", 7}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::size_t>> kept;
    for (const ChatMessage& m : history_window(c.history)) {
      kept.emplace_back(m.role, char_count(m.content));
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  // A cut message ends with an ellipsis; characters, not bytes, are counted.
  auto cut = history_window({{"user", "q"}, {"assistant", text(20000)}});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[1].content.ends_with("\u2026"));
  std::string wide;
  for (int i = 0; i < 6000; ++i) wide += "\u00e9";
  // Each text is 6000 two-byte characters. Together they fill the window exactly, so the answer
  // comes back uncut; a count in bytes would see 24000 and cut it.
  EXPECT_EQ(history_window({{"user", wide}, {"assistant", wide}}).back().content, wide);
  EXPECT_EQ(cut_to_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
}

TEST(ChatRules, ACutAnswerReachesTheModelWithItsNote) {
  // Only the second row carries the flag of a cut answer. Its note is appended to the text given
  // to the model, so that half an answer can be told from a whole one; the whole answer and the
  // questions stay as stored.
  std::vector<ChatThreadMessage> stored = {{"user", "q1", 1},
                                           {"assistant", "half", 2, true},
                                           {"user", "q2", 3},
                                           {"assistant", "whole", 4}};
  auto usable = usable_history(stored);
  // This has to stop the test on a mismatch, because the loop below indexes usable by the size of
  // expected.
  ASSERT_EQ(usable.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user", "q1"},
      {"assistant", "half" + std::string(kCutAnswerNote)},
      {"user", "q2"},
      {"assistant", "whole"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(usable[i].role, expected[i].first);
    EXPECT_EQ(usable[i].content, expected[i].second);
  }
}

TEST(ChatRules, FallbackTitlesCutAtSixtyCharacters) {
  const std::string sixty(60, 'x');
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\u00e9";
  // Sixty characters are kept and the ellipsis comes on top, so a cut title is 61 characters long,
  // unlike a text from cut_to_chars, where the ellipsis counts towards the limit. Sixty two-byte
  // letters pass untouched.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  what about the budget?  ", "what about the budget?"},
      {sixty, sixty},
      {sixty + "y", sixty + "\u2026"},
      {wide, wide},
      {wide + "\u00e9", wide + "\u2026"},
      {" \n ", ""},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(fallback_thread_title(text), title) << text;
}

TEST(ChatRules, ShortFollowUpsAreSearchedWithThePreviousQuestion) {
  const std::vector<ChatMessage> history = {{"user", " budget for Q3 "}, {"assistant", "It is"}};
  // A question under 40 characters is taken as a follow-up and gets the trimmed previous question
  // in front; at exactly 40 it is searched alone. When the history holds no question, even if it
  // holds an answer, nothing is prepended.
  EXPECT_EQ(build_retrieval_query("and who approved?", history), "budget for Q3 and who approved?");
  const std::string forty(40, 'q');
  EXPECT_EQ(build_retrieval_query(forty, history), forty);
  EXPECT_EQ(build_retrieval_query(std::string(39, 'q'), history),
            "budget for Q3 " + std::string(39, 'q'));
  EXPECT_EQ(build_retrieval_query("short", {}), "short");
  EXPECT_EQ(build_retrieval_query("short", {{"assistant", "only"}}), "short");
}

TEST(ChatRules, HelpBlockNamesTheNavigationTargetOfEachPage) {
  auto source = [](std::string job, std::string name, std::string text) {
    search::AnswerSource s;
    s.job_id = std::move(job);
    s.job_name = std::move(name);
    s.text = std::move(text);
    return s;
  };
  // Passages of one page are gathered where the page first appears, so the third row moves up
  // beneath the first. A page without a navigation target gets a heading without the nav part, and
  // a blank passage still leaves its heading.
  const std::string block = format_app_doc_block({
      source("app-doc-dictation", "Dictation", " Hold the hotkey. "),
      source("app-doc-library", "Library", "Folders"),
      source("app-doc-dictation", "Dictation", "Release to paste"),
      source("app-doc-transcription", "Transcription", "Drop a file"),
      source("app-doc-unknown", "Other", "  "),
  });
  EXPECT_EQ(block,
            "## App documentation: \"Dictation\" (nav: settings:dictation)\n\nHold the hotkey.\n"
            "Release to paste\n\n"
            "## App documentation: \"Library\" (nav: library)\n\nFolders\n\n"
            "## App documentation: \"Transcription\"\n\nDrop a file\n\n"
            "## App documentation: \"Other\"\n\n\n");
  EXPECT_EQ(format_app_doc_block({}), "");
}

TEST(ChatRules, StoredScopeReadsBackAndRefusesWhatIsNotAScope) {
  // An absent speaker filter and an empty one are different scopes: the first is stored as null,
  // the second as []. The round trip has to keep them apart, which is why the test checks that the
  // filter is present before checking that it is empty.
  LibraryChatScope scope{{"f1"}, std::nullopt, {}};
  EXPECT_EQ(scope_json(scope), R"({"folder_scope":["f1"],"speaker_filter":null,"job_filter":[]})");
  scope.speaker_filter = std::vector<std::string>{};
  EXPECT_EQ(scope_json(scope), R"({"folder_scope":["f1"],"speaker_filter":[],"job_filter":[]})");
  auto back = parse_library_chat_scope(scope_json(scope));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->folder_scope, std::vector<std::string>{"f1"});
  ASSERT_TRUE(back->speaker_filter);
  EXPECT_TRUE(back->speaker_filter->empty());

  auto empty = parse_library_chat_scope(" {} ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->folder_scope.empty());
  EXPECT_FALSE(empty->speaker_filter);
  // Null is refused for the folder list, and so are a list element that is not a string, a second
  // object after the first and a top-level array.
  for (const char* bad :
       {"", "not json", R"({"folder_scope":null})", R"({"job_filter":[1]})", "{} {}", "[]"}) {
    EXPECT_FALSE(parse_library_chat_scope(bad)) << bad;
  }
}

TEST(ChatRules, StreamIdsMustMakeADeliverableEventName) {
  auto ok = chat_event_name("abc-1_x:y/z");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "llm:chat:abc-1_x:y/z");
  for (const char* bad : {"", "has space", "dot.ted", "quote\"", "<img>"}) {
    EXPECT_FALSE(chat_event_name(bad)) << bad;
  }
}

TEST(ChatRules, LibraryChatAndAskAnythingShareTheCitationRules) {
  const std::string chat(library_prompt());
  const std::string ask(search::ask_anything_system_prompt());
  for (const std::string& prompt : {chat, ask}) {
    EXPECT_NE(prompt.find("- `[<job_id>:t=M:SS]` (or `[<job_id>:t=H:MM:SS]`) for audio"),
              std::string::npos);
    EXPECT_NE(prompt.find("- `[<job_id>:p=N]` for paginated documents"), std::string::npos);
    EXPECT_NE(prompt.find("use `[[nav:\u2026]]` for those instead."), std::string::npos);
  }
  // The two differ in the name of the title example only.
  EXPECT_NE(chat.find("\"voorstel sales Kesh.docx\" is about Kesh even"), std::string::npos);
  EXPECT_NE(ask.find("\"voorstel sales Alex.docx\" is about Alex even"), std::string::npos);
  EXPECT_EQ(search::library_answer_prompt("Alex"), ask);
  // Each pass replaces one name, and the new text does not contain the searched one, so the loop
  // ends. The comparison afterwards fails as soon as a shared rule is changed in one prompt only.
  std::string renamed = chat;
  for (std::size_t at; (at = renamed.find("Kesh")) != std::string::npos;)
    renamed.replace(at, 4, "Alex");
  EXPECT_EQ(renamed, ask);
}

TEST(ChatRules, TheGeneralPromptClaimsTheDeviceOnlyForALocalModel) {
  EXPECT_NE(general_prompt(true).find("running entirely on the user's device"), std::string::npos);
  const std::string cloud = general_prompt(false);
  // These are plain substring searches, so the cloud prompt fails even when it uses the word
  // device or private in an unrelated sentence.
  EXPECT_EQ(cloud.find("device"), std::string::npos);
  EXPECT_EQ(cloud.find("private"), std::string::npos);
  EXPECT_NE(cloud.find("[[nav:TARGET]]"), std::string::npos);
}

TEST(ChatRules, ChatParametersAreFixed) {
  const auto params = chat_params();
  EXPECT_EQ(params.seed, 7u);
  EXPECT_EQ(params.max_tokens, 1500u);
  EXPECT_FLOAT_EQ(params.temperature, 0.6f);
  EXPECT_FALSE(params.grammar);
}

}  // namespace
}  // namespace tolvanmere::chat
