#include "stt/whisper/whisper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "stt/whisper/model_file.hpp"
#include "stt/whisper/synthetic_model.hpp"
#include "stt/whisper/vocab.hpp"

namespace tolvanmere::stt::whisper {
namespace {

using testing::SyntheticWhisper;

constexpr std::int32_t kBeg = 50364;  // <|0.00|> of a multilingual vocabulary
constexpr std::int32_t kEot = 50257;

std::shared_ptr<const WhisperContext> open_context(const SyntheticWhisper& gen,
                                                   ContextParams params = {}) {
  auto ctx = WhisperContext::open(gen.model(), params);
  EXPECT_TRUE(ctx) << ctx.error();
  return ctx ? *ctx : nullptr;
}

std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.3f *
           static_cast<float>(std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / 16000));
  return s;
}

TEST(WhisperLanguages, CodesAndNamesAsWritten) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"en", 0},         {"english", 0},         {"de", 2},  {"german", 2},  {"yue", 99},
      {"cantonese", 99}, {"haitian creole", 80}, {"EN", -1}, {"German", -1}, {"", -1},
      {"xx", -1}};
  for (const auto& [text, id] : cases) EXPECT_EQ(lang_id(text), id) << text;
  EXPECT_EQ(lang_max_id(), 99);
  EXPECT_STREQ(lang_str(0), "en");
  EXPECT_STREQ(lang_str(99), "yue");
  EXPECT_STREQ(lang_str_full(2), "german");
  EXPECT_EQ(lang_str(100), nullptr);
  EXPECT_EQ(lang_str(-1), nullptr);
  EXPECT_EQ(lang_str_full(100), nullptr);
}

TEST(WhisperContext, TokenTexts) {
  SyntheticWhisper gen("--no-refs --audio-state 32 --text-state 32");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->is_multilingual());
  EXPECT_EQ(ctx->n_vocab(), 51865);
  EXPECT_EQ(ctx->n_text_ctx(), 16);
  const std::pair<std::int32_t, const char*> cases[] = {
      {65, "A"},
      {kEot, "<|endoftext|>"},
      {50258, "<|startoftranscript|>"},
      {50259, "<|en|>"},
      {50261, "<|de|>"},
      {50359, "<|transcribe|>"},
      {50361, "<|startofprev|>"},
      {50362, "<|nospeech|>"},
      {50363, "<|notimestamps|>"},
      {kBeg, "<|0.00|>"},
      {kBeg + 50, "<|1.00|>"},
      {kBeg + 1500, "<|30.00|>"},
      {-1, ""},
      {51865, ""},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(ctx->token_text(id), text) << id;
}

struct OpenFailure {
  const char* name;
  const char* args;
  std::int64_t truncate_to;  // -1: keep the file whole
  const char* cause;
};

TEST(WhisperContext, UnreadableFilesFailWithTheCause) {
  const OpenFailure cases[] = {
      {"truncated", "--no-refs", 2000000, "file ends inside the data of tensor"},
      {"header_only", "--no-refs", 20, "file ends inside the hyper-parameters"},
      {"shape", "--no-refs --fault shape", -1, "tensor 'encoder.ln_post.weight' has shape"},
      {"missing", "--no-refs --fault missing", -1, "tensor 'decoder.ln.bias' is missing"},
      {"state_widths", "--no-refs --audio-state 32", -1,
       "Audio state 32 and text state 64 differ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticWhisper gen(c.args);
    ASSERT_TRUE(gen.ok());
    if (c.truncate_to >= 0)
      std::filesystem::resize_file(gen.model(), static_cast<std::uintmax_t>(c.truncate_to));
    auto ctx = WhisperContext::open(gen.model(), {});
    ASSERT_FALSE(ctx);
    EXPECT_TRUE(ctx.error().text().starts_with("Failed to create a new whisper context."))
        << ctx.error();
    EXPECT_NE(ctx.error().text().find(c.cause), std::string::npos) << ctx.error();
  }
  auto missing = WhisperContext::open("/nonexistent/model.bin", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Failed to create a new whisper context. load whisper model /nonexistent/model.bin: No "
            "such file or directory");
}

TEST(WhisperLanguageDetection, MatchesTheNumpyReference) {
  for (const char* args :
       {"--ftype f32", "--ftype f16 --plain-halves --n-vocab 51866 --n-mels 128"}) {
    SCOPED_TRACE(args);
    SyntheticWhisper gen(args);
    ASSERT_TRUE(gen.ok());
    auto ctx = open_context(gen);
    ASSERT_TRUE(ctx);
    auto state = WhisperState::create(ctx);
    ASSERT_TRUE(state) << state.error();
    std::vector<float> probs;
    auto before = (*state)->lang_auto_detect(0, 2, probs);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().text(), "lang_auto_detect: no mel spectrogram has been computed");
    ASSERT_TRUE((*state)->pcm_to_mel(gen.floats("mel_input.f32"), 2));
    auto id = (*state)->lang_auto_detect(0, 3, probs);
    ASSERT_TRUE(id) << id.error();
    const auto ref = gen.floats("lang_probs_ref.f32");
    ASSERT_EQ(probs.size(), 100u);
    std::size_t best = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      EXPECT_NEAR(probs[i], ref[i], 2e-3f) << "language " << i;
      if (ref[i] > ref[best]) best = i;
    }
    for (std::size_t i = ref.size(); i < probs.size(); ++i) EXPECT_EQ(probs[i], 0.0f);
    EXPECT_EQ(*id, static_cast<std::int32_t>(best));
    auto late = (*state)->lang_auto_detect(60000, 1, probs);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(),
              "lang_auto_detect: offset 60000 ms lies outside the audio's 1290 ms");
  }
}

TEST(WhisperLanguageDetection, EnglishOnlyModelsRefuse) {
  SyntheticWhisper gen("--no-refs --n-vocab 51864");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  ASSERT_TRUE(ctx);
  auto state = WhisperState::create(ctx);
  ASSERT_TRUE(state);
  ASSERT_TRUE((*state)->pcm_to_mel(tone(2), 1));
  std::vector<float> probs;
  auto id = (*state)->lang_auto_detect(0, 1, probs);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(),
            "lang_auto_detect: the model is English-only and cannot detect languages");
}

// Scripted models: position p of the decoder emits the scripted token whatever the audio.
struct ExpectedSegment {
  std::int64_t t0, t1;
  std::string text;
  std::vector<std::int32_t> tokens;
};

struct ScriptCase {
  const char* name;
  std::string args;
  double seconds;
  FullParams params;
  std::int32_t lang;
  std::vector<ExpectedSegment> segments;
  float min_p = 0.99f;  // of every token
};

FullParams with(std::function<void(FullParams&)> change) {
  FullParams p;
  change(p);
  return p;
}

std::vector<ScriptCase> script_cases() {
  const std::string multi = "--ftype f32 --no-refs --text-ctx 64 --script ";
  return {
      // Window one ends at 2.5 s; the next starts there with window one's tokens as the prompt,
      // so its first token comes from position 1 + 7 + 3 = 11 - 1.
      {"windows_and_timestamp_pairs",
       multi + "'2:ts0,65,66,ts50,ts50,67,ts125,eot;10:ts0,68,ts50'",
       4.0,
       {},
       0,
       {{0, 100, "AB", {kBeg, 65, 66, kBeg + 50}},
        {100, 250, "C", {67, kBeg + 125}},
        {250, 350, "D", {kBeg, 68, kBeg + 50}}}},
      // The same script with the weights in the types of a user's model.
      {"windows_and_timestamp_pairs_f16",
       "--ftype f16 --no-refs --text-ctx 64 --script '2:ts0,65,66,ts50,ts50,67,ts125,eot'",
       2.5,
       {},
       0,
       {{0, 100, "AB", {kBeg, 65, 66, kBeg + 50}}, {100, 250, "C", {67, kBeg + 125}}}},
      {"windows_and_timestamp_pairs_q5_0",
       "--ftype q5_0 --no-refs --text-ctx 64 --script '2:ts0,65,66,ts50,ts50,67,ts125,eot'",
       2.5,
       {},
       0,
       {{0, 100, "AB", {kBeg, 65, 66, kBeg + 50}}, {100, 250, "C", {67, kBeg + 125}}}},
      // Of two timestamps in a row the first closes a segment and the second opens the next.
      {"next_segment_starts_at_the_second_timestamp",
       multi + "'2:ts0,65,66,ts50,ts60,67,ts125,eot'",
       2.5,
       {},
       0,
       {{0, 100, "AB", {kBeg, 65, 66, kBeg + 50}}, {120, 250, "C", {67, kBeg + 125}}}},
      {"english_only_has_no_language_or_task",
       "--ftype f32 --no-refs --n-vocab 51864 --text-ctx 64 --script "
       "'0:ts0,65,66,ts50,ts50,67,ts125,eot;8:ts0,68,ts50'",
       4.0,
       with([](FullParams& p) { p.language = "de"; }),
       0,
       {{0, 100, "AB", {kBeg - 1, 65, 66, kBeg - 1 + 50}},
        {100, 250, "C", {67, kBeg - 1 + 125}},
        {250, 350, "D", {kBeg - 1, 68, kBeg - 1 + 50}}}},
      // "hi" becomes the byte tokens h and i after <|startofprev|>, which moves the first
      // decoded position from 2 to 5.
      {"initial_prompt",
       multi + "'2:ts0,66,ts50;5:ts0,65,ts50'",
       1.5,
       with([](FullParams& p) { p.initial_prompt = "hi"; }),
       0,
       {{0, 100, "A", {kBeg, 65, kBeg + 50}}}},
      {"without_prompt",
       multi + "'2:ts0,66,ts50;5:ts0,65,ts50'",
       1.5,
       {},
       0,
       {{0, 100, "B", {kBeg, 66, kBeg + 50}}}},
      {"language_by_name",
       multi + "'2:ts0,66,ts50'",
       1.5,
       with([](FullParams& p) { p.language = "german"; }),
       2,
       {{0, 100, "B", {kBeg, 66, kBeg + 50}}}},
      // Text without a closing timestamp at the end of the audio runs to the window's end.
      {"open_segment_at_the_end",
       multi + "'2:ts0,66,67,eot'",
       1.5,
       {},
       0,
       {{0, 3000, "BC", {kBeg, 66, 67, kEot}}}},
      // The initial timestamp may not pass max_initial_ts: with 16 audio positions one step is
      // 1.875 s, so <|0.00|> and <|0.02|> are all that is left of <|1.00|> and the mass rule
      // still takes a timestamp over the improbable text. Its probability stays the one of the
      // whole distribution (about 1/51865), as the reference engine reports it.
      {"max_initial_timestamp",
       multi + "'2:ts50,66,ts60'",
       1.5,
       {},
       0,
       {{0, 120, "B", {kBeg, 66, kBeg + 60}}},
       1e-5f},
      // A decoder that never emits a timestamp fails at every temperature; silly parameters
      // must still end.
      {"stuck_decoder_ends",
       "--ftype f32 --no-refs --text-ctx 16 --script '2:65,65,65,65,65,65,65,65,65,65,65,65,65,65'",
       2.0,
       with([](FullParams& p) {
         p.temperature_inc = 1e-9f;
         p.best_of = 100000;
         p.n_threads = -3;
         p.max_initial_ts = 1e30f;
       }),
       0,
       {}},
  };
}

class ScriptedDecode : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedDecode, SegmentsTextsAndTimes) {
  const auto& c = GetParam();
  SyntheticWhisper gen(c.args);
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  ASSERT_TRUE(ctx);
  auto state = WhisperState::create(ctx);
  ASSERT_TRUE(state);
  auto ok = (*state)->full(c.params, tone(c.seconds));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*state)->full_lang_id(), c.lang);
  const auto& got = (*state)->segments();
  ASSERT_EQ(got.size(), c.segments.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].t0, c.segments[i].t0);
    EXPECT_EQ(got[i].t1, c.segments[i].t1);
    EXPECT_EQ(got[i].text, c.segments[i].text);
    ASSERT_EQ(got[i].tokens.size(), c.segments[i].tokens.size());
    for (std::size_t j = 0; j < got[i].tokens.size(); ++j) {
      const auto& t = got[i].tokens[j];
      EXPECT_EQ(t.id, c.segments[i].tokens[j]);
      EXPECT_GT(t.p, c.min_p) << j;
      EXPECT_NEAR(t.plog, std::log(t.p), 1e-4f);
      EXPECT_LE(got[i].t0, t.t0);
      EXPECT_LE(t.t0, t.t1);
      EXPECT_LE(t.t1, got[i].t1);
    }
    EXPECT_LT(got[i].no_speech_prob, 0.01f);
  }
}

INSTANTIATE_TEST_SUITE_P(WhisperFull, ScriptedDecode, ::testing::ValuesIn(script_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// <|nospeech|> dominates the first step's raw logits; the window is dropped only when the
// decoded text is also improbable (average log probability under the threshold).
TEST(WhisperFull, NoSpeechSkipsImprobableWindows) {
  SyntheticWhisper gen("--ftype f32 --no-refs --text-ctx 64 --script '2:nosp,65,ts50'");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  auto state = WhisperState::create(ctx);
  ASSERT_TRUE(state);
  struct Case {
    float no_speech_thold, logprob_thold;
    std::size_t segments;
  };
  // The first token, forced off <|nospeech|>, has p of about 1/51865 (log -10.9), so the
  // average log probability of the three tokens is about -3.6.
  const Case cases[] = {{0.6f, -1.0f, 0}, {1.0f, -1.0f, 1}, {0.6f, -5.0f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logprob_thold);
    FullParams params;
    params.temperature_inc = 0;
    params.no_speech_thold = c.no_speech_thold;
    params.logprob_thold = c.logprob_thold;
    ASSERT_TRUE((*state)->full(params, tone(1.5)));
    ASSERT_EQ((*state)->segments().size(), c.segments);
    if (c.segments == 0) continue;
    EXPECT_EQ((*state)->segments()[0].text, "A");
    EXPECT_GT((*state)->segments()[0].no_speech_prob, 0.99f);
  }
}

TEST(WhisperFull, ErrorsForEmptyInputAndUnknownLanguages) {
  SyntheticWhisper gen("--ftype f32 --no-refs --text-ctx 64 --script '2:ts0,66,ts50'");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  auto state = WhisperState::create(ctx);
  ASSERT_TRUE(state);
  auto empty = (*state)->full({}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Input sample buffer was empty.");
  FullParams params;
  for (const char* language : {"xx", "EN", "English"}) {
    params.language = language;
    auto r = (*state)->full(params, tone(1.5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("unknown language '") + language + "'");
  }
  // Shorter than a second: nothing to decode, which is not an error.
  params.language = "auto";
  ASSERT_TRUE((*state)->full(params, tone(0.5)));
  EXPECT_TRUE((*state)->segments().empty());
  EXPECT_EQ((*state)->full_lang_id(), 0);
}

// Halves of +-65504 in every f16 tensor overflow the half caches: the logits turn non-finite.
// The decode must still end, with whatever it makes of them.
TEST(WhisperFull, NonFiniteLogitsDoNotBreakTheDecode) {
  SyntheticWhisper gen("--ftype f16 --no-refs --text-ctx 16");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  ASSERT_TRUE(ctx);
  auto state = WhisperState::create(ctx);
  ASSERT_TRUE(state);
  FullParams params;
  params.best_of = 3;
  params.initial_prompt = std::string(40000, 'a') + " tail words";
  EXPECT_TRUE((*state)->full(params, tone(3.0)));
  for (const auto& s : (*state)->segments())
    for (const auto& t : s.tokens) {
      EXPECT_GE(t.id, 0);
      EXPECT_LT(t.id, ctx->n_vocab());
    }
}

std::string describe(const std::vector<SegmentData>& segments) {
  std::string out;
  for (const auto& s : segments) {
    out += std::to_string(s.t0) + "-" + std::to_string(s.t1) + " " + s.text + ":";
    for (const auto& t : s.tokens)
      out += " " + std::to_string(t.id) + "/" + std::to_string(t.p) + "/" + std::to_string(t.t_dtw);
    out += "\n";
  }
  return out;
}

// Random weights decode long random token runs with temperature fallback and sampling; two states
// on one context, run at once, must give what one state gives alone.
TEST(WhisperFull, ConcurrentStatesOnOneContextAgree) {
  const char* models[] = {"--ftype f16 --plain-halves --no-refs --text-ctx 32",
                          "--ftype f32 --no-refs --text-ctx 64 --script "
                          "'2:ts0,65,66,ts50,ts50,67,ts125,eot;10:ts0,68,ts50'"};
  for (const char* args : models) {
    SCOPED_TRACE(args);
    SyntheticWhisper gen(args);
    ASSERT_TRUE(gen.ok());
    auto ctx = open_context(gen);
    ASSERT_TRUE(ctx);
    const auto audio = tone(35.0);
    FullParams params;
    params.n_threads = 3;
    params.seed = 7;
    auto alone = WhisperState::create(ctx);
    ASSERT_TRUE(alone);
    ASSERT_TRUE((*alone)->full(params, audio));
    const std::string expected = describe((*alone)->segments());
    std::string got[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
      threads[i] = std::thread([&, i] {
        auto state = WhisperState::create(ctx);
        if (state && (*state)->full(params, audio)) got[i] = describe((*state)->segments());
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[1], expected);
  }
}

// The policy detects the language on the samples and then decodes them; the decode reuses the
// detection's spectrogram and encoder pass, which must not change the result, and a detection on
// other samples (shorter, or as long but not the same) must not leak into it.
TEST(WhisperFull, DecodeAfterDetectionMatchesAPlainDecode) {
  SyntheticWhisper gen("--ftype f16 --plain-halves --no-refs --text-ctx 32");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  ASSERT_TRUE(ctx);
  const auto audio = tone(8.0);
  const std::vector<float> as_long = [&] {
    std::vector<float> s(audio.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = 0.3f *
             static_cast<float>(std::sin(2 * 3.14159265 * 1500.0 * static_cast<double>(i) / 16000));
    return s;
  }();
  FullParams params;
  params.n_threads = 2;
  auto plain = WhisperState::create(ctx);
  ASSERT_TRUE((*plain)->full(params, audio));
  const std::string expected = describe((*plain)->segments());
  auto other = WhisperState::create(ctx);
  ASSERT_TRUE((*other)->full(params, as_long));
  ASSERT_NE(describe((*other)->segments()), expected) << "a leak of the other samples would pass";
  const std::vector<float> shorter = tone(3.0);
  for (const auto* detected : {&audio, &shorter, &as_long}) {
    SCOPED_TRACE(detected == &audio     ? "the same samples"
                 : detected == &shorter ? "shorter"
                                        : "as long");
    auto state = WhisperState::create(ctx);
    ASSERT_TRUE((*state)->pcm_to_mel(*detected, 4));
    std::vector<float> probs;
    ASSERT_TRUE((*state)->lang_auto_detect(0, 4, probs));
    ASSERT_TRUE((*state)->full(params, audio));
    EXPECT_EQ(describe((*state)->segments()), expected);
  }
}

std::set<int> thread_ids() {
  std::set<int> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stoi(task.path().filename().string()));
  return ids;
}

std::set<int> started_since(const std::set<int>& before) {
  std::set<int> out;
  std::ranges::set_difference(thread_ids(), before, std::inserter(out, out.end()));
  return out;
}

// The decodes of one engine take their pool from it: two at once hold pools of their own, and a
// later decode goes on with the threads of one that ended, to the same result.
TEST(WhisperFull, DecodesOfOneContextReuseItsPool) {
  SyntheticWhisper gen("--ftype f16 --plain-halves --no-refs --text-ctx 32");
  ASSERT_TRUE(gen.ok());
  auto ctx = open_context(gen);
  ASSERT_TRUE(ctx);
  const auto audio = tone(4.0);
  FullParams params;
  params.n_threads = 3;
  const auto before = thread_ids();
  std::string expected;
  std::set<int> lent;
  {
    auto first = WhisperState::create(ctx);
    auto second = WhisperState::create(ctx);
    ASSERT_TRUE((*first)->full(params, audio));
    const auto first_pool = started_since(before);
    EXPECT_EQ(first_pool.size(), 2u);
    ASSERT_TRUE((*second)->pcm_to_mel(audio, 3));
    lent = started_since(before);
    EXPECT_EQ(lent.size(), 4u) << "two decodes at once share no workers";
    expected = describe((*first)->segments());
  }
  auto later = WhisperState::create(ctx);
  ASSERT_TRUE((*later)->full(params, audio));
  const auto now = started_since(before);
  EXPECT_EQ(now.size(), 2u);
  EXPECT_TRUE(std::ranges::includes(lent, now)) << "the later decode started threads of its own";
  EXPECT_EQ(describe((*later)->segments()), expected);
}

struct DtwCase {
  const char* name;
  AlignmentHeadsPreset preset;
  std::int32_t n_top;
  bool enabled;
  bool expect_times;
};

// Token times from the alignment heads: present, inside their window and in order when the
// preset fits the model; absent when it does not or when the context turns them off.
TEST(WhisperFull, DtwTokenTimesFollowTheContext) {
  SyntheticWhisper gen(
      "--ftype f32 --no-refs --text-ctx 64 --text-layer 2 --script "
      "'2:ts0,65,66,ts50,ts50,67,ts125,eot;10:ts0,68,ts50'");
  ASSERT_TRUE(gen.ok());
  const DtwCase cases[] = {
      {"top_most", AlignmentHeadsPreset::n_top_most, 4, true, true},
      {"base_maps_to_top_most", AlignmentHeadsPreset::base, 1, true, true},
      {"tiny_en_heads_do_not_fit", AlignmentHeadsPreset::tiny_en, -1, true, false},
      {"none", AlignmentHeadsPreset::none, 4, true, false},
      {"off", AlignmentHeadsPreset::n_top_most, 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContextParams cp;
    cp.dtw_aheads_preset = c.preset;
    cp.dtw_n_top = c.n_top;
    cp.dtw_token_timestamps = c.enabled;
    auto ctx = open_context(gen, cp);
    ASSERT_TRUE(ctx);
    auto state = WhisperState::create(ctx);
    ASSERT_TRUE((*state)->full({}, tone(4.0)));
    const auto& segments = (*state)->segments();
    ASSERT_EQ(segments.size(), 3u);
    std::int64_t last = 0;
    const std::int64_t window_start[] = {0, 0, 250};
    for (std::size_t i = 0; i < segments.size(); ++i)
      for (const auto& t : segments[i].tokens) {
        if (t.id >= kEot || !c.expect_times) {
          EXPECT_EQ(t.t_dtw, -1) << t.id;
          continue;
        }
        EXPECT_GE(t.t_dtw, window_start[i]);
        EXPECT_GE(t.t_dtw, i == 2 ? window_start[i] : last);
        EXPECT_LE(t.t_dtw, 400);
        last = t.t_dtw;
      }
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
