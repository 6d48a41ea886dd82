// The embedding pass, the dirty rule, re-indexing of the library and the idle compute permit on a
// real library file with the generated embedding model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "search/index.hpp"
#include "search_fixture.hpp"

namespace tolvanmere::search {
namespace {

using testing::await;
using testing::SearchLibrary;

// Keeps the percent of each payload whose stage matches, in the order the log returns them. A
// payload without a stage reads as an empty string and so drops out, which lets a test compare one
// stage's whole progress sequence at once.
std::vector<double> percents(testing::EventLog& events, const std::string& stage) {
  std::vector<double> out;
  for (const auto& p : events.payloads()) {
    if (p.value("stage", "") == stage) out.push_back(p["percent"].get<double>());
  }
  return out;
}

using Permit = runtime::ComputeGate::Permit;

// Queue and gate come in by value, so the coroutine frame owns a reference to both while it is
// suspended; with references, a caller's temporary could be gone before the permit arrives.
asio::awaitable<std::optional<Permit>> idle_task(std::shared_ptr<runtime::JobQueue> queue,
                                                 std::shared_ptr<runtime::ComputeGate> gate) {
  co_return co_await acquire_idle_compute_permit(std::move(queue), std::move(gate));
}

// The returned permit owns the gate until it is reset or destroyed. The tests below use that to
// play the worker: holding the result means a job is running.
asio::awaitable<std::optional<Permit>> gate_task(std::shared_ptr<runtime::ComputeGate> gate) {
  co_return co_await gate->acquire();
}

// The number makes each text different, so no two segments made with different numbers share a
// text or its hash.
std::string long_text(int i) {
  return "meeting budget review number " + std::to_string(i) + " with the team";
}

TEST(EmbeddingPass, NewChangedAndDeletedSegments) {
  SearchLibrary lib;
  auto events = std::make_shared<testing::EventLog>();
  auto services = lib.services();
  services.events = events;
  lib.job("j1", "Job one");
  std::vector<std::int64_t> ids;
  // One segment more than a batch of 32, so the pass has to encode twice and report progress in
  // between.
  for (int i = 0; i < 33; ++i) ids.push_back(lib.segment("j1", long_text(i)));

  auto first = await(run_embedding_pass(services, "j1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->jobs_visited, 1u);
  EXPECT_EQ(first->segments_indexed, 33u);
  EXPECT_FALSE(first->skipped_already_fresh);
  EXPECT_EQ(lib.seed().count("vec_segments"), 33);
  // The length is compared in the database: a raw hash of 32 bytes counts, while the same hash
  // written as 64 hex digits would not.
  EXPECT_EQ(lib.seed().count("segment_embedding_meta",
                             {{"model_version", "bge-m3.int8.v1"}, {"length(text_hash) =", 32}}),
            33);
  EXPECT_EQ(lib.value("job_embedding_status", "dirty_count", {{"job_id", "j1"}}), "0");
  // The steps are 0 before any work, 32 of 33 (about 96.97) after the first batch, 100 after the
  // second and a closing 100. Doubles are compared exactly here, so the order of the division and
  // the multiplication matters: another order may differ in the last bit.
  const std::vector<double> expected{0.0, 32.0 / 33.0 * 100.0, 100.0, 100.0};
  EXPECT_EQ(percents(*events, "embed"), expected);

  // Nothing dirty: a fresh report, and no progress.
  auto again = await(run_embedding_pass(services, "j1"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->skipped_already_fresh);
  EXPECT_EQ(again->segments_indexed, 0u);
  // The log keeps growing over the test, so four means the first pass's events and none from the
  // second.
  EXPECT_EQ(percents(*events, "embed").size(), 4u);

  // An edited text and a meta row of another model make exactly those two dirty.
  lib.seed().update("segments", {{"text", "the automobile journey took a long time"}},
                    {{"id", ids[3]}});
  lib.seed().update("segment_embedding_meta", {{"model_version", "e5-small.v0"}},
                    {{"segment_id", ids[7]}});
  // A stored hash of 64 bytes cannot equal a 32-byte one, so this segment is dirty as well. A hash
  // of the wrong length is a reason to encode again, not an error, unlike the wrong column type in
  // ScanRefusesATextHash.
  lib.seed().update("segment_embedding_meta", {{"text_hash", std::vector<std::uint8_t>(64, 0)}},
                    {{"segment_id", ids[9]}});
  // A deleted segment must not show up as dirty: of the 33 segments 32 are left, and its vector
  // and meta row have to go with it.
  lib.seed().erase("segments", {{"id", ids[0]}});
  auto dirty = lib.db->with_lock(
      [](db::Connection& c) { return scan_dirty_segments(c, std::string_view("j1")); });
  ASSERT_TRUE(dirty);
  // This has to stop the test on a mismatch, because the next lines index into the list. The
  // entries come in the order the segments were added.
  ASSERT_EQ(dirty->size(), 3u);
  EXPECT_EQ((*dirty)[0].segment_id, ids[3]);
  EXPECT_EQ((*dirty)[1].segment_id, ids[7]);
  EXPECT_EQ(lib.seed().count("vec_segments"), 32);  // the trigger removed one
  EXPECT_EQ(lib.seed().count("segment_embedding_meta"), 32);
  auto third = await(run_embedding_pass(services, "j1"));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->segments_indexed, 3u);
  // With no job given the count covers the whole library, so it also shows that the pass left
  // nothing behind under another job.
  auto count =
      lib.db->with_lock([](db::Connection& c) { return count_dirty_segments(c, std::nullopt); });
  EXPECT_EQ(*count, 0);
}

TEST(EmbeddingPass, EmptyJobsAreMarkedWithoutTheModelAndUnknownJobsFail) {
  SearchLibrary lib;
  lib.job("empty", "Nothing here");
  auto services = lib.services();
  services.embed = nullptr;  // touching the model would crash: it must not be needed
  auto report = await(run_embedding_pass(services, "empty"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->skipped_already_fresh);
  // Although the report says the job was fresh, the pass still writes its time stamp, so an empty
  // job has a status row with a time in it.
  EXPECT_NE(lib.value("job_embedding_status", "last_indexed_at", {{"job_id", "empty"}}), "NULL");
  auto missing = await(run_embedding_pass(services, "no-such-job"));
  ASSERT_FALSE(missing);
  // An unknown job has no dirty segments either, so it takes the same path as the empty one and
  // fails at the last step, where the status row is written. The prefix names that step.
  EXPECT_TRUE(missing.error().text().starts_with("mark job indexed: ")) << missing.error();
}

// Without the model's files a pass (the transcript's sweep, the pass after a transcription)
// neither fails nor fetches: the segments wait, and the status says the model is missing. Only
// the re-index the user starts tries to fetch it.
TEST(EmbeddingPass, WithoutTheModelSegmentsWaitSilently) {
  SearchLibrary lib;
  auto events = std::make_shared<testing::EventLog>();
  auto services = lib.services();
  services.events = events;
  lib.job("j", "J");
  lib.segment("j", long_text(1));
  testing::TempDir empty;
  // The directory is declared before the two variables, and locals are destroyed in reverse order,
  // so the variables are given up before the directory they point to.
  testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", empty.path().string());
  testing::ScopedEnv source("TOLVANMERE_MODEL_BASE_URL", "http://127.0.0.1:9");
  EXPECT_FALSE(embedding_model_installed());
  // The second round shows that waiting leaves no trace: if the first pass had marked the job as
  // indexed, this one would report it fresh instead of waiting.
  for (int i = 0; i < 2; ++i) {
    auto report = await(run_embedding_pass(services, "j"));
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->waiting_for_model);
    EXPECT_EQ(report->segments_indexed, 0u);
  }
  EXPECT_TRUE(events->payloads().empty()) << "a waiting pass sent events";
  EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "a waiting pass fetched files";
  // A status row would make the job look indexed while its segment still has no vector.
  EXPECT_EQ(lib.seed().count("job_embedding_status"), 0);
  // The re-index tries to fetch the model (here from an address where nothing listens).
  EXPECT_FALSE(await(run_retro_index_all(services)));
}

TEST(EmbeddingPass, ScanRefusesATextHash) {
  SearchLibrary lib;
  lib.job("j", "J");
  const auto id = lib.segment("j", long_text(1));
  // The hash goes in as text where the pass stores bytes. One such row fails the whole scan; it is
  // neither skipped nor counted as dirty.
  lib.seed().insert("segment_embedding_meta", {{"segment_id", id},
                                               {"text_hash", "abc"},
                                               {"model_version", "bge-m3.int8.v1"},
                                               {"encoded_at", 0}});
  auto scan =
      lib.db->with_lock([](db::Connection& c) { return scan_dirty_segments(c, std::nullopt); });
  ASSERT_FALSE(scan);
  EXPECT_TRUE(scan.error().text().starts_with("collect dirty scan: "));
}

TEST(EmbeddingPass, EncoderFaultsKeepEarlierWork) {
  SearchLibrary lib;
  lib.job("j", "J");
  // Forty segments make a batch of 32 and one of 8, so the fault below hits the second batch after
  // the first has been written.
  for (int i = 0; i < 40; ++i) lib.segment("j", long_text(i));
  auto services = lib.services();
  int calls = 0;
  services.encode = [&](std::span<const std::string> texts) -> Result<std::vector<float>> {
    // The second call returns one float too few: 8 * 1024 - 1 = 8191. The pass has to check the
    // size before it cuts the result into vectors, or the last one would read past the end.
    if (++calls == 2) return std::vector<float>(texts.size() * kEmbeddingDim - 1, 0.1f);
    std::vector<float> v(texts.size() * kEmbeddingDim, 0.0f);
    // Each row gets a 1 in its first component and 0 elsewhere, which gives every text a valid
    // vector of length one without running the model.
    for (std::size_t i = 0; i < texts.size(); ++i) v[i * kEmbeddingDim] = 1.0f;
    return v;
  };
  auto report = await(run_embedding_pass(services, "j"));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(),
            "encoder returned 8191 floats, expected 8192 (batch_n=8 * dim=1024)");
  // The first batch stays stored, so a later pass has only the other 8 to do. The job gets no
  // status row, because it was not finished.
  EXPECT_EQ(lib.seed().count("segment_embedding_meta"), 32);
  EXPECT_EQ(lib.seed().count("job_embedding_status"), 0);
}

TEST(EmbeddingPass, ASegmentDeletedAfterTheScanIsSkipped) {
  SearchLibrary lib;
  lib.job("j", "J");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(lib.segment("j", long_text(i)));
  auto services = lib.services();
  // The encoder runs between the scan and the write: the user deletes a segment meanwhile.
  services.encode = [&](std::span<const std::string> texts) -> Result<std::vector<float>> {
    // By now the scan has picked three texts, so the encoder still returns three vectors, one of
    // which no longer has a segment to belong to.
    lib.seed().erase("segments", {{"id", ids[1]}});
    std::vector<float> v(texts.size() * kEmbeddingDim, 0.0f);
    for (std::size_t i = 0; i < texts.size(); ++i) v[i * kEmbeddingDim] = 1.0f;
    return v;
  };
  auto report = await(run_embedding_pass(services, "j"));
  ASSERT_TRUE(report) << report.error();
  // The report counts what was written, not what was encoded. No vector is stored for the deleted
  // segment, and the job is still marked as indexed.
  EXPECT_EQ(report->segments_indexed, 2u);
  EXPECT_EQ(lib.seed().count("vec_segments"), 2);
  EXPECT_EQ(lib.seed().count("job_embedding_status"), 1);
}

TEST(RetroIndex, JobsInByteOrderWithOneEventBeforeEach) {
  SearchLibrary lib;
  auto events = std::make_shared<testing::EventLog>();
  auto services = lib.services();
  services.events = events;
  // The jobs are added out of order on purpose. Two of the four have work to do: "fresh" is
  // indexed beforehand and "job-9" has no segments.
  lib.job("b", "B");
  lib.job("a", "A");
  lib.job("fresh", "Fresh");
  lib.job("job-9", "Nine");
  for (int i = 0; i < 40; ++i) lib.segment("b", long_text(i));
  lib.segment("a", long_text(100));
  lib.segment("fresh", long_text(200));
  auto fresh = await(run_embedding_pass(services, "fresh"));
  ASSERT_TRUE(fresh) << fresh.error();
  const std::string fresh_stamp =
      lib.value("job_embedding_status", "last_indexed_at", {{"job_id", "fresh"}});

  auto report = await(run_retro_index_all(services));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->jobs_visited, 2u);
  EXPECT_EQ(report->segments_indexed, 41u);
  EXPECT_FALSE(report->skipped_already_fresh);
  // Each of the two dirty jobs sends its share before it starts, 0/2 and 1/2, and a closing 100
  // follows. The 40 segments of "b" need two batches, but these add no events to this stage.
  EXPECT_EQ(percents(*events, "embed_library"), (std::vector<double>{0.0, 50.0, 100.0}));
  // An unchanged stamp shows that the re-index left the fresh job alone instead of marking it
  // again.
  EXPECT_EQ(lib.value("job_embedding_status", "last_indexed_at", {{"job_id", "fresh"}}),
            fresh_stamp);
  // The re-index goes by dirty segments, so a job without any is not visited and gets no row,
  // whereas a pass asked for such a job by its id does write one.
  EXPECT_EQ(lib.seed().count("job_embedding_status", {{"job_id", "job-9"}}), 0);

  auto none = await(run_retro_index_all(services));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->skipped_already_fresh);
  EXPECT_EQ(none->jobs_visited, 0u);
}

TEST(IdlePermit, YieldsToAWaitingTranscription) {
  SearchLibrary lib;
  // The worker holds the gate while a job runs; a second job waits in the queue.
  auto running = await(gate_task(lib.gate));
  runtime::QueuedJob waiting;
  waiting.job_id = "queued";
  await(lib.queue->push(std::move(waiting)));

  // The flag is read while the background thread may be writing it, so it is atomic. The permit
  // itself needs no such care, because it is read only after the join.
  std::atomic<bool> got{false};
  std::optional<Permit> idle;
  std::thread background([&] {
    idle = await(idle_task(lib.queue, lib.gate));
    got = true;
  });
  // These waits check that nothing happens, so a slow machine can hide a fault but cannot make
  // correct code fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(got.load());
  running.reset();  // the running job ends; the queued one has not been taken yet
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The gate is free now, yet the idle task must hold back because of the queued job; going by the
  // gate alone it would slip in between two transcriptions.
  EXPECT_FALSE(got.load());
  // The worker takes the queued job under the gate, runs it and finishes.
  auto worker_permit = await(gate_task(lib.gate));
  auto job = await(lib.queue->take_next());
  ASSERT_TRUE(job);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(got.load());
  // The job has to end and the permit has to be given back before the join, since the idle task
  // cannot finish while the worker holds the gate.
  lib.queue->finish_current();
  worker_permit.reset();
  background.join();
  EXPECT_TRUE(got.load());
  // The gate admits one holder, so a failed try shows that the idle permit really owns it, and the
  // try after the reset shows that it is given back.
  EXPECT_FALSE(lib.gate->try_acquire().has_value());
  idle.reset();
  EXPECT_TRUE(lib.gate->try_acquire().has_value());
}

TEST(IdlePermit, WithoutAQueueTheFreeGateIsTakenAtOnce) {
  auto gate = std::make_shared<runtime::ComputeGate>();
  // A null queue means there is no transcription to yield to, so the call has to finish here
  // without help from another thread.
  auto permit = await(idle_task(nullptr, gate));
  EXPECT_TRUE(permit.has_value());
  EXPECT_FALSE(gate->try_acquire().has_value());
}

TEST(RetroIndexReport, WritesItsFieldsInOrder) {
  // ordered_json keeps the fields in the order they were written, so comparing the dumped string
  // checks names and order together; the plain json type would sort them by name.
  nlohmann::ordered_json j = RetroIndexReport{2, 41, 1234, false};
  EXPECT_EQ(
      j.dump(),
      R"({"jobs_visited":2,"segments_indexed":41,"elapsed_ms":1234,"skipped_already_fresh":false})");
}

}  // namespace
}  // namespace tolvanmere::search
