// The normalisers of tokenizer.json: Unicode forms, precompiled character maps, replacements,
// stripping, prepending, lower case and BERT's cleaning.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "tokenizer/charsmap.hpp"
#include "tokenizer/components.hpp"
#include "util/graphemes.hpp"
#include "util/text.hpp"

namespace tolvanmere::tokenizer::detail {
namespace {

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

// Rewrites every match of `pattern` in `n` as `content`.
void replace_matches(Normalized& n, const Pattern& pattern, const std::string& content) {
  n.replace(pattern.find_all(n.text()), content);
}

struct SequenceNormalizer : Normalizer {
  std::vector<std::unique_ptr<Normalizer>> steps;
  void apply(Normalized& n) const override {
    for (const auto& s : steps) s->apply(n);
  }
};

// As the reference implementation applies the map: a short user-perceived character (under six
// bytes) is looked up whole, and its first rule becomes the replacement, which takes the range of
// the character's first code point while the rest drop out (so "\r\n" turns into one space at
// the "\r", a decomposed "e" + U+0301 into one "é" at the "e"); any other character is rewritten
// code point by code point.
struct PrecompiledNormalizer : Normalizer {
  CharsMap map;
  explicit PrecompiledNormalizer(CharsMap m) : map(std::move(m)) {}
  void apply(Normalized& n) const override {
    const std::vector<size_t> ends = util::grapheme_ends(n.text());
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

// One output character of a segment's composition and its change in length as the reference
// implementation counts it: 0 takes the place of one input character, -n also absorbs the n that
// follow it, +1 is a character of its own.
struct Composed {
  char32_t cp;
  int change;
};

// Canonical decomposition (a decomposed character's extra parts count +1), canonical order of
// each run of marks, then canonical composition, each absorbed character adding its change less
// one to the character it joins. Empty when ICU cannot say.
std::vector<Composed> compose_segment(const icu::Normalizer2& nfd, const icu::Normalizer2& nfc,
                                      std::string_view segment) {
  std::vector<Composed> parts;
  for (size_t i = 0; i < segment.size();) {
    auto [cp, length] = code_point(segment, i);
    UErrorCode error = U_ZERO_ERROR;
    const icu::UnicodeString d = nfd.normalize(icu::UnicodeString(static_cast<UChar32>(cp)), error);
    if (U_FAILURE(error)) return {};
    for (int32_t k = 0; k < d.length(); k += U16_LENGTH(d.char32At(k))) {
      parts.push_back({static_cast<char32_t>(d.char32At(k)), k == 0 ? 0 : 1});
    }
    i += length;
  }
  auto ccc = [](char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)); };
  for (size_t i = 0; i < parts.size();) {
    size_t run = i;
    while (run < parts.size() && ccc(parts[run].cp) != 0) ++run;
    std::stable_sort(parts.begin() + static_cast<std::ptrdiff_t>(i),
                     parts.begin() + static_cast<std::ptrdiff_t>(run),
                     [&](const Composed& a, const Composed& b) { return ccc(a.cp) < ccc(b.cp); });
    i = run == i ? i + 1 : run;
  }
  std::vector<Composed> out;
  std::optional<size_t> starter;
  std::uint8_t last_class = 0;
  for (const Composed& part : parts) {
    const std::uint8_t cls = ccc(part.cp);
    if (starter) {
      const bool adjacent = out.size() - 1 == *starter;
      const UChar32 composite =
          nfc.composePair(static_cast<UChar32>(out[*starter].cp), static_cast<UChar32>(part.cp));
      if (composite >= 0 && (adjacent || (last_class != 0 && last_class < cls))) {
        out[*starter].cp = static_cast<char32_t>(composite);
        out[*starter].change += part.change - 1;
        continue;
      }
    }
    if (cls == 0) starter = out.size();
    last_class = cls;
    out.push_back(part);
  }
  return out;
}

// Canonical composition, one segment (a character and the marks that combine with it) at a time.
// As the reference implementation aligns it, by position: an output character that takes the
// place of input characters takes the range of the next input character not yet taken (a
// composed "e" + U+0301 that of the "e", and a mark moved before another by the canonical order
// that of the input character in its place), one of its own joins the character before it.
struct NfcNormalizer : Normalizer {
  void apply(Normalized& n) const override {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return;
    size_t segment_end = 0;           // end of the segment being handed out
    std::vector<std::string> pieces;  // per input character of the segment, its output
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
        pieces = segment_pieces(*nfd, *nfc, segment, out);
        next = 0;
        segment_end = end;
      }
      std::string piece = next < pieces.size() ? std::move(pieces[next]) : std::string();
      ++next;
      return {first, std::move(piece)};
    });
  }

  // The output of each input character of `segment`, whose composition is `out`.
  static std::vector<std::string> segment_pieces(const icu::Normalizer2& nfd,
                                                 const icu::Normalizer2& nfc,
                                                 std::string_view segment, std::string_view out) {
    size_t inputs = 0;
    for (size_t i = 0; i < segment.size(); i += code_point(segment, i).second) ++inputs;
    std::vector<std::string> pieces(inputs);
    const std::vector<Composed> composed = compose_segment(nfd, nfc, segment);
    std::string check;
    size_t taken = 0;
    for (const Composed& c : composed) {
      check += utf8(c.cp);
      if (c.change > 0) {
        pieces[taken == 0 ? 0 : taken - 1] += utf8(c.cp);
        continue;
      }
      if (taken >= inputs) break;
      pieces[taken] += utf8(c.cp);
      taken += 1 + static_cast<size_t>(-c.change);
    }
    if (check == out && taken == inputs) return pieces;
    // Not as counted: the output in order, the rest on the last input character.
    std::vector<std::string> fallback(inputs);
    size_t i = 0;
    for (size_t at = 0; at < out.size(); ++i) {
      const size_t length = code_point(out, at).second;
      fallback[std::min(i, inputs - 1)] += out.substr(at, length);
      at += length;
    }
    return fallback;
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

}  // namespace

Result<std::unique_ptr<Normalizer>> read_normalizer(const json& j) {
  std::string type = j.value("type", "");
  if (type == "Sequence") {
    auto seq = std::make_unique<SequenceNormalizer>();
    for (const auto& step : j.at("normalizers")) {
      auto n = TRY(read_normalizer(step));
      seq->steps.push_back(std::move(n));
    }
    return seq;
  }
  if (type == "Precompiled") {
    const auto& field = j.at("precompiled_charsmap");
    if (field.is_null()) return std::make_unique<SequenceNormalizer>();
    auto blob = base64_decode(field.get<std::string>());
    if (!blob) return fail(blob.error().within("normalizer Precompiled"));
    auto map = CharsMap::parse(*blob);
    if (!map) return fail(map.error().within("normalizer Precompiled"));
    return std::make_unique<PrecompiledNormalizer>(std::move(*map));
  }
  if (type == "Replace") {
    auto pattern = Pattern::read(j.at("pattern"));
    if (!pattern) return fail(pattern.error().within("normalizer Replace"));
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

}  // namespace tolvanmere::tokenizer::detail
