/*
 * Lists audio inputs, finds the default devices, records from a source and reports which processes
 * are recording, all through PulseAudio's asynchronous client API. Connection turns that API into
 * blocking calls: a caller holds the mainloop lock, starts an operation and sleeps in await until
 * a callback on the loop thread signals. Queries open a short-lived Connection each and collect
 * their answers in a Query on the caller's stack. PulseStream keeps its Connection for as long as
 * it records; its callbacks fill a bounded buffer under a separate mutex, and read empties it.
 */
#include "platform/audio_devices.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>

namespace tolvanmere::platform {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(5);
// A stalled consumer costs the oldest audio beyond this, never unbounded memory.
constexpr std::size_t kMaxPendingSeconds = 10;

std::string server_error(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

// One connection to the server on a mainloop thread of its own. Every call on the context runs
// under the mainloop's lock.
class Connection {
 public:
  // Not copyable, as it owns the loop and the context. A Lock on its loop must be gone before the
  // destructor runs, because stopping the loop waits for its thread, which needs that lock to
  // finish. Callers get this by declaring the Lock after the Connection.
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ~Connection() {
    // Stopping the thread first means that no callback runs beside the teardown. The loop is freed
    // last because the context was built on its API and on_state still signals it during the
    // disconnect.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  Status open(const char* client_name) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("sound server: cannot create a client loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name);
    if (!context_) return fail("sound server: cannot create a client context");
    // Set before connecting so that no state change is missed; on_state is what wakes the wait
    // below. No lock is needed yet, as the loop thread has not been started.
    pa_context_set_state_callback(context_, &Connection::on_state, loop_);
    // A null server name means the default server. NOAUTOSPAWN makes a missing server an error
    // instead of starting one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(ErrorCode::unavailable,
                  fmt::format("no sound server is running ({})", server_error(context_)));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("sound server: cannot start the loop");
    Lock lock(loop_);
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return fail(ErrorCode::unavailable,
                    fmt::format("no sound server is running ({})", server_error(context_)));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return fail(ErrorCode::unavailable, "sound server: no answer within 5 s");
      }
      // Gives up the lock while asleep and holds it again on return, so the state is read under
      // the lock on each turn.
      pa_threaded_mainloop_wait(loop_);
    }
  }

  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Runs an operation started by `start` (under the lock) until it completes.
  Status await(pa_operation* op, std::string_view what) {
    // A null operation means that the request could not even be issued. Otherwise await takes over
    // the caller's reference and releases it.
    if (!op) {
      return fail(ErrorCode::unavailable, fmt::format("{}: {}", what, server_error(context_)));
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    // An operation also stops running when it is cancelled by a lost connection, hence this check.
    // A refusal of the single request is not reported here: the Query then keeps its initial
    // value, which callers have to test for.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      return fail(ErrorCode::unavailable, fmt::format("{}: {}", what, server_error(context_)));
    }
    return {};
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // Whether the server's last answer on this connection was a refusal for lack of rights.
  bool refused() const { return context_ && pa_context_errno(context_) == PA_ERR_ACCESS; }

 private:
  static void on_state(pa_context*, void* loop) {
    // Wakes open on each change of state, and also await when the connection breaks and no query
    // callback will come.
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  // Both stay null until created, so the destructor can clean up after open has failed at any
  // step.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The state handed to the server's callbacks of one query.
template <class T>
struct Query {
  // The callbacks are plain function pointers without captures, so the loop to signal travels with
  // the result. The Query must live until await returns; after that its callback is not called
  // again.
  pa_threaded_mainloop* loop;
  T value{};
};

std::string property(pa_proplist* props, const char* key) {
  // A missing list or key gives an empty string, which a caller cannot tell from a property set to
  // "".
  const char* value = props ? pa_proplist_gets(props, key) : nullptr;
  return value ? value : "";
}

AudioInput input_from(const pa_source_info& info) {
  AudioInput input;
  input.id = info.name ? info.name : "";
  std::string description = property(info.proplist, PA_PROP_DEVICE_DESCRIPTION);
  if (description.empty() && info.description) description = info.description;
  // The name shown falls back from the description property to the source's description and then
  // to its id.
  input.name = description.empty() ? input.id : description;
  input.rate = info.sample_spec.rate;
  input.channels = info.sample_spec.channels;
  std::string driver = info.driver ? info.driver : "";
  // One sign is enough: "echo-cancel" in the driver or source name, or an intended role of exactly
  // "phone". A list of several roles does not match.
  input.echo_cancelling = driver.find("echo-cancel") != std::string::npos ||
                          input.id.find("echo-cancel") != std::string::npos ||
                          property(info.proplist, "device.intended_roles") == "phone";
  return input;
}

struct ServerNames {
  std::string default_source;
  std::string default_sink;
};

Result<ServerNames> server_names(Connection& conn) {
  Query<ServerNames> query{conn.loop()};
  // The strings belong to the server's reply and are valid only during the callback, so they are
  // copied. This callback comes once, without an end-of-list call, and therefore signals each
  // time.
  auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query<ServerNames>*>(data);
    if (info) {
      q->value.default_source = info->default_source_name ? info->default_source_name : "";
      q->value.default_sink = info->default_sink_name ? info->default_sink_name : "";
    }
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  // Held only within this function. Callers take their own Lock after it returns, since waiting
  // with the lock taken twice would not release it to the loop thread.
  Connection::Lock lock(conn.loop());
  TRY(conn.await(pa_context_get_server_info(conn.context(), on_info, &query), "server info"));
  return query.value;
}

// Two locks are in play. The mainloop's lock guards the stream and context; mutex_ guards pending_
// and error_. Callbacks take mutex_ while the mainloop's lock is held, so code holding mutex_ must
// not ask for the mainloop's lock. read takes mutex_ alone and never holds up the server
// connection for long.
class PulseStream final : public AudioInputStream {
 public:
  // Both bounds count single samples across channels, not frames. For 48000 Hz, 2 channels and 20
  // ms, max_pending_ is 960000 and min_pending_ is 48000 * 2 * 20 / 1000 = 1920.
  PulseStream(std::uint32_t rate, std::uint16_t channels, std::chrono::milliseconds fragment)
      : max_pending_(static_cast<std::size_t>(rate) * channels * kMaxPendingSeconds),
        min_pending_(static_cast<std::size_t>(rate) * channels *
                     static_cast<std::size_t>(fragment.count()) / 1000) {}

  ~PulseStream() override {
    if (stream_) {
      // The loop thread still runs here, and mutex_ and the buffer are destroyed before conn_
      // stops it. Clearing the callbacks under the lock keeps them from touching members that are
      // gone. The Lock ends with this block, before conn_ is destroyed.
      Connection::Lock lock(conn_.loop());
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  Status start(const std::string& id, std::uint32_t rate, std::uint16_t channels,
               std::chrono::milliseconds fragment) {
    if (auto opened = conn_.open("Tolvanmere recording"); !opened) {
      // A refusal for lack of rights is kept apart from other failures, so the caller can tell the
      // two by the error's detail.
      return fail(audio_failure(conn_.refused(), opened.error().text()));
    }
    Connection::Lock lock(conn_.loop());
    // The sample format has to match on_read, which reads the bytes as float.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
    stream_ = pa_stream_new(conn_.context(), "Recording", &spec, nullptr);
    if (!stream_) return failure();
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_buffer_attr attr{};
    // The largest value leaves the buffer's maximum length to the server. The zeroed fields
    // concern playback only.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The fragment in bytes: 20 ms of 48000 Hz stereo float is 7680, the same 1920 samples that
    // read waits for.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(std::chrono::microseconds(fragment).count()), &spec));
    // ADJUST_LATENCY lets the server set the source's latency to suit fragsize; DONT_MOVE ties the
    // stream to the chosen source.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, id.c_str(), &attr, flags) < 0) return failure();
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return failure();
      // on_state signals the loop on each stream state change, which ends this wait.
      pa_threaded_mainloop_wait(conn_.loop());
    }
  }

  Status read(std::vector<float>& out, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    // A fragment at a time: the server may hand over a few frames per wake-up.
    arrived_.wait_for(lock, timeout,
                      [&] { return pending_.size() >= min_pending_ || !error_.empty(); });
    // Samples are appended to out, and what has arrived is handed over before an error is
    // returned, so the end of a recording is not lost. A timeout is not an error: out may grow by
    // less than a fragment or not at all.
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    // error_ is never cleared, so once the stream has ended every later read fails without
    // waiting.
    if (!error_.empty()) return fail(error_);
    return {};
  }

 private:
  std::unexpected<Error> failure() {
    // Reads the context's last error, so the mainloop's lock must be held, as it is throughout
    // start after the connection opens.
    return fail(audio_failure(conn_.refused(), server_error(conn_.context())));
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    pa_stream_state_t state = pa_stream_get_state(stream);
    // Either state is final. Storing the reason and notifying wakes a reader at once instead of at
    // its timeout.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      std::lock_guard lock(self->mutex_);
      self->error_ = fmt::format("record stream ended: {}", server_error(self->conn_.context()));
      self->arrived_.notify_all();
    }
    pa_threaded_mainloop_signal(self->conn_.loop(), 0);
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &bytes, &length) < 0) return;
      // Zero length means that the buffer is empty. There is no fragment to drop in that case.
      if (length == 0) break;
      std::size_t count = length / sizeof(float);
      {
        std::lock_guard lock(self->mutex_);
        auto& pending = self->pending_;
        if (bytes) {
          const auto* first = static_cast<const float*>(bytes);
          pending.insert(pending.end(), first, first + count);
        } else {
          // A null pointer with a length marks missing audio. Silence of the same length keeps
          // later samples at their right time.
          pending.insert(pending.end(), count, 0.0f);  // a hole in the stream
        }
        // The oldest samples go first. The limit is a multiple of the channel count and the server
        // delivers whole frames, so the cut does not shift the channels against each other.
        if (pending.size() > self->max_pending_) {
          pending.erase(
              pending.begin(),
              pending.begin() + static_cast<std::ptrdiff_t>(pending.size() - self->max_pending_));
        }
      }
      self->arrived_.notify_all();
      // Releases the peeked fragment, whose memory is no longer valid afterwards, so the copy has
      // to come first. Without the drop, the next peek would return the same data.
      pa_stream_drop(stream);
    }
  }

  // Declared first and therefore destroyed last, after the destructor has released the stream that
  // was made on its context.
  Connection conn_;
  pa_stream* stream_ = nullptr;
  std::size_t max_pending_;
  std::size_t min_pending_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<float> pending_;
  std::string error_;
};

// Holds no state: each query opens and closes its own connection, so one shared instance can serve
// every caller.
class PulseAudioSystem final : public AudioSystem {
 public:
  Result<std::vector<AudioInput>> list_inputs() override {
    Connection conn;
    TRY(conn.open("Tolvanmere devices"));
    Query<std::vector<AudioInput>> query{conn.loop()};
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* q = static_cast<Query<std::vector<AudioInput>>*>(data);
      // Called once per source and then once more without info: eol is positive at the end of the
      // list and negative on an error. Both must signal, or await would sleep on.
      if (eol || !info) {
        pa_threaded_mainloop_signal(q->loop, 0);
        return;
      }
      // Monitor sources, which carry what an output is playing, are left out; a real input has no
      // sink index here.
      if (info->monitor_of_sink == PA_INVALID_INDEX) q->value.push_back(input_from(*info));
    };
    Connection::Lock lock(conn.loop());
    TRY(conn.await(pa_context_get_source_info_list(conn.context(), on_source, &query),
                   "list sources"));
    return std::move(query.value);
  }

  Result<std::optional<std::string>> default_input_id() override {
    Connection conn;
    TRY(conn.open("Tolvanmere devices"));
    auto names = TRY(server_names(conn));
    // A server without a default input is a normal answer, not an error.
    if (names.default_source.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{names.default_source};
  }

  Result<std::optional<AudioOutput>> default_output() override {
    Connection conn;
    TRY(conn.open("Tolvanmere devices"));
    auto names = TRY(server_names(conn));
    if (names.default_sink.empty()) return std::optional<AudioOutput>{};
    Query<std::optional<AudioOutput>> query{conn.loop()};
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
      auto* q = static_cast<Query<std::optional<AudioOutput>>*>(data);
      if (eol || !info) {
        pa_threaded_mainloop_signal(q->loop, 0);
        return;
      }
      AudioOutput out;
      out.id = info->name ? info->name : "";
      out.name = property(info->proplist, PA_PROP_DEVICE_DESCRIPTION);
      if (out.name.empty() && info->description) out.name = info->description;
      out.monitor_id = info->monitor_source_name ? info->monitor_source_name : "";
      // Stays unset when the sink vanished between the two requests, and the caller then gets an
      // empty optional.
      q->value = std::move(out);
    };
    Connection::Lock lock(conn.loop());
    TRY(conn.await(pa_context_get_sink_info_by_name(conn.context(), names.default_sink.c_str(),
                                                    on_sink, &query),
                   "default output"));
    return std::move(query.value);
  }

  Result<std::unique_ptr<AudioInputStream>> open_input(
      const std::string& id, std::uint32_t rate, std::uint16_t channels,
      std::chrono::milliseconds fragment) override {
    auto stream = std::make_unique<PulseStream>(rate, channels, fragment);
    // On failure the stream is destroyed here, which also releases a half-opened connection.
    TRY(stream->start(id, rate, channels, fragment));
    return stream;
  }
};

}  // namespace

Error audio_failure(bool refused, std::string text) {
  // A refusal is reported as unavailable and anything else as internal, with the same distinction
  // repeated in detail.
  Error error(refused ? ErrorCode::unavailable : ErrorCode::internal, std::move(text));
  error.detail = refused ? AudioFailure::refused : AudioFailure::failed;
  return error;
}

// Works in three steps on one connection: the default input's name, its index, then the record
// streams attached to that index. The index is needed because streams name their source by number.
Result<std::set<std::uint32_t>> capture_session_pids() {
  Connection conn;
  TRY(conn.open("Tolvanmere meeting detection"));
  auto names = TRY(server_names(conn));
  if (names.default_source.empty())
    return fail(ErrorCode::not_found, "capture sessions: the server names no default input");
  Query<std::optional<std::uint32_t>> source{conn.loop()};
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query<std::optional<std::uint32_t>>*>(data);
    if (eol || !info) {
      pa_threaded_mainloop_signal(q->loop, 0);
      return;
    }
    q->value = info->index;
  };
  Connection::Lock lock(conn.loop());
  TRY(conn.await(pa_context_get_source_info_by_name(conn.context(), names.default_source.c_str(),
                                                    on_source, &source),
                 "default input"));
  // An empty value means that the lookup by name found nothing, for instance because the device
  // was unplugged after the first step.
  if (!source.value)
    return fail(ErrorCode::not_found, "capture sessions: the default input is gone");
  struct Sessions {
    std::uint32_t source = 0;
    std::set<std::uint32_t> pids;
  };
  // The source index is placed in the Query beforehand, as the callback can reach only what its
  // data pointer leads to.
  Query<Sessions> sessions{conn.loop(), Sessions{*source.value, {}}};
  auto on_output = [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* q = static_cast<Query<Sessions>*>(data);
    if (eol || !info) {
      pa_threaded_mainloop_signal(q->loop, 0);
      return;
    }
    // A corked stream is paused, so its process is not counted as recording.
    if (info->source != q->value.source || info->corked) return;
    std::string pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // The whole property must be a non-zero decimal number: "1234" is taken, while "1234x", "0"
    // and a missing property are skipped. The set merges several streams of one process.
    if (error == std::errc() && end == pid.data() + pid.size() && value != 0) {
      q->value.pids.insert(value);
    }
  };
  TRY(conn.await(pa_context_get_source_output_info_list(conn.context(), on_output, &sessions),
                 "list record streams"));
  return std::move(sessions.value.pids);
}

std::shared_ptr<AudioSystem> pulse_audio_system() {
  // Created on the first call, with thread-safe initialisation by the language, and shared from
  // then on.
  static const auto system = std::make_shared<PulseAudioSystem>();
  return system;
}

}  // namespace tolvanmere::platform
