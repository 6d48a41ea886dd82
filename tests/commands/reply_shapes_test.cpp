// The library's records against the reply shapes the interface's types are generated from
// (tests/commands/command_replies.txt): every key a record's shape names is in the record's JSON,
// unless the shape marks it "key?", with a value of a kind the shape allows.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/folders.hpp"
#include "db/jobs.hpp"

namespace tolvanmere::commands {
namespace {

using Json = nlohmann::ordered_json;

struct Key {
  bool optional = false;
  std::string shape;
};

// Record and alias names of the file to their keys (an alias has none) and to the shape an
// alias stands for.
struct Shapes {
  std::map<std::string, std::map<std::string, Key>> records;
  std::map<std::string, std::string> aliases;
};

Shapes read_shapes(const std::string& text) {
  Shapes shapes;
  std::map<std::string, Key>* record = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("record ")) {
      record = &shapes.records[line.substr(7)];
    } else if (line.starts_with("alias ")) {
      const auto eq = line.find(" = ");
      shapes.aliases[line.substr(6, eq - 6)] = line.substr(eq + 3);
      record = nullptr;
    } else if (record && line.starts_with("  ")) {
      const auto colon = line.find(": ");
      std::string key = line.substr(2, colon - 2);
      const bool optional = key.ends_with('?');
      if (optional) key.pop_back();
      (*record)[key] = {optional, line.substr(colon + 2)};
    } else {
      record = nullptr;
    }
  }
  return shapes;
}

// The options of a shape's top-level union ("text | null" gives both; "{ a: b | c }" one).
std::vector<std::string> options(const std::string& shape) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = shape[i];
    if (c == '{' || c == '(' || c == '<') ++depth;
    if (c == '}' || c == ')' || c == '>') --depth;
    if (depth == 0 && shape.compare(i, 3, " | ") == 0) {
      out.emplace_back();
      i += 2;
      continue;
    }
    out.back() += c;
  }
  return out;
}

// True when the value is of a kind one of the shape's options allows.
bool allows(const Shapes& shapes, const std::string& shape, const Json& value) {
  for (const std::string& option : options(shape)) {
    if (option == "json") return true;
    if (option == "null" && value.is_null()) return true;
    if ((option == "text" || option.starts_with('"')) && value.is_string()) return true;
    if (option == "integer" && value.is_number_integer()) return true;
    if (option == "number" && value.is_number()) return true;
    if (option == "flag" && value.is_boolean()) return true;
    if (option.ends_with("[]") && value.is_array()) return true;
    if ((option.starts_with('{') || option.starts_with("map<")) && value.is_object()) return true;
    if (shapes.records.contains(option) && value.is_object()) return true;
    const auto alias = shapes.aliases.find(option);
    if (alias != shapes.aliases.end() && allows(shapes, alias->second, value)) return true;
  }
  return false;
}

// The differences between a record's JSON and its shape, one line each.
std::vector<std::string> differences(const Shapes& shapes, const std::string& name,
                                     const Json& json) {
  const auto record = shapes.records.find(name);
  if (record == shapes.records.end()) return {name + " is not a record of the reply shapes"};
  std::vector<std::string> out;
  for (const auto& [key, want] : record->second) {
    if (!json.contains(key)) {
      if (!want.optional) out.push_back(name + "." + key + " is not sent");
      continue;
    }
    if (!allows(shapes, want.shape, json.at(key))) {
      out.push_back(name + "." + key + " is sent as " + json.at(key).dump() + ", the shape is " +
                    want.shape);
    }
  }
  return out;
}

Shapes library_shapes() {
  std::ifstream in(TOLVANMERE_SOURCE_DIR "/tests/commands/command_replies.txt");
  EXPECT_TRUE(in) << "cannot read tests/commands/command_replies.txt";
  std::stringstream text;
  text << in.rdbuf();
  return read_shapes(text.str());
}

TEST(ReplyShapes, TheLibrarysRecordsSendWhatTheirShapesName) {
  const Shapes shapes = library_shapes();
  db::JobRow job;
  job.local_copy_path = "/library/a.wav";
  job.finished_at = 5;
  const std::vector<std::pair<std::string, Json>> cases = {
      {"JobRecord", Json(db::JobRow{})},
      {"JobRecord", Json(job)},
      {"Folder", Json(db::Folder{})},
      {"Folder", Json(db::Folder{"f1", "Top", "f0", 1, 2})},
  };
  for (const auto& [name, json] : cases) {
    for (const std::string& difference : differences(shapes, name, json)) {
      ADD_FAILURE() << difference;
    }
  }
}

// The check itself, on shapes that disagree with what is sent.
TEST(ReplyShapes, FindsKeysNotSentAndValuesOfAnotherKind) {
  const Shapes shapes = read_shapes(
      "alias Style = \"a\" | \"b\"\n\nrecord Row\n  id: integer\n  name: text | null\n"
      "  note?: text\n  style: Style\n  tags: text[]\n  gone: flag\n");
  const Json sent = {{"id", "7"}, {"name", nullptr}, {"style", 3}, {"tags", Json::array()}};
  const std::vector<std::string> want = {
      "Row.gone is not sent",
      "Row.id is sent as \"7\", the shape is integer",
      "Row.style is sent as 3, the shape is Style",
  };
  EXPECT_EQ(differences(shapes, "Row", sent), want);
  EXPECT_EQ(differences(shapes, "Other", sent),
            std::vector<std::string>{"Other is not a record of the reply shapes"});
}

}  // namespace
}  // namespace tolvanmere::commands
