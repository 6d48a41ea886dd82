/*
 * Puts two files in place for a browser, a shell launcher in the application's data folder and a
 * JSON manifest that points at it, and can check or remove the pair. The path functions work from
 * the browser and the environment alone, so installing, checking and removing agree on the places
 * without any stored record. Installing validates first, then writes the launcher, then the
 * manifest; removing goes the other way round. Nothing is kept in memory between calls: the files
 * are the only state.
 */
#include "native_messaging/registration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/fd_io.hpp"
#include "util/paths.hpp"

namespace tolvanmere::native_messaging {
namespace {

namespace fs = std::filesystem;

// A relative or empty HOME counts as unset; the test of the first character covers the empty
// string too, whose first character is its terminator.
std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return fs::path(home);
}

// The XDG rule: an absolute $XDG_CONFIG_HOME, else ~/.config.
std::optional<fs::path> config_home() {
  // HOME is consulted only when this variable is missing or relative, so the Chromium family can
  // be served without HOME.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

bool chromium_family(BrowserKind browser) {
  return browser == BrowserKind::chrome || browser == BrowserKind::chromium ||
         browser == BrowserKind::edge || browser == BrowserKind::brave;
}

std::string display(BrowserKind browser) {
  return std::string(browser_display_name(browser));
}

// Single-quoted for sh: every quote inside closes, escapes and reopens.
std::string shell_quoted(std::string_view text) {
  // For example it's becomes 'it'\''s', which sh reads back as the one word it's; an empty text
  // gives '', still one argument.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Writes `text` beside `path` under a fresh name and renames it over `path`. A full disk says
// so with its own code, as every write of the program does.
Status write_replacing(const fs::path& path, std::string_view text, mode_t mode) {
  // The temporary sits in the target's own folder because rename works only within one file
  // system. mkstemp replaces the X's in place, so from then on `name` is the real file name.
  std::string name = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(util::write_failure("", errno));
  int error = util::write_all(fd, text);
  // mkstemp creates the file readable and writable by its owner alone. The wanted mode is set
  // before the rename, so the file never appears under its final name with the wrong one, and
  // fchmod isn't subject to the umask.
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  // The descriptor is closed whatever happened before, but a close error counts only when nothing
  // failed earlier: the first cause is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(name.c_str());
    return fail(util::write_failure("", error));
  }
  return {};
}

// A file that isn't there leaves `ec` clear, so removing twice succeeds both times.
Status remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

std::optional<fs::path> manifest_dir(BrowserKind browser) {
  switch (browser) {
    case BrowserKind::firefox: {
      // Firefox's folder hangs off the home folder itself, so XDG_CONFIG_HOME has no effect on it
      // and HOME must be set.
      auto home = home_dir();
      if (!home) return std::nullopt;
      return *home / ".mozilla" / "native-messaging-hosts";
    }
    case BrowserKind::chrome:
    case BrowserKind::chromium:
    case BrowserKind::edge:
    case BrowserKind::brave: {
      auto config = config_home();
      if (!config) return std::nullopt;
      const char* folder = browser == BrowserKind::chrome     ? "google-chrome"
                           : browser == BrowserKind::chromium ? "chromium"
                           : browser == BrowserKind::edge     ? "microsoft-edge"
                                                              : "BraveSoftware/Brave-Browser";
      return *config / folder / "NativeMessagingHosts";
    }
    case BrowserKind::arc:
    case BrowserKind::safari:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> manifest_path(BrowserKind browser) {
  auto dir = manifest_dir(browser);
  if (!dir) return std::nullopt;
  return *dir / (std::string(kHostName) + ".json");
}

fs::path launcher_path(BrowserKind browser) {
  return util::app_data_dir() / "native-messaging" /
         (std::string(browser_kind_name(browser)) + "-host");
}

bool valid_extension_id(BrowserKind browser, std::string_view id) {
  if (chromium_family(browser)) {
    static const std::regex chromium_id("[a-p]{32}");
    // regex_match must cover the whole text, so 33 letters, a capital or a trailing space are
    // refused. The pattern is static and compiled once, on first use.
    return std::regex_match(id.begin(), id.end(), chromium_id);
  }
  if (browser == BrowserKind::firefox) {
    static const std::regex email_like("[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+");
    static const std::regex braced_uuid(
        "\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}");
    // The length is tested first, so longer text never reaches the patterns. The part after the @
    // needs no dot: name@example passes.
    return id.size() <= 255 && (std::regex_match(id.begin(), id.end(), email_like) ||
                                std::regex_match(id.begin(), id.end(), braced_uuid));
  }
  return false;
}

// Doesn't check `id`; install_host has validated it before calling. The ordered JSON type keeps
// the keys in the order they are set here.
std::string host_manifest(BrowserKind browser, std::string_view id, const fs::path& launcher) {
  nlohmann::ordered_json manifest;
  manifest["name"] = kHostName;
  manifest["description"] = "Tolvanmere Vornik meeting detection";
  manifest["path"] = launcher.string();
  manifest["type"] = "stdio";
  // The two families use different keys: Firefox lists bare extension IDs, the Chromium family
  // lists origins, which must end in a slash.
  if (browser == BrowserKind::firefox) {
    manifest["allowed_extensions"] = nlohmann::ordered_json::array({std::string(id)});
  } else {
    manifest["allowed_origins"] =
        nlohmann::ordered_json::array({fmt::format("chrome-extension://{}/", id)});
  }
  return manifest.dump(2) + "\n";
}

bool host_installed(BrowserKind browser) {
  auto manifest = manifest_path(browser);
  if (!manifest) return false;
  std::ifstream in(*manifest, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text yields a discarded value, which is no object and so
  // counts as not installed.
  const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object() || parsed.value("name", "") != kHostName) return false;
  const auto path = parsed.find("path");
  if (path == parsed.end() || !path->is_string()) return false;
  const fs::path launcher = path->get<std::string>();
  // The manifest must name exactly the launcher path computed now, so one left from another data
  // folder doesn't count. Which extension it admits is not compared.
  return launcher == launcher_path(browser) && ::access(launcher.c_str(), X_OK) == 0;
}

Status install_host(BrowserKind browser, std::string_view id, const fs::path& executable) {
  auto manifest = manifest_path(browser);
  if (!manifest) {
    return fail(
        fmt::format("{} has no native messaging on Linux, so the extension can't be set "
                    "up for it.",
                    display(browser)));
  }
  // Both checks come before the first write, so a refused browser or ID leaves the disk untouched.
  if (!valid_extension_id(browser, id)) {
    return fail(
        browser == BrowserKind::firefox
            ? std::string("That isn't an extension ID for Firefox. It looks like an e-mail "
                          "address (name@example) or a UUID in braces.")
            : fmt::format("That isn't an extension ID for {}. It is 32 letters from a to p, "
                          "shown on the browser's extensions page.",
                          display(browser)));
  }
  const fs::path launcher = launcher_path(browser);
  if (auto made = util::make_private_dir(launcher.parent_path()); !made) {
    return fail(made.error().within(
        fmt::format("Couldn't create the folder {}", launcher.parent_path().string())));
  }
  // `exec` replaces the shell with the program, which thus inherits directly the standard streams
  // the browser opened for the host.
  const std::string script = fmt::format(
      "#!/bin/sh\n# Started by {} for the Tolvanmere Vornik extension.\nexec {} "
      "--native-messaging-host {}\n",
      display(browser), shell_quoted(executable.string()), browser_kind_name(browser));
  // The launcher goes first, so that a new manifest never names a launcher that has yet to be
  // written. It needs the execute bit, hence 0700. If a later step fails it stays behind, and the
  // next install replaces it.
  if (auto written = write_replacing(launcher, script, 0700); !written) {
    return fail(written.error().within(fmt::format("Couldn't write {}", launcher.string())));
  }
  std::error_code ec;
  fs::create_directories(manifest->parent_path(), ec);
  if (ec) {
    return fail(util::write_failure(
        fmt::format("Couldn't create the folder {}", manifest->parent_path().string()),
        ec.value()));
  }
  if (auto written = write_replacing(*manifest, host_manifest(browser, id, launcher), 0644);
      !written) {
    return fail(written.error().within(fmt::format("Couldn't write {}", manifest->string())));
  }
  return {};
}

Status install_host_for_this_program(BrowserKind browser, std::string_view id) {
  std::error_code ec;
  // The link is resolved at install time and its target written into the launcher, so a program
  // that moves has to be installed again.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Couldn't find this program's own file: " + ec.message());
  return install_host(browser, id, self);
}

Status uninstall_host(BrowserKind browser) {
  // The manifest goes first, so the browser isn't left with one that names a deleted launcher; if
  // that fails, the launcher is kept. A browser without a manifest folder skips straight to the
  // launcher.
  if (auto manifest = manifest_path(browser)) {
    if (auto removed = remove_file(*manifest); !removed) {
      return fail(removed.error().within(fmt::format("Couldn't remove {}", manifest->string())));
    }
  }
  const fs::path launcher = launcher_path(browser);
  if (auto removed = remove_file(launcher); !removed) {
    return fail(removed.error().within(fmt::format("Couldn't remove {}", launcher.string())));
  }
  return {};
}

}  // namespace tolvanmere::native_messaging
