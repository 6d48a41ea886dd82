#pragma once
// How a transcript is laid out in paragraphs. Every stored or returned style is one of the three
// names; reading any other text gives the default.
#include <string_view>

namespace tolvanmere::models {

enum class ParagraphStyle { Sentence, Balanced, Speaker };

// Exactly "sentence" or "speaker" (byte for byte, no trimming, no case folding) give those
// styles; every other text gives Balanced. Never fails.
ParagraphStyle paragraph_style_from_text(std::string_view text);

// "sentence", "balanced" or "speaker".
std::string_view paragraph_style_name(ParagraphStyle style);

}  // namespace tolvanmere::models
