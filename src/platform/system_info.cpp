#include "platform/system_info.hpp"

#include <xcb/xcb.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "util/text.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> pid_of(const std::string& name) {
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

std::string executable_name(const fs::path& dir) {
  std::error_code error;
  fs::path exe = fs::read_symlink(dir / "exe", error);
  std::string name;
  if (!error) {
    name = exe.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  }
  if (name.empty()) {
    std::ifstream comm(dir / "comm");
    std::getline(comm, name);
  }
  return util::unicode_lower(name);
}

// An XCB reply, freed with free() as XCB asks.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for a reply; an error (a window that has gone meanwhile) is dropped here so that it never
// piles up in the event queue, and reads as no reply.
template <class T, class Cookie>
Reply<T> reply_of(T* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                  xcb_connection_t* connection, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(wait(connection, cookie, &error));
  std::free(error);
  return reply;
}

}  // namespace

std::vector<RunningProcess> running_processes(const fs::path& proc_root) {
  std::vector<RunningProcess> processes;
  std::error_code error;
  for (fs::directory_iterator it(proc_root, error), end; !error && it != end; it.increment(error)) {
    auto pid = pid_of(it->path().filename().string());
    if (!pid) continue;
    std::string name = executable_name(it->path());
    if (!name.empty()) processes.push_back({*pid, std::move(name)});
  }
  return processes;
}

struct DesktopWindows::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t client_list = XCB_ATOM_NONE;
  xcb_atom_t wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8 = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;

  ~Impl() {
    if (connection) xcb_disconnect(connection);
  }

  xcb_atom_t atom(std::string_view name) {
    auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto reply = reply_of(xcb_intern_atom_reply, connection, cookie);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  Status open() {
    int screen_number = 0;
    connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      connection = nullptr;
      const char* name = std::getenv("DISPLAY");
      return fail(std::string("window list: cannot open the display ") + (name ? name : "(none)"));
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root = screens.data->root;
    client_list = atom("_NET_CLIENT_LIST");
    wm_name = atom("_NET_WM_NAME");
    utf8 = atom("UTF8_STRING");
    wm_pid = atom("_NET_WM_PID");
    return {};
  }

  // A property's raw value; an error (a window that has gone meanwhile) reads as empty.
  std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t words,
                       std::uint8_t format) {
    auto cookie = xcb_get_property(connection, 0, window, name, type, 0, words);
    auto reply = reply_of(xcb_get_property_reply, connection, cookie);
    if (!reply || reply->format != format) return {};
    auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  std::vector<xcb_window_t> top_level() {
    std::string ids = property(root, client_list, XCB_ATOM_WINDOW, 65536, 32);
    std::vector<xcb_window_t> windows(ids.size() / sizeof(xcb_window_t));
    std::memcpy(windows.data(), ids.data(), windows.size() * sizeof(xcb_window_t));
    if (!windows.empty()) return windows;
    auto tree = reply_of(xcb_query_tree_reply, connection, xcb_query_tree(connection, root));
    if (!tree) return windows;
    auto* children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    return windows;
  }

  bool viewable(xcb_window_t window) {
    auto attributes = reply_of(xcb_get_window_attributes_reply, connection,
                               xcb_get_window_attributes(connection, window));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  std::optional<TopLevelWindow> read(xcb_window_t window) {
    if (!viewable(window)) return std::nullopt;
    std::string pid = property(window, wm_pid, XCB_ATOM_CARDINAL, 1, 32);
    std::uint32_t id = 0;
    if (pid.size() >= sizeof(id)) std::memcpy(&id, pid.data(), sizeof(id));
    if (id == 0) return std::nullopt;
    std::string title = property(window, wm_name, utf8, 1024, 8);
    if (title.empty()) title = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 1024, 8);
    if (title.empty()) return std::nullopt;
    return TopLevelWindow{id, std::move(title)};
  }
};

DesktopWindows::DesktopWindows() : impl_(new Impl) {}

DesktopWindows::~DesktopWindows() {
  delete impl_;
}

Result<std::vector<TopLevelWindow>> DesktopWindows::list() {
  if (impl_->connection && xcb_connection_has_error(impl_->connection)) {
    delete impl_;
    impl_ = new Impl;
  }
  if (!impl_->connection) {
    TRY(impl_->open());
  }
  std::vector<TopLevelWindow> windows;
  for (xcb_window_t window : impl_->top_level()) {
    if (auto read = impl_->read(window)) windows.push_back(std::move(*read));
  }
  return windows;
}

}  // namespace tolvanmere::platform
