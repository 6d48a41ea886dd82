// The audio check of an edit on tables of cases: the window and context of the request, the
// token lists, the hints, and the verdict on a heard text.
#include <gtest/gtest.h>

#include "assistant/audio_check.hpp"

namespace tolvanmere::assistant {
namespace {

using Words = std::vector<std::string>;

// One spoken word with its start and end in seconds. The tables give times directly, so each
// expected window can be worked out by hand.
struct Timed {
  std::string text;
  double start, end;
};

// Turns lists of timed words into review material. Each inner list needs at least one word,
// because the segment's own times are read from its first and last word.
ReviewMaterial material_of(const std::vector<std::vector<Timed>>& segments) {
  ReviewMaterial material;
  material.language = "en";
  std::size_t running = 0;
  for (const auto& words : segments) {
    ReviewSegment segment;
    for (const Timed& w : words) segment.words.push_back({w.text, 0, 0, w.start, w.end, 0.9});
    // No word is marked uncertain, so the window, passage and hint expectations below hold without
    // any uncertainty.
    segment.uncertain.assign(words.size(), false);
    segment.start = words.front().start;
    segment.end = words.back().end;
    // Stored before the count grows, so it is the number of words in earlier segments: two
    // segments of four words give 0 and 4.
    material.first_word.push_back(running);
    running += words.size();
    material.segments.push_back(std::move(segment));
  }
  return material;
}

// Fills just the fields set here and leaves the rest of the plan at its defaults. An empty focus
// means "same as the new words", so a deletion has to pass its focus explicitly to get hints.
PlannedEdit edit_of(std::size_t segment, std::size_t word_start, Words old_words, Words new_words,
                    Words focus = {}) {
  PlannedEdit edit;
  edit.segment_index = segment;
  edit.word_start = word_start;
  edit.old_words = std::move(old_words);
  edit.new_words = std::move(new_words);
  // Reads `edit.new_words`, not the parameter, which the line above has already moved from.
  edit.focus_words = focus.empty() ? edit.new_words : std::move(focus);
  return edit;
}

TEST(AudioCheckRequest, WindowContextAndTokens) {
  // "fine." ends exactly 2 s before "ok" starts; "monday" starts in the window of "said".
  const ReviewMaterial material = material_of({
      {{"Hi", 1.2, 1.5}, {"there", 1.5, 2.0}, {"Jon", 2.0, 2.4}, {"said", 2.4, 2.8}},
      {{"monday", 4.6, 5.5}, {"is", 5.5, 6.0}, {"fine.", 6.0, 7.6}, {"ok", 9.6, 10.0}},
  });
  struct Case {
    std::string name;
    PlannedEdit edit;
    double window_start, window_end;
    Words old_passage, new_passage, new_only, old_only, hints;
  };
  // The window is the edited words plus 2 s on each side, cut off at 0. "Jon" at 2.0 to 2.4 gives
  // 0.0 to 4.4, which leaves out "monday" at 4.6; "said" ends at 2.8, so its window reaches 4.8
  // and takes "monday" in. Both passages hold normalised tokens, so "ok" and "okay" come out equal
  // and neither side has a token of its own.
  const std::vector<Case> cases = {
      {"uncertain name",
       edit_of(0, 2, {"Jon"}, {"John"}),
       0.0,
       4.4,
       {"hi", "there", "jon", "said"},
       {"hi", "there", "john", "said"},
       {"john"},
       {"jon"},
       {"John", "john"}},
      {"first word at 1.2 s never starts below 0",
       edit_of(0, 0, {"Hi"}, {"Hey"}),
       0.0,
       3.5,
       {"hi", "there", "jon", "said"},
       {"hey", "there", "jon", "said"},
       {"hey"},
       {"hi"},
       {"Hey", "hey"}},
      {"context reaches into the next segment",
       edit_of(0, 3, {"said"}, {"sad"}),
       0.4,
       4.8,
       {"hi", "there", "jon", "said", "monday"},
       {"hi", "there", "jon", "sad", "monday"},
       {"sad"},
       {"said"},
       {"sad", "Sad"}},
      {"context reaches back into the previous segment",
       edit_of(1, 0, {"monday"}, {"sunday"}),
       2.6,
       7.5,
       {"said", "monday", "is", "fine"},
       {"said", "sunday", "is", "fine"},
       {"sunday"},
       {"monday"},
       {"sunday", "Sunday"}},
      {"a word ending at the window start is no context; the last word ends the walk",
       edit_of(1, 3, {"ok"}, {"okay"}),
       7.6,
       12.0,
       {"ok"},
       {"ok"},
       {},
       {},
       {"okay", "Okay"}},
      {"deletion",
       edit_of(0, 1, {"there", "Jon"}, {}, {"(there", "Jon!"}),
       0.0,
       4.4,
       {"hi", "there", "jon", "said"},
       {"hi", "said"},
       {},
       {"there", "jon"},
       {"there Jon", "There Jon"}},
      {"punctuation-only focus gives no hints",
       edit_of(0, 2, {"Jon"}, {"John"}, {"—", "!?"}),
       0.0,
       4.4,
       {"hi", "there", "jon", "said"},
       {"hi", "there", "john", "said"},
       {"john"},
       {"jon"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioCheckRequest r = build_audio_check_request(material, c.edit);
    // Compared with a small tolerance, since sums such as 2.8 + 2 need not hit the decimal literal
    // exactly.
    EXPECT_DOUBLE_EQ(r.window_start, c.window_start);
    EXPECT_DOUBLE_EQ(r.window_end, c.window_end);
    EXPECT_EQ(r.old_passage, c.old_passage);
    EXPECT_EQ(r.new_passage, c.new_passage);
    EXPECT_EQ(r.new_only, c.new_only);
    EXPECT_EQ(r.old_only, c.old_only);
    EXPECT_EQ(r.hints, c.hints);
  }
}

TEST(AudioCheckRequest, HintsAndTokenDifferences) {
  const ReviewMaterial material = material_of({{{"the", 0, 1}, {"cat", 1, 2}}});
  // The focus differs from the new words here, which shows that hints come from the focus: outer
  // punctuation goes, the words are joined with a space, and a second form flips the case of the
  // first letter.
  const auto cats = build_audio_check_request(
      material, edit_of(0, 0, {"the", "cat"}, {"the", "cats"}, {"(hello", "world!"}));
  EXPECT_EQ(cats.new_only, Words{"cats"});
  EXPECT_EQ(cats.old_only, Words{"cat"});
  EXPECT_EQ(cats.hints, (Words{"hello world", "Hello world"}));
  // Full case mappings of the first character, which may be longer than one.
  const auto sharp = build_audio_check_request(material, edit_of(0, 1, {"cat"}, {"ßtraße"}));
  EXPECT_EQ(sharp.hints, (Words{"ßtraße", "SStraße"}));

  struct Case {
    Words a, b, rest;
  };
  // A difference that respects repeats: each token of `b` cancels one equal token of `a`, the
  // earliest first. {b, a, b} without {b} therefore leaves {a, b}, not {b, a}.
  const std::vector<Case> cases = {
      {{"a", "a", "b"}, {"a"}, {"a", "b"}},
      {{"a"}, {"a", "a"}, {}},
      {{"b", "a", "b"}, {"b"}, {"a", "b"}},
      {{}, {"a"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_not_in(c.a, c.b), c.rest);
  EXPECT_EQ(words_in_range(material, 0, 5), (Words{"the", "cat"}));
}

TEST(AudioCheckVerdict, ComparesTheHeardTextWithBothVersions) {
  // The verdict needs just the token lists, so the windows and hints stay unset.
  AudioCheckRequest jon;
  jon.old_passage = {"hi", "there", "jon", "said"};
  jon.new_passage = {"hi", "there", "john", "said"};
  jon.new_only = {"john"};
  jon.old_only = {"jon"};
  // New wording "a b b" against old "a c c": the new-only "b" is needed twice.
  AudioCheckRequest twice;
  twice.old_passage = {"a", "c", "c"};
  twice.new_passage = {"a", "b", "b"};
  twice.new_only = {"b", "b"};
  twice.old_only = {"c", "c"};
  struct Case {
    const AudioCheckRequest* request;
    std::optional<std::string> heard;
    std::string verdict;
  };
  // "hi there" is two words short of both versions, and "johnny" is one substitution away from
  // each, so neither wins. "a b" is 1 from "a b b" and 2 from "a c c", yet being closer is not
  // enough while a new-only "b" is missing. "a c c c" has one word too many but still holds both
  // "c" tokens, so it counts as old.
  const std::vector<Case> cases = {
      {&jon, "Hi there, John said.", "new"},
      {&jon, "hi there jon said", "old"},
      {&jon, "hi there", "neither"},  // equally far from both
      {&jon, "hi there johnny said", "neither"},
      {&jon, std::nullopt, "neither"},  // no text for this cut
      {&jon, "", "neither"},
      {&twice, "a b", "neither"},  // closer to new, one "b" short
      {&twice, "a b b", "new"},
      {&twice, "a c c c", "old"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_verdict_name(judge_heard_text(*c.request, c.heard, "en")), c.verdict)
        << c.heard.value_or("(none)");
  }
}

}  // namespace
}  // namespace tolvanmere::assistant
