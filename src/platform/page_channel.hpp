#pragma once
// Ordered messages from the shell to one callback of a page. The page sends the channel inside
// its arguments as "__CHANNEL__:<id>"; each message reaches window.__TOLVANMERE_IPC__.channel(id,
// {index, message}) and the last one is {index, end: true}.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvanmere::platform {

// The id of a "__CHANNEL__:<id>" argument.
std::optional<std::uint64_t> channel_id(const nlohmann::json& argument);

nlohmann::json channel_message(std::uint64_t index, nlohmann::json message);
nlohmann::json channel_end(std::uint64_t index);

// Usable from any thread; delivery happens on the main thread in sending order.
class PageChannel {
 public:
  // Nothing when `argument` is not a channel.
  static std::optional<PageChannel> from_argument(std::string window_label,
                                                  const nlohmann::json& argument);

  void send(nlohmann::json message) const;
  void end() const;

 private:
  PageChannel(std::string window_label, std::uint64_t id);
  void deliver(nlohmann::json body) const;

  std::string label_;
  std::uint64_t id_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_index_;
};

}  // namespace tolvanmere::platform
