#pragma once
// The error of the streaming Sortformer engine: a kind and a detail, shown as the kind's prefix
// followed by the detail.
#include <string>

namespace tolvanmere::diarize {

struct SorvaneError {
  enum class Kind { Io, OnnxRuntime, Audio, Model, Tokenizer, Config };
  Kind kind;
  std::string detail;

  std::string text() const {
    switch (kind) {
      case Kind::Io:
        return "IO error: " + detail;
      case Kind::OnnxRuntime:
        return "ONNX Runtime error: " + detail;
      case Kind::Audio:
        return "Audio processing error: " + detail;
      case Kind::Model:
        return "Model error: " + detail;
      case Kind::Tokenizer:
        return "Tokenizer error: " + detail;
      case Kind::Config:
        return "Config error: " + detail;
    }
    return detail;
  }
};

}  // namespace tolvanmere::diarize
