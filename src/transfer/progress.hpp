#pragma once
// Cancellation and progress of bundle transfers. Each export or import holds its own cancel
// token, so starting one transfer never clears a cancel meant for another; a cancel request
// reaches every transfer running at that moment.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/shell.hpp"

namespace tolvanmere::transfer {

class CancelToken {
 public:
  bool cancelled() const { return flag_.load(); }
  void cancel() { flag_.store(true); }

 private:
  std::atomic<bool> flag_{false};
};

// The managed state behind the command argument `cancel`.
class TransferCancel {
 public:
  // A fresh token for one transfer; it is reachable by cancel_running() while the caller keeps it.
  std::shared_ptr<CancelToken> begin();
  // Cancels every transfer that holds a token now; the number of them.
  std::size_t cancel_running();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<CancelToken>> tokens_;
};

struct TransferProgress {
  std::shared_ptr<events::EventEmitter> events;  // none: nothing is sent
  std::string stage;
  std::shared_ptr<CancelToken> cancel;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_items = 0;
  std::uint64_t done_items = 0;
  std::int64_t last_percent = -1;  // none sent yet

  bool cancelled() const { return cancel && cancel->cancelled(); }
  void add_bytes(std::uint64_t count);
};

// Sends a "progress" event when the whole percent differs from the last one sent: bytes when the
// transfer moves any, else items, else 100.
void report_transfer_progress(TransferProgress& progress);

// Exactly the text by which a transfer step reports that it stopped for a cancel.
inline constexpr const char* kCancelled = "cancelled";

}  // namespace tolvanmere::transfer
