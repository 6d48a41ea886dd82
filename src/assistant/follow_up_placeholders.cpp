#include "assistant/follow_up_placeholders.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/command_line.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace {

constexpr std::string_view kMeeting = "{meeting}";
constexpr std::string_view kTitle = "{title}";

// Programs that read text as code, named anywhere inside any word (also inside a word that
// another program splits again, as `env -S "sh -c …"` or `ssh host "bash -c …"`).
constexpr std::string_view kCodeNames[] = {
    "sh",      "bash",   "dash",    "zsh",     "ksh",    "mksh",    "lksh",      "pdksh",  "oksh",
    "ash",     "yash",   "posh",    "rbash",   "rksh",   "rzsh",    "fish",      "csh",    "tcsh",
    "busybox", "toybox", "pwsh",    "elvish",  "xonsh",  "ysh",     "python",    "pypy",   "perl",
    "ruby",    "irb",    "node",    "nodejs",  "deno",   "bun",     "php",       "lua",    "luajit",
    "tclsh",   "wish",   "awk",     "gawk",    "mawk",   "nawk",    "sed",       "vim",    "nvim",
    "emacs",   "m4",     "Rscript", "julia",   "gdb",    "sqlite",  "guile",     "racket", "sbcl",
    "ocaml",   "runghc", "jshell",  "groovy",  "octave", "gnuplot", "osascript", "eval",   "xargs",
    "ssh",     "sudo",   "doas",    "runuser", "tmux",   "flock",   "expect",
};
// Names too like ordinary words to look for inside a word: only a whole word of the command.
constexpr std::string_view kCodeWords[] = {
    "es",
    "rc",
    "nu",
    "osh",
    "oil",
    "scsh",
    "ed",
    "ex",
    "vi",
    "dc",
    "R",
    "make",
    "gmake",
    "cmake",
    "su",
    "sg",
    "watch",
    "script",
    "screen",
    "at",
    "batch",
    "parallel",
    "exec",
    "command",
    "builtin",
    "source",
    "xterm",
    "x-terminal-emulator",
    "gnome-terminal",
    "konsole",
    "mosh",
    "rsh",
    "slogin",
};
// Inside a shell's text: built-ins that read a value as code or as a name (whose subscript is
// arithmetic, which runs $(...)), and constructs whose contents are arithmetic or expansions.
constexpr std::string_view kEvaluatingBuiltins[] = {
    "eval",    "source",    ".",       "trap",    "alias",    "bind",    "fc",
    "let",     "declare",   "typeset", "local",   "readonly", "export",  "unset",
    "mapfile", "readarray", "read",    "getopts", "complete", "compgen", "enable",
    "exec",    "command",   "builtin", "emulate", "-v",
};
constexpr std::string_view kEvaluatingConstructs[] = {"((", "$[", "[[", "${", "]]"};

enum class Shell { none, posix, fish };

bool has_placeholder(std::string_view word) {
  return word.find(kMeeting) != std::string_view::npos ||
         word.find(kTitle) != std::string_view::npos;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '+' || c == '-' || c == '/';
}

// A program's name without its folder and version ("/usr/bin/python3.11" → "python").
std::string_view program_name(std::string_view token) {
  token = token.substr(token.rfind('/') + 1);
  if (token == ".") return token;
  while (!token.empty() && ((token.back() >= '0' && token.back() <= '9') || token.back() == '.' ||
                            token.back() == '-')) {
    token.remove_suffix(1);
  }
  return token;
}

// The names a word may start as programs: its stretches of name characters.
std::vector<std::string_view> names_in(std::string_view word) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at < word.size()) {
    while (at < word.size() && !is_name_char(word[at])) ++at;
    const std::size_t start = at;
    while (at < word.size() && is_name_char(word[at])) ++at;
    if (at > start) names.push_back(program_name(word.substr(start, at - start)));
  }
  return names;
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// `env -S TEXT` splits TEXT into words again (expanding ${NAME} in it): nothing in it is safe.
bool splits_again(std::string_view word) {
  if (word.starts_with("--")) return word.starts_with("--split-string");
  return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
         word.find('S') != std::string_view::npos;
}

bool names_code(const std::vector<std::string>& words) {
  bool env = false;
  for (const std::string& word : words) {
    if (listed(kCodeWords, program_name(word)) || listed(kCodeNames, program_name(word))) {
      return true;
    }
    for (std::string_view name : names_in(word)) {
      if (listed(kCodeNames, name)) return true;
    }
    if (program_name(word) == "env") env = true;
    if (env && splits_again(word)) return true;
  }
  return false;
}

// Programs that start the rest of their words as a command unchanged: their options that take
// a value of their own, and how many words (a duration) stand before the command.
struct Wrapper {
  std::string_view name;
  std::array<std::string_view, 6> valued;
  std::size_t positional;
};
constexpr Wrapper kWrappers[] = {
    {"env", {"-u", "--unset", "-C", "--chdir"}, 0},
    {"timeout", {"-s", "--signal", "-k", "--kill-after"}, 1},
    {"nice", {"-n", "--adjustment"}, 0},
    {"nohup", {}, 0},
    {"setsid", {}, 0},
    {"stdbuf", {"-i", "-o", "-e", "--input", "--output", "--error"}, 0},
    {"ionice", {"-c", "--class", "-n", "--classdata"}, 0},
};

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
  });
}

// The word after the wrapper at `at` where its command starts; none when it splits words again
// or its options cannot be read.
std::optional<std::size_t> past_wrapper(const std::vector<std::string>& words, std::size_t at,
                                        const Wrapper& wrapper) {
  std::size_t i = at + 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (wrapper.name == "env" && splits_again(word)) return std::nullopt;
    if (word == "--") {
      ++i;
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      if (wrapper.name == "env" && is_assignment(word)) {
        ++i;
        continue;
      }
      break;
    }
    const bool valued =
        std::find(wrapper.valued.begin(), wrapper.valued.end(), word) != wrapper.valued.end();
    i += valued ? 2 : 1;  // an attached value ("-oL", "--signal=KILL") is part of its word
  }
  i += wrapper.positional;
  return i < words.size() ? std::optional(i) : std::nullopt;
}

// The word that names the program, past every wrapper; none when a wrapper cannot be read.
std::optional<std::size_t> program_word(const std::vector<std::string>& words) {
  std::size_t at = 0;
  while (at < words.size()) {
    const std::string_view name = program_name(words[at]);
    const auto wrapper = std::find_if(std::begin(kWrappers), std::end(kWrappers),
                                      [&](const Wrapper& w) { return w.name == name; });
    if (wrapper == std::end(kWrappers)) return at;
    auto next = past_wrapper(words, at, *wrapper);
    if (!next) return std::nullopt;
    at = *next;
  }
  return std::nullopt;
}

Shell shell_of(std::string_view program) {
  static constexpr std::string_view kPosix[] = {"sh",    "bash", "dash", "zsh",  "ksh",
                                                "mksh",  "lksh", "ash",  "yash", "posh",
                                                "rbash", "rksh", "rzsh", "oksh", "pdksh"};
  const std::string_view name = program_name(program);
  if (listed(kPosix, name)) return Shell::posix;
  return name == "fish" ? Shell::fish : Shell::none;
}

// Where the command text of the shell started as `words[program]` lies: the word and the offset
// at which the text begins in it (fish's --command=TEXT), or none when the shell reads no -c text.
std::optional<std::pair<std::size_t, std::size_t>> shell_text(const std::vector<std::string>& words,
                                                              std::size_t program) {
  bool command_mode = false;
  for (std::size_t i = program + 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--")
      return command_mode && i + 1 < words.size() ? std::optional(std::pair(i + 1, std::size_t{0}))
                                                  : std::nullopt;
    if (word.starts_with("--command=")) return std::pair(i, std::string_view("--command=").size());
    if (word == "--command") {
      return i + 1 < words.size() ? std::optional(std::pair(i + 1, std::size_t{0})) : std::nullopt;
    }
    if (word == "--rcfile" || word == "--init-file" || word == "-o" || word == "+o" ||
        word == "-O" || word == "+O") {
      ++i;  // the option's own argument
      continue;
    }
    if (word.size() > 1 && (word[0] == '-' || word[0] == '+')) {
      if (word[0] == '-' && word[1] != '-' && word.find('c') != std::string::npos) {
        command_mode = true;
      }
      continue;
    }
    return command_mode ? std::optional(std::pair(i, std::size_t{0})) : std::nullopt;
  }
  return std::nullopt;
}

// A shell text whose words nothing reads again: no program or built-in in it evaluates a value,
// and no arithmetic or brace expansion surrounds one.
bool text_reads_values_once(std::string_view text) {
  for (std::string_view construct : kEvaluatingConstructs) {
    if (text.find(construct) != std::string_view::npos) return false;
  }
  for (std::string_view name : names_in(text)) {
    if (listed(kCodeNames, name) || listed(kCodeWords, name) || listed(kEvaluatingBuiltins, name)) {
      return false;
    }
  }
  return true;
}

// The shell's own reference to the variable that carries a value, written for the quoting in
// force where the placeholder stands. A value is never pasted into shell code: at worst a
// misread quote leaves the reference unquoted (split into words) or shown as text, never run.
std::string variable_reference(Shell shell, char quote, std::string_view variable) {
  const std::string quoted = shell == Shell::fish ? fmt::format("\"${}\"", variable)
                                                  : fmt::format("\"${{{}}}\"", variable);
  if (quote == '\'') return "'" + quoted + "'";
  if (quote == '"') {
    return shell == Shell::fish ? quoted : fmt::format("${{{}}}", variable);
  }
  return quoted;
}

// The shell's command text with each placeholder replaced by a reference to its variable.
std::string substitute_in_shell_text(std::string_view text, Shell shell) {
  constexpr std::pair<std::string_view, std::string_view> kPlaceholders[] = {
      {kMeeting, "VORNIK_MEETING_ID"}, {kTitle, "VORNIK_MEETING_TITLE"}};
  std::string out;
  char quote = 0;  // 0, '\'' or '"'
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [placeholder, variable] : kPlaceholders) {
      if (text.substr(i).starts_with(placeholder)) {
        out += variable_reference(shell, quote, variable);
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const char c = text[i];
    // A backslash escapes the next character outside quotes and inside double quotes; fish
    // honours it inside single quotes too.
    if (c == '\\' && (quote != '\'' || shell == Shell::fish) && i + 1 < text.size()) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// How the placeholders go in: as plain values (`shell` none), or as references inside the one
// shell text at `text` (word, offset); invalid_args when neither is safe.
struct Plan {
  Shell shell = Shell::none;
  std::pair<std::size_t, std::size_t> text{0, 0};
};

Error unsafe() {
  return Error(ErrorCode::invalid_args, std::string(kUnsafePlaceholder));
}

Result<Plan> plan_for(const std::vector<std::string>& words) {
  const auto program = program_word(words);
  if (!names_code(words)) {
    // The title may be any argument of a program that is no shell, never the program itself.
    if (program && has_placeholder(words[*program])) return std::unexpected(unsafe());
    if (!program && !words.empty() && has_placeholder(words.front())) {
      return std::unexpected(unsafe());
    }
    return Plan{};
  }
  if (!program) return std::unexpected(unsafe());
  const Shell shell = shell_of(words[*program]);
  const auto text = shell == Shell::none ? std::nullopt : shell_text(words, *program);
  if (!text) return std::unexpected(unsafe());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != text->first && has_placeholder(words[i])) return std::unexpected(unsafe());
  }
  const std::string_view script = std::string_view(words[text->first]).substr(text->second);
  if (has_placeholder(script) && !text_reads_values_once(script)) {
    return std::unexpected(unsafe());
  }
  return Plan{shell, *text};
}

}  // namespace

Result<std::vector<std::string>> substitute_placeholders(std::vector<std::string> words,
                                                         std::string_view meeting_id,
                                                         std::string_view title) {
  if (std::none_of(words.begin(), words.end(), has_placeholder)) return words;
  auto plan = TRY(plan_for(words));
  if (plan.shell != Shell::none) {
    std::string& word = words[plan.text.first];
    word = word.substr(0, plan.text.second) +
           substitute_in_shell_text(std::string_view(word).substr(plan.text.second), plan.shell);
    return words;
  }
  for (std::string& word : words) {
    // The id is put in first, so a "{title}" inside it would be replaced; ids are UUIDs.
    replace_all(word, kMeeting, meeting_id);
    replace_all(word, kTitle, title);
  }
  return words;
}

Status check_follow_up_command(std::string_view line) {
  // Read as the run reads it. An empty line means no command; a line the run cannot split never
  // starts, so nothing of a title can reach it, and it is kept as typed.
  auto words = platform::split_command_line(util::trim_unicode_space(line));
  if (!words) return {};
  TRY(substitute_placeholders(std::move(*words), "", ""));
  return {};
}

}  // namespace tolvanmere::assistant
