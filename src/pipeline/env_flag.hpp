#pragma once
// The switch rule of the pipeline's environment variables.
#include <string_view>

namespace tolvanmere::pipeline {

// Unset gives `default_on`; exactly "0" or "false" in any letter case (no trimming) gives off;
// every other value gives on.
bool env_flag(const char* name, bool default_on);

}  // namespace tolvanmere::pipeline
