#include "util/result.hpp"

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/runtime.hpp"

namespace tolvanmere {
namespace {

Result<int> lookup(bool found) {
  if (found) return 7;
  return fail(ErrorCode::not_found, "job j1 not found");
}

Result<int> doubled(bool found) {
  const int value = TRY(lookup(found));
  return value * 2;
}

Status checked(bool found) {
  TRY(doubled(found));
  return {};
}

TEST(ResultTest, EveryCodeHasItsReplyName) {
  const std::pair<ErrorCode, std::string_view> cases[] = {
      {ErrorCode::internal, "internal"},
      {ErrorCode::not_found, "not_found"},
      {ErrorCode::cancelled, "cancelled"},
      {ErrorCode::invalid_args, "invalid_args"},
      {ErrorCode::stale, "stale"},
      {ErrorCode::unavailable, "unavailable"},
      {ErrorCode::io, "io"},
      {ErrorCode::no_output, "no_output"},
      {ErrorCode::bad_media, "bad_media"},
      {ErrorCode::disk_full, "disk_full"},
      {ErrorCode::too_large, "too_large"},
      {ErrorCode::out_of_memory, "out_of_memory"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(code_name(code), name);
}

TEST(ResultTest, ATextAloneIsAnInternalFailure) {
  Status literal = fail("prepare list speakers: disk I/O error");
  Status text = fail(std::string("open: gone"));
  EXPECT_EQ(literal.error().code, ErrorCode::internal);
  EXPECT_EQ(text.error().code, ErrorCode::internal);
  EXPECT_EQ(literal.error().text(), "prepare list speakers: disk I/O error");
}

// The propagations of the code base: each keeps the cause's code, except a text made from the
// cause's text, which is a new failure.
TEST(ResultTest, PropagationKeepsTheCodeOfTheCause) {
  const Error cause(ErrorCode::stale, "revision 3 is not the latest");
  const std::string step = "save edit";
  // What the step lint refuses in the code base, made here on purpose to show what it loses.
  const std::string retold = fmt::format("save: {}", cause.text());
  const struct {
    const char* form;
    Error error;
    std::string text;
    ErrorCode code;
  } cases[] = {
      {"copy", cause, "revision 3 is not the latest", ErrorCode::stale},
      {"within a literal", cause.within("save"), "save: revision 3 is not the latest",
       ErrorCode::stale},
      {"within a text", cause.within(step), "save edit: revision 3 is not the latest",
       ErrorCode::stale},
      {"within twice", Error(cause).within(step).within("job j1"),
       "job j1: save edit: revision 3 is not the latest", ErrorCode::stale},
      {"prefixed", cause.prefixed("x"), "xrevision 3 is not the latest", ErrorCode::stale},
      {"text after", cause + " (" + step + ")", "revision 3 is not the latest (save edit)",
       ErrorCode::stale},
      {"char around", cause.prefixed("[") + ']', "[revision 3 is not the latest]",
       ErrorCode::stale},
      {"formatted", Error(retold), "save: revision 3 is not the latest", ErrorCode::internal},
  };
  for (const auto& c : cases) {
    Status failed = fail(c.error);
    EXPECT_EQ(failed.error().text(), c.text) << c.form;
    EXPECT_EQ(failed.error().code, c.code) << c.form;
  }
}

TEST(ResultTest, TryReturnsTheFailureUnchangedAndOtherwiseTheValue) {
  EXPECT_EQ(doubled(true).value(), 14);
  ASSERT_FALSE(checked(false));
  EXPECT_EQ(checked(false).error().text(), "job j1 not found");
  EXPECT_TRUE(checked(false).error().is(ErrorCode::not_found));
  EXPECT_TRUE(checked(true));
}

// An error is read as text only through text(): no string operation compiles on it.
static_assert(!std::is_convertible_v<Error, std::string>);
static_assert(!std::is_convertible_v<Error, std::string_view>);
static_assert(!std::is_convertible_v<const Error&, const std::string&>);
static_assert(!std::is_constructible_v<std::string_view, Error>);
// Nor is it compared with a text: a test compares `text()`, code compares codes.
template <class T>
concept ComparedWithText = requires(const T& e) {
  e == "text";
};
static_assert(!ComparedWithText<Error>);
// A step goes in front only through within(): no text joins an error from the left, nothing
// formats one, and two errors do not join.
template <class T>
concept PrefixedByText = requires(const T& e) {
  std::string("step: ") + e;
};
template <class T>
concept Joined = requires(const T& e) {
  e + e;
};
static_assert(!PrefixedByText<Error>);
static_assert(!Joined<Error>);
static_assert(!fmt::is_formattable<Error>::value);
// Nor does a text become an error unseen: a failure made from another error's text would drop
// that error's code, so an error is made from a text only where the code says so.
static_assert(!std::is_convertible_v<std::string, Error>);
static_assert(!std::is_convertible_v<const char*, Error>);
static_assert(!std::is_convertible_v<std::expected<int, std::string>, Result<int>>);
static_assert(std::is_constructible_v<Error, std::string>);

TEST(ResultTest, AnErrorIsReadThroughItsTextAndPrintsWithItsCode) {
  Result<int> failed = fail(ErrorCode::io, "write export.srt: No space left on device");
  EXPECT_EQ(failed.error().text(), "write export.srt: No space left on device");
  std::ostringstream streamed;
  streamed << failed.error();
  EXPECT_EQ(streamed.str(), R"("write export.srt: No space left on device" (io))");
  EXPECT_EQ(::testing::PrintToString(failed.error()),
            R"("write export.srt: No space left on device" (io))");
  EXPECT_EQ(::testing::PrintToString(Error("lost")), R"("lost" (internal))");
}

enum class FetchKind { refused = 1, stalled };
enum class StepKind { load = 1, run };

Result<int> refused() {
  Error error(ErrorCode::io, "fetch: refused");
  error.detail = FetchKind::refused;
  return fail(std::move(error));
}

Result<int> fetched_twice() {
  const int value = TRY(refused());
  return value * 2;
}

// A module's kind is read back as its own enum only: another enum with the same value, or a
// failure that never got one, has none. Passing the failure on keeps it.
TEST(ResultTest, AKindIsReadAsTheEnumItWasMadeOf) {
  const Error plain(ErrorCode::io, "fetch: refused");
  EXPECT_EQ(plain.kind<FetchKind>(), std::nullopt);

  auto failed = fetched_twice();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind<FetchKind>(), FetchKind::refused);
  EXPECT_EQ(failed.error().kind<StepKind>(), std::nullopt) << "same value, another enum";
  EXPECT_TRUE(failed.error().is(ErrorCode::io));
  for (const Error& passed :
       {failed.error().within("download model"), Error(failed.error()).within("download model"),
        failed.error().prefixed("x ") + " (twice)"}) {
    EXPECT_EQ(passed.kind<FetchKind>(), FetchKind::refused) << passed;
    EXPECT_TRUE(passed.is(ErrorCode::io)) << passed;
  }

  Error copy = failed.error();
  copy.detail = StepKind::run;
  EXPECT_EQ(copy.kind<StepKind>(), StepKind::run);
  EXPECT_EQ(copy.kind<FetchKind>(), std::nullopt) << "one kind at a time";
}

asio::awaitable<Result<int>> looked_up_later(bool found) {
  co_return lookup(found);
}

// The coroutine forms: the step may itself be awaited, and a failure leaves before the lines after
// it.
asio::awaitable<Result<int>> tripled_later(bool found, int& reached) {
  CO_TRY_INTO(const int value, co_await looked_up_later(found));
  ++reached;
  CO_TRY(co_await looked_up_later(true));
  ++reached;
  co_return value * 3;
}

asio::awaitable<Status> checked_later(bool found, int& reached) {
  CO_TRY(co_await looked_up_later(found));
  ++reached;
  co_return Status{};
}

TEST(ResultTest, CoroutineTryReturnsTheFailureUnchangedAndOtherwiseTheValue) {
  util::Runtime runtime{1, 1};
  int reached = 0;
  EXPECT_EQ(util::block_on(runtime, tripled_later(true, reached)).value(), 21);
  EXPECT_EQ(reached, 2);
  reached = 0;
  auto missing = util::block_on(runtime, tripled_later(false, reached));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job j1 not found");
  EXPECT_TRUE(missing.error().is(ErrorCode::not_found));
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(util::block_on(runtime, checked_later(true, reached)));
  EXPECT_EQ(reached, 1);
  auto unchecked = util::block_on(runtime, checked_later(false, reached));
  ASSERT_FALSE(unchecked);
  EXPECT_TRUE(unchecked.error().is(ErrorCode::not_found));
  EXPECT_EQ(reached, 1);
}

class BlockingStepTest : public ::testing::Test {
 protected:
  template <class F>
  auto run(std::string step, F fn) {
    return util::block_on(runtime,
                          util::run_blocking_step(runtime, std::move(step), std::move(fn)));
  }
  util::Runtime runtime{1, 1};
};

TEST_F(BlockingStepTest, AnEscapedExceptionIsAnInternalFailureNamingTheStep) {
  auto lost = run("vad load", []() -> Result<int> { throw std::runtime_error("bad model"); });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "join vad load: bad model");
  EXPECT_EQ(lost.error().code, ErrorCode::internal);
  auto odd = run("decode", []() -> Result<int> { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "join decode: the task failed");
  EXPECT_EQ(odd.error().code, ErrorCode::internal);
}

TEST_F(BlockingStepTest, ARefusedAllocationIsAShortageOfMemoryForTheStepsWork) {
  auto short_of = run("ingest", []() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().text(), "join ingest: not enough memory for reading this document");
  EXPECT_EQ(short_of.error().code, ErrorCode::out_of_memory);
}

TEST_F(BlockingStepTest, TheStepsOwnResultPassesThroughWithItsCode) {
  auto found = run("lookup", [] { return lookup(true); });
  auto missing = run("lookup", [] { return lookup(false); });
  auto plain = run("count", [] { return 3; });
  EXPECT_EQ(found.value(), 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job j1 not found");
  EXPECT_EQ(missing.error().code, ErrorCode::not_found);
  EXPECT_EQ(plain.value(), 3);
}

}  // namespace
}  // namespace tolvanmere
