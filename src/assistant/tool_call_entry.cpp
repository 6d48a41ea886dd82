/*
 * Handles one assistant tool call from the bridge, from raw JSON parameters to a JSON reply. A
 * wrong method or malformed parameters end in an RPC error before any service is fetched.
 * Otherwise the call goes through the dispatcher, and its outcome is written to the activity log,
 * then to the program log, and last turned into the reply. A tool that fails or is refused still
 * gives a normal reply, marked by is_error.
 */
#include "assistant/tool_call_entry.hpp"

#include <fmt/format.h>

#include "assistant/dispatcher.hpp"
#include "assistant/tool_text.hpp"
#include "bridge/json_value.hpp"
#include "util/log.hpp"

namespace tolvanmere::assistant {
namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

namespace {

// arguments stays JSON null when the caller sends none.
struct CallTool {
  std::string name;
  Json arguments;
};

js::Decoded<CallTool> read_call_tool(const Json& params) {
  static constexpr js::FieldKey kKeys[] = {{"name", true}, {"arguments", false}};
  js::Value value = js::Value::from_json(params);
  CallTool call;
  TRY(js::read_fields(value, {"struct CallTool"}, kKeys,
                      [&](std::size_t i, const js::Value& v) -> js::Checked {
                        if (i == 0) {
                          auto t = TRY(js::read_string(v));
                          call.name = std::move(t);
                        } else {
                          call.arguments = bridge::to_ordered_json(v);
                        }
                        return {};
                      }));
  return call;
}

// There is no default case, so a compiler can warn about a new status that is not handled; until
// then it would read as Error.
std::string_view status_label(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::ok:
      return "Ok";
    case ActivityStatus::refused:
      return "Refused";
    case ActivityStatus::error:
      break;
  }
  return "Error";
}

}  // namespace

void record_activity(const std::function<Status()>& append) {
  std::optional<std::string> task_failure;
  Status written;
  try {
    written = append();
  } catch (const std::exception& e) {
    task_failure = e.what();
  } catch (...) {
    task_failure = "the task ended abnormally";
  }
  if (task_failure) {
    log::warn(kAssistantLogTarget, "assistant activity log task failed",
              {{"error", *task_failure}});
  } else if (!written) {
    log::warn(kAssistantLogTarget, "assistant activity log write failed",
              {{"error", written.error().text()}});
  }
}

asio::awaitable<bridge::HandlerOutcome> ToolCallEntry::handle(std::string client,
                                                              std::string method, Json params) {
  if (method != "assistant.call_tool") {
    co_return std::unexpected(bridge::RpcError{-32601, "unknown method " + method});
  }
  auto call = read_call_tool(params);
  if (!call) {
    co_return std::unexpected(
        bridge::RpcError{-32602, "assistant.call_tool: " + call.error().to_error().text()});
  }
  AssistantServices services = services_();
  // Without settings the default-constructed access values apply.
  settings::AssistantAccess access;
  if (services.settings)
    access = (co_await settings::settings_snapshot(*services.settings)).assistant_access;
  // The dispatcher gets a host even when no factory is set or the factory returns null.
  std::shared_ptr<AssistantHost> host = services.host ? services.host() : nullptr;
  if (!host) host = make_library_host({});
  ToolOutcome outcome = co_await dispatch_assistant_tool(std::move(call->arguments), host, access,
                                                         client, call->name);
  if (services.activity_log) {
    auto entry = make_activity_entry(client, call->name, outcome);
    auto log = services.activity_log;
    // The task owns the log pointer and the entry because it runs on another thread. It is
    // awaited, so the reply waits for the activity line.
    auto task = [log, entry = std::move(entry)]() {
      record_activity([&] { return append_activity_entry(*log, entry); });
    };
    co_await util::run_blocking(runtime_, std::move(task));
  }
  // Must stay ahead of the reply, which moves the text out of outcome; afterwards the character
  // count would be wrong.
  log::info(kAssistantLogTarget, "assistant tool call",
            {{"client", client},
             {"tool", call->name},
             {"status", std::string(status_label(outcome.status))},
             {"chars", std::to_string(char_count(outcome.text))}});
  Json result = Json::object();
  result["is_error"] = outcome.status != ActivityStatus::ok;
  result["text"] = std::move(outcome.text);
  co_return result;
}

}  // namespace tolvanmere::assistant
