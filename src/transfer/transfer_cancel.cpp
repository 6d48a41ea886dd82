#include "transfer/transfer_cancel.hpp"

#include <string>

#include "util/log.hpp"

namespace tolvanmere::transfer {
namespace {

// The log keeps the target the cancel has always been written under.
const std::string kTarget = std::string(log::kAppTarget) + "::commands::transfer";

}  // namespace

Status cancel_bundle_transfer(std::shared_ptr<TransferCancel> cancel) {
  log::info(kTarget, "bundle transfer cancellation requested");
  cancel->cancel_running();
  return {};
}

}  // namespace tolvanmere::transfer
