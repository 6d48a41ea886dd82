#include "native_messaging/presence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/fd_io.hpp"
#include "util/json_strict.hpp"
#include "util/paths.hpp"

namespace tolvanmere::native_messaging {
namespace {

struct Tabs {
  std::mutex mutex;
  std::map<std::int64_t, std::string> labels;
};

// Never destroyed: the heartbeat thread may still use them while the process ends.
Tabs& tabs() {
  static Tabs* instance = new Tabs();
  return *instance;
}

std::mutex& write_mutex() {
  static std::mutex* instance = new std::mutex();
  return *instance;
}

namespace js = util::json_strict;

// An object with `label` (text or null; missing is null) and `updated_at_ms`, or the same two
// values as an array; other keys are passed over, a key given twice is refused.
js::Decoded<MeetingExtensionStatus> read_status(const js::Value& value) {
  static const std::vector<js::Field<MeetingExtensionStatus>> fields = {
      js::field("label", &MeetingExtensionStatus::label, js::read_optional_string),
      js::field("updated_at_ms", &MeetingExtensionStatus::updated_at_ms, js::read_u64, true),
  };
  return js::read_record<MeetingExtensionStatus>(value, {"struct MeetingExtensionStatus"}, fields,
                                                 {});
}

}  // namespace

std::filesystem::path meeting_extension_status_path(BrowserKind browser) {
  return util::app_data_dir() /
         fmt::format("meeting-extension-{}.json", browser_kind_name(browser));
}

void set_meeting_tab(std::int64_t tab_id, std::string_view label) {
  std::lock_guard lock(tabs().mutex);
  tabs().labels[tab_id] = std::string(label);
}

void remove_meeting_tab(std::int64_t tab_id) {
  std::lock_guard lock(tabs().mutex);
  tabs().labels.erase(tab_id);
}

void clear_meeting_tabs() {
  std::lock_guard lock(tabs().mutex);
  tabs().labels.clear();
}

std::optional<std::string> chosen_meeting_label() {
  std::lock_guard lock(tabs().mutex);
  std::optional<std::string> smallest;
  for (const auto& [tab, label] : tabs().labels) {
    if (!smallest || label < *smallest) smallest = label;
  }
  return smallest;
}

void publish_meeting_extension_status(BrowserKind browser) {
  // The label is chosen under the map's lock; the file is written after it is released.
  const std::optional<std::string> label = chosen_meeting_label();
  write_meeting_extension_status(browser,
                                 label ? std::optional<std::string_view>(*label) : std::nullopt);
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

void write_meeting_extension_status(BrowserKind browser, std::optional<std::string_view> label) {
  std::lock_guard lock(write_mutex());
  if (!util::make_private_dir(util::app_data_dir())) return;
  nlohmann::ordered_json object;
  object["label"] = label ? nlohmann::ordered_json(std::string(*label)) : nullptr;
  object["updated_at_ms"] = wall_clock_ms();
  std::string bytes;
  try {
    bytes = object.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  const std::filesystem::path path = meeting_extension_status_path(browser);
  // Hosts of one browser run side by side (one per browser profile or window); each writes its
  // own temporary, so none can rename another's before it is written. Within the process the
  // write mutex keeps the loop and the heartbeat apart.
  const std::filesystem::path temp = fmt::format("{}.tmp-{}", path.string(), ::getpid());
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), kFlags, util::kPrivateFileMode);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by an earlier host with this process id that died mid-write: start afresh.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), kFlags, util::kPrivateFileMode);
  }
  if (fd < 0) return;
  const bool written = util::write_all(fd, bytes) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

void presence_heartbeat(BrowserKind browser) {
  for (;;) {
    std::this_thread::sleep_for(kPresenceHeartbeat);
    publish_meeting_extension_status(browser);
  }
}

Result<MeetingExtensionStatus> read_meeting_extension_status(BrowserKind browser) {
  const std::filesystem::path path = meeting_extension_status_path(browser);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > 4096) break;  // the file is well under 100 bytes
  }
  ::close(fd);
  auto status = js::decode_text(bytes, read_status);
  if (!status) {
    return fail(status.error().within(fmt::format("parse {}", path.string())));
  }
  return std::move(*status);
}

std::optional<std::string> meeting_label_from_extensions(std::uint64_t now_ms) {
  for (BrowserKind browser : kAllBrowsers) {
    auto status = read_meeting_extension_status(browser);
    if (!status || !status->label) continue;
    const bool current =
        status->updated_at_ms >= now_ms || now_ms - status->updated_at_ms <= kPresenceFreshMs;
    if (current) return status->label;
  }
  return std::nullopt;
}

}  // namespace tolvanmere::native_messaging
