// What an exception that escaped a step is told as: a refused allocation is a shortage of memory
// for what the step does, with its own kind, never the library's "std::bad_alloc".
#include "util/escaped_failure.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace tolvanmere::util {
namespace {

std::exception_ptr refused_allocation() {
  try {
    std::vector<char> huge(std::size_t{1} << 62);
    huge[0] = 1;
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(EscapedFailure, ARefusedAllocationIsAShortageOfMemoryForWhatTheStepDoes) {
  struct Case {
    const char* step;
    const char* text;
  } cases[] = {
      {"ingest", "not enough memory for reading this document"},
      {"decode", "not enough memory for reading this recording"},
      {"transcribe", "not enough memory for transcribing this recording"},
      {"get_transcript", "not enough memory for this work"},
  };
  for (const Case& c : cases) {
    std::exception_ptr escaped = refused_allocation();
    ASSERT_TRUE(escaped) << "the allocation was not refused";
    const Error failure = escaped_failure(escaped, c.step);
    EXPECT_EQ(failure.text(), c.text);
    EXPECT_TRUE(failure.is(ErrorCode::out_of_memory)) << failure;
    EXPECT_EQ(failure.kind<Shortage>(), Shortage::memory) << c.step;
  }
}

TEST(EscapedFailure, AnyOtherExceptionKeepsItsTextAsAnInternalFailure) {
  const Error failure =
      escaped_failure(std::make_exception_ptr(std::runtime_error("bad model")), "vad load");
  EXPECT_EQ(failure.text(), "bad model");
  EXPECT_TRUE(failure.is(ErrorCode::internal));
  EXPECT_EQ(failure.kind<Shortage>(), std::nullopt);
  EXPECT_EQ(escaped_failure(std::make_exception_ptr(42), "x").text(), "unknown exception");
}

}  // namespace
}  // namespace tolvanmere::util
