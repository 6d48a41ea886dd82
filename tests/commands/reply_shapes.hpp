/*
 * Turns shape text into trees and walks a tree alongside a JSON value, gathering the differences
 * as lines that begin with a path. Text is cut by tokens and read by Parser; read_reply_shapes
 * sorts the results into commands, records and aliases. A named shape stays a name until Checker
 * looks it up, so a record can be used before its own lines and can contain itself. Text that
 * cannot be read throws, while a reply that does not fit gives strings; an empty list means that
 * it fits.
 */
#pragma once
// The reply shapes of tests/commands/command_replies.txt (the language is described at the top
// of that file) and the check of a JSON reply against them: every key a record or object names
// is sent unless it is marked "key?", with a value of a kind its shape allows, down through
// lists, maps and unions.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvanmere::testing {

struct Shape;

// optional only allows the key to be absent. A key sent as null still has to fit the shape, so it
// needs null among its options.
struct ShapeField {
  std::string key;
  bool optional = false;
  std::vector<Shape> shape;  // one shape: a vector because Shape is not complete here
};

// The braces that build a Shape rely on this member order. A list or a map holds exactly one item,
// which the readers take with front(); a union from the parser holds at least two.
struct Shape {
  enum class Kind { scalar, named, literal, list, map, union_of, object };
  Kind kind = Kind::scalar;
  std::string name;                // scalar or named shape; the text of a literal
  std::vector<Shape> items;        // list item, map value, union options
  std::vector<ShapeField> fields;  // an object's keys, sorted

  static Shape leaf(Kind kind, std::string name) { return {kind, std::move(name), {}, {}}; }
};

// Records and aliases share one space of names in a shape; where both have a name, the record is
// used.
struct ReplyShapes {
  std::map<std::string, Shape> commands;
  std::map<std::string, std::vector<ShapeField>> records;
  std::map<std::string, Shape> aliases;
};

namespace shapes_detail {

// Quotes stay on a quoted token, so the parser can tell the literal "text" from the scalar text.
// As an example, "a b"[] | null gives four tokens: "a b" with its quotes, [], | and null.
inline std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"') {
      const auto close = text.find('"', i + 1);
      if (close == std::string::npos) throw std::invalid_argument("unclosed text in " + text);
      out.push_back(text.substr(i, close - i + 1));
      i = close + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t end = i;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
      out.push_back(text.substr(i, end - i));
      i = end;
    } else if (text.compare(i, 2, "[]") == 0) {
      out.emplace_back("[]");
      i += 2;
    } else {
      out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

// One method for each level of binding: union_of is the loosest, then postfix, then primary. So
// text | integer[] is text or a list of integers, and a list of either needs parentheses. at_ only
// moves forward, in take.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text), tokens_(tokens(text)) {}

  Shape whole() {
    Shape shape = union_of();
    // Without this check "text text" would pass as its first word.
    if (at_ < tokens_.size()) fault("unexpected " + tokens_[at_]);
    return shape;
  }

  // Stops before the closing token and leaves it to the caller. With "" as the closing token it
  // reads to the end of the text, where peek gives "". If a brace is never closed, take faults at
  // the end, so the loop cannot run on.
  std::vector<ShapeField> fields_until(const std::string& close) {
    std::vector<ShapeField> fields;
    while (peek() != close) {
      ShapeField field{take(), false, {}};
      if (peek() == "?") {
        take();
        field.optional = true;
      }
      take(":");
      field.shape.push_back(union_of());
      fields.push_back(std::move(field));
      // Commas are optional and one may trail, which the joined record lines rely on.
      if (peek() == ",") take();
    }
    // Sorted by key, so printed shapes and differences do not depend on the order in the file.
    std::sort(fields.begin(), fields.end(),
              [](const ShapeField& a, const ShapeField& b) { return a.key < b.key; });
    return fields;
  }

 private:
  Shape union_of() {
    Shape first = postfix();
    // A single option is returned as it is, without a union around it.
    if (peek() != "|") return first;
    Shape out{Shape::Kind::union_of, "", {std::move(first)}, {}};
    while (peek() == "|") {
      take();
      out.items.push_back(postfix());
    }
    return out;
  }

  Shape postfix() {
    Shape shape = primary();
    // Each round wraps the shape once more: text[][] becomes a list of lists of text.
    while (peek() == "[]") {
      take();
      shape = Shape{Shape::Kind::list, "", {std::move(shape)}, {}};
    }
    return shape;
  }

  Shape primary() {
    const std::string token = take();
    if (token == "(") {
      Shape inner = union_of();
      take(")");
      return inner;
    }
    if (token == "{") {
      Shape object{Shape::Kind::object, "", {}, fields_until("}")};
      take("}");
      return object;
    }
    // Without a following < the word map is an ordinary shape name.
    if (token == "map" && peek() == "<") {
      take();
      Shape map{Shape::Kind::map, "", {union_of()}, {}};
      take(">");
      return map;
    }
    if (token.starts_with('"'))
      return Shape::leaf(Shape::Kind::literal, token.substr(1, token.size() - 2));
    static const std::vector<std::string> scalars = {"text", "integer", "number",
                                                     "flag", "null",    "json"};
    if (std::find(scalars.begin(), scalars.end(), token) != scalars.end())
      return Shape::leaf(Shape::Kind::scalar, token);
    // A name is not looked up here, since its record may come later in the file. One that is never
    // defined fits no value when a reply is checked.
    return Shape::leaf(Shape::Kind::named, token);
  }

  // "" can mark the end because tokens never gives an empty token, so callers compare without
  // checking the range.
  std::string peek() const { return at_ < tokens_.size() ? tokens_[at_] : ""; }

  // An empty want accepts whatever token comes next.
  std::string take(const std::string& want = "") {
    if (at_ >= tokens_.size()) fault("expected " + (want.empty() ? "a shape" : want));
    if (!want.empty() && tokens_[at_] != want)
      fault("expected " + want + ", found " + tokens_[at_]);
    return tokens_[at_++];
  }

  [[noreturn]] void fault(const std::string& what) const {
    throw std::invalid_argument("cannot read the shape \"" + text_ + "\": " + what);
  }

  std::string text_;
  std::vector<std::string> tokens_;
  std::size_t at_ = 0;
};

}  // namespace shapes_detail

inline Shape parse_shape(const std::string& text) {
  return shapes_detail::Parser(text).whole();
}

// The shape as the file writes it.
inline std::string shape_text(const Shape& shape) {
  // Prints what parse_shape can read back, with keys in sorted order. A named shape prints as its
  // name alone, so a record that contains itself does not recurse.
  auto fields = [](const std::vector<ShapeField>& list) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < list.size(); ++i)
      out += (i ? ", " : "") + list[i].key + (list[i].optional ? "?: " : ": ") +
             shape_text(list[i].shape.front());
    return out + " }";
  };
  switch (shape.kind) {
    case Shape::Kind::scalar:
    case Shape::Kind::named:
      return shape.name;
    case Shape::Kind::literal:
      return "\"" + shape.name + "\"";
    case Shape::Kind::list: {
      const Shape& item = shape.items.front();
      const std::string inner = shape_text(item);
      // The brackets bind tighter than the bar: without parentheses a list of (text | null) would
      // read as text or a list of null.
      return (item.kind == Shape::Kind::union_of ? "(" + inner + ")" : inner) + "[]";
    }
    case Shape::Kind::map:
      return "map<" + shape_text(shape.items.front()) + ">";
    case Shape::Kind::union_of: {
      std::string out;
      for (const Shape& option : shape.items)
        out += (out.empty() ? "" : " | ") + shape_text(option);
      return out;
    }
    case Shape::Kind::object:
      return fields(shape.fields);
  }
  return "";
}

// Reads the file's text: "name | shape" lines, "record Name" with indented "key: shape" lines,
// "alias Name = shape".
inline ReplyShapes read_reply_shapes(const std::string& text) {
  ReplyShapes shapes;
  // Set while the lines of a record are being read. It points into the map, whose entries stay in
  // place when others are added.
  std::vector<ShapeField>* record = nullptr;
  std::string record_lines;
  // A record is parsed only when its last line is known. This runs at each line that does not
  // continue the record and once after the loop, or a record at the end of the file would stay
  // empty.
  auto close_record = [&] {
    if (record) *record = shapes_detail::Parser(record_lines).fields_until("");
    record = nullptr;
    record_lines.clear();
  };
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (record && line.starts_with("  ")) {
      // Lines "id: text" and "name?: text" join to "id: text , name?: text , ".
      record_lines += line.substr(2) + " , ";
      continue;
    }
    // A blank line or a # line ends the record too, so its fields have to stand together.
    close_record();
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("record ")) {
      record = &shapes.records[line.substr(7)];
    } else if (line.starts_with("alias ")) {
      // In "alias Id = text" the sign is found at 8, so the name is the 2 characters from 6 and
      // the shape starts at 11.
      const auto eq = line.find(" = ");
      shapes.aliases[line.substr(6, eq - 6)] = parse_shape(line.substr(eq + 3));
    } else if (const auto bar = line.find(" | "); bar != std::string::npos) {
      shapes.commands[line.substr(0, bar)] = parse_shape(line.substr(bar + 3));
    } else {
      throw std::invalid_argument("cannot read the line \"" + line + "\"");
    }
  }
  close_record();
  return shapes;
}

inline ReplyShapes library_reply_shapes() {
  std::ifstream in(TOLVANMERE_SOURCE_DIR "/tests/commands/command_replies.txt");
  // Throws because an empty set of shapes would hide the cause behind a difference for each
  // command.
  if (!in) throw std::runtime_error("cannot read tests/commands/command_replies.txt");
  std::stringstream text;
  text << in.rdbuf();
  return read_reply_shapes(text.str());
}

namespace shapes_detail {

using Json = nlohmann::ordered_json;

inline std::string brief(const Json& value) {
  std::string text = value.dump();
  // Text over 80 characters is cut to 77 plus three dots, 80 again.
  return text.size() > 80 ? text.substr(0, 77) + "..." : text;
}

// Differences pile up in out, so separate questions need separate checkers. The shapes are held by
// reference and must outlive it.
class Checker {
 public:
  explicit Checker(const ReplyShapes& shapes) : shapes_(shapes) {}

  void check(const Shape& shape, const Json& value, const std::string& path) {
    if (shape.kind == Shape::Kind::union_of) return check_union(shape, value, path);
    // Past this line the value has the right outer kind, which the size, items and key lookups
    // below need. Scalars and literals are settled by it and have nothing inside to walk.
    if (!outline_fits(shape, value)) return mismatch(shape, value, path);
    switch (shape.kind) {
      case Shape::Kind::named:
        return check_named(shape.name, value, path);
      case Shape::Kind::list:
        for (std::size_t i = 0; i < value.size(); ++i)
          check(shape.items.front(), value[i], path + "[" + std::to_string(i) + "]");
        return;
      case Shape::Kind::map:
        for (const auto& [key, item] : value.items())
          check(shape.items.front(), item, path + "." + key);
        return;
      case Shape::Kind::object:
        return check_fields(shape.fields, value, path);
      default:
        return;
    }
  }

  // Walks the shape's keys, not the value's, so a key the shape does not name goes unreported.
  void check_fields(const std::vector<ShapeField>& fields, const Json& value,
                    const std::string& path) {
    for (const ShapeField& field : fields) {
      if (!value.contains(field.key)) {
        if (!field.optional) out.push_back(path + "." + field.key + " is not sent");
        continue;
      }
      check(field.shape.front(), value.at(field.key), path + "." + field.key);
    }
  }

  std::vector<std::string> out;

 private:
  void check_named(const std::string& name, const Json& value, const std::string& path) {
    if (const auto record = shapes_.records.find(name); record != shapes_.records.end())
      return check_fields(record->second, value, path);
    // Goes back through check, so an alias may stand for a union or for another alias.
    if (const auto alias = shapes_.aliases.find(name); alias != shapes_.aliases.end())
      return check(alias->second, value, path);
    out.push_back(path + ": the shape " + name + " is not named in the reply shapes");
  }

  // One option without differences settles a union. Otherwise the differences of the first
  // option of the value's outline are the ones worth reading; without one, the whole union.
  void check_union(const Shape& shape, const Json& value, const std::string& path) {
    std::vector<std::string> first;
    bool outlined = false;
    for (const Shape& option : shape.items) {
      // Each option gets its own checker, so the differences of a rejected option do not reach the
      // result. For text[] | null, the value ["a", 3] reports only that item [1] is not text; the
      // value 5 has neither outline and is reported against the whole union.
      Checker inner(shapes_);
      inner.check(option, value, path);
      if (inner.out.empty()) return;
      if (!outlined && outline_fits(option, value)) {
        outlined = true;
        first = std::move(inner.out);
      }
    }
    if (!outlined) return mismatch(shape, value, path);
    out.insert(out.end(), first.begin(), first.end());
  }

  // The value's own kind against the shape's, without looking inside.
  bool outline_fits(const Shape& shape, const Json& value) const {
    switch (shape.kind) {
      case Shape::Kind::scalar:
        if (shape.name == "json") return true;
        if (shape.name == "null") return value.is_null();
        if (shape.name == "text") return value.is_string();
        // Goes by how the number is stored: 2 fits both integer and number, 2.0 only number.
        if (shape.name == "integer") return value.is_number_integer();
        if (shape.name == "number") return value.is_number();
        // flag is the only scalar left here.
        return value.is_boolean();
      case Shape::Kind::literal:
        // "word*": any text that begins with "word".
        if (shape.name.ends_with('*')) {
          return value.is_string() &&
                 value.get<std::string>().starts_with(
                     std::string_view(shape.name).substr(0, shape.name.size() - 1));
        }
        return value.is_string() && value.get<std::string>() == shape.name;
      case Shape::Kind::list:
        return value.is_array();
      case Shape::Kind::map:
      case Shape::Kind::object:
        return value.is_object();
      case Shape::Kind::named:
        // An object is enough at this point, whatever its keys. In a union of two records a faulty
        // object is therefore described by its differences from the first.
        if (shapes_.records.contains(shape.name)) return value.is_object();
        if (const auto alias = shapes_.aliases.find(shape.name); alias != shapes_.aliases.end())
          return outline_fits(alias->second, value);
        return false;
      case Shape::Kind::union_of:
        return std::any_of(shape.items.begin(), shape.items.end(),
                           [&](const Shape& option) { return outline_fits(option, value); });
    }
    return false;
  }

  void mismatch(const Shape& shape, const Json& value, const std::string& path) {
    out.push_back(path + " is sent as " + brief(value) + ", the shape is " + shape_text(shape));
  }

  const ReplyShapes& shapes_;
};

}  // namespace shapes_detail

// The differences between `value` and the record `name`, one line each, paths from the name.
inline std::vector<std::string> record_differences(const ReplyShapes& shapes,
                                                   const std::string& name,
                                                   const nlohmann::ordered_json& value) {
  // Looked up first so that an alias or an unknown name is answered with a line of its own.
  const auto record = shapes.records.find(name);
  if (record == shapes.records.end()) return {name + " is not a record of the reply shapes"};
  shapes_detail::Checker checker(shapes);
  checker.check(Shape::leaf(Shape::Kind::named, name), value, name);
  return checker.out;
}

// The differences between a command's reply and the command's reply shape.
inline std::vector<std::string> reply_differences(const ReplyShapes& shapes,
                                                  const std::string& command,
                                                  const nlohmann::ordered_json& reply) {
  const auto shape = shapes.commands.find(command);
  // A command without a shape counts as a difference, so it cannot pass unnoticed.
  if (shape == shapes.commands.end()) return {command + " has no reply shape"};
  shapes_detail::Checker checker(shapes);
  // Paths begin with the command's name, as in get_x.items[0].id.
  checker.check(shape->second, reply, command);
  return checker.out;
}

}  // namespace tolvanmere::testing
