// The pure parts of transcript analysis, summaries and translations: the review prompt, the
// reading of recorded model replies, the suggestion filter, the stored record's JSON, the
// whole-word matcher with its letter-case rule, the rewriting of timed words, and the cleaning of
// translation replies.
#include <gtest/gtest.h>

#include "llm/analysis.hpp"
#include "llm/corrections.hpp"
#include "llm/summary_translation.hpp"

namespace tolvanmere::llm {
namespace {

// Builds the input the prompt tests share. Each line is spoken by SPEAKER_00, whose name equals
// its key, while SPEAKER_01 is named Ada but speaks no line. The segment version is ten times the
// id, so a mix-up of the two would show: segment 4 gets version 40.
TranscriptForLlm transcript_of(std::vector<std::pair<std::int64_t, std::string>> lines) {
  TranscriptForLlm t;
  t.job_name = "Weekly sync";
  for (const auto& [id, text] : lines) {
    t.lines.push_back({id, "SPEAKER_00", text});
    t.segment_versions[id] = id * 10;
  }
  t.speaker_names = {{"SPEAKER_00", "SPEAKER_00"}, {"SPEAKER_01", "Ada"}};
  return t;
}

// The two booleans ask for corrections and for speaker names, in that order. The tasks are
// numbered "1)" and "2)" when both are on, and the numbers go when one stands alone.
TEST(AnalysisPrompt, SectionsFollowTheFlags) {
  TranscriptForLlm t = transcript_of({{4, "katte sat"}});
  t.folder_name = "  ";
  t.meeting_notes = "Notes about Synodyne";
  auto both = build_analysis_prompt(t, {"teh"}, true, true);
  // The expected text runs from the File line straight into "Words", so a Folder line slipping in
  // between would break this check too.
  EXPECT_NE(both.system.find("CONTEXT FOR THIS TRANSCRIPT:\n- File: \"Weekly sync\"\nWords"),
            std::string::npos);
  EXPECT_EQ(both.system.find("- Folder:"), std::string::npos) << "a blank folder name is left out";
  EXPECT_NE(both.system.find("--- MEETING NOTES (written by a human during the meeting) ---\n"
                             "Notes about Synodyne\n--- END MEETING NOTES ---\n"),
            std::string::npos);
  EXPECT_NE(both.system.find("identify TWO things:\n\n1) Identify SPEECH-RECOGNITION"),
            std::string::npos);
  EXPECT_NE(both.system.find("missed ones. \n\n2) Identify speaker NAMES"), std::string::npos);
  // The dismissed originals have to be the very last thing in the system prompt, which is why this
  // looks at the end and not just for the text.
  EXPECT_TRUE(both.system.ends_with("Do NOT propose corrections for them again: \"teh\"."));
  EXPECT_EQ(both.user,
            "Analyze the following transcript. Each line is \"<segment_id> SPEAKER_NN: text\".\n\n"
            "4 SPEAKER_00: katte sat\n");

  // The dismissed list is still passed here, but with corrections off there is nothing for it to
  // hold back, so the prompt must not mention it.
  auto names = build_analysis_prompt(t, {"teh"}, false, true);
  EXPECT_NE(names.system.find("identify the following:\n\nIdentify speaker NAMES"),
            std::string::npos);
  EXPECT_EQ(names.system.find("1)"), std::string::npos);
  EXPECT_EQ(names.system.find("dismissed"), std::string::npos);
  EXPECT_TRUE(names.system.find("SPEECH-RECOGNITION") == std::string::npos);

  // With the folder name blank already, a blank job name leaves the context block with no entry,
  // and then its heading has to go as well.
  t.job_name = " ";
  auto words = build_analysis_prompt(t, {}, true, false);
  EXPECT_EQ(words.system.find("CONTEXT FOR"), std::string::npos);
  // The space after "ones." belongs to the expected prompt text; trimming it here or in the
  // builder makes the search fail.
  EXPECT_NE(words.system.find("missed ones. \n\nOutput strict JSON"), std::string::npos);
}

TEST(AnalysisPrompt, DismissedOriginalsStopAfterAbout250Bytes) {
  std::vector<std::string> thirty(30, std::string(20, 'x'));
  const std::string text = render_dismissed_originals(thirty);
  // An entry is 20 letters and two quotes, 22 bytes, and a separator adds 2, so n entries take 24n
  // - 2 bytes. Ten give 238, still under 250, and the eleventh brings 262, where the list stops.
  // The tail adds 5 bytes, as the ellipsis takes three in UTF-8.
  EXPECT_EQ(text.size(), 262u + std::string(", …").size());
  // The closing quote before the tail shows that the list ends after a whole entry and does not
  // cut one in the middle.
  EXPECT_TRUE(text.ends_with("\", …"));
  EXPECT_EQ(render_dismissed_originals({"a", "b"}), "\"a\", \"b\"");
}

// One recorded reply with the originals and proposed names that must survive reading, in reply
// order. The name appears in the failure message.
struct ReplyCase {
  const char* name;
  std::string reply;
  std::vector<std::string> originals;
  std::vector<std::string> speakers;
};

TEST(AnalysisReply, RecordedRepliesReadAsFarAsTheyGo) {
  const std::string good =
      R"({"corrections":[{"original":"katte","correction":"cat","example_segment_id":4,)"
      R"("example_excerpt":"katte sat","confidence":0.9}],"speaker_labels":[{"speaker_key":)"
      R"("SPEAKER_01","proposed_name":"Ada","evidence_segment_id":4,"confidence":0.8}]})";
  // Damage costs the entry it sits in, not its neighbours: the truncated reply keeps its two
  // finished corrections, and a string where the id should be a number drops a1 but leaves a2. An
  // entry may also be a bare array in field order, so ["x","y",3,"ex",0.5] reads as original x. A
  // brace inside a quoted string must not count as structure, or "}{" would end the object early.
  const std::vector<ReplyCase> cases = {
      {"well-formed", good, {"katte"}, {"Ada"}},
      {"fenced", "```json\n" + good + "\n```", {"katte"}, {"Ada"}},
      {"fence in capitals", "```JSON\n" + good + "\n```", {"katte"}, {"Ada"}},
      {"extra prose", "Sure! Here it is:\n" + good + "\nHope this helps.", {"katte"}, {"Ada"}},
      {"truncated after two corrections",
       R"({"corrections":[{"original":"a1","correction":"b","example_segment_id":1,"confidence":1},)"
       R"({"original":"a2","correction":"b","example_segment_id":1,"confidence":1},{"orig)",
       {"a1", "a2"},
       {}},
      {"one entry with a string id",
       R"({"corrections":[{"original":"a1","correction":"b","example_segment_id":"1","confidence":1},)"
       R"({"original":"a2","correction":"b","example_segment_id":2,"confidence":0.5}]})",
       {"a2"},
       {}},
      {"null confidence",
       R"({"corrections":[{"original":"a1","correction":"b","example_segment_id":1,"confidence":null}]})",
       {},
       {}},
      {"positional entries",
       R"({"corrections":[["x","y",3,"ex",0.5]],"speaker_labels":[]})",
       {"x"},
       {}},
      {"empty", "", {}, {}},
      {"no json", "I could not find any problems.", {}, {}},
      {"braces in strings",
       R"(x {"corrections":[{"original":"}{","correction":"b","example_segment_id":1,"confidence":1}]} y)",
       {"}{"},
       {}},
  };
  for (const ReplyCase& c : cases) {
    // Reading has no error result to check here: a reply that is empty or holds no JSON gives two
    // empty lists.
    RawResponse read = read_analysis_reply(c.reply);
    std::vector<std::string> originals, speakers;
    for (const auto& entry : read.corrections) originals.push_back(entry.original);
    for (const auto& entry : read.speaker_labels) speakers.push_back(entry.proposed_name);
    EXPECT_EQ(originals, c.originals) << c.name;
    EXPECT_EQ(speakers, c.speakers) << c.name;
  }
}

struct FilterCase {
  std::string original;
  std::string correction;
  std::int64_t segment;
  float confidence;
  bool kept;
};

TEST(SuggestionFilter, KeepsOnlyPlausibleMishearings) {
  // Maps a segment id to its edit version. Segment 99 is absent on purpose, and version 0 of
  // segment 2 is a valid entry, not a sign of a missing one.
  const SegmentVersions versions{{1, 3}, {2, 0}};
  // Confidence must be strictly above zero: -0.0 fails while the tiny 1e-40 passes. A change of
  // case alone is kept for iphone to iPhone but not for New York to new york. A correction that
  // merely continues the original is refused, as in Strat to Stratocaster, while one that adds to
  // its front, schlossen to geschlossen, is kept. A blank correction passes, so a suggestion may
  // delete the word.
  const std::vector<FilterCase> cases = {
      {"katte sat", "cat sat", 1, 0.5f, true},
      {"katte", "cat", 99, 0.9f, false},  // invented segment id
      {"katte", "cat", 1, 0.0f, false},
      {"katte", "cat", 1, -0.3f, false},
      {"katte", "cat", 1, -0.0f, false},
      {"katte", "cat", 1, 1e-40f, true},
      {"the", "tea", 1, 0.9f, false},
      {"The Beatles", "The Beetles", 1, 0.9f, false},
      {"a b c d", "a b c e", 1, 0.9f, false},
      {"iphone", "iPhone", 1, 0.9f, true},
      {"Strat", "Stratocaster", 1, 0.9f, false},
      {"schlossen", "geschlossen", 1, 0.9f, true},
      {"I owe", "I/O", 1, 0.9f, false},  // "i" opens the list of leading stop words
      {"which", "that", 1, 0.9f, false},
      {"record", "album", 1, 0.9f, false},
      {"New  York", "new york", 1, 0.9f, false},
      {"New York", "New York City", 1, 0.9f, false},
      {"New Yrok", "New York", 1, 0.9f, true},
      {"coding,", "coding", 1, 0.9f, true},
      {"Beatles", "  ", 2, 0.9f, true},
  };
  for (const FilterCase& c : cases) {
    // A single candidate goes in per call, so the result holds one entry or none and no case can
    // affect another.
    auto kept = filter_proposed_corrections(
        {{c.original, c.correction, c.segment, "", c.confidence}}, versions);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.original << " -> " << c.correction;
  }
  auto kept = filter_proposed_corrections({{" katte ", " cat ", 1, "ex ", 1.7f}}, versions);
  ASSERT_EQ(kept.size(), 1u);
  // Original and correction come back trimmed, but the excerpt keeps its trailing space. Version 3
  // is looked up from segment 1, and the confidence of 1.7 is capped at 1.0.
  EXPECT_EQ(kept[0], (TextCorrection{"katte", "cat", 1, 3, "ex ", 1.0f}));
}

TEST(SuggestionFilter, FinalOrderDismissedAndSpeakerKeys) {
  // a and e tie at 0.5 to show what happens to equal confidences. Teh would rank second with 0.7
  // if the dismissed "teh" did not remove it regardless of case.
  std::vector<TextCorrection> corrections = {{"a", "b", 1, 0, "", 0.5f},
                                             {"c", "d", 1, 0, "", 0.9f},
                                             {"Teh", "the", 1, 0, "", 0.7f},
                                             {"e", "f", 1, 0, "", 0.5f}};
  // Keys are compared exactly with the known speakers: SPEAKER_03 is not among them, and the
  // leading space keeps " SPEAKER_00" from matching. Ada stays although her confidence is the
  // lowest.
  std::vector<SpeakerLabelSuggestion> speakers = {{"SPEAKER_03", "Bo", 1, 0, "", 0.9f},
                                                  {" SPEAKER_00", "Cy", 1, 0, "", 0.9f},
                                                  {"SPEAKER_01", "Ada", 1, 0, "", 0.6f}};
  finalize_suggestions(corrections, speakers, true, true, {"teh"},
                       {{"SPEAKER_00", "x"}, {"SPEAKER_01", "y"}});
  std::vector<std::string> order;
  for (const auto& c : corrections) order.push_back(c.original);
  // Highest confidence comes first, and the tied a and e keep their input order, so the sort has
  // to be stable.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "e"}));
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0].proposed_name, "Ada");

  // Segment and confidence are both acceptable here, so the blank name alone is what drops the
  // suggestion.
  auto none = filter_speaker_suggestions({{"SPEAKER_01", " ", 1, "", 0.9f}}, {{1, 0}});
  EXPECT_TRUE(none.empty());
}

TEST(AnalysisRecordJson, EnvelopeShapesAndConfidenceRoundTrip) {
  // Leaves out evidence_excerpt and writes the confidence as the integer 1, so that decoding has
  // to fill in the one and convert the other.
  const std::string suggestion =
      R"({"speaker_key":"SPEAKER_01","proposed_name":"Ada","evidence_segment_id":4,"segment_edit_version":2,"confidence":1})";
  // A stored record may be a bare array of suggestions. It reads as an envelope with an empty
  // snapshot, and encoding it again writes the full object form, with the excerpt as "" and the
  // confidence as 1.0.
  auto bare = decode_speakers_envelope("[" + suggestion + "]");
  ASSERT_EQ(bare.suggestions.size(), 1u);
  EXPECT_TRUE(bare.snapshot.empty());
  EXPECT_EQ(
      encode_speakers_envelope(bare),
      R"({"snapshot":[],"suggestions":[{"speaker_key":"SPEAKER_01","proposed_name":"Ada",)"
      R"("evidence_segment_id":4,"segment_edit_version":2,"evidence_excerpt":"","confidence":1.0}]})");
  EXPECT_TRUE(decode_speakers_envelope("[]").suggestions.empty());
  auto only = decode_speakers_envelope(R"({"suggestions":[)" + suggestion + "]}");
  EXPECT_EQ(only.suggestions.size(), 1u);
  std::string missing = suggestion;
  // The 15 characters are the comma, the quoted key, the colon and the digit, which leaves valid
  // JSON. Unlike the excerpt, the confidence has no default, so the suggestion is dropped.
  missing.replace(missing.find(",\"confidence\":1"), 15, "");
  EXPECT_TRUE(decode_speakers_envelope("[" + missing + "]").suggestions.empty());
  EXPECT_TRUE(decode_corrections(R"([{"original":"a"}])").empty());
  EXPECT_TRUE(decode_dismissed("{}").empty());
  // Status names are matched with their case, and one that does not match falls back to idle
  // rather than failing.
  EXPECT_EQ(parse_analysis_status("Running"), AnalysisStatus::idle);
  EXPECT_EQ(parse_analysis_status("stale"), AnalysisStatus::stale);
}

TEST(CorrectionMatcher, WholeWordsUnderUnicodeCaseFolding) {
  struct Case {
    std::string text;
    std::string needle;
    std::vector<std::string> found;
  };
  // The needle is literal text, so the dot in a.b does not match the x in axb. A match needs a
  // word boundary on both sides: "Inc." ends in a dot followed by a space, which is none, and the
  // underscore in x_teh and the third character of 日本語 count as word characters.
  const std::vector<Case> cases = {
      {"teh Teh TEH tehran", "teh", {"teh", "Teh", "TEH"}},
      {"axb a.b", "a.b", {"a.b"}},
      {"Acme Inc. sells", "Inc.", {}},
      {"ÄRGER und ärger", "ärger", {"ÄRGER", "ärger"}},
      {"straße STRASSE", "straße", {"straße"}},  // simple folding: ß is not ss
      {"naïve naïveté", "naïve", {"naïve"}},
      {"日本語のテキスト", "日本", {}},
      {"x_teh teh", "teh", {"teh"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    // The pairs are byte offsets into the text with the end exclusive, so they can go straight to
    // substr even where letters take several bytes.
    for (auto [b, e] : find_whole_word_matches(c.text, c.needle))
      found.push_back(c.text.substr(b, e - b));
    EXPECT_EQ(found, c.found) << c.text;
  }
}

TEST(CorrectionMatcher, CaseOfTheMatchCarriesOver) {
  EXPECT_EQ(adapt_case("teh", "the"), "the");
  EXPECT_EQ(adapt_case("Teh", "the"), "The");
  EXPECT_EQ(adapt_case("TEH", "the"), "THE");
  EXPECT_EQ(adapt_case("TeH", "the"), "the");
  // A single capital is both capitalized and all capitals; it counts as capitalized, giving The
  // and not THE. Mixed case such as TeH leaves the correction as written.
  EXPECT_EQ(adapt_case("T", "the"), "The");
  // Upper-casing may lengthen the text, since ß becomes SS, although the matcher does not treat
  // the two as equal.
  EXPECT_EQ(adapt_case("ÄRGER", "straße"), "STRASSE");
}

TEST(CorrectionWords, WordsUnderTheSpanTakeTheNewTextAndKeepTheirTimes) {
  const std::vector<db::Word> words = {
      {"The", 0.0, 0.5, 0.9}, {"katte", 0.5, 1.0, 0.4}, {"sat.", 1.0, 1.5, 0.8}};
  const std::string text = "The katte sat.";
  // An edit is a byte range with an exclusive end and its new text: "katte" fills bytes 4 to 8 of
  // the sentence, hence {4, 9}.
  auto one = rewrite_words(words, text, {{4, 9, "cat"}});
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[1].word, "cat");
  EXPECT_DOUBLE_EQ(one[1].start, 0.5);
  EXPECT_DOUBLE_EQ(one[1].end, 1.0);
  EXPECT_EQ(one[2].word, "sat.");

  // Two new words share the time of the one they replace: the first starts at 0.5 and the second
  // ends at 1.0.
  auto two = rewrite_words(words, text, {{4, 9, "big cat"}});
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[1].word, "big");
  EXPECT_EQ(two[2].word, "cat");
  EXPECT_DOUBLE_EQ(two[1].start, 0.5);
  EXPECT_DOUBLE_EQ(two[2].end, 1.0);

  // The range covers "The katte", so two words become one that starts with the first at 0.0 and
  // ends with the second at 1.0.
  auto merged = rewrite_words(words, text, {{0, 9, "Thecat"}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].word, "Thecat");
  EXPECT_DOUBLE_EQ(merged[0].start, 0.0);
  EXPECT_DOUBLE_EQ(merged[0].end, 1.0);
}

TEST(TranslationReply, PrefixesAndOnePairOfQuotesGo) {
  // Different lead-ins are removed one after the other, but the same one goes just once and its
  // case matters. Of nested quotes only the outer pair goes, and a reply that is nothing but a
  // pair of quotes stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Hallo  ", "Hallo"},
      {"Translation: Here is the translation: Hallo", "Hallo"},
      {"Translation: Translation: Hallo", "Translation: Hallo"},
      {"TRANSLATION: Hallo", "TRANSLATION: Hallo"},
      {"«Hallo»", "Hallo"},
      {"\u201CHallo\u201D", "Hallo"},
      {"\"\"", "\"\""},
      {"\"'Hallo'\"", "'Hallo'"},
      {" \n ", ""},
      {"Translation:", ""},
  };
  for (const auto& [reply, cleaned] : cases) {
    EXPECT_EQ(clean_translation_reply(reply), cleaned) << reply;
  }
  // The text is wrapped in backticks, so those inside it turn into apostrophes; otherwise they
  // would close the wrapping early.
  EXPECT_EQ(translation_user_message("a `b`"), "`a 'b'`");
  EXPECT_EQ(translation_system_prompt("auto", "fr").substr(0, 85),
            "You are a professional translator. Translate the user's text from the target "
            "language");
}

TEST(SummaryPrompt, TheCapDropsTheLineThatCrossesIt) {
  // "S: " + 39992 bytes + "\n" = 39996 bytes; ": y\n" brings the total to exactly 40,000.
  std::vector<SummaryLine> lines = {{"S", std::string(39992, 'x')}};
  std::string fits = summary_user_message(lines);
  EXPECT_EQ(fits.find("truncated"), std::string::npos);
  // A line without a speaker still gets its colon and space, which is how "y" comes to 4 bytes. A
  // total of exactly 40,000 still fits.
  lines.push_back({"", "y"});
  EXPECT_EQ(summary_user_message(lines).find("truncated"), std::string::npos);
  // "T: zz" and its newline add 6 bytes, so this line crosses the cap and is left out whole, with
  // the notice in its place.
  lines.push_back({"T", "zz"});
  std::string cut = summary_user_message(lines);
  EXPECT_TRUE(
      cut.ends_with("[...transcript truncated for length...]\n\n(The transcript above was "
                    "truncated; summarize what's shown.)"));
}

}  // namespace
}  // namespace tolvanmere::llm
