// The JSON document of a transcript for other programs, written straight into one buffer in the
// indented layout (two spaces per level, one member per line).
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "export/render.hpp"
#include "export/text_ranges.hpp"

namespace tolvanmere::exports {
namespace {

// Builds indented JSON by tracking open brackets, not by holding a tree. Callers must pair each
// open with a close and follow each key with exactly one value; nothing here checks that.
class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }
  // The document with its closing line break.
  std::string take() {
    out_ += '\n';
    // Moves the buffer out, so the writer is finished after this call.
    return std::move(out_);
  }

  void open(char bracket) {
    // The prefix must come before the push: the bracket is an item of the enclosing level, and its
    // comma and indent belong there.
    value_prefix();
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = first_.back();
    // Popped before indenting, so the closing bracket lines up with the line that opened it. An
    // empty level skips the line break and comes out as [] or {}.
    first_.pop_back();
    if (!empty) {
      out_ += '\n';
      indent();
    }
    out_ += bracket;
  }
  void key(std::string_view name) {
    item_prefix();
    string(name);
    out_ += ": ";
    // Tells the next value to continue on this line instead of starting an item of its own.
    after_key_ = true;
  }
  void text(std::string_view value) {
    value_prefix();
    string(value);
  }
  void integer(std::int64_t value) {
    value_prefix();
    // A 64-bit integer needs at most 20 characters with its sign, so to_chars cannot run out of
    // room.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
  }
  void number(double value) {
    value_prefix();
    plain_number(value);
  }
  void plain_number(double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[32];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view written(buffer, static_cast<std::size_t>(end - buffer));
    out_ += written;
    // Keeps whole values recognisable as floating point: 12 becomes "12.0", while "12.5" and
    // "1e+30" hold a character outside the set and stay as they are.
    if (written.find_first_not_of("-0123456789") == std::string_view::npos) out_ += ".0";
  }
  void boolean(bool value) {
    value_prefix();
    out_ += value ? "true" : "false";
  }
  void null() {
    value_prefix();
    out_ += "null";
  }

  // Writes the words of one segment as the calls open, key, text, number and close would, with
  // the fixed parts of each word object written whole (most of a transcript's document is words).
  void words(const std::vector<db::Word>& words) {
    // Returning early leaves the level marked as empty, so close writes [].
    if (words.empty()) return;
    // Counts the words array itself. Called from render_json it is 4 (document, segments, segment,
    // words), so each brace is indented by 8 spaces and each member by 10, as item_prefix would do
    // it.
    const std::size_t depth = first_.size();
    const std::string inner = "\n" + std::string(2 * depth + 2, ' ');
    const std::string opening = "\n" + std::string(2 * depth, ' ') + "{" + inner + "\"word\": ";
    const std::string start = "," + inner + "\"start\": ";
    const std::string end = "," + inner + "\"end\": ";
    const std::string confidence = "," + inner + "\"confidence\": ";
    const std::string closing = "\n" + std::string(2 * depth, ' ') + "}";
    for (std::size_t i = 0; i < words.size(); ++i) {
      // The comma depends only on the index, not on first_, so this must be called on an array
      // just opened.
      if (i) out_ += ',';
      out_ += opening;
      string(words[i].word);
      out_ += start;
      plain_number(words[i].start);
      out_ += end;
      plain_number(words[i].end);
      out_ += confidence;
      if (words[i].confidence) {
        plain_number(*words[i].confidence);
      } else {
        out_ += "null";
      }
      out_ += closing;
    }
    // Marks the array as filled, which makes close put its bracket on a new line.
    first_.back() = false;
  }

 private:
  void indent() {
    static constexpr std::string_view kSpaces = "                                                ";
    std::size_t n = first_.size() * 2;
    // Levels deeper than the constant are written in several pieces, the rest by the append below.
    for (; n > kSpaces.size(); n -= kSpaces.size()) out_ += kSpaces;
    out_.append(kSpaces.data(), n);
  }
  void item_prefix() {
    // The outermost value has no enclosing level, so it gets neither a line break nor a comma.
    if (first_.empty()) return;
    out_ += first_.back() ? "\n" : ",\n";
    first_.back() = false;
    indent();
  }
  void value_prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    item_prefix();
  }
  // Runs of characters that need no escape are copied whole.
  void string(std::string_view s) {
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Unsigned, so that UTF-8 bytes above 0x7F do not turn negative and pass for control
      // characters. They are copied unchanged.
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      // The next run starts after the escaped character. In a"b, "a" is copied, the quote is
      // escaped, and the final append after the loop writes "b".
      run = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
  }

  std::string out_;
  // One entry per open bracket, true until that level gets its first item. Its size is also the
  // indent depth.
  std::vector<bool> first_;
  bool after_key_ = false;
};

void write_words(Writer& w, const std::string& words_json) {
  w.key("words");
  w.open('[');
  // The member is written in every case: missing or unreadable words give an empty array, not a
  // failed export.
  if (!words_json.empty()) {
    if (auto words = read_words_json(words_json)) w.words(*words);
  }
  w.close(']');
}

}  // namespace

std::string render_json(const PreparedExport& p, std::uint64_t exported_at_epoch_ms) {
  // Each stored word grows to about three times its compact size once indented.
  std::size_t expected = 4096;
  for (const db::SegmentRow& s : p.segments)
    expected += 3 * s.words_json.size() + 2 * s.text.size() + 400;
  Writer w(expected);
  w.open('{');
  w.key("job_id");
  w.text(p.job_id);
  w.key("job_name");
  w.text(p.job_name);
  w.key("exported_at_epoch_ms");
  w.integer(static_cast<std::int64_t>(exported_at_epoch_ms));
  w.key("speakers");
  w.open('[');
  for (const db::SpeakerRow& s : p.speakers) {
    w.open('{');
    w.key("speaker_key");
    w.text(s.speaker_key);
    w.key("display_name");
    w.text(s.display_name);
    w.key("color");
    // The member is kept as null when no colour is set, so every speaker has the same three keys.
    if (s.color) {
      w.text(*s.color);
    } else {
      w.null();
    }
    w.close('}');
  }
  w.close(']');
  w.key("segments");
  w.open('[');
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const db::SegmentRow& s = p.segments[i];
    w.open('{');
    w.key("id");
    w.integer(s.id);
    w.key("position");
    w.integer(s.position);
    // A document's passages have no times: null, not a time of 0.
    w.key("start_seconds");
    p.timed ? w.number(s.start_seconds) : w.null();
    w.key("end_seconds");
    p.timed ? w.number(s.end_seconds) : w.null();
    w.key("speaker_key");
    w.text(s.speaker_key);
    w.key("speaker_name");
    // shown_names runs parallel to segments and must have an entry for each of them.
    w.text(p.shown_names[i]);
    w.key("edited");
    w.boolean(s.edited);
    w.key("edit_version");
    w.integer(s.edit_version);
    w.key("text");
    w.text(s.text);
    write_words(w, s.words_json);
    w.close('}');
  }
  w.close(']');
  w.close('}');
  return w.take();
}

}  // namespace tolvanmere::exports
