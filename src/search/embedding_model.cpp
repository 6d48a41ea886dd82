/*
 * Turns texts into embedding vectors and brings the model that does so into memory. Loading checks
 * the slot, fetches absent files, builds session and tokenizer on the blocking pool and installs
 * the result under the state's mutex. Encoding goes the same way: a pool task takes the mutex,
 * splits the texts into batches, tokenizes and pads each batch, runs the session and pools its
 * output. The coroutines leave that mutex to pool tasks, since a running encode can hold it for
 * long.
 */
#include "search/embedding_model.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/hardware.hpp"
#include "models/install_state.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::search {
namespace {

namespace fs = std::filesystem;

// The pad id the tokenizer file's own padding names, else 1.
int file_pad_id(const std::string& text) {
  // With exceptions off, malformed JSON comes back as a discarded value, so a broken file ends in
  // the same fallback as an absent or non-integer pad_id.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return 1;
  auto padding = json.find("padding");
  if (padding == json.end() || !padding->is_object()) return 1;
  auto id = padding->find("pad_id");
  if (id == padding->end() || !id->is_number_integer()) return 1;
  return id->get<int>();
}

// A present model file: a regular file (not a link) of non-zero length.
bool present(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link shows up as a link and fails the regular-file
  // test even when its target is a good file.
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

// Truncates to kMaxTokens with the template's special tokens kept at both ends.
std::vector<int32_t> truncated_ids(const tokenizer::Tokenizer& tok, std::string_view text) {
  tokenizer::Encoding full = tok.encode(text, true);
  if (full.ids.size() <= kMaxTokens) return std::move(full.ids);
  tokenizer::Encoding plain = tok.encode(text, false);
  // Counts the special tokens at the front. The plain encoding is counted as well because the text
  // itself may begin with some, and those are not the template's.
  auto leading = [](const tokenizer::Encoding& e) {
    std::size_t n = 0;
    while (n < e.special_tokens_mask.size() && e.special_tokens_mask[n]) ++n;
    return n;
  };
  // The template's tokens are the difference between the two encodings, split into a front and a
  // back part. With 600 text tokens and one special token at each end, full has 602 ids, added is
  // 2, prefix 1 and suffix 1: the result is the first 511 ids plus the last one, 512 in all, so
  // the cut falls on the end of the text and the closing token survives.
  const std::size_t added = full.ids.size() - std::min(full.ids.size(), plain.ids.size());
  const std::size_t prefix =
      std::min(added, leading(full) - std::min(leading(full), leading(plain)));
  const std::size_t suffix = added - prefix;
  std::vector<int32_t> ids(full.ids.begin(), full.ids.begin() + (kMaxTokens - suffix));
  ids.insert(ids.end(), full.ids.end() - suffix, full.ids.end());
  return ids;
}

// Runs one batch through the session and returns one pooled vector per text, in order. It needs at
// least one text; an empty batch is reported as a zero-length sequence. Tokenizer exceptions
// become an error result here.
Result<std::vector<float>> encode_batch(EmbeddingModel& model, std::span<const std::string> texts) {
  std::vector<std::vector<int32_t>> rows;
  rows.reserve(texts.size());
  try {
    for (const std::string& text : texts) rows.push_back(truncated_ids(model.tokenizer, text));
  } catch (const std::exception& e) {
    return fail(fmt::format("tokenizer.encode_batch: {}", e.what()));
  }
  std::size_t length = 0;
  for (const auto& row : rows) length = std::max(length, row.size());
  if (rows.empty() || rows.front().empty()) return fail("tokenizer returned zero-length sequence");
  const std::size_t b = rows.size();
  // Rows are padded on the right to the longest one, which keeps each first token at position 0,
  // where the pooling reads it. For rows of 5 and 3 tokens the buffers hold 10 entries: the second
  // row starts at index 5, and entries 8 and 9 keep the pad id with mask 0.
  std::vector<int64_t> ids(b * length, model.pad_id);
  std::vector<int64_t> mask(b * length, 0);
  std::vector<int64_t> types(b * length, 0);
  for (std::size_t r = 0; r < b; ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      ids[r * length + i] = rows[r][i];
      mask[r * length + i] = 1;
    }
  }
  const std::vector<int64_t> shape{static_cast<int64_t>(b), static_cast<int64_t>(length)};
  std::vector<onnx::InputTensor> inputs{onnx::input("input_ids", ids, shape),
                                        onnx::input("attention_mask", mask, shape)};
  if (model.has_token_type_ids) inputs.push_back(onnx::input("token_type_ids", types, shape));
  const onnx::OutputSpec spec{"last_hidden_state", onnx::ElementType::float32, {}, true, 0};
  auto outputs = model.session.run(inputs, std::span(&spec, 1));
  if (!outputs) return fail(outputs.error().within("bge-m3 session.run"));
  const onnx::Tensor& hidden = outputs->front();
  auto floats = hidden.floats();
  if (!floats) return fail(floats.error().within("extract last_hidden_state"));
  const auto& dims = hidden.shape();
  const std::vector<int64_t> want{static_cast<int64_t>(b), static_cast<int64_t>(length),
                                  static_cast<int64_t>(kEmbeddingDim)};
  // The pooling works out raw offsets from these three sizes and checks nothing itself, so any
  // other shape has to stop here.
  if (dims != want) {
    return fail(fmt::format("unexpected hidden state shape [{}], want [{}, {}, {}]",
                            fmt::join(dims, ", "), b, length, kEmbeddingDim));
  }
  return pool_first_token(*floats, b, length);
}

}  // namespace

bool EmbedState::install(std::unique_ptr<EmbeddingModel> model) {
  // The first model stays, because callers may have loaded it already; a later one is destroyed on
  // return. Replacing it would leave pointers from model() dangling.
  if (model_) return false;
  model_ = std::move(model);
  return true;
}

Result<std::unique_ptr<EmbeddingModel>> build_embedding_model(const fs::path& model_path,
                                                              const fs::path& tokenizer_path) {
  onnx::SessionOptions options;
  options.optimization = onnx::GraphOptimization::layout;
  options.intra_op_threads = static_cast<int>(models::model_thread_count(models::probe_hardware()));
  options.inter_op_threads = 0;
  auto session = onnx::Session::load(model_path, options);
  if (!session) {
    const Error& failure = session.error();
    // Only a failure of the load step gets the model path added; failures of the option steps
    // carry their own wording.
    if (failure.kind<onnx::Step>() != onnx::Step::load) return fail(onnx::worded(failure));
    return fail(failure.within(fmt::format("commit bge-m3 model {}", model_path.string())));
  }
  const auto& inputs = session->inputs();
  const auto& outputs = session->outputs();
  // encode_batch addresses these tensors by name, so a model without them is refused at load, with
  // the names it does have, rather than at the first encode.
  if (!onnx::has_tensor(inputs, "input_ids")) {
    return fail(fmt::format("embedding model missing 'input_ids' input (got {})",
                            onnx::quoted_names(inputs)));
  }
  if (!onnx::has_tensor(inputs, "attention_mask")) {
    return fail(fmt::format("embedding model missing 'attention_mask' input (got {})",
                            onnx::quoted_names(inputs)));
  }
  if (!onnx::has_tensor(outputs, "last_hidden_state")) {
    return fail(fmt::format("embedding model missing 'last_hidden_state' output (got {})",
                            onnx::quoted_names(outputs)));
  }
  std::string text;
  {
    std::ifstream in(tokenizer_path, std::ios::binary);
    if (!in) {
      return fail(fmt::format("load tokenizer {}: cannot open file", tokenizer_path.string()));
    }
    // The whole text is kept because it is read twice: by the tokenizer and by file_pad_id.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto tok = tokenizer::Tokenizer::from_json(text);
  if (!tok)
    return fail(tok.error().within(fmt::format("load tokenizer {}", tokenizer_path.string())));
  auto model = std::make_unique<EmbeddingModel>(
      EmbeddingModel{std::move(*tok), std::move(*session), kEncodeBatch,
                     onnx::has_tensor(inputs, "token_type_ids"), file_pad_id(text), kEmbeddingDim});
  log::info(kLogTarget, "bge-m3 session ready",
            {{"model", model_path.string()},
             {"tokenizer", tokenizer_path.string()},
             {"inputs", onnx::quoted_names(inputs)},
             {"outputs", onnx::quoted_names(outputs)},
             {"has_token_type_ids", model->has_token_type_ids ? "true" : "false"}});
  return model;
}

// Row r's first token starts at r * length * dim, so with length 5 and dim 1024 the second row is
// read from 5120 and written to 1024. The span must hold rows * length * dim floats. A row (3, 4)
// has norm 5 and becomes (0.6, 0.8).
std::vector<float> pool_first_token(std::span<const float> hidden, std::size_t rows,
                                    std::size_t length, std::size_t dim) {
  std::vector<float> out(rows * dim, 0.0f);
  for (std::size_t r = 0; r < rows; ++r) {
    float sum = 0.0f;
    const float* src = hidden.data() + r * length * dim;
    float* dst = out.data() + r * dim;
    for (std::size_t i = 0; i < dim; ++i) {
      dst[i] = src[i];
      sum = sum + src[i] * src[i];
    }
    const float norm = std::sqrt(sum);
    // Keeps an all-zero row from being divided by zero and turning into NaN.
    if (norm > std::numeric_limits<float>::epsilon()) {
      for (std::size_t i = 0; i < dim; ++i) dst[i] = dst[i] / norm;
    }
  }
  return out;
}

Result<std::vector<float>> encode_texts(EmbeddingModel& model, std::span<const std::string> texts) {
  std::vector<float> result;
  result.reserve(texts.size() * kEmbeddingDim);
  if (texts.empty()) return result;
  // 70 texts at a batch size of 32 run as 32, 32 and 6. Padding is worked out per batch, so a long
  // text lengthens only its own batch. A failing batch ends the call and drops the vectors
  // gathered so far. The batch size must not be 0, or start would never advance.
  for (std::size_t start = 0; start < texts.size(); start += model.batch_size) {
    const std::size_t n = std::min(model.batch_size, texts.size() - start);
    const std::vector<float> batch = TRY(encode_batch(model, texts.subspan(start, n)));
    result.insert(result.end(), batch.begin(), batch.end());
  }
  return result;
}

Result<std::vector<float>> encode_locked(EmbedState& embed, std::span<const std::string> texts,
                                         std::string_view empty_slot) {
  auto lock = embed.lock();
  EmbeddingModel* model = embed.model();
  // Tested before the texts, so an empty list still fails while no model is installed.
  if (!model) return fail(std::string(empty_slot));
  if (texts.empty()) return std::vector<float>{};
  return encode_texts(*model, texts);
}

asio::awaitable<Result<std::vector<float>>> encode_on_pool(std::shared_ptr<EmbedState> embed,
                                                           std::vector<std::string> texts,
                                                           std::string empty_slot,
                                                           std::string step) {
  // The task owns the texts and shares ownership of the state, so neither depends on the caller's
  // objects while it waits for the mutex on a pool thread.
  auto task = [embed, texts = std::move(texts), empty_slot = std::move(empty_slot)] {
    return encode_locked(*embed, texts, empty_slot);
  };
  co_return co_await util::run_blocking_step(util::Runtime::global(), std::move(step),
                                             std::move(task));
}

bool embedding_model_installed() {
  // A check that fails counts as not installed; its error is not passed on.
  auto model = models::model_is_downloaded(models::names::search_embedding.id);
  auto tokenizer = models::model_is_downloaded(models::names::search_tokenizer.id);
  return model && *model && tokenizer && *tokenizer;
}

namespace {

// Asks on the pool because the mutex may be held by a running encode, which would block the
// executor's thread. A true answer stays true, since install never replaces or empties the slot; a
// false one may be outdated as soon as the lock is dropped.
asio::awaitable<bool> model_loaded(std::shared_ptr<EmbedState> embed) {
  auto check = [embed] {
    auto lock = embed->lock();
    return embed->model() != nullptr;
  };
  co_return co_await util::run_blocking(util::Runtime::global(), check);
}

}  // namespace

asio::awaitable<Result<bool>> load_installed_embedding_model(
    std::shared_ptr<EmbedState> embed, std::shared_ptr<events::EventEmitter> events) {
  if (co_await model_loaded(embed)) co_return true;
  if (!embedding_model_installed()) co_return false;
  CO_TRY(co_await load_embedding_model(std::move(embed), std::move(events)));
  co_return true;
}

asio::awaitable<Result<std::vector<float>>> encode_query_if_installed(
    std::shared_ptr<EmbedState> embed, std::shared_ptr<events::EventEmitter> events,
    std::string query, std::string empty_slot, std::string step) {
  CO_TRY_INTO(const bool loaded, co_await load_installed_embedding_model(embed, std::move(events)));
  // An empty vector means there is no model to encode with; a successful encode gives
  // kEmbeddingDim floats.
  if (!loaded) co_return std::vector<float>{};
  std::vector<std::string> texts(1, std::move(query));
  CO_TRY_INTO(auto vector, co_await encode_on_pool(std::move(embed), std::move(texts),
                                                   std::move(empty_slot), std::move(step)));
  vector.resize(kEmbeddingDim);
  co_return vector;
}

asio::awaitable<Status> load_embedding_model(std::shared_ptr<EmbedState> embed,
                                             std::shared_ptr<events::EventEmitter> events) {
  if (co_await model_loaded(embed)) co_return Status{};

  CO_TRY_INTO(const fs::path dir, models::models_dir());
  const fs::path model_path = dir / models::names::search_embedding.file;
  const fs::path tokenizer_path = dir / models::names::search_tokenizer.file;

  if (!present(model_path)) {
    const auto spec = models::find_model_spec(models::names::search_embedding.id);
    // Whole decimal megabytes, rounded down, for the log line only; 0 when the catalogue has no
    // entry.
    const auto mb = spec ? spec->get().size_bytes / 1'000'000 : 0;
    log::info(kLogTarget,
              fmt::format("downloading {} (~{} MB) for first-use auto-indexing",
                          models::names::search_embedding.id, mb),
              {{"path", model_path.string()}});
    // The emitter is copied, not moved, because the tokenizer download below may need it too.
    models::DownloadRequest request{events, {}, {}};
    CO_TRY(co_await models::download_model_file(
        embed->downloads(), std::string(models::names::search_embedding.id), std::move(request)));
  }
  if (!present(tokenizer_path)) {
    log::info(kLogTarget, fmt::format("downloading {}", models::names::search_tokenizer.id),
              {{"path", tokenizer_path.string()}});
    models::DownloadRequest request{events, {}, {}};
    CO_TRY(co_await models::download_model_file(
        embed->downloads(), std::string(models::names::search_tokenizer.id), std::move(request)));
  }

  // The slow build runs before the mutex is taken, which is then held only for the install. Two
  // loads that both saw an empty slot may each build a model; install keeps the first, and its
  // result can be ignored because the slot is filled either way.
  auto build = [embed, model_path, tokenizer_path]() -> Status {
    auto model = TRY(build_embedding_model(model_path, tokenizer_path));
    auto lock = embed->lock();
    embed->install(std::move(model));
    return Status{};
  };
  co_return co_await util::run_blocking_step(util::Runtime::global(), "embedding session load",
                                             std::move(build));
}

}  // namespace tolvanmere::search
