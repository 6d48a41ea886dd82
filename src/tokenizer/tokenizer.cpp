/*
 * Loads a tokenizer.json into a chain of stages and uses it to turn text into token ids with byte
 * offsets, and ids back into text. Encoding first cuts the text at added tokens; each plain
 * stretch between them passes through the normalizer, the pre-tokenizer and the model, and the
 * results are appended in text order. Offsets are then trimmed, and last a template may put
 * special tokens around the sequence. An Encoding holds parallel arrays that must grow together,
 * one entry per token in each. Decoding looks the ids up, added tokens before model pieces, and
 * lets the decoder join them.
 */
#include "tokenizer/tokenizer.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unicode/uchar.h>

#include "tokenizer/components.hpp"

namespace tolvanmere::tokenizer {

namespace {

using detail::code_point;
using detail::Decoder;
using detail::is_ascii_space;
using detail::json;
using detail::Model;
using detail::Normalizer;
using detail::PreTokenizer;
using detail::read_decoder;
using detail::read_model;
using detail::read_normalizer;
using detail::read_pre_tokenizer;

// ---- post-processor ----

struct TemplateItem {
  bool sequence;     // the input's own tokens
  std::string name;  // special token name otherwise
};

// A template for a single input: its items are written out in order. Each item that is not the
// sequence must have an entry in specials, which maps a name to its ids and token strings.
struct PostProcessor {
  std::vector<TemplateItem> single;
  std::unordered_map<std::string, std::pair<std::vector<int32_t>, std::vector<std::string>>>
      specials;
};

// Byte-level post-processing keeps the tokens as they are and trims the spaces at either end of
// each token out of its range.
struct OffsetTrim {
  bool on = false;
  bool add_prefix_space = false;
};

// Returns the template, if the node has one, and records byte-level trimming in `trim` on the
// side. ByteLevel yields no template of its own, which is why a Sequence can combine it with one
// that does.
Result<std::optional<PostProcessor>> read_post_processor(const json& j, OffsetTrim& trim) {
  if (j.is_null()) return std::optional<PostProcessor>();
  std::string type = j.value("type", "");
  if (type == "ByteLevel") {
    trim.on = j.value("trim_offsets", true);
    trim.add_prefix_space = j.value("add_prefix_space", true);
    return std::optional<PostProcessor>();
  }
  if (type == "Sequence") {
    std::optional<PostProcessor> chosen;
    for (const auto& step : j.at("processors")) {
      auto read = TRY(read_post_processor(step, trim));
      // post_process can apply just one template, so a second one is refused instead of replacing
      // the first.
      if (read && chosen) return fail("post_processor Sequence: more than one template");
      if (read) chosen = std::move(read);
    }
    return chosen;
  }
  PostProcessor post;
  if (type == "TemplateProcessing") {
    for (const auto& item : j.at("single")) {
      if (item.contains("Sequence"))
        post.single.push_back({true, ""});
      else
        post.single.push_back({false, item.at("SpecialToken").at("id").get<std::string>()});
    }
    for (const auto& [name, special] : j.at("special_tokens").items())
      post.specials[name] = {special.at("ids").get<std::vector<int32_t>>(),
                             special.at("tokens").get<std::vector<std::string>>()};
    // Checked while loading, so that the lookup with at() in post_process finds each name.
    for (const auto& item : post.single)
      if (!item.sequence && !post.specials.contains(item.name))
        return fail(fmt::format("post_processor: no special token {}", item.name));
    return std::optional<PostProcessor>(std::move(post));
  }
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    auto cls = j.at("cls");
    auto sep = j.at("sep");
    // The JSON pair holds the token text first and its id second. The names "cls" and "sep" are
    // only keys linking specials to the template below.
    post.specials["cls"] = {{cls.at(1).get<int32_t>()}, {cls.at(0).get<std::string>()}};
    post.specials["sep"] = {{sep.at(1).get<int32_t>()}, {sep.at(0).get<std::string>()}};
    post.single = {{false, "cls"}, {true, ""}, {false, "sep"}};
    return std::optional<PostProcessor>(std::move(post));
  }
  return fail(fmt::format("post_processor {}: not supported", type));
}

struct AddedToken {
  int32_t id;
  std::string content;
  bool special;
  bool lstrip;
  bool rstrip;
};

}  // namespace

struct Tokenizer::Impl {
  std::vector<AddedToken> added;
  // Maps an id to an index into `added`; an index, unlike a pointer, stays valid while the vector
  // grows during loading.
  std::unordered_map<int32_t, size_t> added_by_id;
  std::array<bool, 256> added_first_bytes{};  // bytes some added token starts with
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::optional<PostProcessor> post;
  OffsetTrim trim;
  std::unique_ptr<Decoder> decoder;

  // The longest added token at `at`, if any.
  const AddedToken* added_at(std::string_view text, size_t at) const {
    // A cheap test that spares most positions the scan over all added tokens. `at` must lie inside
    // the text.
    if (!added_first_bytes[static_cast<uint8_t>(text[at])]) return nullptr;
    const AddedToken* best = nullptr;
    // Empty contents are passed over, as they would match everywhere without moving on. The
    // comparison is strict, so of two equally long matches the one listed first wins.
    for (const auto& t : added)
      if (!t.content.empty() && text.substr(at).starts_with(t.content) &&
          (!best || t.content.size() > best->content.size()))
        best = &t;
    return best;
  }

  // Encodes a stretch without added tokens. `base` is its position in the whole text, so the
  // offsets refer to the whole text and not to the stretch.
  void encode_plain(std::string_view text, size_t base, Encoding& out) const {
    // Nothing is added for an empty stretch, such as the one between two adjacent added tokens;
    // otherwise a pre-tokenizer could put its prefix there and produce a token.
    if (text.empty()) return;
    Normalized n(text, base);
    if (normalizer) normalizer->apply(n);
    std::vector<Normalized> pieces;
    if (pre_tokenizer)
      pieces = pre_tokenizer->split(std::move(n));
    else
      pieces.push_back(std::move(n));
    for (const auto& piece : pieces) {
      for (const auto& p : model->tokenize(piece.text())) {
        out.ids.push_back(p.id);
        out.tokens.push_back(model->pieces[p.id]);
        // The model counts bytes within the normalised piece; original() maps them back to the
        // input text.
        out.offsets.push_back(piece.original(p.begin, p.end));
        out.special_tokens_mask.push_back(0);
      }
    }
  }

  void push(Encoding& out, int32_t id, std::string token, Range offsets, bool special) const {
    out.ids.push_back(id);
    out.tokens.push_back(std::move(token));
    out.offsets.push_back(offsets);
    out.special_tokens_mask.push_back(special ? 1 : 0);
  }

  Encoding encode(std::string_view text) const {
    Encoding out;
    // Start of the text not yet encoded. It moves only when an added token is found, and the last
    // stretch is encoded after the loop.
    size_t plain = 0;
    for (size_t at = 0; at < text.size();) {
      const AddedToken* token = added_at(text, at);
      if (!token) {
        ++at;
        continue;
      }
      // The spaces a token strips belong to its range, as in the reference implementation.
      size_t plain_end = at;
      // Stops at `plain`, so spaces already taken by the token before are not claimed twice. For
      // "a <m> b" with both strip flags set on "<m>", "a" is encoded from 0, the token gets the
      // range 1 to 6, and "b" is encoded from 6.
      if (token->lstrip)
        while (plain_end > plain && is_ascii_space(text[plain_end - 1])) --plain_end;
      encode_plain(text.substr(plain, plain_end - plain), plain, out);
      at += token->content.size();
      if (token->rstrip)
        while (at < text.size() && is_ascii_space(text[at])) ++at;
      push(out, token->id, token->content, {plain_end, at}, token->special);
      plain = at;
    }
    encode_plain(text.substr(plain), plain, out);
    return out;
  }

  // Spaces ("\u0120" for the space byte, or whitespace) at either end of a token leave its range,
  // except a single leading space that the pre-tokenizer itself added before the first token.
  void trim_offsets(Encoding& out) const {
    if (!trim.on) return;
    constexpr std::string_view kSpaceByte = "\xC4\xA0";
    // Returns the byte length of the space character at `at`, or 0 if there is none, so the
    // callers can both test and advance with it.
    auto space_at = [&](std::string_view token, size_t at) -> size_t {
      if (token.substr(at).starts_with(kSpaceByte)) return kSpaceByte.size();
      auto [cp, length] = code_point(token, at);
      return u_isUWhiteSpace(static_cast<UChar32>(cp)) ? length : 0;
    };
    for (size_t i = 0; i < out.tokens.size(); ++i) {
      const std::string_view token = out.tokens[i];
      // Counted in characters: each trimmed character is one space byte of the original.
      size_t leading = 0;
      for (size_t at = 0, n; at < token.size() && (n = space_at(token, at)) > 0; at += n) ++leading;
      size_t trailing = 0;
      for (size_t end = token.size(); end > 0;) {
        // Steps back over UTF-8 continuation bytes to the start of the last character.
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) --start;
        if (space_at(token, start) != end - start) break;
        ++trailing;
        end = start;
      }
      auto& [begin, finish] = out.offsets[i];
      if (leading > 0) {
        const bool first = i == 0 || begin == 0;
        // A prepended space takes the range of the first real character, so "hello" becomes a
        // token with a leading space but still the range 0 to 5. Moving its start would cut off
        // the "h".
        if (first && trim.add_prefix_space && leading == 1) leading = 0;
        // Clamped to the end, so a token made only of spaces ends up with an empty range: two
        // spaces at 3 to 5 become 5 to 5. Elsewhere a word with one leading space at 5 to 11
        // becomes 6 to 11.
        begin = std::min(begin + leading, finish);
      }
      // The first test keeps the unsigned subtraction from wrapping around; max keeps the end from
      // passing the start.
      if (trailing > 0 && finish >= trailing) finish = std::max(finish - trailing, begin);
    }
  }

  Encoding post_process(Encoding in) const {
    // Without a template the encoding passes through unchanged.
    if (!post) return in;
    Encoding out;
    for (const auto& item : post->single) {
      if (item.sequence) {
        for (size_t i = 0; i < in.ids.size(); ++i)
          push(out, in.ids[i], in.tokens[i], in.offsets[i], in.special_tokens_mask[i]);
        continue;
      }
      const auto& [ids, tokens] = post->specials.at(item.name);
      // Inserted tokens stand for no input text, so they get the empty range 0 to 0 and are marked
      // special. The ids decide the count; an id without a matching string gets an empty one.
      for (size_t i = 0; i < ids.size(); ++i)
        push(out, ids[i], i < tokens.size() ? tokens[i] : std::string(), {0, 0}, true);
    }
    return out;
  }
};

// Defined here, where Impl is a complete type, since destroying the unique_ptr needs its full
// definition.
Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  std::string content;
  char buffer[65536];
  // fread returns 0 at the end of the file as well as on an error; ferror tells them apart and has
  // to be asked before the file is closed.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
  bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) return fail(fmt::format("read {}: read error", path.string()));
  return from_json(content);
}

// Builds the stages one by one and stops at the first failure. The readers use at() and get()
// without checking, so a missing key or a wrong type surfaces as a json exception, which is turned
// into a failure below.
Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  try {
    json j = json::parse(text);
    auto impl = std::make_unique<Impl>();
    const auto& model = j.at("model");
    auto read = TRY(read_model(model));
    impl->model = std::move(read);
    if (j.contains("normalizer") && !j.at("normalizer").is_null()) {
      auto n = TRY(read_normalizer(j.at("normalizer")));
      impl->normalizer = std::move(n);
    }
    if (j.contains("pre_tokenizer") && !j.at("pre_tokenizer").is_null()) {
      auto p = TRY(read_pre_tokenizer(j.at("pre_tokenizer")));
      impl->pre_tokenizer = std::move(p);
    }
    // A missing entry becomes null, which the reader takes as no post-processor.
    auto post = TRY(read_post_processor(j.value("post_processor", json()), impl->trim));
    impl->post = std::move(post);
    if (j.contains("decoder") && !j.at("decoder").is_null()) {
      auto d = TRY(read_decoder(j.at("decoder")));
      impl->decoder = std::move(d);
    }
    for (const auto& t : j.value("added_tokens", json::array())) {
      AddedToken token{t.at("id").get<int32_t>(), t.at("content").get<std::string>(),
                       t.value("special", false), t.value("lstrip", false),
                       t.value("rstrip", false)};
      // vocab_size casts these ids to an unsigned index, so negative ones are refused here.
      if (token.id < 0) return fail(fmt::format("added token {}: negative id", token.content));
      // The index is taken before the push_back below, when size() is the slot the token will get.
      // If an id appears twice, the later token is the one found by id.
      impl->added_by_id[token.id] = impl->added.size();
      if (!token.content.empty())
        impl->added_first_bytes[static_cast<uint8_t>(token.content[0])] = true;
      impl->added.push_back(std::move(token));
    }
    return Tokenizer(std::move(impl));
  } catch (const json::exception& e) {
    return fail(fmt::format("parse tokenizer.json: {}", e.what()));
  }
}

Encoding Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  Encoding out = impl_->encode(text);
  // Trimming comes before the template, so the 0 to 0 ranges of inserted tokens are not touched.
  // Added tokens found in the text itself stay in the result whatever add_special_tokens says.
  impl_->trim_offsets(out);
  return add_special_tokens ? impl_->post_process(std::move(out)) : out;
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skip_special_tokens) const {
  std::vector<std::string> tokens;
  for (int32_t id : ids) {
    auto added = impl_->added_by_id.find(id);
    // Only added tokens marked special are skipped; an id known just to the model is kept even if
    // a template inserted it.
    if (added != impl_->added_by_id.end() && skip_special_tokens &&
        impl_->added[added->second].special)
      continue;
    // Ids that belong to no token are dropped silently.
    if (auto token = id_to_token(id)) tokens.push_back(std::move(*token));
  }
  if (impl_->decoder) tokens = impl_->decoder->decode(std::move(tokens));
  std::string text;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Spaces are put between tokens only without a decoder; with one, its strings are joined as
    // they are, since spacing is its task.
    if (!impl_->decoder && i > 0) text += ' ';
    text += tokens[i];
  }
  return text;
}

std::optional<int32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens take precedence over the model's vocabulary, and among equal contents the first
  // listed wins.
  for (const auto& t : impl_->added)
    if (t.content == token) return t.id;
  return impl_->model->find(token);
}

std::optional<std::string> Tokenizer::id_to_token(int32_t id) const {
  auto added = impl_->added_by_id.find(id);
  if (added != impl_->added_by_id.end()) return impl_->added[added->second].content;
  const auto& pieces = impl_->model->pieces;
  // An empty piece counts as an id without a token.
  if (id < 0 || static_cast<size_t>(id) >= pieces.size() || pieces[id].empty()) return std::nullopt;
  return pieces[id];
}

size_t Tokenizer::vocab_size(bool with_added_tokens) const {
  const auto& pieces = impl_->model->pieces;
  size_t size = impl_->model->ids.size();
  if (!with_added_tokens) return size;
  for (const auto& t : impl_->added) {
    // An added token already in the model under the same id and text is not counted twice. With
    // 100 model entries, one added token repeating id 5 and a new one at id 100 give 101.
    bool in_model = static_cast<size_t>(t.id) < pieces.size() && pieces[t.id] == t.content;
    if (!in_model) ++size;
  }
  return size;
}

std::optional<int32_t> Tokenizer::unk_id() const {
  return impl_->model->unk;
}

}  // namespace tolvanmere::tokenizer
