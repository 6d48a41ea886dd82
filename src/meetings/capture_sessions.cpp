/*
 * A detached thread runs the scan and publishes each good result in one process-wide state, which
 * any thread can read as a copy. The mutex guards the set; the flag tells "no result yet" apart
 * from an empty set.
 */
#include "meetings/capture_sessions.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/log.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::meetings {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::meeting::poll::capture_sessions";
constexpr auto kPassPeriod = std::chrono::seconds(1);

// Never destroyed: the scan thread outlives the static objects at exit.
struct Published {
  std::mutex mutex;
  std::set<std::uint32_t> pids;
  std::atomic<bool> available{false};
};

Published& published() {
  static auto* state = new Published;
  return *state;
}

}  // namespace

std::optional<std::set<std::uint32_t>> capture_session_snapshot() {
  auto& state = published();
  // Pairs with the release store in run_capture_session_pass: a reader that sees true also finds a
  // published set.
  if (!state.available.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(state.mutex);
  return state.pids;
}

void run_capture_session_pass(const CaptureScan& scan) {
  auto pids = scan();
  // Returns before the state is touched, which is what keeps the last good set.
  if (!pids) {
    log::debug(kTarget, "capture-session scan failed", {{"error", pids.error().text()}});
    return;
  }
  auto& state = published();
  {
    std::lock_guard lock(state.mutex);
    state.pids = std::move(*pids);
  }
  state.available.store(true, std::memory_order_release);
}

Status start_capture_session_scan(CaptureScan scan) {
  try {
    std::thread thread([scan = std::move(scan)] {
      util::name_this_thread("meeting-mic");
      for (;;) {
        run_capture_session_pass(scan);
        // The pause follows the pass, so passes start one second plus the scan's own time apart.
        std::this_thread::sleep_for(kPassPeriod);
      }
    });
    thread.detach();
  } catch (const std::system_error& error) {
    log::warn(kTarget,
              "could not start the capture-session scan; meeting detection falls back to weaker "
              "rules",
              {{"error", error.what()}});
    return fail(std::string("start capture-session scan: ") + error.what());
  }
  return {};
}

}  // namespace tolvanmere::meetings
