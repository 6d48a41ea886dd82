// The verified resumable download against a small HTTP server on the loopback interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "models/bundled.hpp"
#include "models/download.hpp"
#include "models/install_state.hpp"
#include "models/loopback_http.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::HttpReply;
using testing::HttpRequest;
using testing::LoopbackHttpServer;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempAppDirs;
using testing::write_file;

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

// Records every event payload; `on_event` may act on one while the download runs.
class RecordingEvents final : public events::EventEmitter {
 public:
  std::function<void(const Json&)> on_event;

  Status emit(std::string_view event, const Json& payload) override {
    EXPECT_EQ(event, "transcription-event");
    {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
    }
    if (on_event) on_event(payload);
    return {};
  }

  std::vector<Json> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<double> percents(const std::string& model_id) {
    std::vector<double> out;
    for (const Json& p : payloads()) {
      if (p["event"] == "download_progress") {
        EXPECT_EQ(p["model_id"], model_id);
        EXPECT_FALSE(p.contains("job_id"));
        out.push_back(p["percent"].get<double>());
      }
    }
    return out;
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const Json& p : payloads()) {
      if (p["event"] == "log") {
        EXPECT_EQ(p["level"], "info");
        out.push_back(p["message"].get<std::string>());
      }
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> payloads_;
};

DownloadRequest with_events(std::shared_ptr<events::EventEmitter> events,
                            std::optional<BundleProgress> scope = std::nullopt,
                            std::stop_token stop = {}) {
  DownloadRequest request;
  request.events = std::move(events);
  request.scope = std::move(scope);
  request.stop = std::move(stop);
  return request;
}

// A model entry made for one test, with the texts it points into.
struct TestModel {
  TestModel(std::string id, std::string filename, std::string content, std::string digest)
      : id(std::move(id)),
        filename(std::move(filename)),
        content(std::move(content)),
        digest(std::move(digest)),
        spec{this->id,     "Test model", this->filename, "", this->content.size(),
             this->digest, "asr",        "for tests"} {}
  TestModel(const TestModel&) = delete;

  std::string id, filename, content, digest;
  ModelSpec spec;
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest()
      : model_("test-model", "test-model.bin", random_bytes(300000, 7), ""),
        events_(std::make_shared<RecordingEvents>()) {
    model_.digest = sha256_hex(model_.content);
    model_.spec.sha256 = model_.digest;
  }

  void use_server(const LoopbackHttpServer& server, const std::string& suffix = "/mirror/") {
    base_.emplace(kModelBaseUrlVariable, server.base_url() + suffix);
  }

  Result<DownloadedModel> download(const ModelSpec& spec,
                                   std::optional<BundleProgress> scope = std::nullopt,
                                   std::stop_token stop = {}) {
    return util::block_on(
        runtime_, download_model_spec(locks_, spec, with_events(events_, std::move(scope), stop)));
  }

  fs::path dir() {
    auto d = models_dir();
    EXPECT_TRUE(d) << d.error();
    return d.value_or(fs::path());
  }
  fs::path final_path() { return dir() / model_.filename; }
  fs::path partial() { return dir() / "test-model.partial"; }

  TempAppDirs dirs_;
  ScopedEnv no_models_override_{"TOLVANMERE_MODELS_DIR", std::nullopt};
  ScopedEnv no_base_{kModelBaseUrlVariable, TOLVANMERE_CLOSED_MODEL_SOURCE};
  std::optional<ScopedEnv> base_;
  util::Runtime runtime_{2, 2};
  TestModel model_;
  std::shared_ptr<RecordingEvents> events_;
  std::shared_ptr<DownloadLocks> locks_ = std::make_shared<DownloadLocks>();
};

TEST_F(DownloadTest, FreshDownloadIsVerifiedRenamedAndReported) {
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, model_.content); });
  use_server(server);

  auto done = download(model_.spec);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->model_id, "test-model");
  EXPECT_EQ(done->path, final_path().string());
  EXPECT_EQ(done->size_bytes, model_.content.size());
  EXPECT_EQ(done->sha256, model_.digest);
  EXPECT_EQ(read_file(final_path()), model_.content);
  EXPECT_FALSE(fs::exists(partial()));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/mirror/test-model.bin");
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  EXPECT_TRUE(requests[0].header("user-agent").value_or("").starts_with("tolvanmere-offline/"));

  auto percents = events_->percents("test-model");
  ASSERT_GE(percents.size(), 3u) << "one before, at least one during, one after";
  EXPECT_EQ(percents.front(), 0.0);
  EXPECT_EQ(percents.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  auto logs = events_->log_lines();
  ASSERT_EQ(logs.size(), 2u);
  // Each line names the model as the user knows it, then the names the log reader needs.
  EXPECT_EQ(logs[0], "downloading Test model (test-model) from " + server.base_url() +
                         "/mirror/test-model.bin");
  EXPECT_TRUE(logs[1].starts_with(
      "downloaded Test model (test-model, test-model.bin, 300000 bytes, sha256=" + model_.digest +
      ", "))
      << logs[1];

  // A file in place is answered at once: no request, no event, no hashing.
  const auto events_before = events_->payloads().size();
  auto again = download(model_.spec);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->sha256, "");
  EXPECT_EQ(again->wall_ms, 0u);
  EXPECT_EQ(again->size_bytes, model_.content.size());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(events_->payloads().size(), events_before);
}

TEST_F(DownloadTest, EmptyFileUnderTheFinalNameIsFetchedAgain) {
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, model_.content); });
  use_server(server);
  write_file(final_path(), "");
  auto done = download(model_.spec);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(final_path()), model_.content);
  EXPECT_EQ(server.requests().size(), 1u);
}

// An unreachable source (here the closed port every test starts with) fails in plain words and
// leaves nothing that counts as the model.
TEST_F(DownloadTest, AnUnreachableSourceFailsWithoutLeavingTheModel) {
  auto done = util::block_on(runtime_,
                             download_model_file(locks_, "whisper-tiny-en", with_events(events_)));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().starts_with("Could not connect to 127.0.0.1:9")) << done.error();
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::unconnected);
  EXPECT_EQ(plain_download_error("whisper-tiny-en", done.error()),
            "Whisper tiny.en (testing only) did not download: the download server could not be "
            "reached from this network. 78 MB still to fetch; Try again to continue where it "
            "stopped.");
  EXPECT_FALSE(fs::exists(dir() / "ggml-tiny.en.bin"));
}

Error failed(DownloadFailure kind, std::string text, ErrorCode code = ErrorCode::internal) {
  Error error(code, std::move(text));
  error.detail = kind;
  return error;
}

enum class OtherModuleKind { missing = static_cast<int>(DownloadFailure::missing) };

// What the user reads: no address, port or library text; the size still to fetch counts what
// the partial file already holds; "Try again" either continues or starts afresh. The words
// follow the failure's kind, never its text.
TEST_F(DownloadTest, FailuresReadInPlainWordsWithWhatIsLeft) {
  write_file(dir() / "bge-m3-tokenizer.partial", std::string(10'000'000, 'x'));
  const std::string label = "BGE-M3 tokenizer did not download: ";
  const std::string goes_on = ". 7 MB still to fetch; Try again to continue where it stopped.";
  const std::string afresh = ". 7 MB still to fetch; Try again to download it afresh.";
  const std::string reached = label + "the download server could not be reached from this network";
  const std::string refused =
      label + "the download was refused, most likely by a filter or proxy on this network";
  const std::string unforeseen =
      label + "it stopped on a failure this program did not expect, which its log records";
  const std::string not_published =
      label + "the file that arrived was not the published one, so it was thrown away";
  using K = DownloadFailure;
  struct Case {
    Error raw;
    std::string plain;
  } cases[] = {
      {failed(K::missing,
              "127.0.0.1:5 returned 404 \u2014 the model file is missing from the "
              "server."),
       label + "the download server does not have this file right now" + goes_on},
      {failed(K::timed_out,
              "Timed out downloading from 127.0.0.1:5. The connection may be too "
              "slow."),
       label + "the connection stalled" + goes_on},
      {failed(K::transfer, "Download from 127.0.0.1:5 failed: Transferred a partial file"),
       label + "the connection broke off" + goes_on},
      {failed(K::bad_resume,
              "Download from 127.0.0.1:5 failed: the server resumed x at another "
              "position than byte 1000."),
       label + "the connection broke off" + goes_on},
      {failed(K::cancelled, "The download of x was cancelled; it resumes on the next attempt."),
       label + "the connection broke off" + goes_on},
      {failed(K::unconnected,
              "Could not connect to 127.0.0.1:5. A firewall or proxy on this "
              "network is most likely blocking it."),
       reached + goes_on},
      {failed(K::unresolved,
              "Could not resolve 127.0.0.1:5. A DNS filter on this network is most "
              "likely blocking it."),
       reached + goes_on},
      {failed(K::certificate, "TLS certificate rejected for 127.0.0.1:5."), reached + goes_on},
      {failed(K::refused,
              "127.0.0.1:5 returned 403 Forbidden. A web filter or proxy is most "
              "likely blocking this."),
       refused + goes_on},
      {failed(K::refused,
              "127.0.0.1:5 returned 407: this network requires proxy "
              "authentication."),
       refused + goes_on},
      {failed(K::http_error, "Download from 127.0.0.1:5 failed with HTTP 500."),
       label + "the download server answered with an error" + goes_on},
      {failed(K::checksum_mismatch, "sha256 mismatch for bge-m3-tokenizer.json: expected " +
                                        std::string(64, 'a') + ", got " + std::string(64, 'b')),
       not_published + afresh},
      {failed(K::too_large,
              "Download from 127.0.0.1:5 failed: the server sent more than the "
              "expected 3 bytes for x."),
       not_published + afresh},
      {failed(K::too_large,
              "Download from 127.0.0.1:5 failed: the server offers 9 bytes for x, "
              "but the file has 3 bytes."),
       not_published + afresh},
      {failed(K::stale_partial,
              "Discarded a stale partial download for x. Retry to start a "
              "fresh download."),
       label +
           "the part downloaded earlier no longer matched the server's file, so it was "
           "thrown away" +
           afresh},
      {failed(K::bad_source, "The model source http://127.0.0.1:5x uses plain http."),
       label + "the download address set for models is not one this program accepts" + goes_on},
      {failed(K::local_file, "write chunk: No space left on device", ErrorCode::io),
       label + "the file could not be written to the models folder" + goes_on},
      // Texts that already speak plainly read as they are.
      {failed(K::no_room,
              "Not enough disk space for BGE-M3 tokenizer: needs 516.3 MB (with "
              "safety margin), only 1.0 MB free."),
       "Not enough disk space for BGE-M3 tokenizer: needs 516.3 MB (with safety margin), only "
       "1.0 MB free."},
      {failed(K::no_checksum, "BGE-M3 tokenizer has no published checksum."),
       "BGE-M3 tokenizer has no published checksum."},
      {failed(K::no_download, "BGE-M3 tokenizer has no published download."),
       "BGE-M3 tokenizer has no published download."},
      {failed(K::already_running, "Another download of x is already running."),
       "Another download of x is already running."},
      {failed(K::not_installed, "BGE-M3 tokenizer could not be installed in /m."),
       "BGE-M3 tokenizer could not be installed in /m."},
      // The kind decides, not the words: a text that reads like another failure.
      {failed(K::missing, "Timed out downloading from 127.0.0.1:5."),
       label + "the download server does not have this file right now" + goes_on},
      {failed(K::timed_out, "Not enough disk space for BGE-M3 tokenizer."),
       label + "the connection stalled" + goes_on},
      // A failure that nothing sorted is not passed off as any of the above.
      {Error("build http client: curl_easy_init failed"), unforeseen + goes_on},
      {Error(ErrorCode::io, "write chunk: No space left on device"), unforeseen + goes_on},
      {[] {
         Error other("127.0.0.1:5 returned 404 \u2014 the model file is missing from the server.");
         other.detail = OtherModuleKind::missing;
         return other;
       }(),
       unforeseen + goes_on},
  };
  for (const auto& c : cases) {
    const std::string plain = plain_download_error("bge-m3-tokenizer", c.raw);
    EXPECT_EQ(plain, c.plain) << c.raw.text();
    EXPECT_EQ(plain.find("127.0.0.1"), std::string::npos) << plain;
  }
  // Nothing partial: the whole file is left.
  EXPECT_EQ(bundle_bytes_left("bge-m3-int8"), 568456694u);
  EXPECT_EQ(bundle_bytes_left("bge-m3-tokenizer"), 7082821u);
  EXPECT_EQ(download_size_text(7082821), "7 MB");
  EXPECT_EQ(download_size_text(2497280736), "2.5 GB");
  EXPECT_EQ(download_size_text(48'400), "48 kB");
}

// A server or network that cannot be reached answers `unavailable`, which no problem report can
// help with; the program's own failures keep their codes.
TEST(DownloadErrorCode, NetworkFailuresAreUnavailable) {
  using K = DownloadFailure;
  const auto kind = [](K k, ErrorCode code = ErrorCode::internal) {
    Error error(code, "x");
    error.detail = k;
    return error;
  };
  const std::vector<std::pair<Error, ErrorCode>> cases{
      {kind(K::unconnected), ErrorCode::unavailable},
      {kind(K::unresolved), ErrorCode::unavailable},
      {kind(K::timed_out), ErrorCode::unavailable},
      {kind(K::missing), ErrorCode::unavailable},
      {kind(K::http_error), ErrorCode::unavailable},
      {kind(K::checksum_mismatch), ErrorCode::internal},
      {kind(K::local_file, ErrorCode::disk_full), ErrorCode::disk_full},
      {kind(K::local_file, ErrorCode::io), ErrorCode::io},
      {Error("unsorted"), ErrorCode::internal},
  };
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(download_error_code(error), code) << error.text();
  }
}

// On a disk with room for the download when it starts (tests/support/with_full_disk.sh with a
// large disk), which fills while the body arrives: here the disk shrinks to 64 KiB the moment the
// request comes in. The failure is told by its code, and the user reads that the disk is full.
TEST_F(DownloadTest, ADiskThatFillsDuringTheDownloadIsNamed) {
  const auto disk = testing::full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  ScopedEnv models_here{"TOLVANMERE_MODELS_DIR", (*disk / "models").string()};
  fs::create_directories(*disk / "models");
  ASSERT_GT(available_disk_space(*disk), model_.content.size() + 524288000u)
      << "the disk must pass the space check before the download";
  LoopbackHttpServer server([&](const HttpRequest& r, int) {
    EXPECT_EQ(::mount("tmpfs", disk->c_str(), nullptr, MS_REMOUNT, "size=64k"), 0)
        << std::strerror(errno);
    return testing::serve_file(r, model_.content);
  });
  use_server(server);
  auto done = download(model_.spec);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(ErrorCode::disk_full)) << done.error();
  EXPECT_EQ(done.error().text(), "write chunk: the disk is full");
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::local_file);
  EXPECT_FALSE(fs::exists(final_path()));
  EXPECT_EQ(plain_download_error("whisper-tiny-en",
                                 Error(ErrorCode::disk_full, "write chunk: the disk is full")),
            "Whisper tiny.en (testing only) did not download: the disk that holds the models "
            "folder is full. 78 MB still to fetch; make room on that disk, then Try again to "
            "continue where it stopped.");
  EXPECT_EQ(plain_download_error("whisper-tiny-en", Error("write chunk: the disk is full")),
            "Whisper tiny.en (testing only) did not download: it stopped on a failure this "
            "program did not expect, which its log records. 78 MB still to fetch; Try again to "
            "continue where it stopped.")
      << "a text alone decides nothing";
}

// The voice-activity model comes with the program: installed at the first start without any
// network, checked against the catalogue's digest, and a file already there is left alone.
TEST_F(DownloadTest, VoiceModelIsInstalledFromTheProgramItself) {
  LoopbackHttpServer server(
      [&](const HttpRequest&, int) { return testing::http_reply(404, "Not Found", ""); });
  use_server(server);
  const ModelSpec& vad = find_model_spec("silero-vad")->get();
  ASSERT_TRUE(install_bundled_models());
  const std::string installed = read_file(dir() / "silero-vad-v5.onnx");
  EXPECT_EQ(installed.size(), vad.size_bytes);
  EXPECT_EQ(sha256_hex(installed), vad.sha256);
  EXPECT_FALSE(fs::exists(dir() / "silero-vad-v5.partial"));

  write_file(dir() / "silero-vad-v5.onnx", "placed by hand");
  ASSERT_TRUE(install_bundled_models());
  EXPECT_EQ(read_file(dir() / "silero-vad-v5.onnx"), "placed by hand");

  // Asked for as a download, it is installed the same way.
  fs::remove(dir() / "silero-vad-v5.onnx");
  auto done =
      util::block_on(runtime_, download_model_file(locks_, "silero-vad", with_events(events_)));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->size_bytes, vad.size_bytes);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(comes_with_program("silero-vad"));
  EXPECT_FALSE(comes_with_program("whisper-small"));
}

TEST_F(DownloadTest, EntryWithoutAKnownDigestIsNeverFetched) {
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, model_.content); });
  use_server(server);
  for (std::string digest : {std::string(), std::string("abc123"), std::string(64, 'g')}) {
    model_.digest = digest;
    model_.spec.sha256 = model_.digest;
    auto done = download(model_.spec);
    ASSERT_FALSE(done) << "[" << digest << "]";
    EXPECT_EQ(done.error().text(),
              "Test model has no published checksum, so it is not downloaded: a file that cannot "
              "be verified could be anything. Place the file test-model.bin in " +
                  dir().string() + " yourself to use it.");
    EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::no_checksum);
  }
  auto catalogue_entry =
      util::block_on(runtime_, download_model_file(locks_, "parakeet-orvex", with_events(events_)));
  ASSERT_FALSE(catalogue_entry);
  EXPECT_TRUE(catalogue_entry.error().text().starts_with(
      "Parakeet Orvex (25 European languages) has no published checksum"))
      << catalogue_entry.error();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events_->payloads().empty());
}

TEST_F(DownloadTest, UnknownIdsFailWithoutNetwork) {
  auto file =
      util::block_on(runtime_, download_model_file(locks_, "no-such-model", with_events(events_)));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "unknown model no-such-model");
  auto bundle = util::block_on(
      runtime_, download_model_bundle(locks_, "Whisper-Small", with_events(events_)));
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().text(), "unknown model Whisper-Small");
}

TEST_F(DownloadTest, PlainHttpToAnotherHostIsRefused) {
  ScopedEnv env(kModelBaseUrlVariable, "http://models.example.invalid/base");
  auto done = download(model_.spec);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "The model source http://models.example.invalid/base/test-model.bin uses plain http. "
            "Models are fetched over https only (plain http is accepted for a server on this "
            "computer).");
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::bad_source);
  EXPECT_TRUE(events_->payloads().empty());
}

TEST_F(DownloadTest, WrongDigestDeletesThePartialFile) {
  const std::string other = random_bytes(model_.content.size(), 8);
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, other); });
  use_server(server);
  auto done = download(model_.spec);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "sha256 mismatch for test-model.bin: expected " + model_.digest +
                                     ", got " + sha256_hex(other));
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::checksum_mismatch);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(DownloadTest, DigestInUpperCaseStillMatches) {
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, model_.content); });
  use_server(server);
  for (char& c : model_.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  model_.spec.sha256 = model_.digest;
  auto done = download(model_.spec);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->sha256, sha256_hex(model_.content));
}

TEST_F(DownloadTest, BodyLongerThanTheFileIsAborted) {
  struct Case {
    const char* what;
    std::function<HttpReply()> reply;
    std::string error_part;
  } cases[] = {
      {"no length stated, body runs on",
       [&] {
         return testing::http_reply(200, "OK", model_.content + random_bytes(70000, 9), "", false);
       },
       "the server sent more than the expected 300000 bytes for test-model.bin."},
      {"stated length beyond the file",
       [&] { return testing::http_reply(200, "OK", model_.content + "tail"); },
       "the server offers 300004 bytes for test-model.bin, but the file has 300000 bytes."},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const HttpRequest&, int) { return c.reply(); });
    use_server(server);
    auto done = download(model_.spec);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().text(), "Download from 127.0.0.1:" + std::to_string(server.port()) +
                                       " failed: " + c.error_part)
        << c.what;
    EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::too_large) << c.what;
    EXPECT_FALSE(fs::exists(partial())) << c.what;
    EXPECT_FALSE(fs::exists(final_path())) << c.what;
  }
}

TEST_F(DownloadTest, InterruptedDownloadResumesFromThePartialFile) {
  constexpr std::size_t kCut = 180000;
  LoopbackHttpServer server([&](const HttpRequest& r, int index) {
    if (index == 0) {
      // Announces the whole file, sends 60 % of it and drops the connection.
      HttpReply cut = testing::http_reply(200, "OK", model_.content);
      cut.bytes.resize(cut.bytes.size() - (model_.content.size() - kCut));
      return cut;
    }
    return testing::serve_file(r, model_.content);
  });
  use_server(server);

  auto first = download(model_.spec);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().text().starts_with(
      "Download from 127.0.0.1:" + std::to_string(server.port()) + " failed: "))
      << first.error();
  EXPECT_EQ(first.error().kind<DownloadFailure>(), DownloadFailure::transfer);
  EXPECT_EQ(fs::file_size(partial()), kCut);
  EXPECT_EQ(read_file(partial()), model_.content.substr(0, kCut));
  EXPECT_FALSE(fs::exists(final_path()));

  events_ = std::make_shared<RecordingEvents>();
  auto second = download(model_.spec);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->size_bytes, model_.content.size());
  EXPECT_EQ(second->sha256, model_.digest);
  EXPECT_EQ(read_file(final_path()), model_.content);
  EXPECT_FALSE(fs::exists(partial()));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=180000-");
  auto logs = events_->log_lines();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1], "resuming Test model (test-model) at 180000 bytes");
  auto percents = events_->percents("test-model");
  ASSERT_GE(percents.size(), 3u);
  EXPECT_EQ(percents[0], 0.0);
  EXPECT_GE(percents[1], 60.0) << "the first event of the transfer counts the resumed bytes";
}

TEST_F(DownloadTest, PartialFileStatesOnRangeReplies) {
  struct Case {
    const char* what;
    std::string partial_content;
    std::function<HttpReply(const HttpRequest&)> reply;
    std::optional<std::string> error;          // none: the download succeeds
    std::optional<std::string> partial_after;  // none: no partial file afterwards
    std::optional<DownloadFailure> kind = std::nullopt;
  } cases[] = {
      {"server ignores the range: the partial file is started over", random_bytes(5000, 3),
       [&](const HttpRequest&) { return testing::http_reply(200, "OK", model_.content); },
       std::nullopt, std::nullopt},
      {"complete partial file left by a failed rename: 416 discards it", model_.content,
       [&](const HttpRequest& r) { return testing::serve_file(r, model_.content); },
       "Discarded a stale partial download for test-model.bin. Retry to start a fresh download.",
       std::nullopt, DownloadFailure::stale_partial},
      {"resume at another position than asked: partial file kept", model_.content.substr(0, 1000),
       [&](const HttpRequest&) {
         return testing::http_reply(206, "Partial Content", model_.content.substr(0, 5000),
                                    "Content-Range: bytes 0-4999/300000\r\n");
       },
       "failed: the server resumed test-model.bin at another position than byte 1000.",
       model_.content.substr(0, 1000), DownloadFailure::bad_resume},
      {"403 keeps the partial file", model_.content.substr(0, 10),
       [](const HttpRequest&) { return testing::http_reply(403, "Forbidden", "no"); },
       " returned 403 Forbidden. A web filter or proxy is most likely blocking this download "
       "rather than the server refusing it.",
       model_.content.substr(0, 10), DownloadFailure::refused},
      {"404", "", [](const HttpRequest&) { return testing::http_reply(404, "Not Found", ""); },
       " returned 404 \u2014 the model file is missing from the server.", std::nullopt,
       DownloadFailure::missing},
      {"a plain-http source is not followed elsewhere", "",
       [](const HttpRequest&) {
         return testing::http_reply(302, "Found", "",
                                    "Location: http://models.example.invalid/x.bin\r\n");
       },
       " failed with HTTP 302.", std::nullopt, DownloadFailure::http_error},
      {"500", "",
       [](const HttpRequest&) { return testing::http_reply(500, "Internal Server Error", "x"); },
       " failed with HTTP 500.", std::nullopt, DownloadFailure::http_error},
  };
  for (const auto& c : cases) {
    fs::remove(partial());
    fs::remove(final_path());
    if (!c.partial_content.empty()) write_file(partial(), c.partial_content);
    LoopbackHttpServer server([&](const HttpRequest& r, int) { return c.reply(r); });
    use_server(server);
    auto done = download(model_.spec);
    if (c.error) {
      ASSERT_FALSE(done) << c.what;
      EXPECT_TRUE(done.error().text().ends_with(*c.error)) << c.what << ": " << done.error();
      EXPECT_EQ(done.error().kind<DownloadFailure>(), c.kind) << c.what;
      EXPECT_TRUE(done.error().text().find("127.0.0.1:" + std::to_string(server.port())) !=
                      std::string::npos ||
                  done.error().text().starts_with("Discarded"))
          << done.error();
      EXPECT_FALSE(fs::exists(final_path())) << c.what;
    } else {
      ASSERT_TRUE(done) << c.what << ": " << done.error();
      EXPECT_EQ(done->size_bytes, model_.content.size()) << c.what;
      EXPECT_EQ(read_file(final_path()), model_.content) << c.what;
    }
    EXPECT_EQ(fs::exists(partial()), c.partial_after.has_value()) << c.what;
    if (c.partial_after) {
      EXPECT_EQ(read_file(partial()), *c.partial_after) << c.what;
    }
    if (!c.partial_content.empty()) {
      EXPECT_EQ(server.requests().at(0).header("range"),
                "bytes=" + std::to_string(c.partial_content.size()) + "-")
          << c.what;
    }
  }
  // After the stale partial file was discarded, the next attempt starts fresh.
  write_file(partial(), model_.content);
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, model_.content); });
  use_server(server);
  ASSERT_FALSE(download(model_.spec));
  auto fresh = download(model_.spec);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(server.requests().at(1).header("range"), std::nullopt);
}

TEST_F(DownloadTest, ClosedPortIsAConnectionError) {
  int port;
  {
    LoopbackHttpServer closed([](const HttpRequest&, int) { return HttpReply{}; });
    port = closed.port();
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ScopedEnv env(kModelBaseUrlVariable, "http://" + host);
  auto done = download(model_.spec);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Could not connect to " + host +
                ". A firewall or proxy on this network is most likely blocking it. "
                "Ask IT to allow " +
                host + ", or download the models on another network.");
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::unconnected);
  EXPECT_FALSE(fs::exists(partial())) << "an attempt that received nothing leaves no file";
}

TEST_F(DownloadTest, StopRequestEndsTheTransferAndKeepsThePartialFile) {
  LoopbackHttpServer server([&](const HttpRequest& r, int index) {
    if (index == 0) {
      // Half the body, then the connection stays open until the client gives up.
      HttpReply half = testing::http_reply(200, "OK", model_.content);
      half.bytes.resize(half.bytes.size() - model_.content.size() / 2);
      half.hold_open = true;
      return half;
    }
    return testing::serve_file(r, model_.content);
  });
  use_server(server);
  std::stop_source stop;
  events_->on_event = [&](const Json& p) {
    if (p["event"] == "download_progress" && p["percent"].get<double>() > 0) stop.request_stop();
  };
  auto done = download(model_.spec, std::nullopt, stop.get_token());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "The download of test-model.bin was cancelled; it resumes on the next attempt.");
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::cancelled);
  ASSERT_TRUE(fs::exists(partial()));
  const auto kept = fs::file_size(partial());
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(read_file(partial()), model_.content.substr(0, kept));

  events_->on_event = nullptr;
  auto resumed = download(model_.spec);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(read_file(final_path()), model_.content);
  EXPECT_EQ(server.requests().at(1).header("range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadTest, TwoDownloadsOfOneEntryNeverShareThePartialFile) {
  LoopbackHttpServer server([&](const HttpRequest& r, int) {
    // Slow to answer, so that the second download asks while the first is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return testing::serve_file(r, model_.content);
  });
  use_server(server);
  auto start = [&] {
    return asio::co_spawn(runtime_.executor(),
                          download_model_spec(locks_, model_.spec, with_events(events_)),
                          asio::use_future);
  };
  auto a = start();
  auto b = start();
  auto first = a.get();
  auto second = b.get();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(first->sha256.empty() + second->sha256.empty(), 1)
      << "one fetched, the other found the finished file";
  EXPECT_EQ(read_file(final_path()), model_.content);
}

TEST_F(DownloadTest, PartialFileLockedByAnotherProcessIsLeftAlone) {
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, model_.content); });
  use_server(server);
  write_file(partial(), model_.content.substr(0, 4000));
  int other = ::open(partial().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A lock taken through another open file description behaves as another process's would.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto done = download(model_.spec);
  ::close(other);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Another download of test-model.bin is already running. Wait for it to finish.");
  EXPECT_EQ(done.error().kind<DownloadFailure>(), DownloadFailure::already_running);
  EXPECT_EQ(read_file(partial()), model_.content.substr(0, 4000));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, BundleScopeReportsUnderTheModelAcrossItsFiles) {
  TestModel small("small-part", "small-part.onnx", random_bytes(450, 11), "");
  small.digest = sha256_hex(small.content);
  small.spec.sha256 = small.digest;
  LoopbackHttpServer server(
      [&](const HttpRequest& r, int) { return testing::serve_file(r, small.content); });
  use_server(server);
  auto done = download(small.spec, BundleProgress{"bundle-model", 100, 1000});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->model_id, "small-part");
  auto percents = events_->percents("bundle-model");
  ASSERT_GE(percents.size(), 3u);
  EXPECT_DOUBLE_EQ(percents.front(), 10.0);
  EXPECT_DOUBLE_EQ(percents.back(), 55.0);
}

TEST(DownloadPiecesTest, Texts) {
  struct Size {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {512, "512 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {714288000, "681.2 MB"},
               {419430400, "400.0 MB"},
               {2497280736, "2.3 GB"},
               {1ull << 40, "1.0 TB"},
               {1ull << 52, "4096.0 TB"}};
  for (const auto& c : sizes) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;

  struct Partial {
    const char* final_name;
    const char* partial_name;
  } partials[] = {{"/m/ggml-small-q5_1.bin", "/m/ggml-small-q5_1.partial"},
                  {"/m/parakeet-orvex-encoder.onnx.data", "/m/parakeet-orvex-encoder.onnx.partial"},
                  {"/m/model", "/m/model.partial"}};
  for (const auto& c : partials) EXPECT_EQ(partial_path(c.final_name), fs::path(c.partial_name));

  struct Host {
    const char* url;
    const char* host;
  } hosts[] = {{"https://models.example.org/files/a.bin", "models.example.org"},
               {"http://127.0.0.1:8080/a", "127.0.0.1:8080"},
               {"https://models.example.org", "models.example.org"},
               {"models.example.org/a", "models.example.org/a"},
               {"https://models.example.org://mirror/a", "models.example.org"},
               {"https://user@models.example.org:8443?x=https://other/a",
                "user@models.example.org:8443?x=https"}};
  for (const auto& c : hosts) EXPECT_EQ(url_host(c.url), c.host) << c.url;

  const char* url = "https://models.example.org/m.bin";
  struct Status {
    long status;
    const char* text;
  } statuses[] = {
      {407,
       "models.example.org returned 407: this network requires proxy authentication before "
       "it will allow the download."},
      {451, "models.example.org returned 451: access blocked by network policy."},
      {403,
       "models.example.org returned 403 Forbidden. A web filter or proxy is most likely blocking "
       "this download rather than the server refusing it."},
      {404, "models.example.org returned 404 \u2014 the model file is missing from the server."},
      {500, "Download from models.example.org failed with HTTP 500."},
      {503, "Download from models.example.org failed with HTTP 503."},
      {599, "Download from models.example.org failed with HTTP 599."},
  };
  for (const auto& c : statuses) EXPECT_EQ(describe_http_status(url, c.status), c.text);

  struct Percent {
    std::uint64_t numerator, denominator;
    double percent;
  } percents[] = {{0, 0, 0.0}, {5, 0, 0.0}, {550, 1000, 55.0}, {2000, 1000, 100.0}};
  for (const auto& c : percents) {
    EXPECT_DOUBLE_EQ(progress_percent(c.numerator, c.denominator), c.percent);
  }
}

TEST(DownloadPiecesTest, FreeSpaceCheck) {
  const ModelSpec& small = find_model_spec("whisper-small")->get();
  struct Case {
    std::uint64_t free_bytes;
    std::optional<std::string> error;
  } cases[] = {
      {400ull << 20,
       "Not enough disk space for Whisper Small (multilingual): needs 681.2 MB (with safety "
       "margin), only 400.0 MB free."},
      {0, std::nullopt},
      {714288000, std::nullopt},
      {714287999,
       "Not enough disk space for Whisper Small (multilingual): needs 681.2 MB (with "
       "safety margin), only 681.2 MB free."},
  };
  for (const auto& c : cases) {
    auto checked = check_free_space(small, c.free_bytes);
    EXPECT_EQ(checked.has_value(), !c.error.has_value()) << c.free_bytes;
    if (c.error && !checked) {
      EXPECT_EQ(checked.error().text(), *c.error);
      EXPECT_EQ(checked.error().kind<DownloadFailure>(), DownloadFailure::no_room);
    }
  }
  EXPECT_GT(available_disk_space("/no/such/folder/below/root"), 0u);
}

// The variable replaces the hub's address and nothing else: the path of the published file, its
// name, size and digest stay. An entry with no published file is fetched from the variable's
// source under its own file name, and from nowhere without it.
TEST(DownloadPiecesTest, SourceAddress) {
  const ModelSpec& small = find_model_spec("whisper-small")->get();
  const ModelSpec& search = find_model_spec("bge-m3-int8")->get();
  const ModelSpec& encoder = find_model_spec("parakeet-orvex")->get();
  ModelSpec elsewhere = small;
  elsewhere.url = "https://other.example.org/x/ggml-small-q5_1.bin";
  const std::string hub_small =
      "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin";
  struct Case {
    std::optional<std::string> variable;
    const ModelSpec* spec;
    std::optional<std::string> url;
  } cases[] = {
      {std::nullopt, &small, hub_small},
      {"   ", &small, hub_small},
      {" / ", &small, hub_small},
      {"https://mirror.example.org/models/", &small,
       "https://mirror.example.org/models/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin"},
      {"  http://127.0.0.1:9//  ", &small,
       "http://127.0.0.1:9/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin"},
      {"http://127.0.0.1:9", &search,
       "http://127.0.0.1:9/Xenova/bge-m3/resolve/main/onnx/model_int8.onnx"},
      {std::nullopt, &search,
       "https://huggingface.co/Xenova/bge-m3/resolve/main/onnx/model_int8.onnx"},
      {"https://mirror.example.org", &elsewhere, "https://other.example.org/x/ggml-small-q5_1.bin"},
      {std::nullopt, &elsewhere, "https://other.example.org/x/ggml-small-q5_1.bin"},
      {std::nullopt, &encoder, std::nullopt},
      {"https://mirror.example.org/", &encoder,
       "https://mirror.example.org/parakeet-orvex-encoder.onnx"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(kModelBaseUrlVariable, c.variable);
    EXPECT_EQ(model_download_url(*c.spec), c.url)
        << c.spec->id << " with " << c.variable.value_or("(unset)");
  }
  {
    ScopedEnv env(kModelBaseUrlVariable, "http://127.0.0.1:9");
    EXPECT_EQ(small.url, hub_small);
    EXPECT_EQ(small.sha256, "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb");
  }

  struct Source {
    const char* url;
    bool usable;
  } sources[] = {
      {"https://models.example.org/a.bin", true},
      {"http://127.0.0.1:8080/a.bin", true},
      {"http://localhost/a.bin", true},
      {"http://[::1]:9000/a.bin", true},
      {"http://models.example.org/a.bin", false},
      {"http://127.0.0.1.example.org/a.bin", false},
      {"ftp://models.example.org/a.bin", false},
      {"file:///etc/passwd", false},
      {"https://user:secret@models.example.org/a.bin", false},
      {"https:///a.bin", false},
  };
  for (const auto& c : sources) EXPECT_EQ(check_model_source(c.url).has_value(), c.usable) << c.url;
}

}  // namespace
}  // namespace tolvanmere::models
