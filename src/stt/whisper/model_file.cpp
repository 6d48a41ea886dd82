/*
 * Loads a ggml Whisper model by mapping the file read-only and walking it once from front to back.
 * WhisperModelFile::open makes the mapping and parse drives a Cursor through the magic, the
 * hyper-parameters, the mel filters, the vocabulary and then tensors up to the last byte. The
 * order matters, since the hyper-parameters check the sections after them and determine the
 * expected tensor list. Filters and words are copied out, while tensor data stays as views into
 * the mapping, which lives as long as the WhisperModelFile. Errors come back as results, and open
 * adds the path to them.
 */
#include "stt/whisper/model_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

namespace tolvanmere::stt::whisper {

namespace {

// Upper bounds far above any released model; they keep products of dimensions from overflowing.
constexpr std::int32_t kMaxDim = 1 << 20;
constexpr std::int32_t kMaxLayers = 1024;
constexpr std::int32_t kMaxNameLength = 1024;
constexpr std::int32_t kMaxTokenLength = 1 << 16;
// The smallest vocabulary read_hparams accepts; 51864 itself passes.
constexpr std::int32_t kMinVocab = 51864;
// Must equal kFftSize / 2 + 1 in the mel code (400 / 2 + 1 = 201), because log_mel_spectrogram
// refuses a filter bank with another bin count.
constexpr std::int32_t kFftBins = 201;

// Sequential reads from the mapped bytes; each read fails cleanly past the end.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  // Builds the value from the last byte down, so it is little-endian on any host and needs no
  // alignment: bytes 07 01 00 00 give 0x107, or 263.
  Result<std::int32_t> i32(std::string_view what) {
    auto raw = TRY(take(4, what));
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | raw[static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
  }

  Result<std::span<const std::uint8_t>> take(std::uint64_t n, std::string_view what) {
    // Comparing with what is left, not adding n to the position, keeps a huge n from wrapping
    // around. On failure the position does not move.
    if (n > remaining())
      return fail(fmt::format("file ends inside the {} at byte {} ({} bytes needed, {} left)", what,
                              pos_, n, remaining()));
    // A view into the input with no copy, valid only while the underlying bytes are.
    auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Text for error messages: {384, 1500, 1, 1} with n_dims 2 gives "[384, 1500]".
std::string shape_text(const std::array<std::int64_t, 4>& ne, std::int32_t n_dims) {
  std::string out = "[";
  for (std::int32_t i = 0; i < n_dims; ++i)
    out += (i ? ", " : "") + std::to_string(ne[static_cast<std::size_t>(i)]);
  return out + "]";
}

Result<WhisperHparams> read_hparams(Cursor& in) {
  WhisperHparams h;
  // The order of these pointers is the order of the fields in the file, so it can't be rearranged
  // freely.
  std::int32_t* fields[] = {&h.n_vocab,       &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                            &h.n_audio_layer, &h.n_text_ctx,  &h.n_text_state,  &h.n_text_head,
                            &h.n_text_layer,  &h.n_mels,      &h.ftype};
  for (auto* field : fields) {
    auto v = TRY(in.i32("hyper-parameters"));
    *field = v;
  }
  // One stored number carries two values: 2007 gives qnt_version 2 and ftype 7. The division has
  // to come first, as the next line overwrites the number.
  h.qnt_version = h.ftype / 1000;
  h.ftype %= 1000;
  const std::pair<std::string_view, std::int32_t> dims[] = {{"n_audio_ctx", h.n_audio_ctx},
                                                            {"n_audio_state", h.n_audio_state},
                                                            {"n_audio_head", h.n_audio_head},
                                                            {"n_text_ctx", h.n_text_ctx},
                                                            {"n_text_state", h.n_text_state},
                                                            {"n_text_head", h.n_text_head},
                                                            {"n_mels", h.n_mels},
                                                            {"n_vocab", h.n_vocab}};
  for (const auto& [name, value] : dims)
    if (value <= 0 || value > kMaxDim)
      return fail(fmt::format("{} {} is out of range", name, value));
  for (auto [name, value] :
       {std::pair{"n_audio_layer", h.n_audio_layer}, {"n_text_layer", h.n_text_layer}})
    if (value <= 0 || value > kMaxLayers)
      return fail(fmt::format("{} {} is out of range", name, value));
  if (h.n_vocab < kMinVocab)
    return fail(fmt::format("n_vocab {} is smaller than Whisper's {}", h.n_vocab, kMinVocab));
  // The range checks above have already ruled out a head count of zero, which would make these
  // remainders divide by zero.
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0)
    return fail("state width is not a multiple of the head count");
  if (h.ftype < 0) return fail(fmt::format("ftype {} is out of range", h.ftype));
  return h;
}

Result<MelFilters> read_filters(Cursor& in, const WhisperHparams& h) {
  MelFilters f;
  auto n_mel = TRY(in.i32("mel filter bank"));
  auto n_fft = TRY(in.i32("mel filter bank"));
  if (n_mel != h.n_mels)
    return fail(fmt::format("mel filter bank has {} bands, the model {}", n_mel, h.n_mels));
  if (n_fft != kFftBins)
    return fail(fmt::format("mel filter bank has {} frequency bins, expected {}", n_fft, kFftBins));
  f.n_mel = n_mel;
  f.n_fft = n_fft;
  const auto count = static_cast<std::uint64_t>(f.n_mel) * static_cast<std::uint64_t>(f.n_fft);
  // Taken before the resize, so a truncated file fails without allocating the filter table.
  auto raw = TRY(in.take(count * 4, "mel filter bank"));
  f.data.resize(static_cast<std::size_t>(count));
  // For f32 this turns the raw bytes into floats in f.data, which must already have its final
  // size.
  dequantize(GgmlType::f32, raw, f.data);
  return f;
}

// Reads length-prefixed words whose position is their token id. The file may list fewer words than
// n_vocab; make_whisper_vocab gets both the full count and the words. An empty word is accepted.
Result<WhisperVocab> read_vocab(Cursor& in, const WhisperHparams& h) {
  auto n_words = TRY(in.i32("vocabulary"));
  if (n_words < 0 || n_words > h.n_vocab)
    return fail(fmt::format("vocabulary lists {} words for {} tokens", n_words, h.n_vocab));
  std::vector<std::string> words;
  // The count was checked against n_vocab, itself at most kMaxDim, so a corrupt count can't ask
  // for an enormous reservation.
  words.reserve(static_cast<std::size_t>(n_words));
  for (std::int32_t i = 0; i < n_words; ++i) {
    auto len = TRY(in.i32("vocabulary"));
    if (len < 0 || len > kMaxTokenLength)
      return fail(fmt::format("token {} has length {}", i, len));
    auto raw = TRY(in.take(static_cast<std::uint64_t>(len), "vocabulary"));
    words.emplace_back(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
  return make_whisper_vocab(h.n_vocab, std::move(words));
}

// Reads one record: dimension count, name length, type id, the dimensions, the name, then the data
// directly after it with no padding skipped. The caller must be at a record's start, and
// afterwards the cursor stands at the next one.
Result<TensorView> read_tensor(Cursor& in) {
  const std::size_t start = in.position();
  auto n_dims = TRY(in.i32("tensor header"));
  auto name_len = TRY(in.i32("tensor header"));
  auto type_id = TRY(in.i32("tensor header"));
  if (n_dims < 1 || n_dims > 4)
    return fail(fmt::format("tensor at byte {} has {} dimensions", start, n_dims));
  if (name_len < 1 || name_len > kMaxNameLength)
    return fail(fmt::format("tensor at byte {} has a name of length {}", start, name_len));
  TensorView t;
  t.n_dims = n_dims;
  std::uint64_t n_values = 1;
  for (std::int32_t i = 0; i < n_dims; ++i) {
    auto ne = TRY(in.i32("tensor header"));
    if (ne <= 0 || ne > std::numeric_limits<std::int32_t>::max() / 2)
      return fail(fmt::format("tensor at byte {} has dimension {}", start, ne));
    t.ne[static_cast<std::size_t>(i)] = ne;
    n_values *= static_cast<std::uint64_t>(ne);
    if (n_values > (std::uint64_t{1} << 40))
      return fail(fmt::format("tensor at byte {} is too large", start));
  }
  // The name is read before the type id is checked, so that the errors from here on can name the
  // tensor.
  auto name = TRY(in.take(static_cast<std::uint64_t>(name_len), "tensor name"));
  t.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  const auto type = ggml_type_from_id(type_id);
  if (!type) return fail(fmt::format("tensor '{}' has unsupported type {}", t.name, type_id));
  t.type = *type;
  // Quantized rows are stored as whole blocks. With blocks of 32 values, a row of 384 makes 12
  // blocks, while one of 400 would leave 16 values over and is refused.
  if (t.ne[0] % static_cast<std::int64_t>(ggml_block_values(t.type)) != 0)
    return fail(fmt::format("tensor '{}' rows of {} values do not fill {} blocks", t.name, t.ne[0],
                            ggml_type_name(t.type)));
  const auto bytes = ggml_data_bytes(t.type, n_values);
  auto data = TRY(in.take(*bytes, fmt::format("data of tensor '{}'", t.name)));
  t.data = data;
  return t;
}

// Requires the file's tensors to match the expected list exactly: no unknown name, no duplicate,
// no other shape, none missing. Tensor types are not compared, so differently quantized files
// share one layout.
Status check_layout(const std::vector<TensorView>& tensors, const WhisperHparams& h) {
  std::map<std::string, ExpectedTensor, std::less<>> expected;
  for (auto& e : whisper_tensor_layout(h)) expected.emplace(e.name, e);
  // The keys are views of the names inside tensors, which must not change while this map is in
  // use.
  std::map<std::string_view, bool> seen;
  for (const auto& t : tensors) {
    auto it = expected.find(t.name);
    if (it == expected.end()) return fail(fmt::format("unknown tensor '{}'", t.name));
    if (!seen.emplace(t.name, true).second)
      return fail(fmt::format("tensor '{}' appears twice", t.name));
    // Compares all four dimensions, so a vector stored as {384} does not match one expected as {1,
    // 384}.
    if (t.ne != it->second.ne)
      return fail(fmt::format("tensor '{}' has shape {}, expected {}", t.name, shape_text(t.ne, 4),
                              shape_text(it->second.ne, 4)));
  }
  for (const auto& [name, e] : expected)
    if (!seen.contains(name)) return fail(fmt::format("tensor '{}' is missing", name));
  return {};
}

// Dimensions are listed row length first, the same order as in the file, and at most four fit.
// Those not given keep the defaults of ExpectedTensor.
void add(std::vector<ExpectedTensor>& out, std::string name,
         std::initializer_list<std::int64_t> ne) {
  ExpectedTensor e;
  e.name = std::move(name);
  e.n_dims = static_cast<std::int32_t>(ne.size());
  std::size_t i = 0;
  for (auto v : ne) e.ne[i++] = v;
  out.push_back(std::move(e));
}

// Adds the tensors of one transformer block of width s under the prefix p: 6 for the feed-forward
// part and 9 for each attention, so 15 without cross-attention and 24 with it.
void add_block(std::vector<ExpectedTensor>& out, const std::string& p, std::int64_t s, bool cross) {
  add(out, p + "mlp_ln.weight", {s});
  add(out, p + "mlp_ln.bias", {s});
  add(out, p + "mlp.0.weight", {s, 4 * s});
  add(out, p + "mlp.0.bias", {4 * s});
  add(out, p + "mlp.2.weight", {4 * s, s});
  add(out, p + "mlp.2.bias", {s});
  static constexpr std::string_view kAttentions[] = {"attn", "cross_attn"};
  for (std::string_view name : std::span(kAttentions).first(cross ? 2 : 1)) {
    const std::string a(name);
    add(out, p + a + "_ln.weight", {s});
    add(out, p + a + "_ln.bias", {s});
    add(out, p + a + ".query.weight", {s, s});
    add(out, p + a + ".query.bias", {s});
    // The key projection has no bias, unlike query, value and out; a file that has one is refused
    // as holding an unknown tensor.
    add(out, p + a + ".key.weight", {s, s});
    add(out, p + a + ".value.weight", {s, s});
    add(out, p + a + ".value.bias", {s});
    add(out, p + a + ".out.weight", {s, s});
    add(out, p + a + ".out.bias", {s});
  }
}

}  // namespace

// Everything follows from the hyper-parameters: 11 fixed tensors, 15 per audio layer and 24 per
// text layer. With 4 layers of each that is 11 + 60 + 96 = 167.
std::vector<ExpectedTensor> whisper_tensor_layout(const WhisperHparams& h) {
  std::vector<ExpectedTensor> out;
  const std::int64_t as = h.n_audio_state;
  const std::int64_t ts = h.n_text_state;
  add(out, "encoder.positional_embedding", {as, h.n_audio_ctx});
  add(out, "encoder.conv1.weight", {3, h.n_mels, as});
  // The convolution biases have two dimensions, {1, as}, where the other biases have one.
  add(out, "encoder.conv1.bias", {1, as});
  add(out, "encoder.conv2.weight", {3, as, as});
  add(out, "encoder.conv2.bias", {1, as});
  add(out, "encoder.ln_post.weight", {as});
  add(out, "encoder.ln_post.bias", {as});
  for (std::int32_t i = 0; i < h.n_audio_layer; ++i)
    add_block(out, fmt::format("encoder.blocks.{}.", i), as, false);
  add(out, "decoder.positional_embedding", {ts, h.n_text_ctx});
  add(out, "decoder.token_embedding.weight", {ts, h.n_vocab});
  add(out, "decoder.ln.weight", {ts});
  add(out, "decoder.ln.bias", {ts});
  for (std::int32_t i = 0; i < h.n_text_layer; ++i)
    add_block(out, fmt::format("decoder.blocks.{}.", i), ts, true);
  return out;
}

Result<std::shared_ptr<const WhisperModelFile>> WhisperModelFile::open(
    const std::filesystem::path& path) {
  const auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("load whisper model {}", path.string())));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(Error(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(Error("not a regular file"));
  }
  std::shared_ptr<WhisperModelFile> file(new WhisperModelFile());
  file->size_ = static_cast<std::size_t>(st.st_size);
  // A mapping of length zero is an error, so an empty file keeps a null map_ and fails in parse
  // when the magic is read.
  if (file->size_ > 0) {
    void* map = ::mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return failed(Error(fmt::format("map: {}", std::strerror(err))));
    }
    file->map_ = map;
  }
  ::close(fd);
  // The mapping outlasts the closed descriptor. If parsing fails, dropping the last pointer to
  // file runs the destructor, which unmaps it.
  if (auto ok = file->parse(); !ok) return failed(ok.error());
  return std::shared_ptr<const WhisperModelFile>(std::move(file));
}

WhisperModelFile::~WhisperModelFile() {
  // map_ is null when the file was empty or mmap failed. size_ must still be the mapped length.
  if (map_) ::munmap(map_, size_);
}

Status WhisperModelFile::parse() {
  Cursor in({static_cast<const std::uint8_t*>(map_), size_});
  auto magic = TRY(in.i32("magic"));
  if (static_cast<std::uint32_t>(magic) != kGgmlMagic)
    return fail(
        fmt::format("bad magic 0x{:08x}, not a ggml file", static_cast<std::uint32_t>(magic)));
  auto h = TRY(read_hparams(in));
  hparams_ = h;
  auto filters = TRY(read_filters(in, hparams_));
  filters_ = std::move(filters);
  auto vocab = TRY(read_vocab(in, hparams_));
  vocab_ = std::move(vocab);
  // No tensor count is read, so records continue to the exact end of the file; stray trailing
  // bytes are taken for another header and normally fail there or in check_layout.
  while (!in.at_end()) {
    auto t = TRY(read_tensor(in));
    tensors_.push_back(std::move(t));
  }
  return check_layout(tensors_, hparams_);
}

// Scans the tensors in file order and returns null for an unknown name. The pointer refers into
// tensors_ and must not outlive this object.
const TensorView* WhisperModelFile::find(std::string_view name) const {
  for (const auto& t : tensors_)
    if (t.name == name) return &t;
  return nullptr;
}

// Returns a fresh copy of the tensor as floats, independent of the mapping; the output is sized up
// front because dequantize fills it in place.
Result<std::vector<float>> WhisperModelFile::dequantized(std::string_view name) const {
  const TensorView* t = find(name);
  if (!t) return fail(fmt::format("dequantize: no tensor '{}'", name));
  std::vector<float> out(static_cast<std::size_t>(t->n_values()));
  dequantize(t->type, t->data, out);
  return out;
}

}  // namespace tolvanmere::stt::whisper
