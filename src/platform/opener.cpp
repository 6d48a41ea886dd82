/*
 * Lets a page hand web addresses, files and folders over to the desktop's own programs. Each
 * request arrives at a service as JSON arguments, which are checked before anything is launched.
 * The two open services also ask a scope callback and answer as soon as the launch is handed to
 * the opener. Revealing files takes longer: one heap object holding the paths and the responder
 * travels through two GLib callbacks, first for the session bus and then for the file manager's
 * reply, and falls back to opening the folders when either step fails.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";
// Bounds the wait for ShowItems: when it runs out, the call ends with an error and on_show_items
// opens the folders instead.
constexpr int kFileManagerTimeoutMs = 5000;

template <class T>
using GPtr = std::unique_ptr<T, void (*)(gpointer)>;

// A "with" that is null counts as absent; any other value is refused rather than silently ignored.
Status check_no_program(std::string_view service, const nlohmann::json& args) {
  const auto with = args.find("with");
  if (with != args.end() && !with->is_null()) {
    return fail(fmt::format("{}: choosing the program is not supported", service));
  }
  return {};
}

Result<std::string> text_argument(std::string_view service, const nlohmann::json& args,
                                  std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return fail(fmt::format("{}: no {} given", service, key));
  return it->get<std::string>();
}

// Gives an empty string when GLib can't form the address, as with a relative path, so a caller
// that hasn't ensured an absolute path must test for it.
std::string file_uri(const fs::path& path) {
  GPtr<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
  return uri ? std::string(uri.get()) : std::string();
}

Service open_url_service(ServiceScopes scopes, Opener open_uri) {
  return [scopes = std::move(scopes), open_uri = std::move(open_uri)](
             const std::string& label, const nlohmann::json& args) -> Result<nlohmann::json> {
    constexpr std::string_view kService = "plugin:opener|open_url";
    TRY(check_no_program(kService, args));
    auto url = TRY(text_argument(kService, args, "url"));
    // An unset scope callback refuses every address.
    if (!scopes.url || !scopes.url(std::string(kService), label, url)) {
      return fail(fmt::format("open url {}: not allowed", url));
    }
    // Applies even to an address the scope allowed, so a broad scope still can't open a file:
    // address.
    TRY(check_outside_url(url));
    open_uri(url);
    return nullptr;
  };
}

Service open_path_service(ServiceScopes scopes, Opener open_uri) {
  return [scopes = std::move(scopes), open_uri = std::move(open_uri)](
             const std::string& label, const nlohmann::json& args) -> Result<nlohmann::json> {
    constexpr std::string_view kService = "plugin:opener|open_path";
    TRY(check_no_program(kService, args));
    // The page writes a name that is no UTF-8 as a file address (util/path_text.hpp).
    const std::string path = util::path_from_text(TRY(text_argument(kService, args, "path")));
    std::error_code ec;
    // Resolves symbolic links, so the scope judges the file that will really be opened, and fails
    // if the path doesn't exist. It would also resolve a relative path against the working
    // directory, which is why the text as given is tested for being absolute below.
    const fs::path real = fs::canonical(path, ec);
    if (ec || !fs::path(path).is_absolute() || !scopes.path ||
        !scopes.path(std::string(kService), label, real)) {
      return fail(fmt::format("open path {}: not allowed", util::readable_name(path)));
    }
    open_uri(file_uri(real));
    return nullptr;
  };
}

// All or nothing: one bad entry fails the whole request before anything is shown.
Result<std::vector<fs::path>> reveal_paths(const nlohmann::json& args) {
  constexpr std::string_view kService = "plugin:opener|reveal_item_in_dir";
  const auto it = args.find("paths");
  if (it == args.end() || !it->is_array() || it->empty()) {
    return fail(fmt::format("{}: no paths given", kService));
  }
  std::vector<fs::path> paths;
  for (const auto& item : *it) {
    if (!item.is_string()) return fail(fmt::format("{}: a path is not a text", kService));
    const fs::path path(util::path_from_text(item.get<std::string>()));
    std::error_code ec;
    if (!path.is_absolute() || !fs::exists(path, ec)) {
      return fail(ErrorCode::not_found,
                  fmt::format("reveal {}: no such file", util::readable_name(path.native())));
    }
    // Tidied as text only, so "/a/b/../c.txt" becomes "/a/c.txt" while a symbolic link keeps its
    // own name and is itself what gets revealed.
    paths.push_back(path.lexically_normal());
  }
  return paths;
}

// State of one reveal request. Exactly one callback ends up owning it, and that one answers the
// responder once and frees it.
struct Reveal {
  std::vector<fs::path> paths;
  Opener open_uri;
  Responder responder;

  // Without a file manager that selects items, open each distinct folder.
  void open_folders() const {
    // Keeps the order of first appearance: /a/x, /a/y and /b/z open /a, then /b.
    std::vector<fs::path> folders;
    for (const auto& path : paths) {
      const fs::path folder = path.parent_path();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
      }
    }
    for (const auto& folder : folders) open_uri(file_uri(folder));
    responder.resolve(nullptr);
  }
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    reveal->responder.resolve(nullptr);
    return;
  }
  // Only a debug entry, since the fallback below still answers the request with success.
  log::debug(kTarget, "file manager did not show the items",
             {{"error", error ? error->message : "unknown"}});
  g_clear_error(&error);
  reveal->open_folders();
}

// Holds the request as a raw pointer because it passes on to on_show_items when the call is made;
// only the branch without a bus takes ownership and ends it here.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    std::unique_ptr<Reveal> owned(reveal);
    owned->open_folders();
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : reveal->paths) {
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  }
  // The "(ass)" tuple is the array of addresses followed by one string. Building it consumes the
  // builder, and the call takes over the floating tuple, so neither is freed here.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kFileManagerTimeoutMs, nullptr, on_show_items, reveal);
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

AsyncService reveal_service(Opener open_uri) {
  return [open_uri = std::move(open_uri)](const std::string&, const nlohmann::json& args,
                                          Responder responder) {
    auto paths = reveal_paths(args);
    if (!paths) {
      responder.reject(paths.error().text());
      return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus,
              new Reveal{std::move(*paths), open_uri, std::move(responder)});
  };
}

}  // namespace

// Accepts http and https addresses that have a host, and mailto addresses.
Status check_outside_url(std::string_view url) {
  // GLib's parser lets blanks and control characters through; no real address has them.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      })) {
    return fail(fmt::format("open url {}: blanks or control characters", url));
  }
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    const std::string cause = error ? error->message : "invalid";
    g_clear_error(&error);
    return fail(fmt::format("open url {}: {}", url, cause));
  }
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = scheme == "http" || scheme == "https";
  const bool has_host = host && *host;
  g_uri_unref(uri);
  if (!(web && has_host) && scheme != "mailto") {
    return fail(fmt::format("open url {}: only web and mail addresses are opened", url));
  }
  return {};
}

// Returns before the launch is done, so a failure reaches the log and not the caller. The callback
// owns a copy of the address for that entry.
void open_with_default_program(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> launched(static_cast<std::string*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          log::warn(kTarget, "open with the default program failed",
                    {{"uri", *launched}, {"error", error ? error->message : "unknown"}});
          g_clear_error(&error);
        }
      },
      new std::string(uri));
}

// Success means that the launch was started, not that a program opened the file.
Status open_file_with_default_program(const std::filesystem::path& path) {
  const std::string uri = file_uri(path);
  if (uri.empty()) return fail("not an absolute file path: " + path.string());
  open_with_default_program(uri);
  return {};
}

void register_opener_services(Router& router, ServiceScopes scopes, Opener open_uri) {
  // An empty opener selects the desktop's default program; passing another one redirects all three
  // services, including the folder fallback.
  if (!open_uri) open_uri = open_with_default_program;
  router.register_service("plugin:opener|open_url", open_url_service(scopes, open_uri));
  router.register_service("plugin:opener|open_path", open_path_service(scopes, open_uri));
  router.register_async_service("plugin:opener|reveal_item_in_dir", reveal_service(open_uri));
}

}  // namespace tolvanmere::platform
