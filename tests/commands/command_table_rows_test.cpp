// The live command table against its reference, tests/commands/command_table.txt: one line per
// command, "name | payload arguments | states | mode", arguments as "key kind" in declaration
// order ("none" when there are none). A command registered without a line, a line without a
// command, or any difference in mode, arguments or states fails with the command's name.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/all_commands.hpp"

namespace tolvanmere::commands {
namespace {

// Cells are kept as text, so the two sides compare by plain string equality. The braces that build
// a Row give the values in this order, which is also the order of the file's columns after the
// name.
struct Row {
  std::string args;
  std::string states;
  std::string mode;
};

std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return "text";
    case ArgKind::optional_text:
      return "optional text";
    case ArgKind::flag:
      return "flag";
    case ArgKind::number:
      return "number";
    case ArgKind::integer:
      return "integer";
    case ArgKind::optional_integer:
      return "optional integer";
    case ArgKind::list:
      return "list";
    case ArgKind::object:
      return "object";
    case ArgKind::optional_object:
      return "optional object";
  }
  return "unknown";
}

// An empty list has to read "none", the word the file uses. Items "db" and "log" give "db, log":
// the separator is added once something has been written.
std::string joined(const std::vector<std::string>& items) {
  if (items.empty()) return "none";
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Keys jobId (text) and limit (optional integer) give "jobId text, limit optional integer". A mode
// other than async reads as sync.
Row live_row(const CommandRow& row) {
  std::vector<std::string> args;
  for (const ArgInfo& arg : row.args) args.push_back(arg.key + " " + kind_name(arg.kind));
  return {joined(args), joined(row.states), row.mode == CommandMode::async ? "async" : "sync"};
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(' ');
  // Text made of spaces alone has to leave here, since substr throws when told to start at npos.
  // Otherwise "  a b " starts at 2, ends at 4 and keeps 3 characters.
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string as_line(const std::string& name, const Row& row) {
  return name + " | " + row.args + " | " + row.states + " | " + row.mode;
}

// Name to row; a malformed or repeated line fails the test and is left out.
std::map<std::string, Row> expected_rows() {
  std::ifstream in(TOLVANMERE_SOURCE_DIR "/tests/commands/command_table.txt");
  // An unreadable file is reported without stopping the function; the map comes back empty and the
  // test ends on that.
  EXPECT_TRUE(in) << "cannot read tests/commands/command_table.txt";
  std::map<std::string, Row> rows;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Skipped lines still count, so a reported number is the line's place in the file. A # after
    // leading spaces does not start a comment.
    if (trimmed(line).empty() || line.starts_with('#')) continue;
    std::vector<std::string> cells;
    std::stringstream cut(line);
    // No cell follows a closing bar: "a | b | c |" gives three cells and is refused.
    for (std::string cell; std::getline(cut, cell, '|');) cells.push_back(trimmed(cell));
    if (cells.size() != 4) {
      ADD_FAILURE() << "command_table.txt line " << number << " has not four cells: " << line;
      continue;
    }
    if (!rows.emplace(cells[0], Row{cells[1], cells[2], cells[3]}).second) {
      ADD_FAILURE() << "command_table.txt names " << cells[0] << " twice";
    }
  }
  return rows;
}

TEST(CommandTableRows, EveryRegisteredCommandMatchesItsExpectedRow) {
  std::map<std::string, Row> expected = expected_rows();
  ASSERT_FALSE(expected.empty());
  for (const CommandRow& command : command_table().rows()) {
    const Row live = live_row(command);
    const auto it = expected.find(command.name);
    if (it == expected.end()) {
      ADD_FAILURE() << "command " << command.name
                    << " is registered but has no line in command_table.txt; registered as:\n  "
                    << as_line(command.name, live);
      continue;
    }
    const Row& want = it->second;
    // The three checks do not leave the loop, so one run names every differing cell of a command.
    if (live.mode != want.mode) {
      ADD_FAILURE() << "command " << command.name << ": mode is " << live.mode << ", expected "
                    << want.mode;
    }
    if (live.args != want.args) {
      ADD_FAILURE() << "command " << command.name << ": payload arguments are \"" << live.args
                    << "\", expected \"" << want.args << "\"";
    }
    if (live.states != want.states) {
      ADD_FAILURE() << "command " << command.name << ": states are \"" << live.states
                    << "\", expected \"" << want.states << "\"";
    }
    // Matched rows are taken out, so what remains after the loop has no command. This comes last
    // because want refers into the erased entry.
    expected.erase(it);
  }
  for (const auto& [name, row] : expected) {
    ADD_FAILURE() << "command " << name << " has a line in command_table.txt but is not registered";
  }
}

}  // namespace
}  // namespace tolvanmere::commands
