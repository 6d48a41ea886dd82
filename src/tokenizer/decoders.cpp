// The decoders of tokenizer.json: tokens back to text through Metaspace, replacements,
// byte fallback, fusing, stripping, GPT-2's byte level and WordPiece.
#include <algorithm>

#include "tokenizer/components.hpp"

namespace tolvanmere::tokenizer::detail {
namespace {

// Hands the whole list from step to step, so order matters: a Strip placed after Fuse trims the
// joined text once, one placed before it trims every token.
struct SequenceDecoder : Decoder {
  std::vector<std::unique_ptr<Decoder>> steps;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (const auto& step : steps) tokens = step->decode(std::move(tokens));
    return tokens;
  }
};

// The search resumes behind the inserted text, so a replacement that contains its own pattern
// still ends: "a" to "aa" turns "aba" into "aabaa".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern would be found at every position.
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Turns the mark into spaces and drops one leading space from the first token, so "▁Hello",
// "▁world" become "Hello", " world".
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

// Yields exactly one token, an empty one for an empty list.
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
    // utf8_length gives 1 for a byte that cannot lead, so length 1 with the high bit set marks a
    // stray byte; the second test catches a character cut off at the end.
    if ((n == 1 && lead >= 0x80) || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Takes only the form byte_pieces looks up, with uppercase hex digits: "<0xE2>" gives 14 * 16 + 2
// = 226, while "<0xe2>" stays ordinary text.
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
  // Collects bytes until an ordinary token ends the run, and judges the run as a whole: E2 96 81
  // becomes one token, while 41 FF becomes two U+FFFD, though 41 alone is valid.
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
    // A run that reaches the end of the list has no ordinary token after it to flush it.
    flush();
    return out;
  }
};

// Removes at most `start` copies of the content in front and `stop` behind, per token: with start
// = 1 and a space as content, a token with two leading spaces keeps one.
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
  // Joins the tokens before mapping and returns one string, as the bytes of one character can be
  // spread over several tokens: two tokens may carry the two bytes of "é".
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

// A token with the prefix continues the previous one, any other starts a new word: "un", "##do",
// "it" become "un", "do", " it". The first token gets no space and keeps its prefix if it has one.
struct WordPieceDecoder : Decoder {
  std::string prefix = "##";
  bool cleanup = true;
  std::vector<std::string> decode(std::vector<std::string> tokens) const override {
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) {
        if (tokens[i].starts_with(prefix))
          tokens[i].erase(0, prefix.size());
        else
          tokens[i] = " " + tokens[i];  // not insert(0, ...): GCC 12 misreads it (-Wrestrict)
      }
      // Runs after the space is added, because the rules match on it: "." has become " ." and
      // turns back into ".".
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

}  // namespace

// Sequence recurses, and one step that fails to read fails the whole decoder; a missing type ends
// at the error below.
Result<std::unique_ptr<Decoder>> read_decoder(const json& j) {
  std::string type = j.value("type", "");
  if (type == "Sequence") {
    auto seq = std::make_unique<SequenceDecoder>();
    for (const auto& step : j.at("decoders")) {
      auto d = TRY(read_decoder(step));
      seq->steps.push_back(std::move(d));
    }
    return seq;
  }
  if (type == "Metaspace") {
    auto meta = std::make_unique<MetaspaceDecoder>();
    meta->replacement = j.value("replacement", std::string(kMetaspace));
    std::string scheme = j.value("prepend_scheme", "");
    // A non-empty prepend_scheme overrides add_prefix_space, and every scheme but "never" strips.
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

}  // namespace tolvanmere::tokenizer::detail
