/*
 * Loads and checks what one Parakeet engine needs: tokenizer, vocabulary, encoder and decoder
 * sessions and mel tables. load_parakeet_engine takes them in that order and returns at the first
 * failure, so a caller gets a complete engine or an error text. The helpers find the sibling
 * files, choose the thread count and open a session with fixed options.
 */
#include "stt/parakeet/engine.hpp"

#include <algorithm>
#include <string_view>

#include "util/log.hpp"

namespace tolvanmere::stt::parakeet {

namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::parakeet";
constexpr std::string_view kEncoderSuffix = "-encoder.onnx";
constexpr std::uint32_t kMaxDefaultThreads = 16;

models::CpuTopology process_topology() {
  const models::HardwareInfo info = models::probe_hardware();
  models::CpuTopology cpu;
  cpu.n_cpus = info.n_cpus;
  cpu.n_physical_cpus = info.n_physical_cpus;
  cpu.n_perf_cores = info.n_perf_cores;
  return cpu;
}

// The decoding loop takes ids below the blank as text and splits the decoder's scores right after
// it, so the blank must be the last id: 999 in a vocabulary of 1000.
Result<std::uint32_t> checked_blank(const tokenizer::Tokenizer& tokenizer,
                                    const std::filesystem::path& path) {
  const std::optional<int32_t> blank = tokenizer.token_to_id("<blank>");
  if (!blank || *blank < 0 || static_cast<std::size_t>(*blank) + 1 != tokenizer.vocab_size(true))
    return fail(fmt::format("{}: `<blank>` is not the last token", path.string()));
  return static_cast<std::uint32_t>(*blank);
}

// Position in the list equals token id, and the length equals the blank id, which
// ParakeetEngine::blank_id() relies on. A gap in the ids is therefore an error and is not skipped.
Result<std::vector<std::string>> read_vocabulary(const tokenizer::Tokenizer& tokenizer,
                                                 std::uint32_t blank) {
  std::vector<std::string> vocabulary;
  vocabulary.reserve(blank);
  for (std::uint32_t id = 0; id < blank; ++id) {
    auto token = tokenizer.id_to_token(static_cast<int32_t>(id));
    if (!token) return fail(fmt::format("tokenizer has no token {}", id));
    vocabulary.push_back(std::move(*token));
  }
  return vocabulary;
}

}  // namespace

Result<ParakeetModelFiles> parakeet_model_files(const std::filesystem::path& encoder) {
  const std::string name = encoder.filename().string();
  // `<=` also refuses a name that is nothing but the suffix, as its stem would be empty.
  // "a-encoder.onnx" leads to "a-decoder.onnx" and "a-tokenizer.json" in the same directory;
  // whether they exist shows only on loading.
  if (name.size() <= kEncoderSuffix.size() || !name.ends_with(kEncoderSuffix))
    return fail(fmt::format("{} is not a `<name>-encoder.onnx`", encoder.string()));
  const std::string stem = name.substr(0, name.size() - kEncoderSuffix.size());
  return ParakeetModelFiles{encoder, encoder.parent_path() / (stem + "-decoder.onnx"),
                            encoder.parent_path() / (stem + "-tokenizer.json")};
}

std::uint32_t parakeet_thread_count(std::optional<std::uint32_t> requested,
                                    const models::CpuTopology& cpu) {
  // The upper limit does not apply to a request: 32 stays 32, and 0 becomes 1.
  if (requested) return std::max<std::uint32_t>(*requested, 1);
  unsigned cores = cpu.n_cpus;
  // A performance core count of 0 is treated as unknown and falls through to the physical cores.
  // With 24 physical cores and no performance count the result is 16.
  if (cpu.n_perf_cores && *cpu.n_perf_cores != 0)
    cores = *cpu.n_perf_cores;
  else if (cpu.n_physical_cpus)
    cores = *cpu.n_physical_cpus;
  return std::clamp<std::uint32_t>(cores, 1, kMaxDefaultThreads);
}

Result<onnx::Session> build_parakeet_session(const std::filesystem::path& graph,
                                             std::uint32_t threads) {
  onnx::SessionOptions options;
  options.optimization = onnx::GraphOptimization::layout;
  options.intra_op_threads = static_cast<int>(threads);
  options.inter_op_threads = 1;
  options.allow_spinning = false;
  return onnx::Session::open(graph, options);
}

Result<std::shared_ptr<ParakeetEngine>> load_parakeet_engine(std::string model_id,
                                                             const ParakeetModelFiles& files,
                                                             std::optional<std::uint32_t> threads) {
  // The hardware is probed only when no count was requested; the empty topology passed with a
  // request is never read.
  const std::uint32_t intra =
      threads ? parakeet_thread_count(threads, {}) : parakeet_thread_count({}, process_topology());

  auto tokenizer = tokenizer::Tokenizer::from_file(files.tokenizer);
  if (!tokenizer)
    return fail(tokenizer.error().within(fmt::format("tokenizer {}", files.tokenizer.string())));
  auto blank = TRY(checked_blank(*tokenizer, files.tokenizer));
  auto vocabulary = TRY(read_vocabulary(*tokenizer, blank));

  // The tokenizer is moved from here, so the blank and the vocabulary have to be read before this
  // line.
  auto engine = std::make_shared<ParakeetEngine>(std::move(*tokenizer));
  engine->model_id = std::move(model_id);
  engine->files = files;
  engine->vocabulary = std::move(vocabulary);
  engine->threads = intra;

  auto encoder = TRY(build_parakeet_session(files.encoder, intra));
  // Each session gets its own guard, so one caller can run the encoder while another decodes. The
  // name appears in the error for a poisoned session.
  engine->encoder = std::make_unique<GuardedSession>("encoder", std::move(encoder));
  auto decoder = TRY(build_parakeet_session(files.decoder, intra));
  engine->decoder = std::make_unique<GuardedSession>("decoder", std::move(decoder));

  auto mel = TRY(make_mel_tables());
  engine->mel = std::move(mel);

  // "pieces" counts the text tokens without the blank.
  log::info(kLogTarget, "Parakeet sessions loaded",
            {{"model_id", engine->model_id},
             {"encoder", files.encoder.string()},
             {"pieces", std::to_string(engine->vocabulary.size())},
             {"threads", std::to_string(intra)}});
  return engine;
}

// These accessors serve callers that see ParakeetEngine only as a declared type. The references
// returned here and by engine_model_path point into the engine and must not outlive it.
const std::string& engine_model_id(const ParakeetEngine& engine) {
  return engine.model_id;
}
const std::filesystem::path& engine_model_path(const ParakeetEngine& engine) {
  return engine.files.encoder;
}
std::uint32_t engine_threads(const ParakeetEngine& engine) {
  return engine.threads;
}

}  // namespace tolvanmere::stt::parakeet
