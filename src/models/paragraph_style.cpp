#include "models/paragraph_style.hpp"

namespace tolvanmere::models {

ParagraphStyle paragraph_style_from_text(std::string_view text) {
  if (text == "sentence") return ParagraphStyle::Sentence;
  if (text == "speaker") return ParagraphStyle::Speaker;
  return ParagraphStyle::Balanced;
}

std::string_view paragraph_style_name(ParagraphStyle style) {
  switch (style) {
    case ParagraphStyle::Sentence:
      return "sentence";
    case ParagraphStyle::Speaker:
      return "speaker";
    case ParagraphStyle::Balanced:
      break;
  }
  return "balanced";
}

}  // namespace tolvanmere::models
