#include "tokenizer/tokenizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <variant>

#include "tokenizer/charsmap.hpp"
#include "tokenizer/normalized.hpp"
#include "util/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace tolvanmere::tokenizer {

namespace {

using json = nlohmann::json;
constexpr std::string_view kMetaspace = "\xE2\x96\x81";  // U+2581, SentencePiece's space
constexpr double kUnknownPenalty = 10.0;

Result<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return fail("base64: unexpected character");
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Decodes the code point at `at` (U+FFFD for ill-formed bytes) and its length.
std::pair<char32_t, size_t> code_point(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  size_t n = std::min(utf8_length(lead), text.size() - at);
  if (n == 1) return {lead < 0x80 ? lead : 0xFFFD, 1};
  char32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {cp, n};
}

std::string utf8(char32_t cp) {
  std::string out;
  util::append_utf8(out, cp);
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A pattern of the file: {"String": "..."} or {"Regex": "..."}.
struct Pattern {
  std::variant<std::string, std::shared_ptr<Regex>> matcher;

  static Result<Pattern> read(const json& j) {
    if (j.contains("String")) return Pattern{j.at("String").get<std::string>()};
    if (j.contains("Regex")) {
      auto regex = Regex::compile(j.at("Regex").get<std::string>());
      if (!regex) return fail(regex.error());
      return Pattern{std::make_shared<Regex>(std::move(*regex))};
    }
    return fail("pattern is neither String nor Regex");
  }

  std::vector<Range> find_all(std::string_view text) const {
    if (auto regex = std::get_if<std::shared_ptr<Regex>>(&matcher)) return (*regex)->find_all(text);
    const auto& needle = std::get<std::string>(matcher);
    std::vector<Range> found;
    if (needle.empty()) return found;
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
      found.emplace_back(at, at + needle.size());
    return found;
  }
};

// Rewrites every match of `pattern` in `n` as `content`.
void replace_matches(Normalized& n, const Pattern& pattern, const std::string& content) {
  n.replace(pattern.find_all(n.text()), content);
}

// ---- normalisers ----

struct Normalizer {
  virtual ~Normalizer() = default;
  virtual void apply(Normalized& n) const = 0;
};

struct SequenceNormalizer : Normalizer {
  std::vector<std::unique_ptr<Normalizer>> steps;
  void apply(Normalized& n) const override {
    for (const auto& s : steps) s->apply(n);
  }
};

// Byte offsets of the ends of the user-perceived characters (grapheme clusters) of `text`.
std::vector<size_t> grapheme_ends(std::string_view text) {
  std::vector<size_t> ends;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) {
    breaks->setText(ut, status);
    for (int32_t at = breaks->next(); U_SUCCESS(status) && at != icu::BreakIterator::DONE;
         at = breaks->next()) {
      ends.push_back(static_cast<size_t>(at));
    }
  }
  utext_close(ut);
  if (U_FAILURE(status) || ends.empty() || ends.back() != text.size()) {
    ends.clear();
    for (size_t at = 0; at < text.size();) {
      at += std::min(utf8_length(static_cast<unsigned char>(text[at])), text.size() - at);
      ends.push_back(at);
    }
  }
  return ends;
}

// As the reference implementation applies the map: a short user-perceived character (under six
// bytes) is looked up whole, and its first rule becomes the replacement, which takes the range of
// the character's first code point while the rest drop out (so "\r\n" turns into one space at
// the "\r", a decomposed "e" + U+0301 into one "é" at the "e"); any other character is rewritten
// code point by code point.
struct PrecompiledNormalizer : Normalizer {
  CharsMap map;
  explicit PrecompiledNormalizer(CharsMap m) : map(std::move(m)) {}
  void apply(Normalized& n) const override {
    const std::vector<size_t> ends = grapheme_ends(n.text());
    size_t cluster = 0;    // index in `ends` of the character holding the position
    size_t whole_end = 0;  // end of a character replaced whole; its later code points drop out
    n.transform([&](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
      const size_t length =
          std::min(utf8_length(static_cast<unsigned char>(text[at])), text.size() - at);
      if (at < whole_end) return {length, ""};
      while (cluster < ends.size() && ends[cluster] <= at) ++cluster;
      const size_t start = cluster == 0 ? 0 : ends[cluster - 1];
      const size_t end = cluster < ends.size() ? ends[cluster] : text.size();
      if (start == at && end - at > length && end - at < 6) {
        if (auto match = map.shortest_prefix(text.substr(at, end - at))) {
          whole_end = end;
          return {length, std::string(match->replace)};
        }
      }
      if (auto match = map.shortest_prefix(text.substr(at, length))) {
        return {length, std::string(match->replace)};
      }
      return {length, std::string(text.substr(at, length))};
    });
  }
};

struct ReplaceNormalizer : Normalizer {
  Pattern pattern;
  std::string content;
  void apply(Normalized& n) const override { replace_matches(n, pattern, content); }
};

struct StripNormalizer : Normalizer {
  bool left = true;
  bool right = true;
  void apply(Normalized& n) const override {
    const auto& t = n.text();
    size_t begin = 0, end = t.size();
    if (left)
      while (begin < end && is_ascii_space(t[begin])) ++begin;
    if (right)
      while (end > begin && is_ascii_space(t[end - 1])) --end;
    n = n.slice(begin, end);
  }
};

struct PrependNormalizer : Normalizer {
  std::string text;
  void apply(Normalized& n) const override {
    if (!n.empty()) n.prepend(text);
  }
};

struct LowercaseNormalizer : Normalizer {
  void apply(Normalized& n) const override {
    n.transform([](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
      size_t length = std::min(utf8_length(static_cast<unsigned char>(text[at])), text.size() - at);
      return {length, util::unicode_lower(text.substr(at, length))};
    });
  }
};

bool is_chinese(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B920 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// The character without its combining marks, by canonical decomposition.
std::string strip_accents(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return utf8(cp);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString(static_cast<UChar32>(cp)), status);
  if (U_FAILURE(status)) return utf8(cp);
  std::string out;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out += utf8(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// Canonical composition, one segment (a character and the marks that combine with it) at a time.
// As the reference implementation aligns it, the characters a segment becomes take the ranges of
// the segment's characters in order (a composed "e" + U+0301 takes the range of the "e"), marks
// absorbed into a composition drop out, and extra output characters join the last one kept.
struct NfcNormalizer : Normalizer {
  void apply(Normalized& n) const override {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return;
    size_t segment_end = 0;             // end of the segment being handed out
    std::vector<std::string> composed;  // its output characters not yet handed out
    size_t next = 0;
    n.transform([&](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
      const size_t first = code_point(text, at).second;
      if (at >= segment_end) {
        size_t end = at + first;
        while (end < text.size()) {
          auto [cp, length] = code_point(text, end);
          if (nfc->hasBoundaryBefore(static_cast<UChar32>(cp))) break;
          end += length;
        }
        const std::string_view segment = text.substr(at, end - at);
        UErrorCode error = U_ZERO_ERROR;
        const icu::UnicodeString out_text =
            nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                               segment.data(), static_cast<int32_t>(segment.size()))),
                           error);
        std::string out;
        if (U_SUCCESS(error)) out_text.toUTF8String(out);
        if (U_FAILURE(error) || out == segment) return {first, std::string(text.substr(at, first))};
        composed.clear();
        next = 0;
        for (size_t i = 0; i < out.size();) {
          const size_t length = code_point(out, i).second;
          composed.push_back(out.substr(i, length));
          i += length;
        }
        segment_end = end;
      }
      std::string piece = next < composed.size() ? composed[next++] : std::string();
      if (at + first >= segment_end)
        while (next < composed.size()) piece += composed[next++];
      return {first, std::move(piece)};
    });
  }
};

struct BertNormalizer : Normalizer {
  bool clean_text = true;
  bool chinese_chars = true;
  bool strip = true;
  bool lowercase = true;
  void apply(Normalized& n) const override {
    n.transform([&](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
      auto [cp, length] = code_point(text, at);
      bool whitespace =
          cp == '\t' || cp == '\n' || cp == '\r' || u_charType(cp) == U_SPACE_SEPARATOR;
      if (clean_text) {
        bool control =
            !whitespace && (u_charType(cp) == U_CONTROL_CHAR || u_charType(cp) == U_FORMAT_CHAR);
        if (cp == 0 || cp == 0xFFFD || control) return {length, ""};
        if (whitespace) return {length, " "};
      }
      if (chinese_chars && is_chinese(cp)) return {length, " " + utf8(cp) + " "};
      std::string out = strip ? strip_accents(cp) : std::string(text.substr(at, length));
      if (lowercase) out = util::unicode_lower(out);
      return {length, out};
    });
  }
};

Result<std::unique_ptr<Normalizer>> read_normalizer(const json& j) {
  std::string type = j.value("type", "");
  if (type == "Sequence") {
    auto seq = std::make_unique<SequenceNormalizer>();
    for (const auto& step : j.at("normalizers")) {
      auto n = read_normalizer(step);
      if (!n) return fail(n.error());
      seq->steps.push_back(std::move(*n));
    }
    return seq;
  }
  if (type == "Precompiled") {
    const auto& field = j.at("precompiled_charsmap");
    if (field.is_null()) return std::make_unique<SequenceNormalizer>();
    auto blob = base64_decode(field.get<std::string>());
    if (!blob) return fail("normalizer Precompiled: " + blob.error());
    auto map = CharsMap::parse(*blob);
    if (!map) return fail("normalizer Precompiled: " + map.error());
    return std::make_unique<PrecompiledNormalizer>(std::move(*map));
  }
  if (type == "Replace") {
    auto pattern = Pattern::read(j.at("pattern"));
    if (!pattern) return fail("normalizer Replace: " + pattern.error());
    auto replace = std::make_unique<ReplaceNormalizer>();
    replace->pattern = std::move(*pattern);
    replace->content = j.at("content").get<std::string>();
    return replace;
  }
  if (type == "Strip") {
    auto strip = std::make_unique<StripNormalizer>();
    strip->left = j.value("strip_left", true);
    strip->right = j.value("strip_right", true);
    return strip;
  }
  if (type == "Prepend") {
    auto prepend = std::make_unique<PrependNormalizer>();
    prepend->text = j.at("prepend").get<std::string>();
    return prepend;
  }
  if (type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
  if (type == "NFC") return std::make_unique<NfcNormalizer>();
  if (type == "BertNormalizer") {
    auto bert = std::make_unique<BertNormalizer>();
    bert->clean_text = j.value("clean_text", true);
    bert->chinese_chars = j.value("handle_chinese_chars", true);
    bert->lowercase = j.value("lowercase", true);
    const auto& strip = j.value("strip_accents", json());
    bert->strip = strip.is_boolean() ? strip.get<bool>() : bert->lowercase;
    return bert;
  }
  return fail(fmt::format("normalizer {}: not supported", type));
}

// ---- pre-tokenisers ----

struct PreTokenizer {
  virtual ~PreTokenizer() = default;
  virtual std::vector<Normalized> split(Normalized n) const = 0;
};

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
  size_t at = 0;
  for (auto m : matches) {
    if (m.first > at) parts.push_back({{at, m.first}, false});
    parts.push_back({m, true});
    at = m.second;
  }
  if (at < size) parts.push_back({{at, size}, false});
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
        if (is_match && !pieces.empty() && !previous_match)
          pieces.back().second = range.second;
        else
          pieces.push_back(range);
        break;
      case Behavior::merged_with_next:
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
  for (auto r : pieces)
    if (r.second > r.first) out.push_back(n.slice(r.first, r.second));
  return out;
}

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

struct MetaspacePreTokenizer : PreTokenizer {
  std::string replacement{kMetaspace};
  Prepend prepend = Prepend::always;
  bool split_pieces = true;
  std::vector<Normalized> split(Normalized n) const override {
    n.transform([&](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
      if (text[at] == ' ') return {1, replacement};
      return {1, std::string(1, text[at])};
    });
    bool wants =
        prepend == Prepend::always || (prepend == Prepend::first && n.original_start() == 0);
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

// GPT-2's reversible map from bytes to printable characters.
const std::vector<std::string>& byte_chars() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    char32_t extra = 256;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
      t[b] = utf8(printable ? static_cast<char32_t>(b) : extra++);
    }
    return t;
  }();
  return table;
}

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
    for (auto& piece : pieces)
      piece.transform([](std::string_view text, size_t at) -> std::pair<size_t, std::string> {
        return {1, byte_chars()[static_cast<uint8_t>(text[at])]};
      });
    return pieces;
  }
};

Result<std::unique_ptr<PreTokenizer>> split_on(std::string_view pattern, Behavior behavior) {
  auto regex = Regex::compile(pattern);
  if (!regex) return fail(regex.error());
  auto split = std::make_unique<SplitPreTokenizer>();
  split->pattern.matcher = std::make_shared<Regex>(std::move(*regex));
  split->behavior = behavior;
  return std::unique_ptr<PreTokenizer>(std::move(split));
}

constexpr std::string_view kPunctuation = R"([\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E])";

Result<std::unique_ptr<PreTokenizer>> read_pre_tokenizer(const json& j) {
  std::string type = j.value("type", "");
  if (type == "Sequence") {
    auto seq = std::make_unique<SequencePreTokenizer>();
    for (const auto& step : j.at("pretokenizers")) {
      auto p = read_pre_tokenizer(step);
      if (!p) return fail(p.error());
      seq->steps.push_back(std::move(*p));
    }
    return seq;
  }
  if (type == "Metaspace") {
    auto meta = std::make_unique<MetaspacePreTokenizer>();
    meta->replacement = j.value("replacement", std::string(kMetaspace));
    std::string scheme = j.value("prepend_scheme", "");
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
    auto regex = Regex::compile(type == "Whitespace" ? R"(\w+|[^\w\s]+)" : R"(\s+)");
    if (!regex) return fail(regex.error());
    split->pattern.matcher = std::make_shared<Regex>(std::move(*regex));
    split->behavior = Behavior::removed;
    split->invert = type == "Whitespace";
    return split;
  }
  if (type == "Split") {
    auto split = std::make_unique<SplitPreTokenizer>();
    auto pattern = Pattern::read(j.at("pattern"));
    if (!pattern) return fail("pre_tokenizer Split: " + pattern.error());
    auto behavior = read_behavior(j.value("behavior", "Isolated"));
    if (!behavior) return fail("pre_tokenizer Split: " + behavior.error());
    split->pattern = std::move(*pattern);
    split->behavior = *behavior;
    split->invert = j.value("invert", false);
    return split;
  }
  if (type == "ByteLevel") {
    auto byte_level = std::make_unique<ByteLevelPreTokenizer>();
    byte_level->add_prefix_space = j.value("add_prefix_space", true);
    if (j.value("use_regex", true)) {
      auto regex = Regex::compile(kByteLevelPattern);
      if (!regex) return fail(regex.error());
      byte_level->regex = std::make_shared<Regex>(std::move(*regex));
    }
    return byte_level;
  }
  if (type == "BertPreTokenizer") {
    auto seq = std::make_unique<SequencePreTokenizer>();
    for (auto [pattern, behavior] : {std::pair{std::string_view(R"(\s+)"), Behavior::removed},
                                     std::pair{kPunctuation, Behavior::isolated}}) {
      auto step = split_on(pattern, behavior);
      if (!step) return fail(step.error());
      seq->steps.push_back(std::move(*step));
    }
    return seq;
  }
  if (type == "Punctuation" || type == "Digits") {
    auto behavior = read_behavior(j.value("behavior", "Isolated"));
    if (!behavior) return fail(fmt::format("pre_tokenizer {}: {}", type, behavior.error()));
    if (type == "Digits")
      return split_on(j.value("individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)",
                      Behavior::isolated);
    return split_on(kPunctuation, *behavior);
  }
  return fail(fmt::format("pre_tokenizer {}: not supported", type));
}

// ---- models ----

struct Piece {
  int32_t id;
  size_t begin;
  size_t end;
};

// A vocabulary by id and by text, and the way a pre-token becomes pieces.
struct Model {
  std::vector<std::string> pieces;  // by id; empty where no token has the id
  std::unordered_map<std::string, int32_t> ids;
  std::optional<int32_t> unk;

  virtual ~Model() = default;
  virtual std::vector<Piece> tokenize(std::string_view text) const = 0;

  Status add(const std::string& token, int64_t id) {
    if (id < 0 || id > std::numeric_limits<int32_t>::max())
      return fail(fmt::format("token {} has id {}", token, id));
    if (pieces.size() <= static_cast<size_t>(id)) pieces.resize(id + 1);
    pieces[id] = token;
    ids.emplace(token, static_cast<int32_t>(id));
    return {};
  }
  std::optional<int32_t> find(std::string_view token) const {
    auto found = ids.find(std::string(token));
    if (found == ids.end()) return std::nullopt;
    return found->second;
  }
  // The <0xXX> pieces of `bytes`, when the vocabulary has all of them.
  std::optional<std::vector<int32_t>> byte_pieces(std::string_view bytes) const {
    std::vector<int32_t> out;
    for (char b : bytes) {
      auto id = find(fmt::format("<0x{:02X}>", static_cast<uint8_t>(b)));
      if (!id) return std::nullopt;
      out.push_back(*id);
    }
    return out;
  }
};

struct Unigram : Model {
  std::vector<double> scores;
  bool byte_fallback = false;
  double unk_score = 0;
  size_t max_length = 0;

  // Viterbi over the pieces; characters no piece covers become the unknown piece, runs of them
  // one unknown token.
  std::vector<Piece> tokenize(std::string_view text) const override {
    struct Best {
      double score = -std::numeric_limits<double>::infinity();
      size_t start = 0;
      int32_t id = -1;
    };
    std::vector<Best> best(text.size() + 1);
    best[0].score = 0;
    for (size_t pos = 0; pos < text.size();) {
      size_t char_len =
          std::min(utf8_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
      bool single = false;
      for (size_t len = char_len; pos + len <= text.size() && len <= max_length;) {
        auto found = ids.find(std::string(text.substr(pos, len)));
        if (found != ids.end()) {
          double score = best[pos].score + scores[found->second];
          Best& slot = best[pos + len];
          if (slot.id < 0 || score > slot.score) slot = {score, pos, found->second};
          if (len == char_len) single = true;
        }
        if (pos + len >= text.size()) break;
        len += utf8_length(static_cast<unsigned char>(text[pos + len]));
      }
      if (!single) {
        double score = best[pos].score + unk_score;
        Best& slot = best[pos + char_len];
        if (slot.id < 0 || score > slot.score) slot = {score, pos, *unk};
      }
      pos += char_len;
    }
    std::vector<Piece> out;
    for (size_t end = text.size(); end > 0;) {
      const Best& b = best[end];
      if (b.id == unk && !out.empty() && out.back().id == unk)
        out.back().begin = b.start;
      else
        out.push_back({b.id, b.start, end});
      end = b.start;
    }
    std::reverse(out.begin(), out.end());
    if (byte_fallback) out = bytes_for_unknown(text, std::move(out));
    return out;
  }

  std::vector<Piece> bytes_for_unknown(std::string_view text, std::vector<Piece> in) const {
    std::vector<Piece> out;
    for (const auto& p : in) {
      auto bytes = p.id == *unk ? byte_pieces(text.substr(p.begin, p.end - p.begin)) : std::nullopt;
      if (!bytes) {
        out.push_back(p);
        continue;
      }
      for (int32_t id : *bytes) out.push_back({id, p.begin, p.end});
    }
    return out;
  }
};

Result<std::unique_ptr<Model>> read_unigram(const json& j) {
  auto model = std::make_unique<Unigram>();
  for (const auto& entry : j.at("vocab")) {
    auto piece = entry.at(0).get<std::string>();
    model->scores.push_back(entry.at(1).get<double>());
    model->max_length = std::max(model->max_length, piece.size());
    if (auto ok = model->add(piece, static_cast<int64_t>(model->scores.size()) - 1); !ok)
      return fail("model Unigram: " + ok.error());
  }
  if (model->pieces.empty()) return fail("model Unigram: empty vocabulary");
  if (!j.contains("unk_id") || j.at("unk_id").is_null()) return fail("model Unigram: no unk_id");
  int64_t unk = j.at("unk_id").get<int64_t>();
  if (unk < 0 || unk >= static_cast<int64_t>(model->pieces.size()))
    return fail(fmt::format("model Unigram: unk_id {} outside the vocabulary", unk));
  model->unk = static_cast<int32_t>(unk);
  model->byte_fallback = j.value("byte_fallback", false);
  model->unk_score =
      *std::min_element(model->scores.begin(), model->scores.end()) - kUnknownPenalty;
  return model;
}

struct Bpe : Model {
  std::unordered_map<uint64_t, std::pair<size_t, int32_t>> merges;  // pair -> rank, new id
  std::string prefix;
  std::string suffix;
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;

  static uint64_t key(int32_t a, int32_t b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  }

  std::vector<Piece> tokenize(std::string_view word) const override {
    if (ignore_merges)
      if (auto id = find(word)) return {{*id, 0, word.size()}};
    std::vector<Piece> symbols;
    for (size_t at = 0; at < word.size();) {
      size_t n = std::min(utf8_length(static_cast<unsigned char>(word[at])), word.size() - at);
      std::string text(word.substr(at, n));
      if (at > 0) text = prefix + text;
      if (at + n == word.size()) text += suffix;
      if (auto id = find(text)) {
        symbols.push_back({*id, at, at + n});
      } else if (auto bytes = byte_fallback ? byte_pieces(word.substr(at, n)) : std::nullopt) {
        for (int32_t b : *bytes) symbols.push_back({b, at, at + n});
      } else if (unk) {
        if (fuse_unk && !symbols.empty() && symbols.back().id == *unk)
          symbols.back().end = at + n;
        else
          symbols.push_back({*unk, at, at + n});
      }
      at += n;
    }
    // Merge the adjacent pair of lowest rank until none is left.
    while (symbols.size() > 1) {
      size_t best = symbols.size();
      std::pair<size_t, int32_t> best_merge{};
      for (size_t k = 0; k + 1 < symbols.size(); ++k) {
        auto found = merges.find(key(symbols[k].id, symbols[k + 1].id));
        if (found != merges.end() &&
            (best == symbols.size() || found->second.first < best_merge.first)) {
          best = k;
          best_merge = found->second;
        }
      }
      if (best == symbols.size()) break;
      symbols[best] = {best_merge.second, symbols[best].begin, symbols[best + 1].end};
      symbols.erase(symbols.begin() + best + 1);
    }
    return symbols;
  }
};

Result<std::unique_ptr<Model>> read_bpe(const json& j) {
  auto model = std::make_unique<Bpe>();
  for (const auto& [token, id] : j.at("vocab").items())
    if (auto ok = model->add(token, id.get<int64_t>()); !ok)
      return fail("model BPE: " + ok.error());
  auto text_or_empty = [&](const char* field) {
    return j.contains(field) && j.at(field).is_string() ? j.at(field).get<std::string>() : "";
  };
  model->prefix = text_or_empty("continuing_subword_prefix");
  model->suffix = text_or_empty("end_of_word_suffix");
  if (auto unk = text_or_empty("unk_token"); !unk.empty()) {
    model->unk = model->find(unk);
    if (!model->unk)
      return fail(fmt::format("model BPE: unknown token {} not in the vocabulary", unk));
  }
  model->fuse_unk = j.value("fuse_unk", false);
  model->byte_fallback = j.value("byte_fallback", false);
  model->ignore_merges = j.value("ignore_merges", false);
  size_t rank = 0;
  for (const auto& merge : j.value("merges", json::array())) {
    std::string a, b;
    if (merge.is_array()) {
      a = merge.at(0).get<std::string>();
      b = merge.at(1).get<std::string>();
    } else {
      auto line = merge.get<std::string>();
      size_t space = line.find(' ');
      if (space == std::string::npos) return fail(fmt::format("model BPE: merge \"{}\"", line));
      a = line.substr(0, space);
      b = line.substr(space + 1);
    }
    auto a_id = model->find(a);
    auto b_id = model->find(b);
    std::string tail =
        !model->prefix.empty() && b.starts_with(model->prefix) ? b.substr(model->prefix.size()) : b;
    auto merged = model->find(a + tail);
    if (!a_id || !b_id || !merged)
      return fail(fmt::format("model BPE: merge \"{} {}\" outside the vocabulary", a, b));
    model->merges.emplace(Bpe::key(*a_id, *b_id), std::pair{rank++, *merged});
  }
  return model;
}

struct WordPiece : Model {
  std::string prefix = "##";
  size_t max_chars = 100;

  // Longest match first; a word with any part that matches nothing is one unknown token.
  std::vector<Piece> tokenize(std::string_view word) const override {
    std::vector<size_t> bounds;
    for (size_t at = 0; at < word.size();
         at += std::min(utf8_length(static_cast<unsigned char>(word[at])), word.size() - at))
      bounds.push_back(at);
    bounds.push_back(word.size());
    std::vector<Piece> whole_unknown{{*unk, 0, word.size()}};
    if (bounds.size() - 1 > max_chars) return whole_unknown;
    std::vector<Piece> out;
    for (size_t start = 0; start + 1 < bounds.size();) {
      std::optional<Piece> found;
      size_t end = bounds.size() - 1;
      for (; end > start; --end) {
        std::string sub(word.substr(bounds[start], bounds[end] - bounds[start]));
        if (start > 0) sub = prefix + sub;
        if (auto id = find(sub)) {
          found = Piece{*id, bounds[start], bounds[end]};
          break;
        }
      }
      if (!found) return whole_unknown;
      out.push_back(*found);
      start = end;
    }
    return out;
  }
};

Result<std::unique_ptr<Model>> read_wordpiece(const json& j) {
  auto model = std::make_unique<WordPiece>();
  for (const auto& [token, id] : j.at("vocab").items())
    if (auto ok = model->add(token, id.get<int64_t>()); !ok)
      return fail("model WordPiece: " + ok.error());
  auto unk = j.value("unk_token", std::string("[UNK]"));
  model->unk = model->find(unk);
  if (!model->unk)
    return fail(fmt::format("model WordPiece: unknown token {} not in the vocabulary", unk));
  model->prefix = j.value("continuing_subword_prefix", std::string("##"));
  model->max_chars = j.value("max_input_chars_per_word", size_t{100});
  return model;
}

Result<std::unique_ptr<Model>> read_model(const json& j) {
  std::string type = j.value("type", "");
  if (type.empty()) {
    // Older files leave the type out; the fields tell the model.
    if (j.contains("merges"))
      type = "BPE";
    else if (j.contains("unk_id"))
      type = "Unigram";
    else
      type = "WordPiece";
  }
  if (type == "Unigram") return read_unigram(j);
  if (type == "BPE") return read_bpe(j);
  if (type == "WordPiece") return read_wordpiece(j);
  return fail(fmt::format("model {}: not supported", type));
}

// ---- post-processor ----

struct TemplateItem {
  bool sequence;     // the input's own tokens
  std::string name;  // special token name otherwise
};

struct PostProcessor {
  std::vector<TemplateItem> single;
  std::unordered_map<std::string, std::pair<std::vector<int32_t>, std::vector<std::string>>>
      specials;
};

// Byte-level post-processing keeps the tokens as they are and trims the spaces at either end of
// each token out of its range.
struct OffsetTrim {
  bool on = false;
  bool add_prefix_space = false;
};

Result<std::optional<PostProcessor>> read_post_processor(const json& j, OffsetTrim& trim) {
  if (j.is_null()) return std::optional<PostProcessor>();
  std::string type = j.value("type", "");
  if (type == "ByteLevel") {
    trim.on = j.value("trim_offsets", true);
    trim.add_prefix_space = j.value("add_prefix_space", true);
    return std::optional<PostProcessor>();
  }
  if (type == "Sequence") {
    std::optional<PostProcessor> chosen;
    for (const auto& step : j.at("processors")) {
      auto read = read_post_processor(step, trim);
      if (!read) return fail(read.error());
      if (*read && chosen) return fail("post_processor Sequence: more than one template");
      if (*read) chosen = std::move(*read);
    }
    return chosen;
  }
  PostProcessor post;
  if (type == "TemplateProcessing") {
    for (const auto& item : j.at("single")) {
      if (item.contains("Sequence"))
        post.single.push_back({true, ""});
      else
        post.single.push_back({false, item.at("SpecialToken").at("id").get<std::string>()});
    }
    for (const auto& [name, special] : j.at("special_tokens").items())
      post.specials[name] = {special.at("ids").get<std::vector<int32_t>>(),
                             special.at("tokens").get<std::vector<std::string>>()};
    for (const auto& item : post.single)
      if (!item.sequence && !post.specials.contains(item.name))
        return fail(fmt::format("post_processor: no special token {}", item.name));
    return std::optional<PostProcessor>(std::move(post));
  }
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    auto cls = j.at("cls");
    auto sep = j.at("sep");
    post.specials["cls"] = {{cls.at(1).get<int32_t>()}, {cls.at(0).get<std::string>()}};
    post.specials["sep"] = {{sep.at(1).get<int32_t>()}, {sep.at(0).get<std::string>()}};
    post.single = {{false, "cls"}, {true, ""}, {false, "sep"}};
    return std::optional<PostProcessor>(std::move(post));
  }
  return fail(fmt::format("post_processor {}: not supported", type));
}

// ---- decoders ----

struct Decoder {
  virtual ~Decoder() = default;
  virtual std::vector<std::string> decode(std::vector<std::string> tokens) const = 0;
};

struct SequenceDecoder : Decoder {
  std::vector<std::unique_ptr<Decoder>> steps;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (const auto& step : steps) tokens = step->decode(std::move(tokens));
    return tokens;
  }
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct MetaspaceDecoder : Decoder {
  std::string replacement{kMetaspace};
  bool strip_first = true;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (size_t i = 0; i < tokens.size(); ++i) {
      tokens[i] = replace_all(std::move(tokens[i]), replacement, " ");
      if (i == 0 && strip_first && tokens[i].starts_with(' ')) tokens[i].erase(0, 1);
    }
    return tokens;
  }
};

struct ReplaceDecoder : Decoder {
  std::string from;
  std::string to;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (auto& t : tokens) t = replace_all(std::move(t), from, to);
    return tokens;
  }
};

struct FuseDecoder : Decoder {
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    std::string all;
    for (const auto& t : tokens) all += t;
    return {all};
  }
};

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto lead = static_cast<unsigned char>(s[i]);
    size_t n = utf8_length(lead);
    if ((n == 1 && lead >= 0x80) || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::optional<char> byte_token(std::string_view token) {
  if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return std::nullopt;
  unsigned value = 0;
  for (char c : token.substr(3, 2)) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= c - '0';
    else if (c >= 'A' && c <= 'F')
      value |= c - 'A' + 10;
    else
      return std::nullopt;
  }
  return static_cast<char>(value);
}

// Runs of <0xXX> tokens become their bytes, or one U+FFFD per byte when not valid UTF-8.
struct ByteFallbackDecoder : Decoder {
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    std::vector<std::string> out;
    std::string bytes;
    size_t count = 0;
    auto flush = [&] {
      if (count == 0) return;
      if (valid_utf8(bytes))
        out.push_back(bytes);
      else
        for (size_t i = 0; i < count; ++i) out.push_back("\xEF\xBF\xBD");
      bytes.clear();
      count = 0;
    };
    for (auto& t : tokens) {
      if (auto b = byte_token(t)) {
        bytes.push_back(*b);
        ++count;
      } else {
        flush();
        out.push_back(std::move(t));
      }
    }
    flush();
    return out;
  }
};

struct StripDecoder : Decoder {
  std::string content;
  size_t start = 0;
  size_t stop = 0;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (auto& t : tokens) {
      for (size_t i = 0; i < start && t.starts_with(content); ++i) t.erase(0, content.size());
      for (size_t i = 0; i < stop && t.ends_with(content); ++i) t.erase(t.size() - content.size());
    }
    return tokens;
  }
};

// Characters of the byte map back to their bytes; others stay as they are.
struct ByteLevelDecoder : Decoder {
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    static const std::unordered_map<std::string, char> bytes = [] {
      std::unordered_map<std::string, char> m;
      for (int b = 0; b < 256; ++b) m.emplace(byte_chars()[b], static_cast<char>(b));
      return m;
    }();
    std::string all;
    for (const auto& t : tokens) all += t;
    std::string out;
    for (size_t at = 0; at < all.size();) {
      size_t n = std::min(utf8_length(static_cast<unsigned char>(all[at])), all.size() - at);
      auto found = bytes.find(all.substr(at, n));
      if (found != bytes.end())
        out.push_back(found->second);
      else
        out += all.substr(at, n);
      at += n;
    }
    return {out};
  }
};

struct WordPieceDecoder : Decoder {
  std::string prefix = "##";
  bool cleanup = true;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) {
        if (tokens[i].starts_with(prefix))
          tokens[i].erase(0, prefix.size());
        else
          tokens[i].insert(0, " ");
      }
      if (cleanup) tokens[i] = clean_up(std::move(tokens[i]));
    }
    return tokens;
  }
  static std::string clean_up(std::string t) {
    static const std::pair<std::string_view, std::string_view> rules[] = {
        {" .", "."},   {" ?", "?"},     {" !", "!"},    {" ,", ","},
        {" ' ", "'"},  {" n't", "n't"}, {" 'm", "'m"},  {" do not", " don't"},
        {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
    for (auto [from, to] : rules) t = replace_all(std::move(t), from, to);
    return t;
  }
};

Result<std::unique_ptr<Decoder>> read_decoder(const json& j) {
  std::string type = j.value("type", "");
  if (type == "Sequence") {
    auto seq = std::make_unique<SequenceDecoder>();
    for (const auto& step : j.at("decoders")) {
      auto d = read_decoder(step);
      if (!d) return fail(d.error());
      seq->steps.push_back(std::move(*d));
    }
    return seq;
  }
  if (type == "Metaspace") {
    auto meta = std::make_unique<MetaspaceDecoder>();
    meta->replacement = j.value("replacement", std::string(kMetaspace));
    std::string scheme = j.value("prepend_scheme", "");
    meta->strip_first = scheme.empty() ? j.value("add_prefix_space", true) : scheme != "never";
    return meta;
  }
  if (type == "Replace") {
    const auto& pattern = j.at("pattern");
    if (!pattern.contains("String")) return fail("decoder Replace: only String patterns");
    auto replace = std::make_unique<ReplaceDecoder>();
    replace->from = pattern.at("String").get<std::string>();
    replace->to = j.at("content").get<std::string>();
    return replace;
  }
  if (type == "Fuse") return std::make_unique<FuseDecoder>();
  if (type == "ByteFallback") return std::make_unique<ByteFallbackDecoder>();
  if (type == "Strip") {
    auto strip = std::make_unique<StripDecoder>();
    strip->content = j.at("content").get<std::string>();
    strip->start = j.value("start", size_t{0});
    strip->stop = j.value("stop", size_t{0});
    return strip;
  }
  if (type == "ByteLevel") return std::make_unique<ByteLevelDecoder>();
  if (type == "WordPiece") {
    auto wordpiece = std::make_unique<WordPieceDecoder>();
    wordpiece->prefix = j.value("prefix", std::string("##"));
    wordpiece->cleanup = j.value("cleanup", true);
    return wordpiece;
  }
  return fail(fmt::format("decoder {}: not supported", type));
}

struct AddedToken {
  int32_t id;
  std::string content;
  bool special;
  bool lstrip;
  bool rstrip;
};

}  // namespace

struct Tokenizer::Impl {
  std::vector<AddedToken> added;
  std::unordered_map<int32_t, size_t> added_by_id;
  std::array<bool, 256> added_first_bytes{};  // bytes some added token starts with
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::optional<PostProcessor> post;
  OffsetTrim trim;
  std::unique_ptr<Decoder> decoder;

  // The longest added token at `at`, if any.
  const AddedToken* added_at(std::string_view text, size_t at) const {
    if (!added_first_bytes[static_cast<uint8_t>(text[at])]) return nullptr;
    const AddedToken* best = nullptr;
    for (const auto& t : added)
      if (!t.content.empty() && text.substr(at).starts_with(t.content) &&
          (!best || t.content.size() > best->content.size()))
        best = &t;
    return best;
  }

  void encode_plain(std::string_view text, size_t base, Encoding& out) const {
    if (text.empty()) return;
    Normalized n(text, base);
    if (normalizer) normalizer->apply(n);
    std::vector<Normalized> pieces;
    if (pre_tokenizer)
      pieces = pre_tokenizer->split(std::move(n));
    else
      pieces.push_back(std::move(n));
    for (const auto& piece : pieces) {
      for (const auto& p : model->tokenize(piece.text())) {
        out.ids.push_back(p.id);
        out.tokens.push_back(model->pieces[p.id]);
        out.offsets.push_back(piece.original(p.begin, p.end));
        out.special_tokens_mask.push_back(0);
      }
    }
  }

  void push(Encoding& out, int32_t id, std::string token, Range offsets, bool special) const {
    out.ids.push_back(id);
    out.tokens.push_back(std::move(token));
    out.offsets.push_back(offsets);
    out.special_tokens_mask.push_back(special ? 1 : 0);
  }

  Encoding encode(std::string_view text) const {
    Encoding out;
    size_t plain = 0;
    for (size_t at = 0; at < text.size();) {
      const AddedToken* token = added_at(text, at);
      if (!token) {
        ++at;
        continue;
      }
      // The spaces a token strips belong to its range, as in the reference implementation.
      size_t plain_end = at;
      if (token->lstrip)
        while (plain_end > plain && is_ascii_space(text[plain_end - 1])) --plain_end;
      encode_plain(text.substr(plain, plain_end - plain), plain, out);
      at += token->content.size();
      if (token->rstrip)
        while (at < text.size() && is_ascii_space(text[at])) ++at;
      push(out, token->id, token->content, {plain_end, at}, token->special);
      plain = at;
    }
    encode_plain(text.substr(plain), plain, out);
    return out;
  }

  // Spaces ("\u0120" for the space byte, or whitespace) at either end of a token leave its range,
  // except a single leading space that the pre-tokenizer itself added before the first token.
  void trim_offsets(Encoding& out) const {
    if (!trim.on) return;
    constexpr std::string_view kSpaceByte = "\xC4\xA0";
    auto space_at = [&](std::string_view token, size_t at) -> size_t {
      if (token.substr(at).starts_with(kSpaceByte)) return kSpaceByte.size();
      auto [cp, length] = code_point(token, at);
      return u_isUWhiteSpace(static_cast<UChar32>(cp)) ? length : 0;
    };
    for (size_t i = 0; i < out.tokens.size(); ++i) {
      const std::string_view token = out.tokens[i];
      // Counted in characters: each trimmed character is one space byte of the original.
      size_t leading = 0;
      for (size_t at = 0, n; at < token.size() && (n = space_at(token, at)) > 0; at += n) ++leading;
      size_t trailing = 0;
      for (size_t end = token.size(); end > 0;) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) --start;
        if (space_at(token, start) != end - start) break;
        ++trailing;
        end = start;
      }
      auto& [begin, finish] = out.offsets[i];
      if (leading > 0) {
        const bool first = i == 0 || begin == 0;
        if (first && trim.add_prefix_space && leading == 1) leading = 0;
        begin = std::min(begin + leading, finish);
      }
      if (trailing > 0 && finish >= trailing) finish = std::max(finish - trailing, begin);
    }
  }

  Encoding post_process(Encoding in) const {
    if (!post) return in;
    Encoding out;
    for (const auto& item : post->single) {
      if (item.sequence) {
        for (size_t i = 0; i < in.ids.size(); ++i)
          push(out, in.ids[i], in.tokens[i], in.offsets[i], in.special_tokens_mask[i]);
        continue;
      }
      const auto& [ids, tokens] = post->specials.at(item.name);
      for (size_t i = 0; i < ids.size(); ++i)
        push(out, ids[i], i < tokens.size() ? tokens[i] : std::string(), {0, 0}, true);
    }
    return out;
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  std::string content;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
  bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) return fail(fmt::format("read {}: read error", path.string()));
  return from_json(content);
}

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  try {
    json j = json::parse(text);
    auto impl = std::make_unique<Impl>();
    const auto& model = j.at("model");
    auto read = read_model(model);
    if (!read) return fail(read.error());
    impl->model = std::move(*read);
    if (j.contains("normalizer") && !j.at("normalizer").is_null()) {
      auto n = read_normalizer(j.at("normalizer"));
      if (!n) return fail(n.error());
      impl->normalizer = std::move(*n);
    }
    if (j.contains("pre_tokenizer") && !j.at("pre_tokenizer").is_null()) {
      auto p = read_pre_tokenizer(j.at("pre_tokenizer"));
      if (!p) return fail(p.error());
      impl->pre_tokenizer = std::move(*p);
    }
    auto post = read_post_processor(j.value("post_processor", json()), impl->trim);
    if (!post) return fail(post.error());
    impl->post = std::move(*post);
    if (j.contains("decoder") && !j.at("decoder").is_null()) {
      auto d = read_decoder(j.at("decoder"));
      if (!d) return fail(d.error());
      impl->decoder = std::move(*d);
    }
    for (const auto& t : j.value("added_tokens", json::array())) {
      AddedToken token{t.at("id").get<int32_t>(), t.at("content").get<std::string>(),
                       t.value("special", false), t.value("lstrip", false),
                       t.value("rstrip", false)};
      if (token.id < 0) return fail(fmt::format("added token {}: negative id", token.content));
      impl->added_by_id[token.id] = impl->added.size();
      if (!token.content.empty())
        impl->added_first_bytes[static_cast<uint8_t>(token.content[0])] = true;
      impl->added.push_back(std::move(token));
    }
    return Tokenizer(std::move(impl));
  } catch (const json::exception& e) {
    return fail(fmt::format("parse tokenizer.json: {}", e.what()));
  }
}

Encoding Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  Encoding out = impl_->encode(text);
  impl_->trim_offsets(out);
  return add_special_tokens ? impl_->post_process(std::move(out)) : out;
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skip_special_tokens) const {
  std::vector<std::string> tokens;
  for (int32_t id : ids) {
    auto added = impl_->added_by_id.find(id);
    if (added != impl_->added_by_id.end() && skip_special_tokens &&
        impl_->added[added->second].special)
      continue;
    if (auto token = id_to_token(id)) tokens.push_back(std::move(*token));
  }
  if (impl_->decoder) tokens = impl_->decoder->decode(std::move(tokens));
  std::string text;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!impl_->decoder && i > 0) text += ' ';
    text += tokens[i];
  }
  return text;
}

std::optional<int32_t> Tokenizer::token_to_id(std::string_view token) const {
  for (const auto& t : impl_->added)
    if (t.content == token) return t.id;
  return impl_->model->find(token);
}

std::optional<std::string> Tokenizer::id_to_token(int32_t id) const {
  auto added = impl_->added_by_id.find(id);
  if (added != impl_->added_by_id.end()) return impl_->added[added->second].content;
  const auto& pieces = impl_->model->pieces;
  if (id < 0 || static_cast<size_t>(id) >= pieces.size() || pieces[id].empty()) return std::nullopt;
  return pieces[id];
}

size_t Tokenizer::vocab_size(bool with_added_tokens) const {
  const auto& pieces = impl_->model->pieces;
  size_t size = impl_->model->ids.size();
  if (!with_added_tokens) return size;
  for (const auto& t : impl_->added) {
    bool in_model = static_cast<size_t>(t.id) < pieces.size() && pieces[t.id] == t.content;
    if (!in_model) ++size;
  }
  return size;
}

std::optional<int32_t> Tokenizer::unk_id() const {
  return impl_->model->unk;
}

}  // namespace tolvanmere::tokenizer
