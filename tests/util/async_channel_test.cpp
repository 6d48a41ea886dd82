#include "util/async_channel.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace tolvanmere::util {
namespace {

// Threads on both sides of a small channel, in every combination of who waits for whom: every
// item arrives once and in order, and the end is seen after the last one.
TEST(AsyncChannel, BlockingSidesHandOverEveryItemInOrder) {
  struct Case {
    std::size_t capacity;
    int senders;
    bool slow_receiver;
    bool quiet;  // bursts of quiet sends, each followed by one wake
  };
  for (const Case c : {Case{1, 1, false, false}, Case{1, 1, true, false}, Case{64, 1, false, false},
                       Case{4, 3, true, false}, Case{2, 3, false, false}, Case{64, 1, false, true},
                       Case{4, 3, true, true}, Case{1, 2, false, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "capacity " << c.capacity << ", senders " << c.senders
                 << (c.slow_receiver ? ", slow receiver" : "") << (c.quiet ? ", quiet" : ""));
    constexpr int kPerSender = 2000;
    auto [sender, receiver] = make_channel<int>(c.capacity);
    std::vector<std::thread> threads;
    for (int s = 0; s < c.senders; ++s) {
      threads.emplace_back([s, quiet = c.quiet, tx = sender]() mutable {
        for (int i = 0; i < kPerSender; ++i) {
          const int item = s * kPerSender + i;
          // A burst longer than the channel holds must still flow without a wake.
          ASSERT_TRUE(quiet ? tx.send_quietly(item) : tx.send_blocking(item));
          if (quiet && i % 150 == 149) tx.wake();
        }
      });
    }
    { auto dropped = std::move(sender); }
    std::vector<int> last(static_cast<std::size_t>(c.senders), -1);
    int count = 0;
    while (auto item = receiver.receive_blocking()) {
      const auto from = static_cast<std::size_t>(*item / kPerSender);
      EXPECT_GT(*item, last[from]);
      last[from] = *item;
      ++count;
      if (c.slow_receiver && count % 500 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, c.senders * kPerSender);
  }
}

// Quiet sends reach a suspended receiver once woken, before anything sent after them.
TEST(AsyncChannel, QuietItemsReachASuspendedReceiverInOrder) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<int>(8);
  std::vector<int> got;
  asio::co_spawn(
      io,
      [&got, rx = std::move(receiver)]() mutable -> asio::awaitable<void> {
        while (auto item = co_await rx.receive()) got.push_back(*item);
      },
      asio::detached);
  io.poll();  // the receiver now waits for its first item
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send_quietly(i));
  io.poll();
  EXPECT_TRUE(got.empty());
  sender.wake();
  ASSERT_TRUE(sender.send_blocking(3));
  { auto dropped = std::move(sender); }
  io.run();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
}

// A sender blocked on a full channel is released with false when the receiver goes.
TEST(AsyncChannel, ClosingReleasesABlockedSender) {
  auto [sender, receiver] = make_channel<int>(1);
  ASSERT_TRUE(sender.send_blocking(1));
  std::thread blocked([tx = std::move(sender)]() mutable { EXPECT_FALSE(tx.send_blocking(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  receiver.close();
  blocked.join();
}

}  // namespace
}  // namespace tolvanmere::util
