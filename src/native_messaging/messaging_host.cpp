#include "native_messaging/messaging_host.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "native_messaging/presence.hpp"
#include "util/fd_io.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::native_messaging {
namespace {

// The public web hosts of the meeting services, lower-case.
constexpr std::string_view kGoogleMeetHost = "meet.google.com";
constexpr std::string_view kZoomDomain = "zoom.us";
constexpr std::string_view kTeamsWorkHost = "teams.microsoft.com";
constexpr std::string_view kTeamsPersonalHost = "teams.live.com";
constexpr std::string_view kWherebyAppHost = "app.whereby.com";
constexpr std::string_view kWherebyDomain = "whereby.com";
constexpr std::string_view kJitsiHost = "meet.jit.si";
constexpr std::string_view kWebexDomain = "webex.com";
constexpr std::string_view kAroundDomain = "around.co";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out(a);
  out += b;
  out += c;
  return out;
}

enum class Read { whole, ended, failed };

// Reads exactly `size` bytes; `ended` when the input ends first, `failed` on a read error.
Read read_exact(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::failed;
    if (n == 0) return Read::ended;
    got += static_cast<std::size_t>(n);
  }
  return Read::whole;
}

Status write_exact(int fd, std::string_view bytes) {
  if (const int error = util::write_all(fd, bytes); error != 0) {
    return fail(util::write_failure("", error));
  }
  return {};
}

// One whole line at a time, so that lines of two threads never mix.
void log_line(std::FILE* log, const std::string& text) {
  const std::string line = "[native-messaging-host] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), log);
  std::fflush(log);
}

struct Entered {
  std::int64_t tab_id;
  std::string url;
};
struct Left {
  std::int64_t tab_id;
};
using Message = std::variant<Entered, Left>;

std::optional<std::int64_t> tab_id_of(const nlohmann::json& object) {
  auto it = object.find("tab_id");
  if (it == object.end()) return std::nullopt;
  // Non-negative integers are read as unsigned; above the signed 64-bit range is no tab id.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<Message> parse_message(std::string_view payload) {
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) return std::nullopt;
  const auto tab = tab_id_of(parsed);
  if (!tab) return std::nullopt;
  if (*type == "meeting_entered") {
    auto url = parsed.find("url");
    if (url == parsed.end() || !url->is_string()) return std::nullopt;
    return Entered{*tab, url->get<std::string>()};
  }
  if (*type == "meeting_left") return Left{*tab};
  return std::nullopt;
}

void handle(BrowserKind browser, const Message& message, std::FILE* log) {
  if (const auto* entered = std::get_if<Entered>(&message)) {
    const auto label = classify_meeting_url(util::unicode_lower(entered->url));
    if (label) {
      set_meeting_tab(entered->tab_id, *label);
    } else {
      remove_meeting_tab(entered->tab_id);
    }
    publish_meeting_extension_status(browser);
    log_line(log, label ? fmt::format("tab {} entered {}", entered->tab_id, *label)
                        : fmt::format("tab {} is not a room we recognise", entered->tab_id));
    return;
  }
  const auto& left = std::get<Left>(message);
  remove_meeting_tab(left.tab_id);
  publish_meeting_extension_status(browser);
  log_line(log, fmt::format("tab {} left its meeting", left.tab_id));
}

}  // namespace

std::optional<std::string_view> classify_meeting_url(std::string_view url) {
  if (contains(url, joined(kGoogleMeetHost, "/"))) {
    if (contains(url, joined(kGoogleMeetHost, "/landing")) ||
        contains(url, joined(kGoogleMeetHost, "/new"))) {
      return std::nullopt;
    }
    return "Google Meet";
  }
  if (contains(url, joined(".", kZoomDomain, "/wc/"))) return "Zoom (Web)";
  if (contains(url, joined(".", kZoomDomain, "/j/"))) return "Zoom (Web)";
  if (contains(url, joined(kTeamsWorkHost, "/")) && contains(url, "/meet/")) return "Teams (Web)";
  if (contains(url, joined(kTeamsPersonalHost, "/meet/"))) return "Teams (Web)";
  if (contains(url, joined(kWherebyAppHost, "/"))) return "Whereby";
  if (contains(url, joined(kWherebyDomain, "/room/"))) return "Whereby";
  const std::string jitsi = joined(kJitsiHost, "/");
  if (contains(url, jitsi) && !url.ends_with(jitsi)) return "Jitsi";
  if (contains(url, joined(".", kWebexDomain, "/")) &&
      (contains(url, "/meet/") || contains(url, "/webappng/"))) {
    return "Webex (Web)";
  }
  if (contains(url, joined(kAroundDomain, "/r/"))) return "Around";
  return std::nullopt;
}

Status run_native_messaging_host(BrowserKind browser, int in_fd, int out_fd, std::FILE* log) {
  std::vector<char> payload;
  for (;;) {
    std::array<unsigned char, 4> length_bytes{};
    // The input ending (or failing) between frames is the normal end of the mode.
    if (read_exact(in_fd, reinterpret_cast<char*>(length_bytes.data()), 4) != Read::whole) {
      return {};
    }
    const std::uint32_t length = static_cast<std::uint32_t>(length_bytes[0]) |
                                 static_cast<std::uint32_t>(length_bytes[1]) << 8 |
                                 static_cast<std::uint32_t>(length_bytes[2]) << 16 |
                                 static_cast<std::uint32_t>(length_bytes[3]) << 24;
    if (length > kMaxExtensionFrame)
      return fail(fmt::format("message too large: {} bytes", length));
    payload.resize(length);
    switch (read_exact(in_fd, payload.data(), length)) {
      case Read::whole:
        break;
      case Read::ended:
        return fail("read payload: the input ended inside a message");
      case Read::failed:
        return fail(fmt::format("read payload: {}", std::strerror(errno)));
    }
    if (auto message = parse_message(std::string_view(payload.data(), payload.size()))) {
      handle(browser, *message, log);
    } else {
      log_line(log, fmt::format("ignoring an unrecognised {}-byte message", length));
    }
    const std::string ack = fmt::format(R"({{"bytes":{},"type":"ack"}})", length);
    const auto size = static_cast<std::uint32_t>(ack.size());
    const std::array<char, 4> ack_length{
        static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
        static_cast<char>(size >> 16 & 0xFF), static_cast<char>(size >> 24 & 0xFF)};
    if (auto ok = write_exact(out_fd, std::string_view(ack_length.data(), 4)); !ok) {
      return fail(ok.error().within("write ack len"));
    }
    if (auto ok = write_exact(out_fd, ack); !ok) {
      return fail(ok.error().within("write ack body"));
    }
  }
}

int run_native_messaging_mode(BrowserKind browser) {
  // A browser that closes the pipe must end the loop with an error, not kill the process before
  // its final write.
  std::signal(SIGPIPE, SIG_IGN);
  publish_meeting_extension_status(browser);
  try {
    std::thread heartbeat([browser] {
      // Thread names are at most 15 characters here.
      util::name_this_thread("meeting-ext-hb");
      presence_heartbeat(browser);
    });
    heartbeat.detach();
  } catch (const std::system_error&) {
    // The mode goes on without the heartbeat.
  }
  Status result = run_native_messaging_host(browser, STDIN_FILENO, STDOUT_FILENO, stderr);
  clear_meeting_tabs();
  write_meeting_extension_status(browser, std::nullopt);
  if (!result) {
    std::fprintf(stderr, "native messaging host error: %s\n", result.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tolvanmere::native_messaging
