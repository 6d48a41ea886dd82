#pragma once
// The failures of the streaming Sortformer engine: a kind of their own, shown as the kind's
// prefix followed by the detail.
#include <string>

#include "util/result.hpp"

namespace tolvanmere::diarize {

enum class SorvaneFailure { Io, OnnxRuntime, Audio, Model, Tokenizer, Config };

// "IO error: {detail}", "ONNX Runtime error: {detail}", "Audio processing error: {detail}",
// "Model error: {detail}", "Tokenizer error: {detail}", "Config error: {detail}"; io for Io,
// invalid_args for Config (a model exported in a form the engine does not read), internal for
// the rest.
inline Error sorvane_error(SorvaneFailure kind, const std::string& detail) {
  const auto text = [&]() -> std::string {
    switch (kind) {
      case SorvaneFailure::Io:
        return "IO error: " + detail;
      case SorvaneFailure::OnnxRuntime:
        return "ONNX Runtime error: " + detail;
      case SorvaneFailure::Audio:
        return "Audio processing error: " + detail;
      case SorvaneFailure::Model:
        return "Model error: " + detail;
      case SorvaneFailure::Tokenizer:
        return "Tokenizer error: " + detail;
      case SorvaneFailure::Config:
        return "Config error: " + detail;
    }
    return detail;
  };
  const ErrorCode code = kind == SorvaneFailure::Io       ? ErrorCode::io
                         : kind == SorvaneFailure::Config ? ErrorCode::invalid_args
                                                          : ErrorCode::internal;
  Error error(code, text());
  error.detail = kind;
  return error;
}

}  // namespace tolvanmere::diarize
