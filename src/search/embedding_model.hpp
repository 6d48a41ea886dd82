#pragma once
// The one sentence-embedding model of the process: the ONNX session and its tokenizer, loaded on
// first need (files fetched into the models directory when missing) and kept until exit. Texts
// become unit-length vectors of 1024 floats from the first token's hidden state.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "events/shell.hpp"
#include "models/download.hpp"
#include "onnx/session.hpp"
#include "tokenizer/tokenizer.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

inline constexpr std::size_t kEmbeddingDim = 1024;
inline constexpr std::size_t kEncodeBatch = 32;
inline constexpr std::size_t kMaxTokens = 512;
inline constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::search";

struct EmbeddingModel {
  tokenizer::Tokenizer tokenizer;
  onnx::Session session;
  std::size_t batch_size = kEncodeBatch;
  bool has_token_type_ids = false;
  int pad_id = 1;
  std::size_t dim = kEmbeddingDim;
};

// The application state "embed": an empty slot until the first load installs a model. Whoever
// encodes holds `lock()` for the whole call, so one inference runs at a time; the lock is a plain
// mutex and is taken only on blocking-pool threads. A missing file is fetched under `downloads`,
// the locks the download command takes too.
class EmbedState {
 public:
  explicit EmbedState(std::shared_ptr<models::DownloadLocks> downloads)
      : downloads_(std::move(downloads)) {}

  const std::shared_ptr<models::DownloadLocks>& downloads() const { return downloads_; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Under the lock: the installed model, or null.
  EmbeddingModel* model() { return model_.get(); }
  // Under the lock: installs `model` unless one is there already; false when it was discarded.
  bool install(std::unique_ptr<EmbeddingModel> model);

 private:
  std::shared_ptr<models::DownloadLocks> downloads_;
  std::mutex mutex_;
  std::unique_ptr<EmbeddingModel> model_;
};

// Builds the session and tokenizer (Part of loading; runs on the blocking pool). Errors: "ort
// builder: {}", "set optimization: {}", "set intra threads: {}", "commit bge-m3 model {}: {}",
// "embedding model missing '...' input/output (got [...])", "load tokenizer {}: {}".
Result<std::unique_ptr<EmbeddingModel>> build_embedding_model(const std::filesystem::path& model,
                                                              const std::filesystem::path& tokens);

// n texts -> n x 1024 floats, in input order, each of unit length (rows whose length is at most
// the float epsilon stay as they came). Caller holds the state's lock.
Result<std::vector<float>> encode_texts(EmbeddingModel& model, std::span<const std::string> texts);

// First-token pooling of one batch's hidden state [b, L, dim] with L2 normalisation.
std::vector<float> pool_first_token(std::span<const float> hidden, std::size_t rows,
                                    std::size_t length, std::size_t dim = kEmbeddingDim);

// Whether both files of the embedding model are in the models folder. Indexing in the background
// waits for them instead of downloading: a download starts only when the user asks for one.
bool embedding_model_installed();

// Makes sure the slot holds a model: downloads missing files (progress through `events`, which
// may be null), builds on the blocking pool and installs. Errors of the models directory and of
// the download pass unchanged; "join embedding session load: {}" for a lost build task.
asio::awaitable<Status> load_embedding_model(std::shared_ptr<EmbedState> embed,
                                             std::shared_ptr<events::EventEmitter> events);

// The same without ever downloading: true once the slot holds a model, false when the model's
// files are not installed (only the user's own request fetches them).
asio::awaitable<Result<bool>> load_installed_embedding_model(
    std::shared_ptr<EmbedState> embed, std::shared_ptr<events::EventEmitter> events);

// One query's vector when the model's files are installed (loading it on first need), else an
// empty vector: a search without it goes by words alone and fetches nothing the user did not ask
// for. `empty_slot` and `step` as encode_on_pool takes them.
asio::awaitable<Result<std::vector<float>>> encode_query_if_installed(
    std::shared_ptr<EmbedState> embed, std::shared_ptr<events::EventEmitter> events,
    std::string query, std::string empty_slot, std::string step);

// The blocking part every encoder shares: takes the lock, fails with `empty_slot` when no model
// is installed, else encodes.
Result<std::vector<float>> encode_locked(EmbedState& embed, std::span<const std::string> texts,
                                         std::string_view empty_slot);

// Encodes on the blocking pool; "join {step}: {}" when the task is lost.
asio::awaitable<Result<std::vector<float>>> encode_on_pool(std::shared_ptr<EmbedState> embed,
                                                           std::vector<std::string> texts,
                                                           std::string empty_slot,
                                                           std::string step);

}  // namespace tolvanmere::search
