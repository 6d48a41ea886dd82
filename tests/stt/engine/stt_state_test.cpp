// The speech engine holder with loaders and decoders that stand in for the engines: loads are
// serialised and counted, decodes hold the engine, the idle watchdog runs on a clock the test
// moves, and job claims come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "stt/stt_state.hpp"
#include "stt/transcribe.hpp"
#include "util/log.hpp"

namespace tolvanmere::stt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens once; waiters block until then.
class Latch {
 public:
  // There is no way to close it again, so a waiter that comes after open() returns at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a latch opened before the wait and a spurious wake-up; a bare wait
    // could sleep forever or return too early.
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A stand-in for the engines' loader: Whisper engines without a context for ordinary ids,
// Parakeet records for ids that begin with "parakeet-" (built with the requested threads, 8 by
// default), and failures for ids that begin with "broken".
class FakeLoader {
 public:
  Result<SpeechEngine> load(std::optional<std::uint32_t> threads, std::string id,
                            std::filesystem::path path) {
    {
      // The lock ends with this block, before the possible wait on hold_. Held longer, it would
      // block wait_for_calls() and calls() in the very test that is meant to open the latch.
      std::lock_guard lock(mutex_);
      calls_.push_back({id, threads});
      changed_.notify_all();
    }
    if (hold_) hold_->wait();
    // Checks what the holder does with an exception, as opposed to the returned error of the
    // "broken" ids.
    if (id.starts_with("throwing")) throw std::runtime_error("loader crashed");
    if (id.starts_with("broken")) return fail("cannot read " + path.string());
    if (id.starts_with("parakeet-")) {
      // Has to be read before live_engine_ is pointed at the new engine, or it would describe the
      // wrong one.
      previous_alive_at_load_ = !live_engine_.expired();
      // An engine stand-in whose lifetime the test can watch; it is never dereferenced.
      auto owner = std::make_shared<int>(0);
      live_engine_ = owner;
      // The aliasing constructor shares ownership with the int but carries an engine pointer. The
      // int thus dies with the last engine handle, and the weak pointer live_engine_ notices
      // without keeping it alive.
      auto engine = std::shared_ptr<parakeet::ParakeetEngine>(
          owner, reinterpret_cast<parakeet::ParakeetEngine*>(owner.get()));
      return ParakeetSpeechEngine{id, path, threads.value_or(8), std::move(engine)};
    }
    return WhisperSpeechEngine{rename_to_.value_or(id), path, nullptr, false};
  }

  // The lambda captures this, so the loader has to outlive every state built from it.
  SpeechEngineLoader loader() {
    return [this](auto threads, auto id, auto path) { return load(threads, id, path); };
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Call it only after at least one load, since back() on an empty vector is undefined.
  std::optional<std::uint32_t> last_threads() const {
    std::lock_guard lock(mutex_);
    return calls_.back().threads;
  }
  // Returns once the loader has been entered n times, counted from its creation, even if the last
  // of those loads is still blocked or will fail.
  void wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= n; });
  }
  // Whether the engine of the previous Parakeet load was still alive when this load started.
  bool previous_engine_alive() const { return previous_alive_at_load_; }

  // Not owned. When set, a load records its call and then blocks until the latch opens; null means
  // no waiting.
  Latch* hold_ = nullptr;
  std::optional<std::string> rename_to_;  // installs an engine for another id than asked
  std::weak_ptr<int> live_engine_;
  bool previous_alive_at_load_ = false;

 private:
  struct Call {
    std::string id;
    std::optional<std::uint32_t> threads;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Gives each test an engine holder with a counting loader and a clock that moves only on request.
// run() waits for a task to finish, whereas start() returns a future, so that a test can look at
// the holder while the task is still blocked.
class SttStateTest : public ::testing::Test {
 protected:
  // Tests that never decode leave the decoder empty. The clock is read through now_ on each call,
  // so advance() affects states that already exist.
  std::shared_ptr<SttState> make_state(EngineDecoder decoder = {}) {
    return SttState::create(runtime_, loader_.loader(), std::move(decoder),
                            [this] { return Clock::time_point(Clock::duration(now_.load())); });
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return util::block_on(runtime_, std::move(task));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future);
  }

  // On success the value tells whether the model was already resident: false means that this call
  // loaded it.
  Result<bool> ensure(const std::shared_ptr<SttState>& state, std::string id,
                      std::optional<std::uint32_t> threads = std::nullopt) {
    return run(state->ensure_loaded(threads, id, "/models/" + id + ".bin"));
  }

  std::optional<std::string> resident_id(const std::shared_ptr<SttState>& state) {
    auto resident = run(state->resident());
    if (!resident.get()) return std::nullopt;
    return engine_model_id(*resident.get());
  }

  // Adds a count of nanoseconds to the clock's own ticks, which suits a steady_clock that ticks in
  // nanoseconds: 299 s adds 299,000,000,000.
  void advance(std::chrono::seconds by) { now_ += std::chrono::nanoseconds(by).count(); }

  FakeLoader loader_;
  // Starts at one hour, not zero, so that a test can move it back by ten minutes without going
  // negative.
  std::atomic<Clock::rep> now_{Clock::duration(1h).count()};
  // Last, so that it stops (with any watchdog task) before the loader and clock go.
  util::Runtime runtime_{2, 2};
};

TEST_F(SttStateTest, LoadsOnceAndThenFindsTheModelResident) {
  auto state = make_state();
  EXPECT_EQ(ensure(state, "whisper-small"), false);
  EXPECT_EQ(ensure(state, "whisper-small"), true);
  // The double and the trailing slash are not taken for another file. Plain equality of
  // std::filesystem::path would differ here, since a trailing slash adds an empty last element.
  EXPECT_EQ(run(state->ensure_loaded(std::nullopt, "whisper-small", "/models//whisper-small.bin/")),
            true)
      << "paths compare component by component";
  EXPECT_EQ(ensure(state, "whisper-medium"), false);
  EXPECT_EQ(loader_.calls(), 2u);
  EXPECT_EQ(resident_id(state), "whisper-medium");
}

TEST_F(SttStateTest, ConcurrentLoadsOfOneModelLoadOnce) {
  Latch hold;
  loader_.hold_ = &hold;
  auto state = make_state();
  auto first = start(state->ensure_loaded(std::nullopt, "whisper-small", "/m/small.bin"));
  // Makes sure that the first load is inside the loader before the second is requested; otherwise
  // the two might simply run one after the other.
  loader_.wait_for_calls(1);
  auto second = start(state->ensure_loaded(std::nullopt, "whisper-small", "/m/small.bin"));
  hold.open();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  // Adds the two booleans, true as 1 and false as 0, so a sum of 1 means exactly one of them found
  // the model resident.
  EXPECT_EQ(*a + *b, 1) << "one call loaded, the other found the model resident";
  EXPECT_EQ(loader_.calls(), 1u);
}

TEST_F(SttStateTest, ParakeetThreadCountRule) {
  struct Case {
    std::optional<std::uint32_t> built;
    std::optional<std::uint32_t> requested;
    bool reloads;
  };
  // A reload happens only when a different number of threads is really asked for: 8 then 4
  // reloads, no request accepts what is there, 0 counts as 1, and an engine built without a
  // request has the loader's 8.
  const Case cases[] = {
      {1, 0, false}, {1, 1, false},
      {8, 4, true},  {8, std::nullopt, false},
      {3, 3, false}, {std::nullopt, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "built " << c.built.value_or(0) << " requested " << c.requested.value_or(0));
    auto state = make_state();
    // The loader is shared by the cases while the state is new each time, so calls are counted as
    // a difference.
    const std::size_t before = loader_.calls();
    ASSERT_EQ(ensure(state, "parakeet-orvex", c.built), false);
    EXPECT_EQ(ensure(state, "parakeet-orvex", c.requested), !c.reloads);
    EXPECT_EQ(loader_.calls() - before, c.reloads ? 2u : 1u);
    if (c.reloads) {
      EXPECT_EQ(loader_.last_threads(), c.requested);
      EXPECT_FALSE(loader_.previous_engine_alive()) << "the old copy is freed before the load";
    }
  }
}

TEST_F(SttStateTest, WhisperIgnoresTheThreadCount) {
  auto state = make_state();
  ASSERT_EQ(ensure(state, "whisper-small", 2), false);
  EXPECT_EQ(ensure(state, "whisper-small", 9), true);
}

TEST_F(SttStateTest, LoadWaitsForTheDecodeHoldingTheEngine) {
  auto state = make_state();
  // This tests the Result for success, not the bool in it, which is false for a first load.
  ASSERT_TRUE(ensure(state, "whisper-small"));
  auto decode = run(state->resident());  // a decode in progress on the small model
  auto install = start(state->ensure_loaded(std::nullopt, "whisper-medium", "/m/medium.bin"));
  // The first call loaded the small model, so the second call can only be the one for medium.
  // Waiting for it proves that loading does not need the held engine; just the swap afterwards
  // does.
  loader_.wait_for_calls(2);  // the load runs while the decode holds the engine
  EXPECT_EQ(install.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(engine_model_id(*decode.get()), "whisper-small");
  decode.release();
  EXPECT_EQ(install.get(), false);
  EXPECT_EQ(resident_id(state), "whisper-medium");
}

TEST_F(SttStateTest, LoadFailuresLeaveTheResidentEngine) {
  auto state = make_state();
  ASSERT_TRUE(ensure(state, "whisper-small"));
  EXPECT_EQ(ensure(state, "broken-model").error().text(), "cannot read /models/broken-model.bin");
  auto crashed = ensure(state, "throwing-model");
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().text(), "join load: loader crashed");
  EXPECT_EQ(resident_id(state), "whisper-small");
  EXPECT_EQ(ensure(state, "broken-model").error().text(), "cannot read /models/broken-model.bin")
      << "nothing is cached: the next call tries again";
  // Small, broken, throwing and broken again: each failure reached the loader.
  EXPECT_EQ(loader_.calls(), 4u);
}

TEST_F(SttStateTest, IdleWatchdogUnloadsAfterTheLimitUnlessPinned) {
  auto state = make_state();
  EXPECT_FALSE(run(state->idle_check())) << "nothing loaded, nothing used";
  ASSERT_TRUE(ensure(state, "whisper-small"));
  advance(299s);
  EXPECT_FALSE(run(state->idle_check()));
  // Finding the model resident counts as a use. By the next check 598 s have passed since the load
  // but just 299 s since this call, so the engine stays.
  ASSERT_TRUE(ensure(state, "whisper-small"));  // a use refreshes the last use
  advance(299s);
  EXPECT_FALSE(run(state->idle_check()));

  state->set_prewarm_pin(true);
  advance(3600s);
  EXPECT_FALSE(run(state->idle_check()));
  EXPECT_EQ(resident_id(state), "whisper-small");

  state->set_prewarm_pin(false);
  // Clearing the pin does not restart the idle time: the 3600 s that passed while pinned count,
  // and the very next check unloads.
  EXPECT_TRUE(run(state->idle_check()));
  EXPECT_EQ(resident_id(state), std::nullopt);
  EXPECT_FALSE(run(state->idle_check())) << "an empty slot stays empty";
}

TEST_F(SttStateTest, ClockBeforeTheLastUseCountsAsNoTimeElapsed) {
  auto state = make_state();
  ASSERT_TRUE(ensure(state, "whisper-small"));
  // The last use now lies ten minutes in the future; a difference taken as a large unsigned number
  // would unload the engine at once.
  now_ -= Clock::duration(10min).count();
  EXPECT_FALSE(run(state->idle_check()));
  EXPECT_EQ(resident_id(state), "whisper-small");
}

TEST_F(SttStateTest, WatchdogTaskUnloadsAnIdleEngine) {
  auto state = make_state();
  ASSERT_TRUE(ensure(state, "whisper-small"));
  advance(301s);
  spawn_stt_idle_watchdog(runtime_, state, 1ms);
  // The idle time is simulated but the watchdog ticks in real time, so this polls, and gives up
  // after 10000 rounds of at least 1 ms.
  for (int i = 0; i < 10000 && resident_id(state); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(resident_id(state), std::nullopt);
}

TEST_F(SttStateTest, UnloadOnRequest) {
  auto state = make_state();
  run(state->unload_engine());  // an empty slot: only logged
  ASSERT_TRUE(ensure(state, "whisper-small"));
  run(state->unload_engine());
  EXPECT_EQ(resident_id(state), std::nullopt);
  EXPECT_EQ(ensure(state, "whisper-small"), false);
}

// Claims are counted separately from the resident engine: a later lease for another model replaces
// the engine, yet the oldest claim remains the current one.
TEST_F(SttStateTest, LeasesComeAndGoOldestFirst) {
  auto state = make_state();
  auto small1 = run(lease_engine(state, std::nullopt, "whisper-small", "/m/small.bin"));
  auto medium = run(lease_engine(state, std::nullopt, "whisper-medium", "/m/medium.bin"));
  auto small2 = run(lease_engine(state, std::nullopt, "whisper-small", "/m//small.bin"));
  ASSERT_TRUE(small1 && medium && small2);
  EXPECT_FALSE(small1->was_resident);
  EXPECT_EQ(state->current_lease()->model_id, "whisper-small");

  // Two claims name whisper-small. This must remove only its own, or the last claim would already
  // be gone when medium is released.
  small1->guard.release();
  EXPECT_EQ(state->current_lease()->model_id, "whisper-medium");
  medium->guard.release();
  EXPECT_EQ(state->current_lease()->model_id, "whisper-small") << "the second claim remains";
  small2->guard = EngineLeaseGuard();  // replacing the guard releases its claim
  EXPECT_EQ(state->current_lease(), std::nullopt);

  auto failed = run(lease_engine(state, std::nullopt, "broken-model", "/m/broken.bin"));
  EXPECT_EQ(failed.error().text(), "cannot read /m/broken.bin");
  EXPECT_EQ(state->current_lease(), std::nullopt) << "a failed lease leaves no claim";
}

// ---- transcription on the resident engine ----

std::vector<SttSegment> segments_of(std::vector<std::string> texts) {
  std::vector<SttSegment> segments;
  // The texts are moved out, which is fine since the vector was taken by value. Each segment gets
  // no words and a dummy span from 0 to 1.
  for (auto& text : texts) segments.push_back({std::move(text), {}, 0, 1});
  return segments;
}

TEST_F(SttStateTest, TranscriptionJoinsSegmentTextsAndReportsTheEngine) {
  struct Case {
    std::string model;
    std::vector<std::string> segments;
    std::optional<std::string> decoded_language;
    std::string text;
    std::string language;
  };
  // The blank segment adds nothing to the text, the Japanese segments are joined without a space,
  // and an engine that reports no language yields "auto".
  const Case cases[] = {
      {"whisper-small", {" Hello", "world.", "  "}, "en", "Hello world.", "en"},
      {"whisper-small", {"今日は", "晴れ"}, "ja", "今日は晴れ", "ja"},
      {"parakeet-orvex", {"hello"}, std::nullopt, "hello", "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // Declared before the state, because the decoder lambda writes to it by reference while the
    // transcription runs.
    EngineDecodeRequest seen;
    std::size_t sample_count = 0;
    auto state = make_state([&](const SpeechEngine& engine, std::span<const float> samples,
                                const EngineDecodeRequest& request) -> Result<EngineDecodeResult> {
      EXPECT_EQ(engine_model_id(engine), c.model);
      seen = request;
      sample_count = samples.size();
      return EngineDecodeResult{segments_of(c.segments), c.decoded_language};
    });
    auto record = run(stt_transcribe(state, {c.model, "/models/long/folder/name/" + c.model},
                                     std::vector<float>(1600), "  AUTO ", 3,
                                     transcript::VocabularyPrompt{"terms"}, false));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->text, c.text);
    EXPECT_EQ(record->language, c.language);
    EXPECT_EQ(record->model_id, c.model);
    EXPECT_FALSE(record->gpu_enabled) << "no engine here runs on a GPU";
    // The segment of spaces is still in the record; it is left out of the joined text only.
    EXPECT_EQ(record->segments.size(), c.segments.size());
    EXPECT_EQ(sample_count, 1600u);
    EXPECT_EQ(seen.language.picked, std::nullopt);
    EXPECT_EQ(seen.threads, 3);
    EXPECT_TRUE(std::holds_alternative<transcript::VocabularyPrompt>(seen.hint));
    EXPECT_TRUE(state->last_use().has_value());
  }
}

TEST_F(SttStateTest, TranscriptionPassesPreviousLanguageAndDecodeErrors) {
  int decodes = 0;
  auto state = make_state([&](const SpeechEngine&, std::span<const float>,
                              const EngineDecodeRequest& request) -> Result<EngineDecodeResult> {
    ++decodes;
    if (request.language.previous == "fr") throw std::runtime_error("decoder crashed");
    // A returned error reaches the caller word for word, while the exception above comes back with
    // the prefix "join transcribe: ".
    return fail("whisper full: Input sample buffer was empty.");
  });
  // The empty sample buffer is passed on to the decoder, which the final count of two decodes
  // confirms.
  auto failed = run(transcribe_on_resident_model(state, {"whisper-small", "/m/s"}, {},
                                                 {" de ", std::nullopt}, std::nullopt, {}, false));
  EXPECT_EQ(failed.error().text(), "whisper full: Input sample buffer was empty.");
  auto crashed = run(transcribe_on_resident_model(state, {"whisper-small", "/m/s"}, {1.0f},
                                                  {"de", "fr"}, std::nullopt, {}, false));
  EXPECT_EQ(crashed.error().text(), "join transcribe: decoder crashed");
  EXPECT_EQ(decodes, 2);
  EXPECT_EQ(resident_id(state), "whisper-small") << "the engine stays loaded after failures";
}

TEST_F(SttStateTest, TranscriptionGivesUpWhenTheEngineKeepsBeingReplaced) {
  // The loader reports success each time, but the check before the decode finds another id than
  // the one requested, so the transcription starts over.
  loader_.rename_to_ = "whisper-other";  // every load installs an engine for another model
  bool decoded = false;
  auto state = make_state([&](const SpeechEngine&, std::span<const float>,
                              const EngineDecodeRequest&) -> Result<EngineDecodeResult> {
    decoded = true;
    return EngineDecodeResult{};
  });
  log::Capture capture;
  auto record = run(stt_transcribe(state, {"whisper-small", "/m/s"}, {0.0f}, std::nullopt,
                                   std::nullopt, {}, false));
  EXPECT_EQ(record.error().text(), "whisper-small, kept being replaced by another speech model");
  EXPECT_EQ(loader_.calls(), 3u);
  EXPECT_FALSE(decoded);
  int warnings = 0;
  for (const auto& r : capture.records()) {
    if (r.message == "stt: the speech model was replaced before the decode; loading it again") {
      ++warnings;
    }
  }
  // One warning for each of the three attempts, the last one included, although no further load
  // follows it.
  EXPECT_EQ(warnings, 3);
}

TEST_F(SttStateTest, TranscriptionLoadErrorIsReturnedUnchanged) {
  auto state = make_state([](const SpeechEngine&, std::span<const float>,
                             const EngineDecodeRequest&) -> Result<EngineDecodeResult> {
    return EngineDecodeResult{};
  });
  auto record =
      run(stt_transcribe(state, {"broken-x", "/m/x"}, {}, std::nullopt, std::nullopt, {}, false));
  EXPECT_EQ(record.error().text(), "cannot read /m/x");
}

TEST_F(SttStateTest, DecodeHoldsTheEngineAgainstUnload) {
  Latch decoding;
  Latch finish;
  auto state = make_state([&](const SpeechEngine&, std::span<const float>,
                              const EngineDecodeRequest&) -> Result<EngineDecodeResult> {
    decoding.open();
    finish.wait();
    return EngineDecodeResult{segments_of({"done"}), std::nullopt};
  });
  auto transcription = start(stt_transcribe(state, {"whisper-small", "/m/s"}, {0.0f}, std::nullopt,
                                            std::nullopt, {}, false));
  // Without this wait the unload might run before the decode has taken the engine, and finish at
  // once.
  decoding.wait();
  auto unload = start(state->unload_engine());
  EXPECT_EQ(unload.wait_for(0s), std::future_status::timeout);
  // Has to come before either get(): the decoder blocks on this latch, and the unload waits for
  // the decoder.
  finish.open();
  EXPECT_EQ(transcription.get()->text, "done");
  unload.get();
  EXPECT_EQ(resident_id(state), std::nullopt);
}

}  // namespace
}  // namespace tolvanmere::stt
