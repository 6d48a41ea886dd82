// The pre-tokenisers of tokenizer.json: splits on patterns, white space, punctuation and
// digits, Metaspace and GPT-2's byte level.
#include "tokenizer/components.hpp"

namespace tolvanmere::tokenizer::detail {
namespace {

// How a split treats the text it matched. For "a--b" split at each "-", removed gives "a", "b";
// isolated gives "a", "-", "-", "b"; merged_with_previous gives "a-", "-", "b"; merged_with_next
// gives "a", "-", "-b"; contiguous gives "a", "--", "b".
enum class Behavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

Result<Behavior> read_behavior(const std::string& name) {
  if (name == "Removed") return Behavior::removed;
  if (name == "Isolated") return Behavior::isolated;
  if (name == "MergedWithPrevious") return Behavior::merged_with_previous;
  if (name == "MergedWithNext") return Behavior::merged_with_next;
  if (name == "Contiguous") return Behavior::contiguous;
  return fail(fmt::format("split behavior {}: not supported", name));
}

// Splits `n` at the matched ranges, keeping or merging the matches as `behavior` says.
std::vector<Normalized> split_at(const Normalized& n, std::vector<Range> matches, bool invert,
                                 Behavior behavior) {
  const size_t size = n.text().size();
  // Every byte range of the text, flagged as a match or not.
  std::vector<std::pair<Range, bool>> parts;
  // End of the text covered so far. The matches must be sorted and disjoint, as find_all returns
  // them, because each gap is taken to run from here to the start of the next match.
  size_t at = 0;
  for (auto m : matches) {
    if (m.first > at) parts.push_back({{at, m.first}, false});
    parts.push_back({m, true});
    at = m.second;
  }
  if (at < size) parts.push_back({{at, size}, false});
  // Flipping the flags makes the gaps count as matches, so a pattern can describe what to keep
  // instead of what to cut. The ranges themselves do not change.
  if (invert)
    for (auto& p : parts) p.second = !p.second;
  std::vector<Range> pieces;
  bool previous_match = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto [range, is_match] = parts[i];
    switch (behavior) {
      case Behavior::removed:
        if (!is_match) pieces.push_back(range);
        break;
      case Behavior::isolated:
        pieces.push_back(range);
        break;
      case Behavior::merged_with_previous:
        // Only the first match after a gap joins the piece before it. A match right behind another
        // one, or at the very start of the text, begins a piece of its own.
        if (is_match && !pieces.empty() && !previous_match)
          pieces.back().second = range.second;
        else
          pieces.push_back(range);
        break;
      case Behavior::merged_with_next:
        // The mirror case: a gap is joined to the match in front of it, so in a row of matches
        // only the last one is extended.
        if (!is_match && previous_match && !pieces.empty())
          pieces.back().second = range.second;
        else
          pieces.push_back(range);
        break;
      case Behavior::contiguous:
        if (is_match && previous_match && !pieces.empty())
          pieces.back().second = range.second;
        else
          pieces.push_back(range);
        break;
    }
    previous_match = is_match;
  }
  std::vector<Normalized> out;
  // An empty match leaves an empty range, which is dropped here. slice carries the original ranges
  // along, so offsets can still be computed from each piece.
  for (auto r : pieces)
    if (r.second > r.first) out.push_back(n.slice(r.first, r.second));
  return out;
}

// Runs each step on every piece the step before it produced, keeping text order. Without steps the
// input comes back as one piece.
struct SequencePreTokenizer : PreTokenizer {
  std::vector<std::unique_ptr<PreTokenizer>> steps;
  std::vector<Normalized> split(Normalized n) const override {
    std::vector<Normalized> pieces{std::move(n)};
    for (const auto& step : steps) {
      std::vector<Normalized> next;
      for (auto& piece : pieces)
        for (auto& part : step->split(std::move(piece))) next.push_back(std::move(part));
      pieces = std::move(next);
    }
    return pieces;
  }
};

enum class Prepend { always, first, never };

// Turns spaces into a visible marker, puts one in front if the scheme asks for it, and then cuts
// so that each marker starts a piece: with "_" as the marker, "a b" becomes "_a", "_b".
struct MetaspacePreTokenizer : PreTokenizer {
  std::string replacement{kMetaspace};
  Prepend prepend = Prepend::always;
  bool split_pieces = true;
  std::vector<Normalized> split(Normalized n) const override {
    n.transform([&](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
      // Going byte by byte is enough, since a space byte cannot occur inside a multi-byte UTF-8
      // character. The other bytes of such a character are copied singly and keep their own
      // ranges.
      if (text[at] == ' ') return {1, replacement};
      return {1, std::string(1, text[at])};
    });
    // With the scheme "first", text that follows an added token starts at a position above 0 and
    // so gets no marker.
    bool wants =
        prepend == Prepend::always || (prepend == Prepend::first && n.original_start() == 0);
    // Checked after the spaces were replaced, so text that began with a space already starts with
    // the marker and does not get a second one.
    if (wants && !n.text().starts_with(replacement)) n.prepend(replacement);
    if (!split_pieces) return {std::move(n)};
    std::vector<Range> marks;
    for (size_t at = n.text().find(replacement); at != std::string::npos;
         at = n.text().find(replacement, at + replacement.size()))
      marks.emplace_back(at, at + replacement.size());
    return split_at(n, std::move(marks), false, Behavior::merged_with_next);
  }
};

struct SplitPreTokenizer : PreTokenizer {
  Pattern pattern;
  Behavior behavior = Behavior::isolated;
  bool invert = false;
  std::vector<Normalized> split(Normalized n) const override {
    return split_at(n, pattern.find_all(n.text()), invert, behavior);
  }
};

// The order of the alternatives matters. A single space goes with the word after it, and the
// lookahead leaves the last space of a run for that word: "a  b" with two spaces gives "a", " ", "
// b".
constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

struct ByteLevelPreTokenizer : PreTokenizer {
  bool add_prefix_space = false;
  std::shared_ptr<Regex> regex;  // none when the file turns the split off
  std::vector<Normalized> split(Normalized n) const override {
    if (add_prefix_space && !n.text().starts_with(' ')) n.prepend(" ");
    std::vector<Normalized> pieces;
    if (regex)
      pieces = split_at(n, regex->find_all(n.text()), false, Behavior::isolated);
    else
      pieces.push_back(std::move(n));
    // The bytes are mapped only after the split, because the pattern has to see the real letters,
    // digits and spaces. One character of several bytes becomes several mapped characters, each
    // with the range of its own byte.
    for (auto& piece : pieces)
      piece.transform([](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
        return {1, byte_chars()[static_cast<uint8_t>(text[at])]};
      });
    return pieces;
  }
};

Result<std::unique_ptr<PreTokenizer>> split_on(std::string_view pattern, Behavior behavior) {
  auto regex = TRY(Regex::compile(pattern));
  auto split = std::make_unique<SplitPreTokenizer>();
  split->pattern.matcher = std::make_shared<Regex>(std::move(regex));
  split->behavior = behavior;
  return std::unique_ptr<PreTokenizer>(std::move(split));
}

// The ASCII ranges are listed beside \p{P} because Unicode classes characters such as "$", "+" and
// "<" as symbols, not punctuation.
constexpr std::string_view kPunctuation = R"([\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E])";

}  // namespace

// Builds the splitter for one JSON node, calling itself for the steps of a Sequence. Unknown types
// and bad patterns come back as failures, while a missing required key throws a json exception
// that the caller has to catch.
Result<std::unique_ptr<PreTokenizer>> read_pre_tokenizer(const json& j) {
  std::string type = j.value("type", "");
  if (type == "Sequence") {
    auto seq = std::make_unique<SequencePreTokenizer>();
    for (const auto& step : j.at("pretokenizers")) {
      auto p = TRY(read_pre_tokenizer(step));
      seq->steps.push_back(std::move(p));
    }
    return seq;
  }
  if (type == "Metaspace") {
    auto meta = std::make_unique<MetaspacePreTokenizer>();
    meta->replacement = j.value("replacement", std::string(kMetaspace));
    std::string scheme = j.value("prepend_scheme", "");
    // The boolean counts only when no scheme is named; with neither present the result is
    // "always".
    if (scheme.empty()) scheme = j.value("add_prefix_space", true) ? "always" : "never";
    if (scheme == "always")
      meta->prepend = Prepend::always;
    else if (scheme == "first")
      meta->prepend = Prepend::first;
    else if (scheme == "never")
      meta->prepend = Prepend::never;
    else
      return fail(fmt::format("pre_tokenizer Metaspace: prepend scheme {}", scheme));
    meta->split_pieces = j.value("split", true);
    return meta;
  }
  if (type == "WhitespaceSplit" || type == "Whitespace") {
    auto split = std::make_unique<SplitPreTokenizer>();
    // "Whitespace" matches what to keep, so it is inverted below and the gaps are removed: "a, b"
    // gives "a", ",", "b". "WhitespaceSplit" matches the gaps themselves and gives "a,", "b".
    auto regex = TRY(Regex::compile(type == "Whitespace" ? R"(\w+|[^\w\s]+)" : R"(\s+)"));
    split->pattern.matcher = std::make_shared<Regex>(std::move(regex));
    split->behavior = Behavior::removed;
    split->invert = type == "Whitespace";
    return split;
  }
  if (type == "Split") {
    auto split = std::make_unique<SplitPreTokenizer>();
    auto pattern = Pattern::read(j.at("pattern"));
    if (!pattern) return fail(pattern.error().within("pre_tokenizer Split"));
    auto behavior = read_behavior(j.value("behavior", "Isolated"));
    if (!behavior) return fail(behavior.error().within("pre_tokenizer Split"));
    split->pattern = std::move(*pattern);
    split->behavior = *behavior;
    split->invert = j.value("invert", false);
    return split;
  }
  if (type == "ByteLevel") {
    auto byte_level = std::make_unique<ByteLevelPreTokenizer>();
    byte_level->add_prefix_space = j.value("add_prefix_space", true);
    if (j.value("use_regex", true)) {
      auto regex = TRY(Regex::compile(kByteLevelPattern));
      byte_level->regex = std::make_shared<Regex>(std::move(regex));
    }
    return byte_level;
  }
  if (type == "BertPreTokenizer") {
    auto seq = std::make_unique<SequencePreTokenizer>();
    // White space is removed first, then punctuation is isolated within each remaining piece: "Hi,
    // you" becomes "Hi,", "you" and then "Hi", ",", "you".
    for (auto [pattern, behavior] : {std::pair{std::string_view(R"(\s+)"), Behavior::removed},
                                     std::pair{kPunctuation, Behavior::isolated}}) {
      auto step = TRY(split_on(pattern, behavior));
      seq->steps.push_back(std::move(step));
    }
    return seq;
  }
  if (type == "Punctuation" || type == "Digits") {
    auto behavior = read_behavior(j.value("behavior", "Isolated"));
    if (!behavior) return fail(behavior.error().within(fmt::format("pre_tokenizer {}", type)));
    // With individual digits "12" gives "1", "2"; otherwise the run stays together as "12".
    if (type == "Digits")
      return split_on(j.value("individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)",
                      Behavior::isolated);
    return split_on(kPunctuation, *behavior);
  }
  return fail(fmt::format("pre_tokenizer {}: not supported", type));
}

}  // namespace tolvanmere::tokenizer::detail
