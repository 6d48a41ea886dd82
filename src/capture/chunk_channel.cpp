/*
 * Carries chunks from sending threads to one receiver through a bounded queue guarded by a single
 * mutex. Both ends share the core through a shared_ptr, and its sender count and receiver_alive
 * flag decide when the channel closes. Senders facing a full queue and a receiver facing an empty
 * one wait on the same condition variable, so whatever may end a wait is followed by notify_all.
 */
#include "capture/chunk_channel.hpp"

namespace tolvanmere::capture {

// Counts this sender in under the lock; copies come through here too, while a move takes over the
// existing count.
ChunkSender::ChunkSender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

ChunkSender::ChunkSender(const ChunkSender& other) : ChunkSender(other.core_) {}

ChunkSender& ChunkSender::operator=(const ChunkSender& other) {
  if (this != &other) {
    // The temporary below counts itself in on the new core and the move assignment takes that
    // count over, so the total there rises by exactly one.
    reset();
    *this = ChunkSender(other.core_);
  }
  return *this;
}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
  }
  return *this;
}

ChunkSender::~ChunkSender() {
  reset();
}

void ChunkSender::reset() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    --core_->senders;
  }
  // When the last sender leaves, a receiver in receive_for has to wake here instead of sitting out
  // its limit.
  core_->changed.notify_all();
  core_.reset();
}

SendOutcome ChunkSender::try_send(CaptureChunk& chunk) {
  if (!core_) return SendOutcome::closed;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return SendOutcome::closed;
    if (core_->queue.size() >= core_->capacity) return SendOutcome::full;
    core_->queue.push_back(std::move(chunk));
  }
  core_->changed.notify_all();
  return SendOutcome::delivered;
}

bool ChunkSender::send(CaptureChunk& chunk) {
  if (!core_) return false;
  {
    std::unique_lock lock(core_->mutex);
    core_->changed.wait(
        lock, [&] { return !core_->receiver_alive || core_->queue.size() < core_->capacity; });
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(std::move(chunk));
  }
  core_->changed.notify_all();
  return true;
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    // Its destructor closes the old channel at the end of this block; overwriting core_ alone
    // would leave receiver_alive true and senders waiting on a full queue.
    ChunkReceiver gone(std::move(*this));
    core_ = std::move(other.core_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }
  core_->changed.notify_all();
}

std::optional<CaptureChunk> ChunkReceiver::try_receive() {
  if (!core_) return std::nullopt;
  std::optional<CaptureChunk> out;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    out = std::move(core_->queue.front());
    core_->queue.pop_front();
  }
  core_->changed.notify_all();
  return out;
}

std::optional<CaptureChunk> ChunkReceiver::receive_for(std::chrono::milliseconds limit) {
  if (!core_) return std::nullopt;
  std::optional<CaptureChunk> out;
  {
    std::unique_lock lock(core_->mutex);
    core_->changed.wait_for(lock, limit,
                            [&] { return !core_->queue.empty() || core_->senders == 0; });
    // Only the queue decides the result, so chunks left behind by departed senders are still
    // delivered.
    if (core_->queue.empty()) return std::nullopt;
    out = std::move(core_->queue.front());
    core_->queue.pop_front();
  }
  core_->changed.notify_all();
  return out;
}

bool ChunkReceiver::closed() {
  if (!core_) return true;
  std::lock_guard lock(core_->mutex);
  return core_->senders == 0 && core_->queue.empty();
}

bool ChunkReceiver::ready() {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  return !core_->queue.empty();
}

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore>(capacity);
  return {ChunkSender(core), ChunkReceiver(core)};
}

}  // namespace tolvanmere::capture
