// The models of tokenizer.json: Unigram (Viterbi over the piece scores), BPE (merges by rank)
// and WordPiece (longest match first).
#include <algorithm>
#include <cmath>

#include "tokenizer/components.hpp"

namespace tolvanmere::tokenizer::detail {
namespace {

// Subtracted from the lowest piece score, so an unknown character costs more than any single
// piece: a lowest score of -12 gives -22.
constexpr double kUnknownPenalty = 10.0;

// A piece's id is its place in the vocabulary list and also its index in `scores`, so the two must
// grow in step. `max_length` is in bytes and bounds the lookups from each position.
struct Unigram : Model {
  std::vector<double> scores;
  bool byte_fallback = false;
  double unk_score = 0;
  size_t max_length = 0;

  // Viterbi over the pieces; characters no piece covers become the unknown piece, runs of them
  // one unknown token.
  std::vector<Piece> tokenize(std::string_view text) const override {
    // The best way to reach one byte offset: where its last piece starts and that piece's id. An
    // id of -1 marks an offset not reached yet.
    struct Best {
      double score = -std::numeric_limits<double>::infinity();
      size_t start = 0;
      int32_t id = -1;
    };
    std::vector<Best> best(text.size() + 1);
    best[0].score = 0;
    for (size_t pos = 0; pos < text.size();) {
      size_t char_len =
          std::min(utf8_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
      bool single = false;
      // Tries the pieces that start here, growing by whole characters, so that only character
      // boundaries are reached.
      for (size_t len = char_len; pos + len <= text.size() && len <= max_length;) {
        auto found = ids.find(std::string(text.substr(pos, len)));
        if (found != ids.end()) {
          double score = best[pos].score + scores[found->second];
          Best& slot = best[pos + len];
          // On a tie the first candidate stays, which is the one that starts earlier and so the
          // longer piece.
          if (slot.id < 0 || score > slot.score) slot = {score, pos, found->second};
          if (len == char_len) single = true;
        }
        if (pos + len >= text.size()) break;
        len += utf8_length(static_cast<unsigned char>(text[pos + len]));
      }
      // Offered only when no piece is exactly this character. It leaves every character boundary
      // reachable, so the walk back cannot meet an id of -1.
      if (!single) {
        double score = best[pos].score + unk_score;
        Best& slot = best[pos + char_len];
        if (slot.id < 0 || score > slot.score) slot = {score, pos, *unk};
      }
      pos += char_len;
    }
    std::vector<Piece> out;
    for (size_t end = text.size(); end > 0;) {
      const Best& b = best[end];
      // The walk runs from the end, so a run of unknowns grows by moving the start of the piece
      // added last.
      if (b.id == unk && !out.empty() && out.back().id == unk)
        out.back().begin = b.start;
      else
        out.push_back({b.id, b.start, end});
      end = b.start;
    }
    std::reverse(out.begin(), out.end());
    if (byte_fallback) out = bytes_for_unknown(text, std::move(out));
    return out;
  }

  // Each byte piece keeps the span of the whole unknown run: "é" at 3..5 gives <0xC3> and <0xA9>,
  // both at 3..5. If the vocabulary lacks the piece for one byte, the run stays unknown.
  std::vector<Piece> bytes_for_unknown(std::string_view text, std::vector<Piece> in) const {
    std::vector<Piece> out;
    for (const auto& p : in) {
      auto bytes = p.id == *unk ? byte_pieces(text.substr(p.begin, p.end - p.begin)) : std::nullopt;
      if (!bytes) {
        out.push_back(p);
        continue;
      }
      for (int32_t id : *bytes) out.push_back({id, p.begin, p.end});
    }
    return out;
  }
};

Result<std::unique_ptr<Model>> read_unigram(const json& j) {
  auto model = std::make_unique<Unigram>();
  for (const auto& entry : j.at("vocab")) {
    auto piece = entry.at(0).get<std::string>();
    model->scores.push_back(entry.at(1).get<double>());
    model->max_length = std::max(model->max_length, piece.size());
    // The score is already pushed, so the id is size - 1. For a repeated piece, lookups by text
    // keep the first id.
    if (auto ok = model->add(piece, static_cast<int64_t>(model->scores.size()) - 1); !ok)
      return fail(ok.error().within("model Unigram"));
  }
  if (model->pieces.empty()) return fail("model Unigram: empty vocabulary");
  // tokenize dereferences `unk` unchecked, so a model without it has to fail here.
  if (!j.contains("unk_id") || j.at("unk_id").is_null()) return fail("model Unigram: no unk_id");
  int64_t unk = j.at("unk_id").get<int64_t>();
  if (unk < 0 || unk >= static_cast<int64_t>(model->pieces.size()))
    return fail(fmt::format("model Unigram: unk_id {} outside the vocabulary", unk));
  model->unk = static_cast<int32_t>(unk);
  model->byte_fallback = j.value("byte_fallback", false);
  model->unk_score =
      *std::min_element(model->scores.begin(), model->scores.end()) - kUnknownPenalty;
  return model;
}

struct Bpe : Model {
  std::unordered_map<uint64_t, std::pair<size_t, int32_t>> merges;  // pair -> rank, new id
  std::string prefix;
  std::string suffix;
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;

  // The order of the pair counts: (1, 2) gives 0x100000002, (2, 1) gives 0x200000001.
  static uint64_t key(int32_t a, int32_t b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  }

  // Cuts the word into character symbols, then joins neighbours by the merge table. Spans are
  // offsets in `word` and leave out the added prefix and suffix.
  std::vector<Piece> tokenize(std::string_view word) const override {
    if (ignore_merges)
      if (auto id = find(word)) return {{*id, 0, word.size()}};
    std::vector<Piece> symbols;
    for (size_t at = 0; at < word.size();) {
      size_t n = std::min(utf8_length(static_cast<unsigned char>(word[at])), word.size() - at);
      std::string text(word.substr(at, n));
      // The first character takes no prefix and the last takes the suffix: with suffix "</w>",
      // "low" looks up "l", "o", "w</w>".
      if (at > 0) text = prefix + text;
      if (at + n == word.size()) text += suffix;
      if (auto id = find(text)) {
        symbols.push_back({*id, at, at + n});
      } else if (auto bytes = byte_fallback ? byte_pieces(word.substr(at, n)) : std::nullopt) {
        for (int32_t b : *bytes) symbols.push_back({b, at, at + n});
      } else if (unk) {
        // Extends the previous unknown symbol instead of adding one, so a run counts once.
        if (fuse_unk && !symbols.empty() && symbols.back().id == *unk)
          symbols.back().end = at + n;
        else
          symbols.push_back({*unk, at, at + n});
      }
      at += n;
    }
    // Merge the adjacent pair of lowest rank until none is left.
    while (symbols.size() > 1) {
      // `symbols.size()` stands for no pair found; the strict comparison below takes the leftmost
      // of equal ranks.
      size_t best = symbols.size();
      std::pair<size_t, int32_t> best_merge{};
      for (size_t k = 0; k + 1 < symbols.size(); ++k) {
        auto found = merges.find(key(symbols[k].id, symbols[k + 1].id));
        if (found != merges.end() &&
            (best == symbols.size() || found->second.first < best_merge.first)) {
          best = k;
          best_merge = found->second;
        }
      }
      if (best == symbols.size()) break;
      // The merged symbol can take part in later merges: with "l o" at rank 0 and "lo w" at rank
      // 1, l, o, w become lo, w and then low.
      symbols[best] = {best_merge.second, symbols[best].begin, symbols[best + 1].end};
      symbols.erase(symbols.begin() + best + 1);
    }
    return symbols;
  }
};

Result<std::unique_ptr<Model>> read_bpe(const json& j) {
  auto model = std::make_unique<Bpe>();
  for (const auto& [token, id] : j.at("vocab").items())
    if (auto ok = model->add(token, id.get<int64_t>()); !ok)
      return fail(ok.error().within("model BPE"));
  auto text_or_empty = [&](const char* field) {
    return j.contains(field) && j.at(field).is_string() ? j.at(field).get<std::string>() : "";
  };
  model->prefix = text_or_empty("continuing_subword_prefix");
  model->suffix = text_or_empty("end_of_word_suffix");
  // An absent, null or empty unk_token leaves `unk` unset, which tokenize allows for; a named
  // token has to exist.
  if (auto unk = text_or_empty("unk_token"); !unk.empty()) {
    model->unk = model->find(unk);
    if (!model->unk)
      return fail(fmt::format("model BPE: unknown token {} not in the vocabulary", unk));
  }
  model->fuse_unk = j.value("fuse_unk", false);
  model->byte_fallback = j.value("byte_fallback", false);
  model->ignore_merges = j.value("ignore_merges", false);
  size_t rank = 0;
  for (const auto& merge : j.value("merges", json::array())) {
    std::string a, b;
    if (merge.is_array()) {
      a = merge.at(0).get<std::string>();
      b = merge.at(1).get<std::string>();
    } else {
      auto line = merge.get<std::string>();
      size_t space = line.find(' ');
      if (space == std::string::npos) return fail(fmt::format("model BPE: merge \"{}\"", line));
      a = line.substr(0, space);
      b = line.substr(space + 1);
    }
    auto a_id = model->find(a);
    auto b_id = model->find(b);
    // The second part loses its prefix before joining: "un" and "##do" give "undo", "##a" and
    // "##b" give "##ab".
    std::string tail =
        !model->prefix.empty() && b.starts_with(model->prefix) ? b.substr(model->prefix.size()) : b;
    auto merged = model->find(a + tail);
    if (!a_id || !b_id || !merged)
      return fail(fmt::format("model BPE: merge \"{} {}\" outside the vocabulary", a, b));
    // The place in the list is the rank, lower merging first. A repeated pair keeps its first one.
    model->merges.emplace(Bpe::key(*a_id, *b_id), std::pair{rank++, *merged});
  }
  return model;
}

struct WordPiece : Model {
  std::string prefix = "##";
  size_t max_chars = 100;

  // Longest match first; a word with any part that matches nothing is one unknown token.
  std::vector<Piece> tokenize(std::string_view word) const override {
    // Byte offsets of the characters plus the end, so the search shortens by whole characters and
    // their count is size - 1.
    std::vector<size_t> bounds;
    for (size_t at = 0; at < word.size();
         at += std::min(utf8_length(static_cast<unsigned char>(word[at])), word.size() - at))
      bounds.push_back(at);
    bounds.push_back(word.size());
    std::vector<Piece> whole_unknown{{*unk, 0, word.size()}};
    if (bounds.size() - 1 > max_chars) return whole_unknown;
    std::vector<Piece> out;
    // `start` and `end` index `bounds`, not bytes. With only "un" and "##do" known, "undo" fails
    // at 4 and 3 characters, matches "un" at 2, then looks up "##do" from there.
    for (size_t start = 0; start + 1 < bounds.size();) {
      std::optional<Piece> found;
      size_t end = bounds.size() - 1;
      for (; end > start; --end) {
        std::string sub(word.substr(bounds[start], bounds[end] - bounds[start]));
        if (start > 0) sub = prefix + sub;
        if (auto id = find(sub)) {
          found = Piece{*id, bounds[start], bounds[end]};
          break;
        }
      }
      if (!found) return whole_unknown;
      out.push_back(*found);
      start = end;
    }
    return out;
  }
};

Result<std::unique_ptr<Model>> read_wordpiece(const json& j) {
  auto model = std::make_unique<WordPiece>();
  for (const auto& [token, id] : j.at("vocab").items())
    if (auto ok = model->add(token, id.get<int64_t>()); !ok)
      return fail(ok.error().within("model WordPiece"));
  auto unk = j.value("unk_token", std::string("[UNK]"));
  model->unk = model->find(unk);
  if (!model->unk)
    return fail(fmt::format("model WordPiece: unknown token {} not in the vocabulary", unk));
  model->prefix = j.value("continuing_subword_prefix", std::string("##"));
  model->max_chars = j.value("max_input_chars_per_word", size_t{100});
  return model;
}

}  // namespace

// When the type is absent, merges is tested first, so an object that has both merges and unk_id is
// read as BPE.
Result<std::unique_ptr<Model>> read_model(const json& j) {
  std::string type = j.value("type", "");
  if (type.empty()) {
    // Older files leave the type out; the fields tell the model.
    if (j.contains("merges"))
      type = "BPE";
    else if (j.contains("unk_id"))
      type = "Unigram";
    else
      type = "WordPiece";
  }
  if (type == "Unigram") return read_unigram(j);
  if (type == "BPE") return read_bpe(j);
  if (type == "WordPiece") return read_wordpiece(j);
  return fail(fmt::format("model {}: not supported", type));
}

}  // namespace tolvanmere::tokenizer::detail
