/*
 * Turns request lines into response lines, and builds the client's request lines. A raw line first
 * passes finish_bridge_line; answer_bridge_line then parses it, has read_request pick out the
 * fields and either answers `hello` here or awaits the shared handler. Either way the outcome goes
 * through make_response, so a failure reaches the client as an error object. The state of a
 * connection is set by a good `hello` and read by the later requests.
 */
#include "bridge/wire.hpp"

#include <fmt/format.h>

#include "bridge/json_value.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::bridge {
namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

namespace {

RpcError error(std::int64_t code, std::string message) {
  return RpcError{code, std::move(message)};
}

struct Request {
  std::string jsonrpc;
  // Kept as JSON, so a text or number id goes back in the kind it came.
  Json id;
  std::string method;
  Json params;
};

// The index names the position in kKeys, so the cases must follow the order of that table. Without
// `params` the member stays a JSON null.
std::expected<Request, js::Error> read_request(const js::Value& value) {
  static constexpr js::FieldKey kKeys[] = {
      {"jsonrpc", true}, {"id", true}, {"method", true}, {"params", false}};
  Request request;
  TRY(js::read_fields(value, {"struct Request"}, kKeys,
                      [&](std::size_t index, const js::Value& item) -> js::Checked {
                        switch (index) {
                          case 0: {
                            auto text = TRY(js::read_string(item));
                            request.jsonrpc = std::move(text);
                            return {};
                          }
                          case 1:
                            request.id = to_ordered_json(item);
                            return {};
                          case 2: {
                            auto text = TRY(js::read_string(item));
                            request.method = std::move(text);
                            return {};
                          }
                          default:
                            request.params = to_ordered_json(item);
                            return {};
                        }
                      }));
  return request;
}

struct HelloParams {
  std::uint32_t protocol = 0;
  std::string client;
};

std::expected<HelloParams, js::Error> read_hello(const Json& params) {
  static constexpr js::FieldKey kKeys[] = {{"protocol", true}, {"client", true}};
  js::Value value = js::Value::from_json(params);
  HelloParams hello;
  TRY(js::read_fields(value, {"struct HelloParams"}, kKeys,
                      [&](std::size_t index, const js::Value& item) -> js::Checked {
                        if (index == 0) {
                          auto number = TRY(read_u32(item));
                          hello.protocol = number;
                          return {};
                        }
                        auto text = TRY(js::read_string(item));
                        hello.client = std::move(text);
                        return {};
                      }));
  return hello;
}

// `state` changes after both checks have passed, so a failed second `hello` leaves the former name
// in place.
HandlerOutcome answer_hello(const Json& params, ConnectionState& state) {
  auto hello = read_hello(params);
  if (!hello) return std::unexpected(error(-32602, "hello: " + hello.error().to_error().text()));
  if (hello->protocol != kBridgeProtocolVersion) {
    return std::unexpected(error(
        -32003, fmt::format("Vornik speaks bridge protocol {}, this client speaks {}. Quit and "
                            "reopen Vornik so both are the same version.",
                            kBridgeProtocolVersion, hello->protocol)));
  }
  state.client = clean_client_name(hello->client);
  return Json{{"protocol", kBridgeProtocolVersion}};
}

}  // namespace

// Expects valid UTF-8 and `at` inside the text. The lead byte gives the length, then six bits come
// from each further byte: E2 82 AC has length 3 and gives 0x2000 + 0x80 + 0x2C = 0x20AC.
char32_t decode_utf8_at(std::string_view text, std::size_t at, std::size_t& size) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t want = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 1;
  // Cut to what is left, so a sequence broken off at the end is not read past it.
  size = std::min(want, text.size() - at);
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (size) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Size comes first, counted with the line feed, so an oversized line is not scanned. The trim then
// works on text known to be valid.
std::expected<std::string, std::string> finish_bridge_line(std::string_view raw) {
  if (raw.size() > kMaxBridgeMessageBytes) return std::unexpected(std::string(kTooLarge));
  if (!js::valid_utf8(raw)) return std::unexpected(std::string(kNotUtf8));
  return std::string(util::trim_unicode_space_end(raw));
}

std::string clean_client_name(std::string_view client) {
  std::string kept;
  std::size_t count = 0;
  // Counts code points, not bytes, so 64 characters may take up to 256 bytes. Dropped characters
  // do not count.
  while (!client.empty() && count < kMaxClientNameChars) {
    std::size_t size = 0;
    char32_t c = decode_utf8_at(client, 0, size);
    if (!(c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      kept.append(client.substr(0, size));
      ++count;
    }
    client.remove_prefix(size);
  }
  // The trim serves this test alone; a kept name retains its outer spaces.
  if (util::trim_unicode_space(kept).empty()) return "unknown";
  return kept;
}

Json make_response(Json id, HandlerOutcome outcome) {
  // The JSON type keeps insertion order, so the order of these assignments is the order on the
  // wire.
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = std::move(id);
  if (outcome) {
    response["result"] = std::move(*outcome);
  } else {
    Json err = Json::object();
    err["code"] = outcome.error().code;
    err["message"] = std::move(outcome.error().message);
    response["error"] = std::move(err);
  }
  return response;
}

// The line, state and handler are not copied, so the caller must keep them alive until the
// coroutine ends; serve() holds them in its own frame.
asio::awaitable<std::string> answer_bridge_line(std::string_view line, ConnectionState& state,
                                                BridgeHandler& handler) {
  auto value = js::parse(line);
  std::expected<Request, js::Error> request =
      value ? read_request(*value) : std::unexpected(std::move(value.error()));
  if (!request) {
    // Covers broken JSON as well as fields that do not fit. The request is not kept then, so the
    // id is null.
    co_return make_response(nullptr,
                            std::unexpected(error(-32700, request.error().to_error().text())))
        .dump();
  }
  HandlerOutcome outcome;
  if (request->jsonrpc != "2.0") {
    outcome = std::unexpected(error(-32600, "jsonrpc must be \"2.0\""));
  } else if (request->method == "hello") {
    outcome = answer_hello(request->params, state);
  } else if (!state.client) {
    // Tested after `hello`, which must get through while there is no client name yet.
    outcome = std::unexpected(error(-32002, "send `hello` first"));
  } else {
    outcome = co_await handler.handle(*state.client, request->method, std::move(request->params));
  }
  co_return make_response(std::move(request->id), std::move(outcome)).dump();
}

std::string encode_request(std::uint64_t id, std::string_view method, const Json& params) {
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = method;
  request["params"] = params;
  return request.dump();
}

bool looks_like_url(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return true;
  auto colon = text.find(':');
  // A single letter before the colon is not taken as a scheme: "C:\a" gives false, "file:a" gives
  // true, and "/a:b" fails on its slash in the loop below.
  if (colon == std::string_view::npos || colon < 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = letter(c) || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace tolvanmere::bridge
