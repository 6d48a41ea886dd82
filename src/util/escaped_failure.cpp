/*
 * Turns an exception that got out of a step into an Error with a message. Running out of memory is
 * worded by the step's name, other standard exceptions keep their own text, and anything else gets
 * a fixed one. Memory failures also carry a Shortage value, so they can be recognised without
 * reading the message.
 */
#include "util/escaped_failure.hpp"

#include <array>
#include <new>
#include <string>
#include <utility>

namespace tolvanmere::util {
namespace {

// What the steps that run on the blocking pool do, in the words a user reads.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kStepWork{{
    {"ingest", "reading this document"},
    {"transcribe", "transcribing this recording"},
    {"decode", "reading this recording"},
    {"load", "loading the speech model"},
    {"vad load", "loading the voice detection model"},
    {"diarize load", "loading the speaker model"},
    {"diarize reload", "loading the speaker model"},
    {"diarize", "telling the speakers apart"},
    {"embedding session load", "loading the search model"},
    {"embedding prewarm", "loading the search model"},
    {"export writer", "writing this export"},
    {"chat docx export", "writing this export"},
    {"attach_prep_file", "attaching this file"},
}};

// Names match whole and case-sensitively: "decode" gives "reading this recording", and an unlisted
// step falls back to the general words.
std::string_view work_of(std::string_view step) {
  for (const auto& [name, work] : kStepWork) {
    if (name == step) return work;
  }
  return "this work";
}

}  // namespace

Error memory_failure_text(std::string text) {
  Error error(ErrorCode::out_of_memory, std::move(text));
  error.detail = Shortage::memory;
  return error;
}

Error memory_failure(std::string_view step) {
  return memory_failure_text(std::string("not enough memory for ").append(work_of(step)));
}

// `escaped` must hold an exception, as rethrowing a null pointer is undefined.
Error escaped_failure(std::exception_ptr escaped, std::string_view step) {
  try {
    std::rethrow_exception(std::move(escaped));
  } catch (const std::bad_alloc&) {
    // This handler has to precede the std::exception one, which would otherwise catch bad_alloc
    // too.
    return memory_failure(step);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
  }
  return Error("unknown exception");
}

}  // namespace tolvanmere::util
