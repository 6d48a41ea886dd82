#pragma once
// How one row runs an invocation: decode the parameters in declaration order, run the body, turn
// its outcome into the one reply. Included by command_table.hpp; rows use async_command and
// sync_command from there.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "commands/command_args.hpp"
#include "commands/invocation.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::commands {

using CommandHandler = std::function<void(CommandInvocation, util::Runtime&)>;

namespace detail {

template <class T>
inline constexpr bool is_awaitable_v = false;
template <class T, class E>
inline constexpr bool is_awaitable_v<asio::awaitable<T, E>> = true;

// A fault that escaped a command body: logged as a fault, answered with
// "command {name} failed: {what}" so that the interface's call still settles.
CommandReply fault_reply(std::string_view command, std::exception_ptr fault);

template <class T>
CommandReply to_reply(Result<T> outcome) {
  if (!outcome) return CommandReply::failure(outcome.error());
  if constexpr (std::is_void_v<T>) {
    return CommandReply::success(nullptr);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return CommandReply{true, std::move(outcome->text)};
  } else {
    return CommandReply::success(Json(std::move(*outcome)));
  }
}

// A failure carried as a JSON value is sent as that value, with its code.
template <class T>
CommandReply to_reply(std::expected<T, JsonFailure> outcome) {
  if (!outcome) return CommandReply{false, outcome.error().body.dump(), outcome.error().code};
  if constexpr (std::is_void_v<T>) {
    return CommandReply::success(nullptr);
  } else {
    return CommandReply::success(Json(std::move(*outcome)));
  }
}

// A body bound to its parameters; shared by the row's handler and the tasks it starts.
template <class Body, class... Params>
struct Binding {
  using Values = std::tuple<typename Params::value_type...>;
  using Outcome = std::invoke_result_t<const Body&, typename Params::value_type...>;
  static constexpr bool awaits = is_awaitable_v<Outcome>;
  static constexpr bool takes_parameters = sizeof...(Params) > 0;

  std::string name;
  Body body;
  std::tuple<Params...> params;

  Result<Values> decode(const CommandMessage& message) const {
    return decode_in_order(message, std::index_sequence_for<Params...>());
  }

 private:
  // The first failing parameter ends decoding; later ones are not looked at.
  template <std::size_t... I>
  Result<Values> decode_in_order(const CommandMessage& message, std::index_sequence<I...>) const {
    std::tuple<std::optional<typename Params::value_type>...> slots;
    Error error;
    [[maybe_unused]] auto step = [&](auto& slot, const auto& param) {
      auto value = param.decode(message);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      slot.emplace(std::move(*value));
      return true;
    };
    if (!(true && ... && step(std::get<I>(slots), std::get<I>(params)))) return fail(error);
    return Values(std::move(*std::get<I>(slots))...);
  }
};

template <class B>
CommandReply run_plain(const B& binding, const CommandMessage& message) {
  auto values = binding.decode(message);
  if (!values) return CommandReply::failure(values.error());
  return to_reply(std::apply(binding.body, std::move(*values)));
}

// The inner layer: holds the message until the body's outcome is there.
template <class B>
asio::awaitable<CommandReply> run_inner(std::shared_ptr<const B> binding, CommandMessage message) {
  if constexpr (B::awaits) {
    auto values = binding->decode(message);
    if (!values) co_return CommandReply::failure(values.error());
    auto outcome = co_await std::apply(binding->body, std::move(*values));
    co_return to_reply(std::move(outcome));
  } else {
    co_return run_plain(*binding, message);
  }
}

// The outer layer: holds the reply channel and sends exactly one reply, whatever the body does.
template <class B>
asio::awaitable<void> command_task(std::shared_ptr<const B> binding, CommandMessage message,
                                   ReplyChannel channel) {
  std::optional<CommandReply> reply;
  try {
    reply = co_await run_inner(binding, std::move(message));
  } catch (...) {
    reply = fault_reply(binding->name, std::current_exception());
  }
  channel.send(std::move(*reply));
}

// The delivering thread only moves the invocation into a task and submits it.
template <class B>
CommandHandler async_handler(std::shared_ptr<const B> binding) {
  return [binding](CommandInvocation invocation, util::Runtime& runtime) {
    CommandMessage message;
    // Without parameters the task never needs the message, so it is released here.
    if constexpr (B::takes_parameters) message = std::move(invocation.message);
    runtime.spawn(command_task(binding, std::move(message), std::move(invocation.reply)));
  };
}

// Runs to the end on the delivering thread; the reply is sent before the handler returns.
template <class B>
CommandHandler sync_handler(std::shared_ptr<const B> binding) {
  return [binding](CommandInvocation invocation, util::Runtime&) {
    std::optional<CommandReply> reply;
    try {
      reply = run_plain(*binding, invocation.message);
    } catch (...) {
      reply = fault_reply(binding->name, std::current_exception());
    }
    invocation.reply.send(std::move(*reply));
  };
}

}  // namespace detail
}  // namespace tolvanmere::commands
