#pragma once
// The parts of a tokenizer.json as the tokenizer runs them: the normaliser, pre-tokeniser, model
// and decoder, each read from its object of the file, and the text helpers they share. Used by
// the tokenizer module only.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tokenizer/normalized.hpp"
#include "util/result.hpp"

namespace tolvanmere::tokenizer::detail {

using json = nlohmann::json;
inline constexpr std::string_view kMetaspace = "\xE2\x96\x81";  // U+2581, SentencePiece's space

// The code point at `at` (U+FFFD for ill-formed bytes) and its length.
std::pair<char32_t, size_t> code_point(std::string_view text, size_t at);
std::string utf8(char32_t cp);
bool is_ascii_space(char c);

// A pattern of the file: {"String": "..."} or {"Regex": "..."}.
struct Pattern {
  std::variant<std::string, std::shared_ptr<Regex>> matcher;

  static Result<Pattern> read(const json& j);
  std::vector<Range> find_all(std::string_view text) const;
};

// GPT-2's reversible map from bytes to printable characters.
const std::vector<std::string>& byte_chars();

// ---- normalisers ----

struct Normalizer {
  virtual ~Normalizer() = default;
  virtual void apply(Normalized& n) const = 0;
};

Result<std::unique_ptr<Normalizer>> read_normalizer(const json& j);

// ---- pre-tokenisers ----

struct PreTokenizer {
  virtual ~PreTokenizer() = default;
  virtual std::vector<Normalized> split(Normalized n) const = 0;
};

Result<std::unique_ptr<PreTokenizer>> read_pre_tokenizer(const json& j);

// ---- models ----

struct Piece {
  int32_t id;
  size_t begin;
  size_t end;
};

// A vocabulary by id and by text, and the way a pre-token becomes pieces.
struct Model {
  std::vector<std::string> pieces;  // by id; empty where no token has the id
  std::unordered_map<std::string, int32_t> ids;
  std::optional<int32_t> unk;

  virtual ~Model() = default;
  virtual std::vector<Piece> tokenize(std::string_view text) const = 0;

  Status add(const std::string& token, int64_t id) {
    if (id < 0 || id > std::numeric_limits<int32_t>::max())
      return fail(fmt::format("token {} has id {}", token, id));
    if (pieces.size() <= static_cast<size_t>(id)) pieces.resize(id + 1);
    pieces[id] = token;
    ids.emplace(token, static_cast<int32_t>(id));
    return {};
  }
  std::optional<int32_t> find(std::string_view token) const {
    auto found = ids.find(std::string(token));
    if (found == ids.end()) return std::nullopt;
    return found->second;
  }
  // The <0xXX> pieces of `bytes`, when the vocabulary has all of them.
  std::optional<std::vector<int32_t>> byte_pieces(std::string_view bytes) const {
    std::vector<int32_t> out;
    for (char b : bytes) {
      auto id = find(fmt::format("<0x{:02X}>", static_cast<uint8_t>(b)));
      if (!id) return std::nullopt;
      out.push_back(*id);
    }
    return out;
  }
};

Result<std::unique_ptr<Model>> read_model(const json& j);

// ---- decoders ----

struct Decoder {
  virtual ~Decoder() = default;
  virtual std::vector<std::string> decode(std::vector<std::string> tokens) const = 0;
};

Result<std::unique_ptr<Decoder>> read_decoder(const json& j);

}  // namespace tolvanmere::tokenizer::detail
