// Chat: the delay from a chunk written by a stand-in provider on loopback to its event leaving
// for the page through the chat's own stream forwarder (target under 50 ms), and the time the
// library chat takes to build its sources (help pages, scope, speakers, hybrid search, excerpt
// block) on a generated library of N jobs (default 1,000; target under 300 ms). Prints its
// figures.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.hpp"
#include "bench_timing.hpp"
#include "chat/library_chat.hpp"
#include "chat/transcript_chat.hpp"
#include "db/library.hpp"
#include "embedding_model_dir.hpp"
#include "llm/cloud_providers.hpp"
#include "loopback_server.hpp"
#include "search/index.hpp"
#include "support/library_builder.hpp"
#include "util/runtime.hpp"

namespace {

using namespace tolvanmere;
using bench::Clock;
using bench::ms_since;
using bench::now_us;
using Json = nlohmann::ordered_json;

// Answers the title request with a title and the streamed request with one chunk every 10 ms,
// each chunk carrying the time it was written.
class StampingServer {
 public:
  // The handler captures this, so the object has to stay where it was built for as long as the
  // server runs.
  explicit StampingServer(int chunks)
      : chunks_(chunks), server_(2, [this](int client) { serve(client); }) {}
  int port() const { return server_.port(); }

 private:
  void serve(int client) {
    std::string request;
    char buffer[65536];
    std::size_t body_length = 0;
    // One recv may bring any part of the request, so reading goes on until the blank line and the
    // announced body are both in. With the head ending at byte 150 and a body of 300, it stops at
    // 150 + 4 + 300 = 454 bytes.
    while (true) {
      const auto head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto at = request.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line's end. Without that
        // header the body length stays 0 and the request ends with its head.
        if (at != std::string::npos) body_length = std::stoul(request.substr(at + 16));
        if (request.size() >= head_end + 4 + body_length) break;
      }
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Matches the exact text without a space after the colon, so it relies on the client writing
    // compact JSON.
    if (request.find("\"stream\":true") == std::string::npos) {
      const std::string body =
          R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Bench"}}]})";
      bench::send_text(client,
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      return;
    }
    bench::send_text(
        client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < chunks_; ++i) {
      // The stamp is taken just before the send. The space after it ends the number, so if several
      // chunks arrived joined in one event, the reader would parse the first stamp, the oldest.
      bench::send_text(client, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                                   std::to_string(now_us()) + " \"}}]}\n\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bench::send_text(client, "data: [DONE]\n\n");
  }

  int chunks_;
  bench::LoopbackServer server_;  // last: its thread serves with the members above
};

// The page's side of the bridge as far as the backend reaches: the moment an event is handed
// over, compared with the stamp its text carries.
class StampReader final : public events::EventEmitter {
 public:
  Status emit(std::string_view, const Json& payload) override {
    // Serialised before the clock is read, so the cost of turning the event into text counts in
    // the delay.
    const std::string text = payload.dump();
    std::lock_guard lock(mutex_);
    if (payload["kind"] == "delta") {
      // Both times come from now_us in this one process and can be subtracted directly: a stamp of
      // 1,000,000 read at 1,003,500 gives 3.5 ms.
      delays_ms.push_back((now_us() - std::stoll(payload["text"].get<std::string>())) / 1000.0);
    } else {
      // Every kind other than "delta" counts as the end, so main's wait stops whatever event
      // closes the stream.
      ended = true;
    }
    return {};
  }
  // Guards the two members below; main takes it too, since it reads them while events may still be
  // arriving.
  std::mutex mutex_;
  std::vector<double> delays_ms;
  bool ended = false;
};

// Jobs are dealt out by remainder: the default 1,000 give 100 to each of the ten folders and 25 to
// each of 40 speaker names. With 40 segments a job, that makes 40,000 segments.
std::shared_ptr<db::DbState> fill_library(const std::filesystem::path& base, int jobs,
                                          int per_job) {
  auto conn = db::open_library(base / "library.sqlite3");
  bench::check(conn, "open library");
  auto db = std::make_shared<db::DbState>(std::move(*conn));
  const std::vector<std::string> words = {"budget", "van",    "meeting", "pricing", "holiday",
                                          "team",   "client", "deposit", "review",  "launch",
                                          "plan",   "hire",   "office",  "travel",  "design"};
  std::mt19937 rng(7);
  const testing::LibraryBuilder library(db);
  library.batch([&] {
    for (int f = 0; f < 10; ++f)
      library.folder(
          "folder-" + std::to_string(f), "Folder " + std::to_string(f),
          {{"parent_id", nullptr}, {"created_at", int64_t{0}}, {"updated_at", int64_t{0}}});
    for (int j = 0; j < jobs; ++j) {
      const std::string id = "job-" + std::to_string(j);
      library.job(id, {{"name", id},
                       {"original_path", id},
                       {"language", "en"},
                       {"diarization_enabled", int64_t{0}},
                       {"max_speakers", int64_t{0}},
                       {"status", "done"},
                       {"created_at", int64_t{0}},
                       {"updated_at", int64_t{0}},
                       {"folder_id", "folder-" + std::to_string(j % 10)}});
      library.speaker(id, "SPEAKER_00", "Speaker " + std::to_string(j % 40));
      std::vector<std::vector<db::Value>> rows;
      for (int s = 0; s < per_job; ++s) {
        std::string text;
        // Ten draws from 15 words put any given word in about half of all segments, so the words
        // of the questions match a very large part of the library.
        for (int w = 0; w < 10; ++w) text += (w ? " " : "") + words[rng() % words.size()];
        rows.push_back({id, int64_t{s}, s * 4.0, s * 4.0 + 4, "SPEAKER_00", text});
      }
      library.insert_rows(
          "segments", {"job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text"},
          rows);
    }
  });
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and the max turns that, like a negative count, into
  // 1.
  const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int per_job = 40;
  const auto base = bench::folder_with_embedding_model("chat", TOLVANMERE_SOURCE_DIR);

  auto db = fill_library(base, jobs, per_job);
  auto embed = std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>());
  search::IndexServices index{db,      embed, nullptr, std::make_shared<runtime::ComputeGate>(),
                              nullptr, {}};
  // Indexing finishes before any question is timed, so its cost stays out of the figures.
  bench::check(util::block_on(util::Runtime::global(), search::run_retro_index_all(index)),
               "index library");
  auto dispatch = std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>());
  auto quiet = std::make_shared<StampReader>();
  chat::ChatServices services{db, embed, quiet, dispatch, std::make_shared<chat::StreamRegistry>()};

  // Sources of the library chat: the command's reply, which returns once they are built and the
  // (here disabled) model's stream has been handed to its forwarder.
  const std::vector<std::string> questions = {
      "What did we decide about the budget for the van?", "Where is the pricing review plan?",
      "Who talked about the office design launch?",       "What about the holiday travel deposit?",
      "Summarise the client meeting about hiring.",
  };
  // Four rounds of five questions with the first left out as warm-up leave 15 times. At that count
  // the 95th percentile is index 15 * 95 / 100 = 14, the last one, so it equals the maximum.
  std::vector<double> sources_ms;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t q = 0; q < questions.size(); ++q) {
      chat::LibraryChatStreamingRequest request;
      request.thread_id = "bench-" + std::to_string(round) + "-" + std::to_string(q);
      request.query = questions[q];
      // Round 2, question 3 gives 23; the numbers stay distinct while there are at most ten
      // questions.
      request.stream_id = "bench-" + std::to_string(round * 10 + static_cast<int>(q));
      request.context_mode = "library";
      // Questions 1 and 3 search one folder only, which holds the jobs numbered 3, 13, 23 and so
      // on; the others search the whole library.
      if (q % 2 == 1) request.folder_scope = std::vector<std::string>{"folder-3"};
      const auto start = Clock::now();
      auto reply = util::block_on(util::Runtime::global(),
                                  chat::chat_with_library_streaming(services, request));
      bench::check(reply, "library chat");
      if (round > 0) sources_ms.push_back(ms_since(start));
    }
  }
  std::printf("library: %d jobs x %d segments, indexed\n", jobs, per_job);
  bench::print_spread_ms("library chat sources", sources_ms, 300);

  // Chunk to page: a transcript turn streamed from the stamping server.
  const int chunks = 200;
  StampingServer server(chunks);
  auto provider = std::make_shared<llm::OpenAiCompatProvider>(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/v1", "bench", std::nullopt);
  // services shares this dispatch object, so replacing the provider inside it is enough for the
  // next chat to reach the stamping server.
  util::block_on(util::Runtime::global(), dispatch->replace(provider));
  auto reader = std::make_shared<StampReader>();
  // A fresh reader, so that nothing emitted during the library questions mixes with the delays
  // measured here.
  services.events = reader;
  chat::ChatStreamingRequest turn{"job-1", "bench-turn", "What about the budget?", "bench-s"};
  bench::check(
      util::block_on(util::Runtime::global(), chat::chat_with_transcript_streaming(services, turn)),
      "transcript chat");
  // 200 chunks at 10 ms apart take at least 2 s. The deadline keeps a stream that never ends from
  // hanging the program; the delays gathered by then are still reported.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    {
      // The lock is released before the sleep below, otherwise emit would wait for it and the
      // waiting would show up in the delays.
      std::lock_guard lock(reader->mutex_);
      if (reader->ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<double> delays;
  {
    std::lock_guard lock(reader->mutex_);
    delays = reader->delays_ms;
  }
  // The spread needs at least one value: its median and maximum would read past the end of an
  // empty vector.
  if (delays.empty()) {
    std::printf("chunk to page: no chunk arrived\n");
    return 1;
  }
  bench::print_spread_ms("chunk at the stand-in to its event for the page", delays, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer's store
  // With an error code the removal doesn't throw, so a leftover folder can't change the exit
  // status.
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return bench::targets_status();
}
