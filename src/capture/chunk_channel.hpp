#pragma once
// One block of captured audio and the bounded channel that carries blocks from a capture thread
// to its consumer (the recorder or a dictation session). The channel closes for the receiver
// once every sender is gone and the queue is empty, and for the senders once the receiver is
// gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvanmere::capture {

using Clock = std::chrono::steady_clock;

struct CaptureChunk {
  std::vector<float> samples;  // mono, 16 000 Hz, never empty
  Clock::time_point captured_at;
};

enum class SendOutcome { delivered, full, closed };

namespace detail {
struct ChannelCore {
  explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CaptureChunk> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

class ChunkSender {
 public:
  ChunkSender() = default;
  explicit ChunkSender(std::shared_ptr<detail::ChannelCore> core);
  ChunkSender(const ChunkSender& other);
  ChunkSender& operator=(const ChunkSender& other);
  ChunkSender(ChunkSender&& other) noexcept = default;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ~ChunkSender();

  // One offer without waiting; with full or closed the chunk is left in `chunk`.
  SendOutcome try_send(CaptureChunk& chunk);
  // Waits while the channel is full; false (chunk left in place) when it is closed.
  bool send(CaptureChunk& chunk);
  void reset();
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  explicit ChunkReceiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ~ChunkReceiver();

  // A queued chunk, if any, without waiting.
  std::optional<CaptureChunk> try_receive();
  // Waits at most `limit` for a chunk; none at the limit or once closed and empty.
  std::optional<CaptureChunk> receive_for(std::chrono::milliseconds limit);
  // Every sender is gone and nothing is queued.
  bool closed();
  // A chunk is queued.
  bool ready();

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

// A channel with room for `capacity` chunks: 64 per stream of a recording, 512 for dictation.
std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity);

}  // namespace tolvanmere::capture
