#pragma once
// The one way the program runs ONNX models: one ONNX Runtime environment per process, sessions on
// the CPU execution provider, tensors in and out by name, and outputs checked against the shape
// and element type the caller expects before anyone reads them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::onnx {

// ONNX Runtime keeps a device identifier and an event store under the user's cache folder
// (`.cache/Microsoft/DeveloperTools/.onnxruntime`, or under XDG_CACHE_HOME) and sends usage events,
// as soon as its environment is made, unless its switch ORT_DISABLE_TELEMETRY says not to. This
// sets the switch. The environment sets it too; the program's entry sets it first, before any
// thread of its own runs, since changing the environment is not safe once other threads read it.
void switch_off_telemetry();

enum class ElementType { float32, int64, int32, boolean };

std::string_view element_type_name(ElementType type);

// ONNX Runtime's graph optimisation levels; "layout" is its level 3 (basic, extended and layout
// rewrites), "all" enables everything.
enum class GraphOptimization { disabled, basic, extended, layout, all };

// "disabled", "basic", "extended", "layout" or "all".
Result<GraphOptimization> graph_optimization_from_name(std::string_view name);

struct SessionOptions {
  GraphOptimization optimization = GraphOptimization::layout;
  int intra_op_threads = 1;  // at least 1, at most the usable processors
  int inter_op_threads = 1;
  bool allow_spinning = false;  // intra-op threads sleep instead of spinning when false
  // Further session configuration entries, set by name after the ones above.
  std::vector<std::pair<std::string, std::string>> config_entries;
};

// An input the caller owns; the data must outlive the run. An empty shape is a scalar.
struct InputTensor {
  std::string name;
  ElementType type;
  std::vector<int64_t> shape;
  const void* data;
  size_t count;  // elements, must equal the product of the shape
};

InputTensor input(std::string name, std::span<const float> data, std::vector<int64_t> shape);
InputTensor input(std::string name, std::span<const int64_t> data, std::vector<int64_t> shape);
InputTensor input(std::string name, std::span<const int32_t> data, std::vector<int64_t> shape);
// Booleans travel as one byte each, 0 or 1.
InputTensor input_bool(std::string name, std::span<const uint8_t> data, std::vector<int64_t> shape);

inline constexpr int64_t kAnyDim = -1;

// What the caller expects of an output. `shape` empty with `any_rank` accepts every shape;
// otherwise the rank must match and every dimension that is not kAnyDim must equal it.
// `min_elements` guards flat outputs that are read at fixed positions.
struct OutputSpec {
  std::string name;
  ElementType type = ElementType::float32;
  std::vector<int64_t> shape;
  bool any_rank = false;
  size_t min_elements = 0;
};

// An output copied out of ONNX Runtime, owned by the caller.
class Tensor {
 public:
  using Data = std::variant<std::vector<float>, std::vector<int64_t>, std::vector<int32_t>,
                            std::vector<uint8_t>>;
  Tensor(std::vector<int64_t> shape, Data data)
      : shape_(std::move(shape)), data_(std::move(data)) {}

  const std::vector<int64_t>& shape() const { return shape_; }
  ElementType type() const;
  size_t size() const;

  // The elements, or a text when the tensor holds another element type.
  Result<std::span<const float>> floats() const;
  Result<std::span<const int64_t>> int64s() const;
  Result<std::span<const int32_t>> int32s() const;
  Result<std::span<const uint8_t>> bools() const;

 private:
  std::vector<int64_t> shape_;
  Data data_;
};

struct TensorInfo {
  std::string name;
  std::optional<ElementType> type;  // empty for element types this layer does not carry
  std::vector<int64_t> shape;       // -1 for dimensions the graph leaves open
};

bool has_tensor(const std::vector<TensorInfo>& infos, std::string_view name);
// The names quoted in brackets, for error texts: ["input_ids", "attention_mask"].
std::string quoted_names(const std::vector<TensorInfo>& infos);

// The step of this layer that failed, for callers that word a failure their own way.
enum class Step { environment, configure, load, input, run, output };

// A failed step as its record, for callers that word a failure their own way: its kind is the
// step, its subject what the step was about (the builder step for `configure`, such as "set
// intra threads"; the model's path for `load`; the tensor's name for `input` and `output`; empty
// otherwise), its text the cause alone, with the code the failure carries.
//
// The layer's own text of such a record: "ort environment: {cause}", "{subject}: {cause}",
// "commit {subject}: {cause}", "input {subject}: {cause}", "run: {cause}",
// "output {subject}: {cause}".
Error worded(const Error& step_failure);

class Session {
 public:
  // Builds the session step by step; each failure names its step: "ort builder: {}",
  // "set optimization: {}", "set intra threads: {}", "set intra-op spinning: {}",
  // "set inter threads: {}", "set config {key}: {}", "commit {path}: {}" (io). External data files
  // are opened from the model's own directory under the names the graph records.
  static Result<Session> open(const std::filesystem::path& model, const SessionOptions& options);
  // The same, with a failure as the record of its step.
  static Result<Session> load(const std::filesystem::path& model, const SessionOptions& options);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Runs the graph with the inputs and returns the requested outputs in the order asked, each
  // checked against its spec. Failures: "input {name}: {}" (invalid_args), "run: {}",
  // "output {name}: {}" (not_found: the model gives no such output in the form asked).
  // Safe to call from several threads at once.
  Result<std::vector<Tensor>> run(std::span<const InputTensor> inputs,
                                  std::span<const OutputSpec> outputs) const;
  // The same, with a failure as the record of its step.
  Result<std::vector<Tensor>> evaluate(std::span<const InputTensor> inputs,
                                       std::span<const OutputSpec> outputs) const;

  const std::vector<TensorInfo>& inputs() const;
  const std::vector<TensorInfo>& outputs() const;
  // A value of the model's custom metadata, empty when the key is absent.
  Result<std::optional<std::string>> metadata(std::string_view key) const;

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when the shape fits the expected output (rank and fixed dimensions); exposed for tests.
bool shape_matches(std::span<const int64_t> shape, const OutputSpec& spec);

}  // namespace tolvanmere::onnx
