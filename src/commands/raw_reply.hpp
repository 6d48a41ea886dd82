#pragma once
// Rows whose bodies answer with JSON text already written: the text goes out as it is.
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "commands/invocation.hpp"

namespace tolvanmere::commands {

inline asio::awaitable<Result<RawJson>> as_raw(asio::awaitable<Result<std::string>> body) {
  CO_TRY_INTO(std::string text, co_await std::move(body));
  co_return RawJson{std::move(text)};
}

// A body that answers with JSON text, as a row's body.
template <class Body>
auto raw(Body body) {
  return [body](auto... args) { return as_raw(body(std::move(args)...)); };
}

}  // namespace tolvanmere::commands
