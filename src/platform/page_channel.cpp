/*
 * Reads a channel argument from a page and sends numbered JSON messages back to it.
 * PageChannel::from_argument succeeds only when channel_id can parse the argument; send and end
 * then wrap their payload with an index and pass it to deliver. deliver turns the body into text
 * on the calling thread but looks up the web view later, on the main thread. Copies of a channel
 * share one counter, so their messages form a single sequence.
 */
#include "platform/page_channel.hpp"

#include <charconv>
#include <string_view>

#include "platform/web_bridge.hpp"
#include "platform/web_shell.hpp"
#include "platform/window_handles_gtk.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kPrefix = "__CHANNEL__:";
// A fixed body with the id and the message passed as data, never pasted into the script.
constexpr std::string_view kChannelBody =
    "const ipc = window.__TOLVANMERE_IPC__;\n"
    "if (ipc && typeof ipc.channel === 'function') ipc.channel(id, JSON.parse(message));";

void on_delivered(GObject* source, GAsyncResult* result, gpointer) {
  finish_page_call(source, result, "channel message not delivered");
}

}  // namespace

// "__CHANNEL__:42" gives 42. A bare prefix, a sign, trailing characters as in "4x" and a number
// beyond 64 bits give nothing, because from_chars must succeed and stop exactly at the end.
std::optional<std::uint64_t> channel_id(const nlohmann::json& argument) {
  if (!argument.is_string()) return std::nullopt;
  const auto& text = argument.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = std::string_view(text).substr(kPrefix.size());
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

nlohmann::json channel_message(std::uint64_t index, nlohmann::json message) {
  return {{"index", index}, {"message", std::move(message)}};
}

nlohmann::json channel_end(std::uint64_t index) {
  return {{"index", index}, {"end", true}};
}

PageChannel::PageChannel(std::string window_label, std::uint64_t id)
    : label_(std::move(window_label)),
      id_(id),
      next_index_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::optional<PageChannel> PageChannel::from_argument(std::string window_label,
                                                      const nlohmann::json& argument) {
  const auto id = channel_id(argument);
  if (!id) return std::nullopt;
  return PageChannel(std::move(window_label), *id);
}

void PageChannel::send(nlohmann::json message) const {
  deliver(channel_message(next_index_->fetch_add(1), std::move(message)));
}

// Leaves the counter alone: after messages 0, 1 and 2 the end carries 3, the number of messages
// sent.
void PageChannel::end() const {
  deliver(channel_end(next_index_->load()));
}

void PageChannel::deliver(nlohmann::json body) const {
  post_to_main([label = label_, id = id_, text = to_json_text(body)] {
    // Looked up at delivery, since the window may have closed or shown another page after the
    // send. The message is then dropped, though its index stays used.
    WebKitWebView* view = find_web_view(label);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!page || !is_app_origin(page)) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "id", "t", static_cast<guint64>(id));
    g_variant_dict_insert(&args, "message", "s", text.c_str());
    call_page_function(view, kChannelBody, &args, on_delivered, nullptr);
  });
}

}  // namespace tolvanmere::platform
