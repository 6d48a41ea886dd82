#pragma once
// The loaded engine as the decoding code sees it; callers outside the engine use parakeet.hpp.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "models/hardware.hpp"
#include "onnx/session.hpp"
#include "stt/parakeet/frontend.hpp"
#include "stt/parakeet/parakeet.hpp"
#include "tokenizer/tokenizer.hpp"

namespace tolvanmere::stt::parakeet {

// A session used by one caller at a time. A caller that leaves by an exception marks it
// poisoned, and later callers are refused rather than run on a session in an unknown state.
class GuardedSession {
 public:
  GuardedSession(std::string name, onnx::Session session)
      : name_(std::move(name)), session_(std::move(session)) {}

  template <class Body>
  auto with(Body&& body) const -> decltype(body(std::declval<const onnx::Session&>())) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(fmt::format("{} session poisoned", name_));
    try {
      return body(session_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::string name_;
  onnx::Session session_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
};

class ParakeetEngine {
 public:
  explicit ParakeetEngine(tokenizer::Tokenizer loaded) : tokenizer(std::move(loaded)) {}

  tokenizer::Tokenizer tokenizer;
  std::string model_id;
  ParakeetModelFiles files;
  MelTables mel;
  std::vector<std::string> vocabulary;  // ids 0 .. blank - 1
  std::unique_ptr<GuardedSession> encoder;
  std::unique_ptr<GuardedSession> decoder;
  std::uint32_t threads = 1;

  std::uint32_t blank_id() const { return static_cast<std::uint32_t>(vocabulary.size()); }
};

// The intra-op thread count: a requested count raised to 1; otherwise the performance cores, the
// physical cores or the logical processors, in that order of preference, within 1 to 16.
std::uint32_t parakeet_thread_count(std::optional<std::uint32_t> requested,
                                    const models::CpuTopology& cpu);

// One session with the engine's fixed options: optimisation level 3, `threads` intra-op threads
// that sleep when idle, one inter-op thread, the CPU provider.
Result<onnx::Session> build_parakeet_session(const std::filesystem::path& graph,
                                             std::uint32_t threads);

}  // namespace tolvanmere::stt::parakeet
