// The ONNX Runtime layer against tiny graphs written by scripts/fixtures/onnx_test_models.py.
#include "onnx/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"
#include "support/thread_names.hpp"
#include "util/processors.hpp"
#include "util/thread_name.hpp"

namespace {

using namespace tolvanmere::onnx;
using tolvanmere::testing::TempDir;
using tolvanmere::testing::thread_names;
using tolvanmere::testing::thread_total;

// The models are generated once by a Python script and shared by the tests of this suite. `dir_`
// is static for that reason, and `model` and `open` may be used only between suite setup and
// teardown.
class OnnxSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that its lifetime ends in TearDownTestSuite and not at program exit.
    dir_ = new TempDir();
    ASSERT_EQ(
        tolvanmere::testing::run_python(
            TOLVANMERE_SOURCE_DIR "/scripts/fixtures/onnx_test_models.py", {dir_->path().string()}),
        0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Leaves no dangling pointer should the suite be set up again in the same process.
    dir_ = nullptr;
  }
  static std::filesystem::path model(const std::string& name) { return *dir_ / name; }
  // For models that are meant to load. Tests that expect a failure call Session::open themselves,
  // because this helper moves the session out of the result.
  static Session open(const std::string& name) {
    auto session = Session::open(model(name), SessionOptions{});
    EXPECT_TRUE(session) << session.error();
    return std::move(*session);
  }
  static TempDir* dir_;
};
// A static member that is not inline needs this one definition outside the class.
TempDir* OnnxSessionTest::dir_ = nullptr;

TEST_F(OnnxSessionTest, RunsEveryElementTypeByName) {
  Session session = open("arith.onnx");
  std::vector<float> x{1, 2, 3, 4, 5, 6}, y{10, 20, 30, 40, 50, 60};
  std::vector<int64_t> ids{7, -1, 41};
  std::vector<int32_t> count{21};
  // Bytes and not std::vector<bool>, which packs its bits and has no array of elements to point
  // to. Since the element type no longer says boolean, the tensor is made with input_bool.
  std::vector<uint8_t> mask{1, 0, 1};
  std::vector<InputTensor> inputs{input("x", x, {2, 3}), input("y", y, {2, 3}),
                                  input("ids", ids, {3}), input("count", count, {1}),
                                  input_bool("mask", mask, {3})};
  // Asked in another order than the graph lists them.
  std::vector<OutputSpec> outputs{{"prod", ElementType::float32, {kAnyDim, 2}},
                                  {"sum", ElementType::float32, {2, 3}},
                                  {"mask_not", ElementType::boolean, {3}},
                                  {"ids_next", ElementType::int64, {3}},
                                  {"count_twice", ElementType::int32, {1}}};
  auto result = session.run(inputs, outputs);
  ASSERT_TRUE(result) << result.error();
  // Results come in the order asked for, so index 0 is `prod`. Its first row is {1,2,3} times W:
  // 1*0 + 2*2 + 3*4 = 16 and 1*1 + 2*3 + 3*5 = 22.
  ASSERT_EQ(result->size(), 5u);
  // W = [[0,1],[2,3],[4,5]]
  EXPECT_EQ(std::vector<float>((*result)[0].floats()->begin(), (*result)[0].floats()->end()),
            (std::vector<float>{16, 22, 34, 49}));
  // The dimension asked for as kAnyDim comes back as the actual size, 2.
  EXPECT_EQ((*result)[0].shape(), (std::vector<int64_t>{2, 2}));
  // The last element of x + y, 6 + 60.
  EXPECT_EQ((*result)[1].floats()->back(), 66.0f);
  EXPECT_EQ(std::vector<uint8_t>((*result)[2].bools()->begin(), (*result)[2].bools()->end()),
            (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(std::vector<int64_t>((*result)[3].int64s()->begin(), (*result)[3].int64s()->end()),
            (std::vector<int64_t>{8, 0, 42}));
  EXPECT_EQ((*result)[4].int32s()->front(), 42);
  // Reading an int32 tensor as floats is refused; its bytes are not reinterpreted.
  EXPECT_FALSE((*result)[4].floats());
}

// Loading and running a model leaves nothing of the runtime's own in the user's home or cache
// folder, with its telemetry switch not set beforehand: ONNX Runtime otherwise writes a device
// identifier and an event store there as its environment is made. Each test runs in a process
// of its own, so this one makes the environment.
TEST_F(OnnxSessionTest, LoadingAModelWritesNothingUnderTheUsersHome) {
  TempDir home;
  const auto cache = home.path() / "cache";
  // Both folders exist beforehand, so the listing at the end has a known content and anything more
  // was written during the test.
  for (const auto& dir : {home.path() / "home", cache}) std::filesystem::create_directories(dir);
  // The variables are set before the first session is opened, since the runtime's environment is
  // made at that point. The guards are declared after `home` and so are destroyed before it.
  tolvanmere::testing::ScopedEnv home_env("HOME", (home.path() / "home").string());
  tolvanmere::testing::ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  tolvanmere::testing::ScopedEnv unset("ORT_DISABLE_TELEMETRY", std::nullopt);
  Session session = open("short.onnx");
  std::vector<float> x{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<InputTensor> inputs{input("x", x, {1, 8})};
  OutputSpec logits{"logits", ElementType::float32, {1, 3}};
  // A span of length 1 over a single spec saves building a vector.
  auto ran = session.run(inputs, std::span(&logits, 1));
  ASSERT_TRUE(ran) << ran.error();
  std::vector<std::string> written;
  // The walk is recursive, so a file hidden deeper in either folder is found too. Paths are made
  // relative because the temporary folder's own name differs from run to run.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    written.push_back(std::filesystem::relative(entry.path(), home.path()).string());
  }
  // A directory is listed in no particular order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"cache", "home"}));
}

TEST_F(OnnxSessionTest, LoadsWeightsFromExternalDataBesideTheModel) {
  Session session = open("external.onnx");
  // The ones at positions 0 and 3 make the product the sum of two rows of W: {0,1,2,3} +
  // {12,13,14,15} = {12,14,16,18}. Wrong or unread weights would show in these numbers.
  std::vector<float> x{1, 0, 0, 1};
  std::vector<InputTensor> inputs{input("x", x, {1, 4})};
  std::vector<OutputSpec> outputs{{"out", ElementType::float32, {1, 4}}};
  auto result = session.run(inputs, outputs);
  ASSERT_TRUE(result) << result.error();
  // Rows 0 and 3 of W = arange(16) as 4x4.
  auto out = *(*result)[0].floats();
  EXPECT_EQ(std::vector<float>(out.begin(), out.end()), (std::vector<float>{12, 14, 16, 18}));
}

TEST_F(OnnxSessionTest, MissingExternalDataFailsAtCommit) {
  TempDir lone;
  // Only the model file is copied. Its weights stay in the old folder, and they must not be found
  // from there.
  std::filesystem::copy_file(model("external.onnx"), lone / "external.onnx");
  auto session = Session::open(lone / "external.onnx", SessionOptions{});
  ASSERT_FALSE(session);
  // The step and path are fixed wording; what follows the colon is the cause and is left open.
  EXPECT_TRUE(
      session.error().text().starts_with("commit " + (lone / "external.onnx").string() + ": "))
      << session.error();
}

TEST_F(OnnxSessionTest, MissingModelFileFailsAtCommit) {
  auto session = Session::open(model("absent.onnx"), SessionOptions{});
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().text().starts_with("commit ")) << session.error();
}

// The model really gives `logits` as three floats of shape [1,3], and each row asks for something
// else. In the second row the shape fits, as kAnyDim takes the 3, and only the minimum of 8
// elements fails.
TEST_F(OnnxSessionTest, OutputsThatDoNotMatchTheCallersExpectationFailWithText) {
  Session session = open("short.onnx");
  std::vector<float> x{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<InputTensor> inputs{input("x", x, {1, 8})};
  struct Case {
    OutputSpec spec;
    std::string error;
  };
  const Case cases[] = {
      {{"logits", ElementType::float32, {1, 8}},
       "output logits: shape [1,3] where [1,8] is expected"},
      {{"logits", ElementType::float32, {1, kAnyDim}, false, 8},
       "output logits: 3 elements where at least 8 are needed"},
      {{"logits", ElementType::int64, {1, 3}},
       "output logits: element type float where int64 is expected"},
      {{"logits", ElementType::float32, {3}}, "output logits: shape [1,3] where [3] is expected"},
      {{"scores", ElementType::float32, {1, 3}}, "output scores: the model has no such output"},
  };
  // One session serves all the rows, so a refused output must not spoil it for the next run.
  for (const auto& c : cases) {
    auto result = session.run(inputs, std::span(&c.spec, 1));
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().text(), c.error);
  }
  // With the flag set, the empty shape puts no condition on rank or dimensions. The minimum of 3
  // is met exactly, so the bound is inclusive.
  OutputSpec any{"logits", ElementType::float32, {}, true, 3};
  auto result = session.run(inputs, std::span(&any, 1));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)[0].size(), 3u);
}

TEST_F(OnnxSessionTest, BadInputsFailWithTheirName) {
  Session session = open("short.onnx");
  std::vector<float> x{1, 2, 3};
  OutputSpec spec{"logits", ElementType::float32, {1, 3}};
  // Shape [1,8] needs 8 elements and 3 are given. This is found before the model runs, which is
  // why the error can name the input.
  std::vector<InputTensor> wrong_count{input("x", x, {1, 8})};
  auto result = session.run(wrong_count, std::span(&spec, 1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "input x: 3 elements for shape [1,8]");
  // Here 3 elements do fit the shape [1,3], so the count check passes and the mismatch with the
  // model appears only in the run step.
  std::vector<InputTensor> wrong_shape{input("x", x, {1, 3})};
  result = session.run(wrong_shape, std::span(&spec, 1));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("run: ")) << result.error();
}

// A failure comes as the record of its step, which callers word their own way; the text of
// `open` and `run` is the record's own.
TEST_F(OnnxSessionTest, FailuresNameTheirStepApartFromTheCause) {
  const auto absent = model("absent.onnx");
  // `load` returns the bare record: step, subject and cause are kept apart, and the text carries
  // no "commit " prefix.
  auto loaded = Session::load(absent, SessionOptions{});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind<Step>(), Step::load);
  EXPECT_EQ(loaded.error().subject, absent.string());
  EXPECT_FALSE(loaded.error().text().empty());
  EXPECT_EQ(loaded.error().text().find("commit "), std::string::npos) << loaded.error().text();
  auto opened = Session::open(absent, SessionOptions{});
  ASSERT_FALSE(opened);
  // `open` fails for the same reason but joins the parts: the step's word, the subject, then the
  // text `load` gave.
  EXPECT_EQ(opened.error().text(), "commit " + absent.string() + ": " + loaded.error().text());
  EXPECT_TRUE(opened.error().is(tolvanmere::ErrorCode::io));

  Session session = open("short.onnx");
  std::vector<float> x{1, 2, 3};
  const OutputSpec logits{"logits", ElementType::float32, {1, 3}};
  const OutputSpec scores{"scores", ElementType::float32, {1, 3}};
  const OutputSpec wide{"logits", ElementType::float32, {1, 8}};
  // Three values declared as eight: refused as an input. The next vector declares the same values
  // correctly and fails later, in the run.
  std::vector<InputTensor> too_few{input("x", x, {1, 8})};
  std::vector<InputTensor> wrong_shape{input("x", x, {1, 3})};
  std::vector<float> eight{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<InputTensor> fitting{input("x", eight, {1, 8})};
  // The rows hold references, so the input lists and specs above are named objects that outlive
  // the table.
  struct Case {
    const char* what;
    const std::vector<InputTensor>& inputs;
    const OutputSpec& output;
    Step step;
    std::string subject;
    std::optional<std::string> cause;  // none: the runtime's own words
    tolvanmere::ErrorCode code;
  } cases[] = {
      {"input", too_few, logits, Step::input, "x", "3 elements for shape [1,8]",
       tolvanmere::ErrorCode::invalid_args},
      {"run", wrong_shape, logits, Step::run, "", std::nullopt, tolvanmere::ErrorCode::internal},
      {"unknown output", fitting, scores, Step::output, "scores", "the model has no such output",
       tolvanmere::ErrorCode::not_found},
      {"output not as asked", fitting, wide, Step::output, "logits",
       "shape [1,3] where [1,8] is expected", tolvanmere::ErrorCode::not_found},
  };
  for (const auto& c : cases) {
    // `evaluate` returns the bare record for a failure, as `load` does, and `run` returns the same
    // failure with its wording added.
    auto evaluated = session.evaluate(c.inputs, std::span(&c.output, 1));
    ASSERT_FALSE(evaluated) << c.what;
    const tolvanmere::Error& failure = evaluated.error();
    EXPECT_EQ(failure.kind<Step>(), c.step) << c.what;
    EXPECT_EQ(failure.subject, c.subject) << c.what;
    if (c.cause) {
      EXPECT_EQ(failure.text(), *c.cause) << c.what;
    }
    // The runtime's own words are not fixed here, but they must come without the step's prefix.
    EXPECT_FALSE(failure.text().starts_with("run: ")) << c.what;
    EXPECT_EQ(failure.code, c.code) << c.what;
    auto ran = session.run(c.inputs, std::span(&c.output, 1));
    ASSERT_FALSE(ran) << c.what;
    // Passing the bare record through `worded` must give exactly the text of `run`, so a caller
    // can start from either. The error code is the same in both.
    EXPECT_EQ(ran.error().text(), worded(failure).text()) << c.what;
    EXPECT_EQ(ran.error().code, c.code) << c.what;
  }
}

TEST_F(OnnxSessionTest, OptionsAndDescriptions) {
  SessionOptions options;
  // The lookup returns an optional, which may be dereferenced because "all" is a known name; an
  // unknown one such as "fastest" gives an empty result.
  options.optimization = *graph_optimization_from_name("all");
  options.intra_op_threads = 0;
  options.config_entries = {{"session.use_env_allocators", "0"}};
  auto session = Session::open(model("arith.onnx"), options);
  ASSERT_TRUE(session) << session.error();
  ASSERT_EQ(session->inputs().size(), 5u);
  EXPECT_EQ(session->inputs()[0].name, "x");
  // A free dimension is described as -1, which is why this model accepts two rows in one test and
  // 200 in another.
  EXPECT_EQ(session->inputs()[0].shape, (std::vector<int64_t>{-1, 3}));
  EXPECT_EQ(session->inputs()[4].type, ElementType::boolean);
  EXPECT_EQ(session->outputs()[1].name, "prod");
  // The search covers only the list it is given: `prod` is an output and is not found among the
  // inputs.
  EXPECT_TRUE(has_tensor(session->inputs(), "x"));
  EXPECT_FALSE(has_tensor(session->inputs(), "prod"));
  EXPECT_TRUE(has_tensor(session->outputs(), "prod"));
  // A missing key is not an error. The call succeeds and the value inside is empty, so the two
  // layers are checked separately.
  auto meta = session->metadata("absent");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_FALSE(meta->has_value());
  EXPECT_FALSE(graph_optimization_from_name("fastest"));
  for (auto name : {"disabled", "basic", "extended", "layout", "all"}) {
    // Opening a session with each level shows that the names map to settings the runtime accepts,
    // not merely that they are recognised.
    options.optimization = *graph_optimization_from_name(name);
    EXPECT_TRUE(Session::open(model("arith.onnx"), options)) << name;
  }
}

// Every thread ONNX Runtime starts goes through the naming hook or is named for it, so none takes
// the name of the thread that loaded the model; and a session's pool keeps to the usable
// processors.
TEST_F(OnnxSessionTest, SessionThreadsAreNamedAndBounded) {
  // Taken before any session of this test exists, so that the later counts can be compared as
  // differences.
  auto before = thread_names();
  const int usable = static_cast<int>(tolvanmere::util::usable_processors());
  std::map<std::string, int> during;
  // Loading happens on a thread with a name of its own. On Linux a new thread inherits the name of
  // its creator, so an unnamed runtime thread would show up as a second "model-loader".
  std::thread loader([&] {
    tolvanmere::util::name_this_thread("model-loader");
    // The sessions are kept until the threads have been counted, because a pool ends with its
    // session.
    std::vector<Session> sessions;
    for (int threads : {2, 64, 0}) {
      SessionOptions options;
      options.intra_op_threads = threads;
      auto session = Session::open(model("arith.onnx"), options);
      // A failed ASSERT leaves only this lambda. `during` then stays empty and the checks after
      // the join fail as well.
      ASSERT_TRUE(session) << session.error();
      sessions.push_back(std::move(*session));
    }
    // 200 rows of 3 make 600 elements.
    std::vector<float> x(600, 1.0f), y(600, 2.0f);
    std::vector<int64_t> ids{7, -1, 41};
    std::vector<int32_t> count{21};
    std::vector<uint8_t> mask{1, 0, 1};
    std::vector<InputTensor> inputs{input("x", x, {200, 3}), input("y", y, {200, 3}),
                                    input("ids", ids, {3}), input("count", count, {1}),
                                    input_bool("mask", mask, {3})};
    std::vector<OutputSpec> outputs{{"sum", ElementType::float32, {200, 3}}};
    for (const auto& session : sessions) ASSERT_TRUE(session.run(inputs, outputs));
    // Counted from inside the loader thread, while it and the sessions are still alive.
    during = thread_names();
  });
  loader.join();
  EXPECT_EQ(during["model-loader"], 1) << "threads carrying the loader's name";
  // Indexing a map with a missing name yields 0, so this also works when no pool thread existed
  // before.
  const int pool = during["onnx-pool"] - before["onnx-pool"];
  // The calling thread does part of the work, so a pool for n threads starts n - 1. With 8 usable
  // processors the request for 2 adds 1, and the requests for 64 and 0 together add 7, where 64
  // taken literally would add 63 by itself.
  EXPECT_EQ(pool, (std::min(2, usable) - 1) + (usable - 1));
  // The environment's own thread, when this test was the first to make the environment.
  const int env = during["onnx-env"] - before["onnx-env"];
  EXPECT_LE(env, 1);
  // The extra 1 is the loader thread itself. Threads that were there from the start cancel out in
  // the difference.
  EXPECT_EQ(thread_total(during) - thread_total(before), pool + env + 1)
      << "threads besides the pool and the loader";
}

// The rank must agree and every fixed dimension must be equal; kAnyDim accepts whatever size
// stands in its place. An empty expected shape matches only a scalar, unless the flag after it is
// set, as in the last row, where [4,4,4] passes.
TEST(OnnxShape, MatchesRankAndFixedDimensions) {
  struct Case {
    std::vector<int64_t> shape;
    OutputSpec spec;
    bool matches;
  };
  const Case cases[] = {
      {{1, 5, 7}, {"o", ElementType::float32, {1, kAnyDim, 7}}, true},
      {{1, 5, 7}, {"o", ElementType::float32, {1, kAnyDim}}, false},
      {{2, 5}, {"o", ElementType::float32, {1, kAnyDim}}, false},
      {{}, {"o", ElementType::float32, {}}, true},
      {{4}, {"o", ElementType::float32, {}}, false},
      {{4, 4, 4}, {"o", ElementType::float32, {}, true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_matches(c.shape, c.spec), c.matches);
}

// Only the names reach the text. Element type and shape make no difference, so a tensor without a
// known type is listed like the others, and an empty list still gives its brackets.
TEST(OnnxNames, QuotedInBracketsForErrorTexts) {
  EXPECT_EQ(quoted_names({}), "[]");
  EXPECT_EQ(quoted_names({{"input_ids", ElementType::int64, {-1, -1}}}), "[\"input_ids\"]");
  EXPECT_EQ(
      quoted_names({{"input_ids", ElementType::int64, {}}, {"attention_mask", std::nullopt, {}}}),
      "[\"input_ids\", \"attention_mask\"]");
}

}  // namespace
