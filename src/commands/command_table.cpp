#include "commands/command_table.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/request_texts.hpp"
#include "util/escaped_failure.hpp"
#include "util/log.hpp"

namespace tolvanmere::commands {

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::vector<std::string> unregistered_states(const CommandTable& table, const AppStates& states) {
  std::vector<std::string> missing;
  for (const CommandRow& row : table.rows()) {
    for (const StateCheck& check : row.state_checks) {
      if (check.registered(states) || std::ranges::find(missing, check.key) != missing.end()) {
        continue;
      }
      missing.push_back(check.key);
    }
  }
  return missing;
}

void CommandTable::add(CommandRow row) {
  if (!row.handler) throw std::logic_error("command table: no handler for " + row.name);
  if (find(row.name)) throw std::logic_error("command table: duplicate command " + row.name);
  const std::size_t length = row.name.size();
  if (by_length_.size() <= length) by_length_.resize(length + 1);
  by_length_[length].push_back(rows_.size());
  rows_.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (std::size_t index : by_length_[name.size()]) {
    if (rows_[index].name == name) return &rows_[index];
  }
  return nullptr;
}

bool CommandTable::dispatch(CommandInvocation invocation, util::Runtime& runtime) const {
  const CommandRow* row = find(invocation.message.command);
  if (!row) return false;
  if (auto bounded = check_request_texts(row->name, invocation.message.payload); !bounded) {
    invocation.reply.send(CommandReply::failure(bounded.error()));
    return true;
  }
  row->handler(std::move(invocation), runtime);
  return true;
}

namespace detail {

CommandReply fault_reply(std::string_view command, std::exception_ptr fault) {
  Error failure = util::escaped_failure(std::move(fault), command);
  failure = std::move(failure).within(fmt::format("command {} failed", command));
  // A step short of memory is no fault of the program's own.
  if (failure.kind<util::Shortage>()) {
    log::warn("tolvanmere_offline_lib::commands", failure.text());
  } else {
    log::report_panic(failure.text());
  }
  return CommandReply::failure(std::move(failure));
}

}  // namespace detail
}  // namespace tolvanmere::commands
