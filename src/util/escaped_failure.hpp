#pragma once
// The failure an exception that escaped a step stands for. A failed allocation is no fault of
// the program but a step that needs more memory than this process may have (a cgroup's limit,
// an address-space limit): it is told as such, never as the library's "std::bad_alloc". Its code
// is out_of_memory (the memory is not there now; with other work closed it may be) and its kind
// Shortage::memory.
#include <exception>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::util {

enum class Shortage { memory };

// "not enough memory for {what the step does}" for a failed allocation; the exception's own text
// (internal) for anything else.
Error escaped_failure(std::exception_ptr escaped, std::string_view step);

// The memory failure of `step`: "not enough memory for {what the step does}".
Error memory_failure(std::string_view step);

// A memory failure with a text of its own.
Error memory_failure_text(std::string text);

}  // namespace tolvanmere::util
