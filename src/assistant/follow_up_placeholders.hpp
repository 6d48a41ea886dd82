#pragma once
// The placeholders "{meeting}" and "{title}" of the after-meeting command. A title is never code,
// whatever program runs it and however deep: a command that names no shell or interpreter
// anywhere gets the plain values in its words (never as the program); in a command that does,
// a placeholder may stand only in the command text of the one shell the command starts
// (directly or through `env`, `timeout`, `nice`, `nohup`, `setsid`, `stdbuf`, `ionice`), and
// only where that text starts nothing that reads its words again (no nested shell, `eval`,
// interpreter, arithmetic or name-taking built-in): there it becomes the shell's quoted
// reference to VORNIK_MEETING_ID or VORNIK_MEETING_TITLE. Anything else is refused.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::assistant {

// The refusal's text: the command is not run, and Settings does not keep it.
inline constexpr std::string_view kUnsafePlaceholder =
    "a placeholder stands where a shell or another interpreter could read the meeting's title "
    "as code: use \"$VORNIK_MEETING_TITLE\" and \"$VORNIK_MEETING_ID\" in the command instead "
    "of {title} and {meeting}";

// Every "{meeting}", then every "{title}", put in as described above; invalid_args with
// kUnsafePlaceholder when a placeholder cannot be made safe.
Result<std::vector<std::string>> substitute_placeholders(std::vector<std::string> words,
                                                         std::string_view meeting_id,
                                                         std::string_view title);

// The same decision for a command line as Settings stores it: invalid_args with
// kUnsafePlaceholder only; an empty line (no command) and one that cannot be split are kept.
Status check_follow_up_command(std::string_view line);

}  // namespace tolvanmere::assistant
