/*
 * Renders chat prompts for four model families, estimates whether a model fits in free memory, and
 * implements a local provider that has no engine behind it. Completions, the connection test and
 * prewarming go through load, which checks the file and the memory and then returns an error even
 * when both are fine. The code after a successful load is therefore not reached.
 * render_chat_template and check_model_memory_fit keep no state and can be used without the
 * provider.
 */
#include "llm/local_llama.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.hpp"

namespace tolvanmere::llm {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm";
// MiB left for the rest of the system; taken off the free memory before a model is measured
// against it.
constexpr std::uint64_t kReserveMib = 2048;
// MiB for the smallest context worth loading: 4096 tokens at 150 MiB per 1024 tokens is 600.
constexpr std::uint64_t kMinAllowanceMib = 600;
constexpr std::uint32_t kFullContext = 16384;

// The model's own size and those of the parts the catalogue bundles with it.
std::uint64_t model_bytes(const models::ModelSpec& spec) {
  std::uint64_t total = spec.size_bytes;
  for (const models::ModelSpec& part : models::model_bundle(spec.id)) {
    // The bundle may list the model itself, whose size is already in the total.
    if (part.id != spec.id) total += part.size_bytes;
  }
  return total;
}

// Folds system messages into the next user turn (Mistral and Gemma have no system turn).
struct Folded {
  std::string pending;
  void add_system(std::string_view content) {
    if (content.empty()) return;
    if (!pending.empty()) pending += "\n\n";
    pending += content;
  }
  void flush_into(std::string& prompt) {
    if (pending.empty()) return;
    prompt += pending;
    prompt += "\n\n";
    // Cleared so that later user turns do not repeat the same instructions.
    pending.clear();
  }
};

}  // namespace

// Message contents are inserted as they are; marker strings inside them are not escaped. The
// qwen3, llama3 and gemma prompts end with an opened assistant turn, so the model continues with
// its reply.
std::string render_chat_template(settings::ChatTemplate chat_template,
                                 const std::vector<LlmMessage>& messages, ThinkingMode thinking) {
  std::string prompt;
  switch (chat_template) {
    case settings::ChatTemplate::qwen3:
      for (const auto& message : messages) {
        prompt +=
            fmt::format("<|im_start|>{}\n{}<|im_end|>\n", role_name(message.role), message.content);
      }
      prompt += "<|im_start|>assistant\n";
      // An empty, already closed think block makes the model go straight to the answer, while an
      // open one makes it start by reasoning. Other kinds add nothing and leave the choice to the
      // model.
      if (thinking.kind == ThinkingMode::Kind::suppressed) prompt += "<think>\n\n</think>\n\n";
      if (thinking.kind == ThinkingMode::Kind::natural) prompt += "<think>\n";
      return prompt;
    case settings::ChatTemplate::llama3:
      prompt = "<|begin_of_text|>";
      for (const auto& message : messages) {
        prompt += fmt::format("<|start_header_id|>{}<|end_header_id|>\n\n{}<|eot_id|>",
                              role_name(message.role), message.content);
      }
      return prompt + "<|start_header_id|>assistant<|end_header_id|>\n\n";
    // There is no assistant header here: the reply simply follows [/INST]. System "S", user "U"
    // and assistant "A" give "<s>[INST] S", a blank line, then "U [/INST]A</s>".
    case settings::ChatTemplate::mistral: {
      Folded folded;
      for (const auto& message : messages) {
        if (message.role == LlmRole::system) {
          folded.add_system(message.content);
        } else if (message.role == LlmRole::user) {
          prompt += "<s>[INST] ";
          folded.flush_into(prompt);
          prompt += message.content + " [/INST]";
        } else {
          prompt += message.content + "</s>";
        }
      }
      return prompt;
    }
    case settings::ChatTemplate::gemma: {
      Folded folded;
      for (const auto& message : messages) {
        if (message.role == LlmRole::system) {
          folded.add_system(message.content);
        } else if (message.role == LlmRole::user) {
          prompt += "<start_of_turn>user\n";
          folded.flush_into(prompt);
          prompt += message.content + "<end_of_turn>\n";
        } else {
          // Gemma calls the assistant role "model", so role_name is not used here.
          prompt += "<start_of_turn>model\n" + message.content + "<end_of_turn>\n";
        }
      }
      return prompt + "<start_of_turn>model\n";
    }
  }
  // Reached only with a value outside the four templates; the prompt is then empty.
  return prompt;
}

MemoryFit check_model_memory_fit(const models::ModelSpec& spec, std::uint32_t ctx,
                                 std::uint64_t free_mib) {
  if (free_mib == 0) return {};
  // The comparison keeps the unsigned subtraction from wrapping to a huge number when less than
  // the reserve is free.
  std::uint64_t headroom = free_mib > kReserveMib ? free_mib - kReserveMib : 0;
  std::uint64_t size = model_bytes(spec) / 1048576;
  if (spec.kind == "llm") {
    // Estimates the context memory at 150 MiB per 1024 tokens: 16384 tokens take 2400 MiB.
    std::uint64_t kv = static_cast<std::uint32_t>(ctx * 150u) / 1024u;
    if (size + kv <= headroom) return {};
    if (size + kMinAllowanceMib <= headroom) {
      // Turns the spare memory into whole blocks of 1024 tokens. With 8000 MiB free and a model of
      // 4096, the headroom is 5952 and 1856 are spare; 1856 / 150 is 12, so the context becomes
      // 12288. The check above guarantees at least 600 spare, which already gives 4096.
      std::uint64_t n = (headroom - size) / 150 * 1024;
      return {MemoryFit::Kind::reduce_context,
              static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 4096)), 0, 0};
    }
    // The need is stated in terms of free memory, reserve included, so it compares directly with
    // free_mib: a model of 4096 MiB needs 6744.
    return {MemoryFit::Kind::insufficient, 0, size + kReserveMib + kMinAllowanceMib, free_mib};
  }
  // Other kinds of model have no context to shrink, so they either fit whole or not at all.
  if (size <= headroom) return {};
  return {MemoryFit::Kind::insufficient, 0, size + kReserveMib, free_mib};
}

LocalLlamaProvider::LocalLlamaProvider(std::filesystem::path model_path,
                                       settings::ChatTemplate chat_template, HardwareProbe probe)
    : model_path_(std::move(model_path)),
      template_(chat_template),
      probe_(std::move(probe)),
      last_used_(std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0)) {}

asio::awaitable<Result<std::uint32_t>> LocalLlamaProvider::load() const {
  // Stamped before the checks, so a failed attempt counts as use too. The atomic sits behind a
  // pointer, which lets this const method write it.
  last_used_->store(std::chrono::steady_clock::now().time_since_epoch().count());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path_, ec)) {
    co_return model_file_missing(model_path_, "model file missing: " + model_path_.string());
  }
  std::uint32_t n_ctx = kFullContext;
  // The estimate uses the catalogue entry of kDefaultModelId; without such an entry the memory
  // check is skipped. The hardware is probed anew on each load, as free memory changes.
  if (auto spec = models::find_model_spec(kDefaultModelId)) {
    MemoryFit fit = check_model_memory_fit(spec->get(), kFullContext, probe_().avail_mem_mib);
    if (fit.kind == MemoryFit::Kind::insufficient) {
      co_return llm_fail(LlmFailure::backend,
                         fmt::format("not enough free memory for the local LLM: need ~{} MiB, "
                                     "{} MiB available",
                                     fit.need_mb, fit.free_mb));
    }
    if (fit.kind == MemoryFit::Kind::reduce_context) {
      n_ctx = fit.context;
      log::warn(kTarget, "llm context reduced to fit available memory",
                {{"n_ctx", std::to_string(n_ctx)}});
    }
  }
  // Comes last, so a missing file or too little memory is reported in preference to the missing
  // engine.
  co_return llm_fail(LlmFailure::backend, std::string(kInProcessUnavailable));
}

// The result of the load is dropped, so the caller gets the full size even when the load fails.
asio::awaitable<std::size_t> LocalLlamaProvider::context_tokens() const {
  (void)co_await load();
  co_return kFullContext;
}

asio::awaitable<Result<std::string>> LocalLlamaProvider::complete(std::vector<LlmMessage> messages,
                                                                  CompletionParams params) const {
  CO_TRY(co_await load());
  // Unreachable while the load always fails; the prompt is what a session would be given.
  (void)render_chat_template(template_, messages, params.thinking);
  co_return llm_fail(LlmFailure::not_loaded, "local llama session vanished");
}

asio::awaitable<Result<void>> LocalLlamaProvider::complete_stream(std::vector<LlmMessage> messages,
                                                                  CompletionParams params,
                                                                  TokenSender sender) const {
  // A failed load returns here, before anything is sent, so the caller learns of it from the
  // result and not from the stream.
  CO_TRY(co_await load());
  Error error = llm_error(LlmFailure::not_loaded, "local llama session vanished");
  (void)render_chat_template(template_, messages, params.thinking);
  (void)co_await sender.send(ChatStreamEvent::error(error.text()));
  co_return std::unexpected(std::move(error));
}

asio::awaitable<Result<ProviderTestReport>> LocalLlamaProvider::test() const {
  // Taken before the load, so the reported time would include it.
  const auto start = std::chrono::steady_clock::now();
  CO_TRY(co_await load());
  co_return ProviderTestReport{"local_llama", model_path_.filename().string(), elapsed_ms(start)};
}

// Loads first, then runs a tiny completion through the same path as a real request; the first
// error ends it.
asio::awaitable<Result<void>> LocalLlamaProvider::prewarm() const {
  CO_TRY(co_await load());
  CompletionParams params{{}, 0.6f, 1, 0, std::nullopt};
  std::vector<LlmMessage> messages;
  messages.push_back({LlmRole::user, "hi"});
  CO_TRY(co_await complete(std::move(messages), params));
  co_return Result<void>{};
}

asio::awaitable<bool> LocalLlamaProvider::unload_if_idle(std::chrono::seconds) const {
  // No session is ever loaded in this build, so there is nothing to drop.
  co_return false;
}

}  // namespace tolvanmere::llm
