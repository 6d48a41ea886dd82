// Choosing and loading the engine for a model id, with the engines' entry points standing in,
// and the choice of a Vulkan GPU over device lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stt/dictation_error.hpp"
#include "stt/model_loading.hpp"
#include "stt/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace tolvanmere::stt {
namespace {

using whisper::AlignmentHeadsPreset;

// Records which engine was asked for what.
struct Recorder {
  // One entry per call in the order made, such as "files /m/x-encoder.onnx", so comparing the
  // whole list also proves that no other engine was touched.
  std::vector<std::string> calls;
  whisper::ContextParams whisper_params;
  std::optional<std::uint32_t> parakeet_threads;
  std::optional<VulkanGpuPick> gpu;
  // An empty text means that opening succeeds.
  Error whisper_error;

  // The callbacks capture this, so the Recorder must stay in place and outlive every use of the
  // returned backends.
  EngineBackends backends() {
    EngineBackends b;
    b.select_gpu = [this] { return gpu; };
    b.open_whisper = [this](const std::filesystem::path& path, const whisper::ContextParams& p)
        -> Result<std::shared_ptr<const whisper::WhisperContext>> {
      calls.push_back("whisper " + path.string());
      // Stored before the error check, so the parameters are recorded for a failing open too.
      whisper_params = p;
      // Success hands back a null context. That is enough here because these tests look at ids,
      // paths and parameters and never decode.
      if (!whisper_error.text().empty()) return fail(whisper_error);
      return nullptr;
    };
    b.parakeet_files =
        [this](const std::filesystem::path& path) -> Result<parakeet::ParakeetModelFiles> {
      calls.push_back("files " + path.string());
      // Stands in for the file lookup: it accepts only encoder names and then uses the one path
      // for all three files.
      if (!path.filename().string().ends_with("-encoder.onnx")) {
        return fail(path.string() + " is not a `<name>-encoder.onnx`");
      }
      return parakeet::ParakeetModelFiles{path, path, path};
    };
    b.load_parakeet = [this](std::string id, const parakeet::ParakeetModelFiles& files,
                             std::optional<std::uint32_t> threads) -> Result<ParakeetSpeechEngine> {
      calls.push_back("parakeet " + id);
      parakeet_threads = threads;
      return ParakeetSpeechEngine{id, files.encoder, threads.value_or(4), nullptr};
    };
    return b;
  }
};

TEST(SpeechModelLoading, DispatchByModelId) {
  struct Case {
    const char* id;
    bool parakeet;
  };
  // The rule is the exact prefix "parakeet-", dash included and case-sensitive. "parakeet-" alone
  // qualifies, while "parakeet" and "Parakeet-orvex" go to Whisper like any other id.
  const Case cases[] = {{"parakeet-orvex", true},
                        {"parakeet-", true},
                        {"parakeet", false},
                        {"Parakeet-orvex", false},
                        {"whisper-small", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Recorder rec;
    // Every case gets the same encoder-like path, so the id alone can decide the engine.
    auto engine = load_speech_engine_with(rec.backends(), 6, c.id, "/m/x-encoder.onnx");
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(std::holds_alternative<ParakeetSpeechEngine>(*engine), c.parakeet);
    EXPECT_EQ(engine_model_id(*engine), c.id);
    if (c.parakeet) {
      // The files are looked up before the model is loaded, and Whisper is not opened at all.
      EXPECT_EQ(rec.calls, (std::vector<std::string>{"files /m/x-encoder.onnx",
                                                     std::string("parakeet ") + c.id}));
      EXPECT_EQ(rec.parakeet_threads, 6u);
    } else {
      EXPECT_EQ(rec.calls, (std::vector<std::string>{"whisper /m/x-encoder.onnx"}));
    }
  }
}

TEST(SpeechModelLoading, AlignmentHeadsPresetByExactId) {
  struct Case {
    const char* id;
    AlignmentHeadsPreset preset;
    int n_top;
  };
  // A listed id gets its own preset and leaves n_top at -1. Ids without one fall back to
  // n_top_most with 4, which includes "WHISPER-TINY-EN", since case counts.
  const Case cases[] = {
      {"whisper-tiny-en", AlignmentHeadsPreset::tiny_en, -1},
      {"whisper-large-v3-turbo", AlignmentHeadsPreset::large_v3_turbo, -1},
      {"whisper-medium", AlignmentHeadsPreset::n_top_most, 4},
      {"whisper-small", AlignmentHeadsPreset::n_top_most, 4},
      {"WHISPER-TINY-EN", AlignmentHeadsPreset::n_top_most, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Recorder rec;
    ASSERT_TRUE(load_speech_engine_with(rec.backends(), std::nullopt, c.id, "/m/w.bin"));
    const auto& p = rec.whisper_params;
    EXPECT_EQ(p.dtw_aheads_preset, c.preset);
    EXPECT_EQ(p.dtw_n_top, c.n_top);
    EXPECT_TRUE(p.dtw_token_timestamps);
    // whisper.cpp gives up its DTW token timestamps when flash attention is on, so the two
    // settings have to be kept together.
    EXPECT_FALSE(p.flash_attn);
    // 128 * 1024 * 1024 bytes, that is 128 MiB.
    EXPECT_EQ(p.dtw_mem_size, 134217728u);
    // The Recorder's gpu is empty here, so the load stays on the processor with device 0.
    EXPECT_FALSE(p.use_gpu);
    EXPECT_EQ(p.gpu_device, 0);
  }
}

TEST(SpeechModelLoading, GpuPickSetsTheDevice) {
  Recorder rec;
  // The last value is the index that must reach gpu_device.
  rec.gpu = VulkanGpuPick{"Vulkan1", "Card", 1};
  auto engine = load_speech_engine_with(rec.backends(), std::nullopt, "whisper-small", "/m/w.bin");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(rec.whisper_params.use_gpu);
  EXPECT_EQ(rec.whisper_params.gpu_device, 1);
  // The engine itself also records that it runs on the GPU. std::get throws if the id had led to
  // the other engine.
  EXPECT_TRUE(std::get<WhisperSpeechEngine>(*engine).gpu);
}

// The engine's own failure keeps its code behind the loading step.
TEST(SpeechModelLoading, ErrorTexts) {
  struct Case {
    const char* id;
    std::string path;
    Error whisper_error;
    std::string error;
    ErrorCode code = ErrorCode::internal;
  };
  // The length 6 is needed because a plain literal would end at the null byte, which sits at index
  // 4 of /m/a, null, b. The expected text adds that byte separately for the same reason. The
  // Parakeet error passes through without the "WhisperContext::new" prefix.
  const Case cases[] = {
      {"whisper-small", "/m/w.bin", Error("Failed to create a new whisper context."),
       "WhisperContext::new for /m/w.bin: Failed to create a new whisper context."},
      {"whisper-small", "/m/w.bin", Error(ErrorCode::bad_media, "not a ggml model file"),
       "WhisperContext::new for /m/w.bin: not a ggml model file", ErrorCode::bad_media},
      {"whisper-small", "/m/\xff.bin", Error(),
       "WhisperContext::new for /m/\xff.bin: Invalid UTF-8 detected in a string from Whisper. "
       "Index: 0."},
      {"whisper-small", std::string("/m/a\0b", 6), Error(),
       std::string("WhisperContext::new for /m/a") + '\0' +
           "b: A null byte was detected in a user-provided string. Index: 4"},
      {"parakeet-orvex", "/m/x.onnx", Error(), "/m/x.onnx is not a `<name>-encoder.onnx`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Recorder rec;
    rec.whisper_error = c.whisper_error;
    auto engine = load_speech_engine_with(rec.backends(), std::nullopt, c.id, c.path);
    ASSERT_FALSE(engine);
    // Compares code and text together: bad_media has to survive the added prefix, and every other
    // case must report internal.
    EXPECT_EQ(engine.error(), Error(c.code, c.error));
  }
}

TEST(SpeechEngine, MatchesComparesIdBytesAndPathComponents) {
  // A null context is enough, as the comparison rests on id and path.
  SpeechEngine engine = WhisperSpeechEngine{"whisper-small", "/m/models/small.bin", nullptr};
  EXPECT_TRUE(matches(engine, "whisper-small", "/m/models/small.bin"));
  // Doubled and trailing slashes do not count. Comparing two std::filesystem::path values would
  // not give this, because a trailing slash adds an empty last element there.
  EXPECT_TRUE(matches(engine, "whisper-small", "/m//models/small.bin/"));
  EXPECT_FALSE(matches(engine, "Whisper-small", "/m/models/small.bin"));
  // A "." component is kept and compared, so the path is not normalised, even though both
  // spellings name the same file.
  EXPECT_FALSE(matches(engine, "whisper-small", "/m/models/./small.bin"));
  EXPECT_FALSE(matches(engine, "whisper-small", "m/models/small.bin"));
  EXPECT_FALSE(matches(engine, "whisper-small", "/m/models/small.bin/x"));
}

// ---- the Vulkan GPU choice ----

VulkanPhysicalDevice vk(std::string name, std::vector<bool> heaps,
                        std::vector<VulkanMemoryType> types) {
  return {std::move(name), std::move(heaps), std::move(types)};
}

// Memory counts as dedicated when some device-local heap has no type whose flag is true. In the
// last case heap 0 has such a type but heap 1 has only a false one, so the device qualifies; in
// "shared heap" a single true type on heap 0 is enough to rule it out. A local heap without any
// types qualifies as well.
TEST(VulkanGpuChoice, DedicatedMemoryFromHeapsAndTypes) {
  EXPECT_FALSE(has_dedicated_vram(vk("none", {}, {})));
  EXPECT_TRUE(has_dedicated_vram(vk("no types", {false, true}, {})));
  EXPECT_FALSE(has_dedicated_vram(vk("no local heap", {false}, {})));
  EXPECT_TRUE(has_dedicated_vram(vk("private heap", {true, false}, {{true, 1}, {false, 0}})));
  EXPECT_FALSE(has_dedicated_vram(vk("shared heap", {true}, {{false, 0}, {true, 0}})));
  EXPECT_TRUE(has_dedicated_vram(
      vk("one of two local heaps is private", {true, true}, {{true, 0}, {false, 1}})));
}

TEST(VulkanGpuChoice, FirstDiscreteOrIntegratedWithItsOwnMemory) {
  const RegistryDevice cpu{DeviceType::cpu, "CPU", "Processor"};
  const RegistryDevice discrete{DeviceType::gpu, "Vulkan1", "A"};
  const RegistryDevice shared_igpu{DeviceType::integrated_gpu, "Vulkan0", "Shared iGPU"};
  const RegistryDevice own_igpu{DeviceType::integrated_gpu, "Vulkan0", "Own iGPU"};
  // Matched to the registry by name: "Shared iGPU" has no private heap, "Own iGPU" has one.
  const std::vector<VulkanPhysicalDevice> vulkan = {vk("Shared iGPU", {true}, {{true, 0}}),
                                                    vk("Own iGPU", {true, false}, {{false, 0}})};

  struct Case {
    const char* name;
    std::vector<RegistryDevice> registry;
    std::vector<VulkanPhysicalDevice> vulkan;
    std::optional<std::string> device;
    // The position among the GPU entries only, not the number in "Vulkan1". Processors are not
    // counted but skipped GPUs are: processor, shared iGPU, discrete gives 1 for the discrete
    // card.
    std::int32_t index;
    // How often the Vulkan device list may be fetched: not at all unless an integrated GPU has to
    // be judged, and then once however many there are.
    int vulkan_asks;
  };
  // Order in the registry decides, and an integrated GPU that Vulkan does not list is treated as
  // having no memory of its own. When nothing is picked the index is not checked.
  const Case cases[] = {
      {"processor only", {cpu}, vulkan, std::nullopt, 0, 0},
      {"discrete without asking Vulkan", {cpu, discrete}, vulkan, "A", 0, 0},
      {"shared iGPU passed over", {cpu, shared_igpu, discrete}, vulkan, "A", 1, 1},
      {"iGPU with its own memory", {cpu, own_igpu}, vulkan, "Own iGPU", 0, 1},
      {"no Vulkan: iGPUs passed over", {shared_igpu, own_igpu}, {}, std::nullopt, 0, 1},
      {"Vulkan asked once", {shared_igpu, shared_igpu, discrete}, vulkan, "A", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asks = 0;
    // Passed as a callback so that the lookup can be put off; the counter shows whether it was.
    auto pick = choose_vulkan_gpu(c.registry, [&] {
      ++asks;
      return c.vulkan;
    });
    EXPECT_EQ(asks, c.vulkan_asks);
    // Stops on a mismatch, so that c.device is known to hold a value when it is dereferenced
    // below.
    ASSERT_EQ(pick.has_value(), c.device.has_value());
    if (pick) {
      EXPECT_EQ(pick->device, *c.device);
      EXPECT_EQ(pick->whisper_index, c.index);
    }
  }
}

TEST(VulkanGpuChoice, ThisComputerRunsOnTheProcessor) {
  // Depends on the machine: it holds only where no suitable Vulkan GPU is found.
  EXPECT_EQ(select_vulkan_gpu(), std::nullopt);
}

// ---- low-priority decodes and the dictation errors ----

int nice_of_this_thread() {
  // Linux keeps a nice value per thread, and getpriority accepts a thread id here, so this reads
  // the calling thread and not the whole process.
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(LowPriority, RunsOnANicerThreadAndLeavesTheCallerAlone) {
  const int before = nice_of_this_thread();
  int inside = run_with_priority(true, [] { return nice_of_this_thread(); });
  // Nice values end at 19, so a caller already near that limit gets less than the full step.
  EXPECT_EQ(inside, std::min(before + kBelowNormalNice, 19));
  // Matters because an unprivileged thread can raise its nice value but usually not lower it
  // again; the work therefore must not change the caller's own.
  EXPECT_EQ(nice_of_this_thread(), before);
  EXPECT_EQ(run_with_priority(false, [] { return nice_of_this_thread(); }), before);
  // An exception that escapes a thread ends the process, so it has to be caught there and rethrown
  // to the caller. The lambda states int because a body that only throws would be deduced as void.
  EXPECT_THROW(run_with_priority(true, []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(DictationErrors, DisplayAndVariantNames) {
  // The two numbers are the captured and the required speech in milliseconds; the text comes from
  // them, and the empty message leaves no trace.
  DictationError too_short(DictationError::Kind::TooShort, "", 120, 300);
  EXPECT_EQ(too_short.display(), "not enough speech captured (120 ms < 300 ms minimum)");
  EXPECT_EQ(to_json(too_short).dump(),
            R"({"TooShort":{"total_speech_ms":120,"min_speech_ms":300}})");
  auto missing = DictationError::whisper_missing("whisper-small not downloaded (expected at /m)");
  EXPECT_EQ(missing.display(),
            "Speech model not available: whisper-small not downloaded (expected at /m)");
  // The j delimiter is needed because the text contains a parenthesis followed by a quote, which
  // would end an undelimited raw string.
  EXPECT_EQ(to_json(missing).dump(),
            R"j({"WhisperMissing":"whisper-small not downloaded (expected at /m)"})j");
  DictationError busy(DictationError::Kind::MicBusy);
  EXPECT_EQ(busy.display(), "mic is already in use by an active recording");
  // A kind without data becomes a bare JSON string, while the ones with data become an object
  // keyed by the kind's name.
  EXPECT_EQ(to_json(busy).dump(), R"("MicBusy")");
  EXPECT_EQ(DictationError::internal("ensure_loaded: x").display(),
            "internal dictation error: ensure_loaded: x");
}

// Each kind's code, which a rejected start or stop carries beside its error object.
TEST(DictationErrors, EachKindCarriesItsCode) {
  using Kind = DictationError::Kind;
  // Lists the expected code for each kind; a new kind needs a row here, since nothing in the loop
  // notices one that is absent.
  const struct {
    Kind kind;
    ErrorCode code;
  } cases[] = {
      {Kind::AlreadyActive, ErrorCode::stale},   {Kind::NotActive, ErrorCode::stale},
      {Kind::MicBusy, ErrorCode::unavailable},   {Kind::MicSpawn, ErrorCode::unavailable},
      {Kind::VadMissing, ErrorCode::not_found},  {Kind::WhisperMissing, ErrorCode::not_found},
      {Kind::TooShort, ErrorCode::invalid_args}, {Kind::Internal, ErrorCode::internal},
  };
  for (const auto& c : cases) {
    // Every kind gets the same message, so the code can depend on the kind alone.
    const DictationError error(c.kind, "x");
    EXPECT_EQ(error_code(error), c.code) << error.display();
  }
}

}  // namespace
}  // namespace tolvanmere::stt
