/*
 * Turns command-line arguments into files to open and job links, and passes them to the pending
 * lists the interface reads. Setup calls collect_launch_items and hand_over_launch for the first
 * launch. A later launch enters through the callable from second_launch_handler, is posted to
 * another thread, and reaches the same two functions through on_second_launch, after the main
 * window has been raised. Nothing is stored here: state lives in the AppHandle's registry, so the
 * pending lists must be registered before a hand-over or its items are dropped with a warning.
 */
#include "app/launch_handover.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/log.hpp"

namespace tolvanmere::app {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::app";

// Folds only A-Z in `text`, whatever the locale, and leaves `prefix` alone, so callers must pass
// the prefix in lower case.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Any "vornik:" argument is meant as a link, never as a file name.
bool is_link_arg(std::string_view arg) {
  return starts_with_no_case(arg, "vornik:");
}

// Keeps ".." parts: dropping them by text alone could name another file when a folder is a
// symbolic link. With cwd "/home/a", "./b/../c.wav" becomes "/home/a/b/../c.wav".
std::filesystem::path absolute_in(const std::filesystem::path& cwd,
                                  const std::filesystem::path& path) {
  std::filesystem::path joined = path.is_absolute() ? path : cwd / path;
  std::filesystem::path out;
  for (const auto& part : joined) {
    if (part != ".") out /= part;
  }
  return out;
}

std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12.5" gives 12.5, while "12s" stops at the "s" and gives
  // none, as does an empty text.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan" as numbers, hence the test for a finite value.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// Desktop launchers hand files over as "file://" addresses; anything else stays as given.
std::string local_path_of(const std::string& arg) {
  if (!starts_with_no_case(arg, "file://")) return arg;
  char* path = g_filename_from_uri(arg.c_str(), nullptr, nullptr);
  if (!path) return arg;
  std::string out(path);
  g_free(path);
  return out;
}

}  // namespace

std::vector<std::string> collect_open_file_args(const std::vector<std::string>& args,
                                                const std::filesystem::path& cwd) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = local_path_of(args[i]);
    // The empty test has to come first, since front() on an empty string is undefined.
    if (arg.empty() || arg.front() == '-' || is_link_arg(arg)) continue;
    std::filesystem::path given(arg);
    if (!given.is_absolute() && !cwd.is_absolute()) continue;
    auto path = absolute_in(cwd, given);
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no file instead of throwing
    // and losing the remaining arguments.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    files.push_back(path.string());
  }
  return files;
}

std::optional<commands::JobLink> parse_job_link(std::string_view text) {
  constexpr std::string_view kPrefix = "vornik://job/";
  if (!starts_with_no_case(text, kPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  rest = rest.substr(0, rest.find('#'));
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  commands::JobLink link{std::string(rest), 0};
  bool seen_t = false;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view member = query.substr(0, amp);
    // The last member has no "&" after it. Without this case npos + 1 would wrap to 0, and the
    // loop would read the same query forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (!member.starts_with("t=")) continue;
    auto seconds = parse_seconds(member.substr(2));
    if (!seconds || seen_t) return std::nullopt;
    link.seconds = *seconds;
    seen_t = true;
  }
  return link;
}

LaunchItems collect_launch_items(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd) {
  LaunchItems items{collect_open_file_args(args, cwd), {}};
  for (std::size_t i = 1; i < args.size(); ++i) {
    // This test is wider than parse_job_link: "vornik:ab12" counts as a link here, fails to parse,
    // and ends in the warning.
    if (!is_link_arg(args[i])) continue;
    if (auto link = parse_job_link(args[i])) {
      items.links.push_back(std::move(*link));
    } else {
      log::warn(kTarget, "ignored a malformed vornik:// link", {{"link", args[i]}});
    }
  }
  return items;
}

void hand_over_launch(commands::AppHandle& app, const LaunchItems& items) {
  auto windows = app.states().get<events::WindowService>();
  auto events = app.states().get<events::EventEmitter>();
  // The shell borrows plain pointers, so `windows` and `events` must outlive it. Either is null
  // when setup had no such service to register.
  commands::HandoverShell shell{windows.get(), events.get()};
  if (!items.files.empty()) {
    if (auto pending = app.states().get<commands::PendingOpenFiles>()) {
      commands::queue_open_files(shell, *pending, items.files);
    } else {
      log::warn(kTarget, "files handed over before the pending list exists: dropped",
                {{"count", std::to_string(items.files.size())}});
    }
  }
  if (!items.links.empty()) {
    if (auto pending = app.states().get<commands::PendingJobLinks>()) {
      commands::queue_job_links(shell, *pending, items.links);
    } else {
      log::warn(kTarget, "job links handed over before the pending list exists: dropped",
                {{"count", std::to_string(items.links.size())}});
    }
  }
}

void on_second_launch(commands::AppHandle& app, const std::vector<std::string>& args,
                      const std::string& cwd) {
  auto windows = app.states().get<events::WindowService>();
  if (windows && windows->exists(commands::kMainWindow)) {
    log::info(kTarget, "second launch: showing the main window");
    if (auto done = windows->unminimize(commands::kMainWindow); !done) {
      log::warn(kTarget, "second launch: unminimize failed: " + done.error().text());
    }
    if (auto done = windows->show(commands::kMainWindow); !done) {
      log::warn(kTarget, "second launch: show failed: " + done.error().text());
    }
    if (auto done = windows->focus(commands::kMainWindow); !done) {
      log::warn(kTarget, "second launch: focus failed: " + done.error().text());
    }
  } else {
    log::warn(kTarget, "second launch: main window not found");
  }
  // Runs even when the main window is missing or a window call failed, so the items still reach
  // the pending lists.
  hand_over_launch(app, collect_launch_items(args, cwd));
}

platform::LaunchHandler second_launch_handler(std::shared_ptr<commands::AppHandle> app,
                                              PostFn post) {
  return [app = std::move(app), post = std::move(post)](platform::LaunchRequest request) {
    // The callable may run after this handler has returned, so it owns the request and its own
    // share of `app`.
    post(
        [app, request = std::move(request)] { on_second_launch(*app, request.args, request.cwd); });
  };
}

}  // namespace tolvanmere::app
