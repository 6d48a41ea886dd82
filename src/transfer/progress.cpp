/*
 * Hands out cancel tokens and turns a transfer's counters into percent events. The token list
 * holds weak references under one mutex, so a transfer leaves it simply by dropping its token. The
 * counters themselves are not locked here, and a report compares their percent with the last one
 * kept.
 */
#include "transfer/progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "events/transcription_event.hpp"

namespace tolvanmere::transfer {

std::shared_ptr<CancelToken> TransferCancel::begin() {
  auto token = std::make_shared<CancelToken>();
  std::lock_guard lock(mutex_);
  std::erase_if(tokens_, [](const std::weak_ptr<CancelToken>& t) { return t.expired(); });
  tokens_.push_back(token);
  return token;
}

std::size_t TransferCancel::cancel_running() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& weak : tokens_) {
    if (auto token = weak.lock()) {
      token->cancel();
      ++count;
    }
  }
  std::erase_if(tokens_, [](const std::weak_ptr<CancelToken>& t) { return t.expired(); });
  return count;
}

void TransferProgress::add_bytes(std::uint64_t count) {
  // Stops at the maximum instead of wrapping: 5 below it, adding 9 adds 5.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - done_bytes;
  done_bytes += std::min(count, room);
}

void report_transfer_progress(TransferProgress& p) {
  double percent = 100.0;
  if (p.total_bytes != 0) {
    percent = static_cast<double>(p.done_bytes) / static_cast<double>(p.total_bytes) * 100.0;
  } else if (p.total_items != 0) {
    percent = static_cast<double>(p.done_items) / static_cast<double>(p.total_items) * 100.0;
  }
  std::int64_t whole = 0;
  if (!std::isnan(percent)) {
    whole = percent >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                              : static_cast<std::int64_t>(percent);
  }
  if (whole == p.last_percent) return;
  p.last_percent = whole;
  // The kept percent is unclamped, the sent one is not: 150 of 100 bytes keeps 150 and sends 100.
  if (p.events) events::emit_progress(*p.events, p.stage, std::min(percent, 100.0), std::nullopt);
}

}  // namespace tolvanmere::transfer
