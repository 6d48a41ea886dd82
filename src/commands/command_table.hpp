#pragma once
// The command table: one row per command with its name, mode, parameters and body, and the
// dispatch of an invocation to the row whose name equals the invoked name exactly.
//
// A module adds its rows in its register function, e.g.
//   table.add(async_command("rename_job", rename_job, arg::text("jobId"), arg::text("name"),
//                           arg::state<DbState>("db")));
// where the body takes the decoded values in the same order:
//   asio::awaitable<Result<Job>> rename_job(std::string job_id, std::string name,
//                                           std::shared_ptr<DbState> db);
// A body returns Result<T> (T with to_json for ordered_json) or Status (replies null), directly or
// as an asio::awaitable. A body never sends a reply itself: the row sends exactly one.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/command_task.hpp"
#include "commands/invocation.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::commands {

enum class CommandMode { async, sync };

struct CommandRow {
  std::string name;
  CommandMode mode;
  std::vector<ArgInfo> args;        // payload members, in declaration order
  std::vector<std::string> states;  // state keys, in declaration order
  CommandHandler handler;
  std::vector<StateCheck> state_checks;  // one per key of `states`
};

// "Command {name} not found": how the shell rejects a name that is not in the table.
std::string command_not_found(std::string_view name);

class CommandTable;

// The keys of the states that rows of `table` take and `states` does not hold, each once, in
// table order: a command taking one of them would fail every invocation.
std::vector<std::string> unregistered_states(const CommandTable& table, const AppStates& states);

class CommandTable {
 public:
  // Adds one row. A second row with a name already in the table, or a row without a handler, is a
  // programming error: std::logic_error.
  void add(CommandRow row);

  // The row whose name equals `name` byte for byte, or null.
  const CommandRow* find(std::string_view name) const;

  // Hands the invocation to its command's handler and answers true; for a sync command the reply
  // has been sent by then. False when no command has that name: the invocation is released and
  // nothing is sent.
  bool dispatch(CommandInvocation invocation, util::Runtime& runtime) const;

  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
  // Row indexes by name length: only names of the invoked length are compared.
  std::vector<std::vector<std::size_t>> by_length_;
};

namespace detail {

template <CommandMode mode, class Body, class... Params>
CommandRow make_row(std::string name, Body body, Params... params) {
  using B = Binding<Body, Params...>;
  static_assert(std::is_invocable_v<const Body&, typename Params::value_type...>,
                "the body must take the decoded parameters in declaration order");
  CommandRow row{name, mode, {}, {}, {}, {}};
  (params.describe(row.args, row.states, row.state_checks), ...);
  auto binding = std::make_shared<const B>(
      B{std::move(name), std::move(body), std::tuple<Params...>(std::move(params)...)});
  if constexpr (mode == CommandMode::async) {
    row.handler = async_handler(binding);
  } else {
    row.handler = sync_handler(binding);
  }
  return row;
}

}  // namespace detail

// A command that runs as its own detached task on the runtime; the handler returns at once.
template <class Body, class... Params>
CommandRow async_command(std::string name, Body body, Params... params) {
  return detail::make_row<CommandMode::async>(std::move(name), std::move(body),
                                              std::move(params)...);
}

// A command that runs to its end on the delivering thread; it must not wait on the runtime.
template <class Body, class... Params>
CommandRow sync_command(std::string name, Body body, Params... params) {
  static_assert(!detail::Binding<Body, Params...>::awaits, "a sync command cannot suspend");
  return detail::make_row<CommandMode::sync>(std::move(name), std::move(body),
                                             std::move(params)...);
}

}  // namespace tolvanmere::commands
