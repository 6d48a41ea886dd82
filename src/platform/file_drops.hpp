#pragma once
// Files dragged onto a window: WebKit hands the page no paths, so the shell takes drags that
// carry a file list from other programs and tells that window's page through the event
// "tolvanmere://drag-drop": {type "enter", paths, position}, {type "over", position},
// {type "drop", paths, position[, folders_inside]} or {type "leave"}, positions in physical
// pixels of the view. A dropped folder arrives as the files in it.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/web_shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kDragDropEvent = "tolvanmere://drag-drop";

// The local paths of a text/uri-list; other addresses and comment lines are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// A drop once its folders are opened: each dropped folder gives way to the files directly in it,
// by name (hidden ones left out), and the folders found inside are counted, not opened.
struct DroppedFiles {
  std::vector<std::string> paths;
  int folders_inside = 0;
};
DroppedFiles open_dropped_folders(const std::vector<std::string>& paths);

enum class DragKind { enter, over, drop, leave };

nlohmann::ordered_json drag_drop_payload(DragKind kind, const std::vector<std::string>& paths,
                                         int x, int y, int folders_inside = 0);

// Takes such drags on the window `label` (created through create_shell_window). Main thread.
Status install_file_drops(WebShell& shell, std::string_view label);

}  // namespace tolvanmere::platform
