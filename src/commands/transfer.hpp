#pragma once
// Cancelling a project bundle transfer.
#include <atomic>
#include <memory>

#include "util/result.hpp"

namespace tolvanmere::commands {

// The cancel flag of bundle exports and imports. A transfer clears it when it starts and checks
// it between its steps; a cancel only sets it, without a lock and without waiting.
struct TransferCancel {
  std::atomic<bool> cancelled{false};
};

// Asks a running export or import to stop at its next check.
Status cancel_bundle_transfer(std::shared_ptr<TransferCancel> cancel);

}  // namespace tolvanmere::commands
