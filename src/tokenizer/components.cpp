/*
 * Text helpers and pattern matching for the tokenizer's stages, with positions counted in bytes,
 * not characters. A pattern read from JSON holds a literal or a compiled regex, and either gives
 * its matches as ascending ranges that do not overlap.
 */
#include "tokenizer/components.hpp"

#include "util/text.hpp"

namespace tolvanmere::tokenizer::detail {

std::pair<char32_t, size_t> code_point(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  size_t n = std::min(utf8_length(lead), text.size() - at);
  if (n == 1) return {lead < 0x80 ? lead : 0xFFFD, 1};
  // The mask keeps the lead byte's payload: 0xE2 with n = 3 gives 0xE2 & 0x0F = 2.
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

Result<Pattern> Pattern::read(const json& j) {
  if (j.contains("String")) return Pattern{j.at("String").get<std::string>()};
  if (j.contains("Regex")) {
    auto regex = TRY(Regex::compile(j.at("Regex").get<std::string>()));
    return Pattern{std::make_shared<Regex>(std::move(regex))};
  }
  return fail("pattern is neither String nor Regex");
}

std::vector<Range> Pattern::find_all(std::string_view text) const {
  if (auto regex = std::get_if<std::shared_ptr<Regex>>(&matcher)) return (*regex)->find_all(text);
  const auto& needle = std::get<std::string>(matcher);
  std::vector<Range> found;
  // An empty needle would match at the same place forever.
  if (needle.empty()) return found;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    found.emplace_back(at, at + needle.size());
  return found;
}

const std::vector<std::string>& byte_chars() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    char32_t extra = 256;
    for (int b = 0; b < 256; ++b) {
      // Printable bytes map to themselves, the rest to U+0100 upward in byte order: the space, 32,
      // is the 33rd of these and becomes U+0120.
      bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
      t[b] = utf8(printable ? static_cast<char32_t>(b) : extra++);
    }
    return t;
  }();
  return table;
}

}  // namespace tolvanmere::tokenizer::detail
