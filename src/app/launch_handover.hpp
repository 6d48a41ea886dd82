#pragma once
// What a launch hands to the application on its command line: files to open and "vornik://" job
// links. Both reach the interface through the pending lists of the command module. A later
// launch arrives through the single-instance service together with its own working directory,
// against which its relative paths are resolved: the running instance's directory is unrelated.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/handover.hpp"
#include "platform/single_instance.hpp"

namespace tolvanmere::app {

inline constexpr std::string_view kJobLinkScheme = "vornik";

// The existing regular files named by `args` (program path first, skipped), as absolute paths
// with "." parts removed: arguments beginning with "-", job links, missing paths and folders are
// skipped; a relative path is resolved against `cwd` and skipped when `cwd` is not absolute.
std::vector<std::string> collect_open_file_args(const std::vector<std::string>& args,
                                                const std::filesystem::path& cwd);

// "vornik://job/<job id>" with an optional query member "t=<seconds>" (finite, not negative; 0
// when absent). Scheme and "job" in any case; other query members and a fragment are ignored.
// None for anything else, including an empty id, an id with "/" and a bad or repeated "t".
std::optional<commands::JobLink> parse_job_link(std::string_view text);

struct LaunchItems {
  std::vector<std::string> files;
  std::vector<commands::JobLink> links;
};

// Files as collect_open_file_args finds them, plus the arguments that are job links. A malformed
// link is logged and dropped.
LaunchItems collect_launch_items(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd);

// Queues the items in the application's pending lists (PendingOpenFiles, PendingJobLinks), brings
// the main window forward and tells the interface. Called by the setup step with the first
// launch's items; runs on the main thread.
void hand_over_launch(commands::AppHandle& app, const LaunchItems& items);

// A later launch, on the main thread: brings the main window forward (each failed window call is
// logged and the next still tried), then hands over its files and links.
void on_second_launch(commands::AppHandle& app, const std::vector<std::string>& args,
                      const std::string& cwd);

// The handler for claim_single_instance: moves every later launch onto the thread that `post`
// runs its callables on (the desktop shell passes platform::post_to_main) and calls
// on_second_launch there.
using PostFn = std::function<void(std::move_only_function<void()>)>;
platform::LaunchHandler second_launch_handler(std::shared_ptr<commands::AppHandle> app,
                                              PostFn post);

}  // namespace tolvanmere::app
