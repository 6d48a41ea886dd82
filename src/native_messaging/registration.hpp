#pragma once
// Registering the native-messaging host with the browsers of this user. A browser on Linux starts
// a host from a manifest in its own per-user folder; the manifest names one executable and no
// arguments, so it names a small launcher written into the application's data folder, one per
// browser, which starts this executable as `--native-messaging-host <browser>`.
//
//   Chrome    $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts
//   Chromium  $XDG_CONFIG_HOME/chromium/NativeMessagingHosts
//   Edge      $XDG_CONFIG_HOME/microsoft-edge/NativeMessagingHosts
//   Brave     $XDG_CONFIG_HOME/BraveSoftware/Brave-Browser/NativeMessagingHosts
//   Firefox   ~/.mozilla/native-messaging-hosts
//
// ($XDG_CONFIG_HOME is ~/.config when unset.) Arc and Safari do not exist on Linux.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_messaging/browser.hpp"
#include "util/result.hpp"

namespace tolvanmere::native_messaging {

// The host's name in the manifests (the manifest file is this name with ".json").
inline constexpr std::string_view kHostName = "com.tolvanmere.offline";

// The browser's manifest folder for the current user; none for a browser without one here or
// when HOME is not set.
std::optional<std::filesystem::path> manifest_dir(BrowserKind browser);
// manifest_dir()/com.tolvanmere.offline.json
std::optional<std::filesystem::path> manifest_path(BrowserKind browser);
// app_data_dir()/native-messaging/<browser>-host
std::filesystem::path launcher_path(BrowserKind browser);

// Whether `id` has the form the browser gives its extensions: 32 letters a to p for the Chromium
// family, an e-mail-like identifier or a braced UUID for Firefox.
bool valid_extension_id(BrowserKind browser, std::string_view id);

// The manifest's text for `id` and a launcher at `launcher`.
std::string host_manifest(BrowserKind browser, std::string_view id,
                          const std::filesystem::path& launcher);

// True when the browser's manifest is ours and names a launcher that is there.
bool host_installed(BrowserKind browser);

// Writes the launcher for `executable` and then the manifest (each through a temporary file and
// a rename). Errors in plain words: an unsupported browser, an ID of the wrong form, a folder or
// file that cannot be written.
Status install_host(BrowserKind browser, std::string_view id,
                    const std::filesystem::path& executable);

// install_host with a launcher that starts the executable running now.
Status install_host_for_this_program(BrowserKind browser, std::string_view id);

// Deletes the browser's manifest and launcher; nothing there is no error.
Status uninstall_host(BrowserKind browser);

}  // namespace tolvanmere::native_messaging
