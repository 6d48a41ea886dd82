#pragma once
// Cancelling a project bundle transfer.
#include <memory>

#include "transfer/progress.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

// Asks every running export or import to stop at its next check; a transfer that starts later
// is not affected. Each bundle export and import holds its own cancel token from this state.
Status cancel_bundle_transfer(std::shared_ptr<TransferCancel> cancel);

}  // namespace tolvanmere::transfer
