/*
 * Loads ONNX models and runs them on CPU tensors, hiding ONNX Runtime's types and exceptions
 * behind Result values. Loading obtains the process-wide environment, builds the options step by
 * step, creates the session and records its inputs and outputs. A run wraps the caller's buffers
 * without copying, checks the requested output names, runs the model and copies each result into a
 * Tensor after checking it against its spec. Failures carry the step, subject and bare cause:
 * `load` and `evaluate` return them as they are, while `open` and `run` turn them into finished
 * sentences.
 */
#include "onnx/session.hpp"

#include <onnxruntime_cxx_api.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>

#include "util/processors.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::onnx {

namespace {

constexpr const char* kTelemetrySwitch = "ORT_DISABLE_TELEMETRY";

}  // namespace

void switch_off_telemetry() {
  const char* set = std::getenv(kTelemetrySwitch);
  // Compares the text, not the pointer, and writes only when the value differs, so once it is "1"
  // further calls leave the process environment alone.
  if (set == nullptr || std::string_view(set) != "1") ::setenv(kTelemetrySwitch, "1", 1);
}

namespace {

// Keeps the cause bare and puts the step and subject in fields of their own, so a caller can
// branch on them and `worded` can build the sentence later. The returned std::unexpected converts
// to a Result of whatever type the caller returns.
std::unexpected<Error> failed(Step step, std::string subject, std::string cause,
                              ErrorCode code = ErrorCode::internal) {
  Error error(code, std::move(cause));
  error.detail = step;
  error.subject = std::move(subject);
  return fail(std::move(error));
}

// The outcome as callers that pass failures on take it: the failure in the layer's words.
template <class T>
Result<T> as_result(Result<T> outcome) {
  // The reworded error holds only the code and the text; the step and subject are folded into the
  // sentence.
  if (!outcome) return fail(worded(outcome.error()));
  return std::move(*outcome);
}

// Names the calling thread for as long as it lives, and so the threads it starts meanwhile.
class BorrowedThreadName {
 public:
  explicit BorrowedThreadName(util::ThreadName name) {
    // The old name must be saved before the new one is set, since the destructor puts it back. On
    // Linux a new thread starts with its creator's name, which is what makes the borrowing work.
    pthread_getname_np(pthread_self(), saved_, sizeof saved_);
    util::name_this_thread(name);
  }
  ~BorrowedThreadName() { pthread_setname_np(pthread_self(), saved_); }
  BorrowedThreadName(const BorrowedThreadName&) = delete;
  BorrowedThreadName& operator=(const BorrowedThreadName&) = delete;

 private:
  char saved_[util::kThreadNameMax + 1] = {};
};

// One environment for the whole process; ONNX Runtime allows no second one with other settings.
Result<Ort::Env*> environment() {
  // Initialised once, even when several threads arrive together. Exceptions are caught inside the
  // lambda, so a failure is stored as well: later calls return that same error and don't try
  // again.
  static Result<Ort::Env*> env = []() -> Result<Ort::Env*> {
    try {
      // The variable is set before the runtime's environment is created; the matching API call
      // below needs the environment and so can only follow.
      switch_off_telemetry();
      // The environment starts a thread of its own, with no hook to name it: it takes the name of
      // the thread that creates it, which would count it in that thread's pool.
      BorrowedThreadName name("onnx-env");
      // Static, so the pointer handed out stays valid after the lambda returns; sessions opened
      // later share this one instance.
      static Ort::Env instance(ORT_LOGGING_LEVEL_WARNING, "tolvanmere");
      instance.DisableTelemetryEvents();
      return &instance;
    } catch (const std::exception& e) {
      return failed(Step::environment, {}, e.what());
    }
  }();
  return env;
}

ONNXTensorElementDataType ort_type(ElementType type) {
  switch (type) {
    case ElementType::float32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::int64:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::int32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::boolean:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

// None for the runtime's other types, such as double or string. `describe` then lists the tensor
// without a type, and `take_output` refuses it.
std::optional<ElementType> from_ort_type(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return ElementType::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return ElementType::int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return ElementType::int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return ElementType::boolean;
    default:
      return std::nullopt;
  }
}

// Bytes per element, from which `make_input` works out a buffer's length. A boolean takes one
// byte, matching the uint8_t buffers that `input_bool` accepts.
size_t element_size(ElementType type) {
  switch (type) {
    case ElementType::float32:
    case ElementType::int32:
      return 4;
    case ElementType::int64:
      return 8;
    case ElementType::boolean:
      return 1;
  }
  return 0;
}

GraphOptimizationLevel ort_level(GraphOptimization level) {
  switch (level) {
    case GraphOptimization::disabled:
      return ORT_DISABLE_ALL;
    case GraphOptimization::basic:
      return ORT_ENABLE_BASIC;
    case GraphOptimization::extended:
      return ORT_ENABLE_EXTENDED;
    case GraphOptimization::layout:
      // Level 3 of the runtime we ship; the headers we build against predate its name.
      return static_cast<GraphOptimizationLevel>(3);
    case GraphOptimization::all:
      return ORT_ENABLE_ALL;
  }
  return ORT_ENABLE_ALL;
}

std::string shape_text(std::span<const int64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ","));
}

// Runs one builder step, turning ONNX Runtime's exception into the step's failure.
Result<void> step(std::string name, const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& e) {
    return failed(Step::configure, std::move(name), e.what());
  }
}

// Lets the runtime's exceptions through; `load` catches them and reports them as a failed load.
std::vector<TensorInfo> describe(const Ort::Session& session, bool inputs) {
  Ort::AllocatorWithDefaultOptions allocator;
  size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  std::vector<TensorInfo> infos;
  for (size_t i = 0; i < count; ++i) {
    auto name = inputs ? session.GetInputNameAllocated(i, allocator)
                       : session.GetOutputNameAllocated(i, allocator);
    auto type_info = inputs ? session.GetInputTypeInfo(i) : session.GetOutputTypeInfo(i);
    // The name is copied, as the runtime's string is freed at the end of each pass. A sequence or
    // map keeps this empty type and shape, so it is still listed by name.
    TensorInfo info{name.get(), std::nullopt, {}};
    if (type_info.GetONNXType() == ONNX_TYPE_TENSOR) {
      auto tensor = type_info.GetTensorTypeAndShapeInfo();
      info.type = from_ort_type(tensor.GetElementType());
      info.shape = tensor.GetShape();
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

// T must be the value's real element type, which `take_output` has checked by then. Copying lets
// the tensor outlive the runtime's value.
template <class T>
Tensor::Data copy_out(const Ort::Value& value, size_t count) {
  const T* data = value.GetTensorData<T>();
  return std::vector<T>(data, data + count);
}

// Returns bare causes without the output's name, which `evaluate` adds. The runtime's accessors
// may throw here, and `evaluate` catches that too.
Result<Tensor> take_output(const Ort::Value& value, const OutputSpec& spec) {
  if (!value.IsTensor()) return fail("not a tensor");
  auto info = value.GetTensorTypeAndShapeInfo();
  auto type = from_ort_type(info.GetElementType());
  // An unsupported type is an empty optional, which equals no ElementType, so it fails here as
  // well.
  if (type != spec.type)
    return fail(fmt::format("element type {} where {} is expected",
                            type ? element_type_name(*type) : "unsupported",
                            element_type_name(spec.type)));
  auto shape = info.GetShape();
  if (!shape_matches(shape, spec))
    return fail(
        fmt::format("shape {} where {} is expected", shape_text(shape), shape_text(spec.shape)));
  size_t count = info.GetElementCount();
  // A matching shape can still be empty: [1,0,80] passes a spec whose middle dimension is free,
  // but holds 0 elements and is refused if at least 1 is needed.
  if (count < spec.min_elements)
    return fail(fmt::format("{} elements where at least {} are needed", count, spec.min_elements));
  switch (spec.type) {
    case ElementType::float32:
      return Tensor(shape, copy_out<float>(value, count));
    case ElementType::int64:
      return Tensor(shape, copy_out<int64_t>(value, count));
    case ElementType::int32:
      return Tensor(shape, copy_out<int32_t>(value, count));
    case ElementType::boolean: {
      const bool* data = value.GetTensorData<bool>();
      // Stored as bytes of 0 or 1, because std::vector<bool> packs its bits and couldn't be viewed
      // as a span.
      std::vector<uint8_t> bytes(count);
      for (size_t i = 0; i < count; ++i) bytes[i] = data[i] ? 1 : 0;
      return Tensor(shape, std::move(bytes));
    }
  }
  return fail("unsupported element type");
}

// The value borrows the caller's buffer, so `in.data` must stay alive and unchanged until the run
// is over.
Result<Ort::Value> make_input(const InputTensor& in, const Ort::MemoryInfo& memory) {
  // Starting at 1 makes an empty shape, a scalar, expect one element. Shape [1,80,300] expects
  // 24000, and a zero dimension expects none.
  int64_t expected = 1;
  for (int64_t d : in.shape) {
    // Refused before multiplying, since two negative dimensions would give a plausible count: -2
    // times -3 is 6.
    if (d < 0) return fail(fmt::format("negative dimension in {}", shape_text(in.shape)));
    expected *= d;
  }
  if (static_cast<size_t>(expected) != in.count)
    return fail(fmt::format("{} elements for shape {}", in.count, shape_text(in.shape)));
  // ONNX Runtime reads inputs only; the const cast serves its C signature.
  void* data = const_cast<void*>(in.data);
  try {
    // This overload takes the length in bytes, not elements: 24000 floats are passed as 96000.
    return Ort::Value::CreateTensor(memory, data, in.count * element_size(in.type), in.shape.data(),
                                    in.shape.size(), ort_type(in.type));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string_view element_type_name(ElementType type) {
  switch (type) {
    case ElementType::float32:
      return "float";
    case ElementType::int64:
      return "int64";
    case ElementType::int32:
      return "int32";
    case ElementType::boolean:
      return "bool";
  }
  return "unknown";
}

// Names match exactly, case included. An unknown one is an error rather than a fallback, so a
// misspelt setting doesn't go unnoticed.
Result<GraphOptimization> graph_optimization_from_name(std::string_view name) {
  if (name == "disabled") return GraphOptimization::disabled;
  if (name == "basic") return GraphOptimization::basic;
  if (name == "extended") return GraphOptimization::extended;
  if (name == "layout") return GraphOptimization::layout;
  if (name == "all") return GraphOptimization::all;
  return fail(fmt::format("unknown graph optimisation \"{}\"", name));
}

// Stores only a pointer and a count: the data must outlive the run the tensor is used in. Whether
// the count fits the shape is checked in `make_input`, not here.
InputTensor input(std::string name, std::span<const float> data, std::vector<int64_t> shape) {
  return {std::move(name), ElementType::float32, std::move(shape), data.data(), data.size()};
}
InputTensor input(std::string name, std::span<const int64_t> data, std::vector<int64_t> shape) {
  return {std::move(name), ElementType::int64, std::move(shape), data.data(), data.size()};
}
InputTensor input(std::string name, std::span<const int32_t> data, std::vector<int64_t> shape) {
  return {std::move(name), ElementType::int32, std::move(shape), data.data(), data.size()};
}
// Has a name of its own because the element type can't tell it apart as a boolean: the data are
// plain bytes, one per element, passed on unchanged.
InputTensor input_bool(std::string name, std::span<const uint8_t> data,
                       std::vector<int64_t> shape) {
  return {std::move(name), ElementType::boolean, std::move(shape), data.data(), data.size()};
}

// A spec of [1, kAnyDim, 80] accepts [1,37,80] but refuses [1,37,64] and the two-dimensional
// [37,80]. `any_rank` matters only while the spec's shape is empty; without it, an empty shape
// matches a scalar alone.
bool shape_matches(std::span<const int64_t> shape, const OutputSpec& spec) {
  if (spec.any_rank && spec.shape.empty()) return true;
  if (shape.size() != spec.shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i)
    if (spec.shape[i] != kAnyDim && spec.shape[i] != shape[i]) return false;
  return true;
}

ElementType Tensor::type() const {
  // Indexed by the variant's active alternative, so this list must keep the order of the
  // alternatives in Tensor::Data; a type added there needs its entry here.
  static constexpr ElementType kTypes[] = {ElementType::float32, ElementType::int64,
                                           ElementType::int32, ElementType::boolean};
  return kTypes[data_.index()];
}

// The number of elements, not bytes, whichever type is held.
size_t Tensor::size() const {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

bool has_tensor(const std::vector<TensorInfo>& infos, std::string_view name) {
  return std::any_of(infos.begin(), infos.end(),
                     [&](const TensorInfo& info) { return info.name == name; });
}

// Gives ["ids", "mask"] for two tensors of those names and [] for none.
std::string quoted_names(const std::vector<TensorInfo>& infos) {
  std::vector<std::string> quoted;
  for (const TensorInfo& info : infos) quoted.push_back("\"" + info.name + "\"");
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

namespace {
// The span points into the tensor's own storage and is valid only while that tensor lives
// unchanged. Nothing is converted: asking for floats of an int64 tensor is an error naming both
// types.
template <class T>
Result<std::span<const T>> view_as(const Tensor::Data& data, ElementType want, ElementType have) {
  if (const auto* v = std::get_if<std::vector<T>>(&data)) return std::span<const T>(*v);
  return fail(
      fmt::format("tensor holds {}, not {}", element_type_name(have), element_type_name(want)));
}
}  // namespace

Result<std::span<const float>> Tensor::floats() const {
  return view_as<float>(data_, ElementType::float32, type());
}
Result<std::span<const int64_t>> Tensor::int64s() const {
  return view_as<int64_t>(data_, ElementType::int64, type());
}
Result<std::span<const int32_t>> Tensor::int32s() const {
  return view_as<int32_t>(data_, ElementType::int32, type());
}
Result<std::span<const uint8_t>> Tensor::bools() const {
  return view_as<uint8_t>(data_, ElementType::boolean, type());
}

namespace {
// ONNX Runtime starts its pools' threads itself, and such a thread would carry the name of the
// runtime thread that loaded the model: made here, each has a name of its own, so that a thread
// listing does not count them in the runtime's pools.
OrtCustomThreadHandle start_pool_thread(void*, OrtThreadWorkerFn work, void* param) noexcept {
  try {
    // The thread object lives on the heap because its address becomes the handle the runtime
    // keeps; `join_pool_thread` gets it back and frees it.
    auto* thread = new std::thread([work, param] { work(param); });
    // Named here rather than by the thread itself, so that it carries the name once started.
    pthread_setname_np(thread->native_handle(), "onnx-pool");
    return reinterpret_cast<OrtCustomThreadHandle>(thread);
  } catch (...) {
    // Called from the runtime through a C function pointer, so no exception may leave; a null
    // handle reports the failure instead.
    return nullptr;
  }
}

void join_pool_thread(OrtCustomThreadHandle handle) noexcept {
  auto* thread = reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle));
  if (!thread) return;
  // The join has to come before the delete, as destroying a std::thread that is still joinable
  // ends the process.
  thread->join();
  delete thread;
}
}  // namespace

// Keeps the runtime's types out of the class itself. The two lists are filled once by `load`, in
// the model's own order, and not changed by a run.
struct Session::Impl {
  std::unique_ptr<Ort::Session> session;
  std::vector<TensorInfo> inputs;
  std::vector<TensorInfo> outputs;
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined here because destroying or replacing the unique_ptr needs the
// complete Impl. A moved-from session holds no Impl and may only be destroyed or assigned to.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// A failed output "logits" with the cause "not a tensor" reads "output logits: not a tensor". The
// error code is carried over unchanged.
Error worded(const Error& step_failure) {
  const std::string& subject = step_failure.subject;
  const std::string& cause = step_failure.text();
  const ErrorCode code = step_failure.code;
  // An error that carries no step is worded as a failed run, which shares the return after the
  // switch.
  switch (step_failure.kind<Step>().value_or(Step::run)) {
    case Step::environment:
      return Error(code, fmt::format("ort environment: {}", cause));
    case Step::configure:
      return Error(code, fmt::format("{}: {}", subject, cause));
    case Step::load:
      return Error(code, fmt::format("commit {}: {}", subject, cause));
    case Step::input:
      return Error(code, fmt::format("input {}: {}", subject, cause));
    case Step::run:
      break;
    case Step::output:
      return Error(code, fmt::format("output {}: {}", subject, cause));
  }
  return Error(code, fmt::format("run: {}", cause));
}

// Same work as `load`, which callers use instead when they need the step and subject of a failure.
Result<Session> Session::open(const std::filesystem::path& model, const SessionOptions& options) {
  return as_result(load(model, options));
}

namespace {
// More threads than the process may run on only take turns.
int intra_op_threads(int asked) {
  // At least 1, because std::clamp needs its upper bound no lower than its lower one. With 4
  // usable processors, 8 asked gives 4 and 0 gives 1, so the runtime never sees 0, which would let
  // it choose the count itself.
  const int usable = static_cast<int>(std::max(util::usable_processors(), 1u));
  return std::clamp(asked, 1, usable);
}
}  // namespace

Result<Session> Session::load(const std::filesystem::path& model, const SessionOptions& options) {
  auto env = TRY(environment());
  std::unique_ptr<Ort::SessionOptions> built;
  // Each setting below runs only while `ok` holds, so the first failure is kept and `built` is
  // never used when creating it failed.
  Result<void> ok = step("ort builder", [&] { built = std::make_unique<Ort::SessionOptions>(); });
  if (ok)
    ok = step("set optimization",
              [&] { built->SetGraphOptimizationLevel(ort_level(options.optimization)); });
  if (ok)
    ok = step("set intra threads",
              [&] { built->SetIntraOpNumThreads(intra_op_threads(options.intra_op_threads)); });
  if (ok)
    ok = step("set intra-op spinning", [&] {
      built->AddConfigEntry("session.intra_op.allow_spinning", options.allow_spinning ? "1" : "0");
    });
  if (ok)
    ok = step("set thread start", [&] {
      // The two functions belong together: the handles made by the first are heap objects that
      // only the second joins and frees.
      built->SetCustomCreateThreadFn(start_pool_thread);
      built->SetCustomJoinThreadFn(join_pool_thread);
    });
  if (ok)
    ok = step("set inter threads",
              [&] { built->SetInterOpNumThreads(std::max(options.inter_op_threads, 1)); });
  // Applied after the built-in settings, so an entry with the same key, such as the spinning
  // switch above, takes the place of the earlier value.
  for (const auto& [key, value] : options.config_entries) {
    if (!ok) break;
    ok = step(fmt::format("set config {}", key),
              [&] { built->AddConfigEntry(key.c_str(), value.c_str()); });
  }
  TRY(std::move(ok));
  auto impl = std::make_unique<Impl>();
  try {
    // Reads and prepares the whole model, so a missing file, a damaged model or an unsupported
    // operator surfaces here. They are all reported as a failed load with the io code.
    impl->session = std::make_unique<Ort::Session>(*env, model.c_str(), *built);
    impl->inputs = describe(*impl->session, true);
    impl->outputs = describe(*impl->session, false);
  } catch (const std::exception& e) {
    return failed(Step::load, model.string(), e.what(), ErrorCode::io);
  }
  return Session(std::move(impl));
}

Result<std::vector<Tensor>> Session::run(std::span<const InputTensor> inputs,
                                         std::span<const OutputSpec> outputs) const {
  return as_result(evaluate(inputs, outputs));
}

Result<std::vector<Tensor>> Session::evaluate(std::span<const InputTensor> inputs,
                                              std::span<const OutputSpec> outputs) const {
  // Only describes where the callers' buffers are, in ordinary CPU memory; it allocates nothing
  // for them.
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<Ort::Value> values;
  std::vector<const char*> input_names;
  for (const auto& in : inputs) {
    auto value = make_input(in, memory);
    if (!value) return failed(Step::input, in.name, value.error().text(), ErrorCode::invalid_args);
    values.push_back(std::move(*value));
    // These are pointers into the caller's own strings, not copies, and the runtime reads them
    // during Run; the output names below work the same way.
    input_names.push_back(in.name.c_str());
  }
  std::vector<const char*> output_names;
  for (const auto& out : outputs) {
    // Checked before the run, so a wrong name costs no inference and the error can say which
    // output it was. Input names are left to the runtime, whose complaint comes back as a failed
    // run.
    bool known = std::any_of(impl_->outputs.begin(), impl_->outputs.end(),
                             [&](const TensorInfo& info) { return info.name == out.name; });
    if (!known) {
      return failed(Step::output, out.name, "the model has no such output", ErrorCode::not_found);
    }
    output_names.push_back(out.name.c_str());
  }
  std::vector<Ort::Value> results;
  try {
    results = impl_->session->Run(Ort::RunOptions{nullptr}, input_names.data(), values.data(),
                                  values.size(), output_names.data(), output_names.size());
  } catch (const std::exception& e) {
    return failed(Step::run, {}, e.what());
  }
  // Results come back in the order of the names asked for, so once the counts agree the same index
  // serves both lists.
  if (results.size() != outputs.size()) {
    return failed(Step::run, {},
                  fmt::format("{} outputs where {} were asked", results.size(), outputs.size()));
  }
  std::vector<Tensor> tensors;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // A placeholder that the try block replaces, with either the tensor or the reason it was
    // refused. Catching here keeps an exception tied to its output's name.
    Result<Tensor> tensor = fail("missing");
    try {
      tensor = take_output(results[i], outputs[i]);
    } catch (const std::exception& e) {
      tensor = fail(e.what());
    }
    if (!tensor) {
      // One bad output fails the whole call, and the tensors already copied are dropped. A wrong
      // type or shape gets the same code as an output the model lacks.
      return failed(Step::output, outputs[i].name, tensor.error().text(), ErrorCode::not_found);
    }
    tensors.push_back(std::move(*tensor));
  }
  return tensors;
}

// The reference points into the Impl, so it stays valid when the session is moved, and ends with
// whichever session then owns the Impl.
const std::vector<TensorInfo>& Session::inputs() const {
  return impl_->inputs;
}
const std::vector<TensorInfo>& Session::outputs() const {
  return impl_->outputs;
}

Result<std::optional<std::string>> Session::metadata(std::string_view key) const {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    auto meta = impl_->session->GetModelMetadata();
    // The key is copied into a string because a string_view need not end in a null character,
    // which the C interface relies on.
    auto value = meta.LookupCustomMetadataMapAllocated(std::string(key).c_str(), allocator);
    // A key the model lacks is a success with no value; only an exception from the runtime becomes
    // an error.
    if (!value) return std::optional<std::string>();
    return std::optional<std::string>(value.get());
  } catch (const std::exception& e) {
    return fail(fmt::format("model metadata: {}", e.what()));
  }
}

}  // namespace tolvanmere::onnx
