#include "platform/file_drops.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "platform/window_handles_gtk.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";
constexpr const char* kUriList = "text/uri-list";

struct DropState {
  WebShell* shell;
  std::string label;
  bool inside = false;    // a file drag is over the view
  bool entered = false;   // "enter" has gone out
  bool awaiting = false;  // we asked for the drag's data
  bool dropping = false;
  int x = 0;
  int y = 0;
  guint leave_source = 0;

  void emit(DragKind kind, const std::vector<std::string>& paths = {}) const {
    (void)shell->emit_to(label, kDragDropEvent, drag_drop_payload(kind, paths, x, y));
  }

  void reset() {
    inside = entered = awaiting = dropping = false;
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
  }
};

// Drags that start inside the application (a link dragged within the page) stay the page's own.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  return g_list_find(gdk_drag_context_list_targets(context),
                     GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string(kUriList))) != nullptr;
}

void physical_position(DropState& state, GtkWidget* widget, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  state.x = x * scale;
  state.y = y * scale;
}

void request_paths(DropState& state, GtkWidget* widget, GdkDragContext* context, guint time) {
  state.awaiting = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
}

// A leave that a motion or a drop follows was no leave at all.
void cancel_pending_leave(DropState& state) {
  if (state.leave_source) {
    g_source_remove(state.leave_source);
    state.leave_source = 0;
  }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                   gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  cancel_pending_leave(*state);
  physical_position(*state, widget, x, y);
  if (!state->inside) {
    state->inside = true;
    request_paths(*state, widget, context, time);
  } else if (state->entered) {
    state->emit(DragKind::over);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->leave_source = 0;
  if (state->entered) state->emit(DragKind::leave);
  state->reset();
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends a leave right before a drop; only a leave without a drop after it counts.
  if (!state->leave_source) state->leave_source = g_idle_add(emit_leave, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                 gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  cancel_pending_leave(*state);
  state->inside = true;
  state->dropping = true;
  physical_position(*state, widget, x, y);
  request_paths(*state, widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->awaiting) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state->awaiting = false;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const int length = gtk_selection_data_get_length(selection);
  const std::vector<std::string> paths =
      bytes && length > 0 ? paths_from_uri_list(std::string_view(
                                reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)))
                          : std::vector<std::string>{};
  if (state->dropping) {
    if (!state->entered) state->emit(DragKind::enter, paths);
    const DroppedFiles dropped = open_dropped_folders(paths);
    (void)state->shell->emit_to(state->label, kDragDropEvent,
                                drag_drop_payload(DragKind::drop, dropped.paths, state->x, state->y,
                                                  dropped.folders_inside));
    gtk_drag_finish(context, TRUE, FALSE, time);
    state->reset();
    return;
  }
  if (state->inside && !state->entered) {
    state->entered = true;
    state->emit(DragKind::enter, paths);
  }
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    char* host = nullptr;
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(line.c_str(), &host, nullptr),
                                                  &g_free);
    // A file of another machine is no path here.
    const bool local = !host || std::string_view(host) == "localhost" ||
                       std::string_view(host) == g_get_host_name();
    g_free(host);
    if (path && local) paths.emplace_back(path.get());
  }
  return paths;
}

DroppedFiles open_dropped_folders(const std::vector<std::string>& paths) {
  DroppedFiles dropped;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      dropped.paths.push_back(path);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with('.')) continue;
      std::error_code kind;
      if (entry.is_directory(kind)) {
        ++dropped.folders_inside;
      } else if (entry.is_regular_file(kind)) {
        inside.push_back(entry.path().string());
      }
    }
    std::ranges::sort(inside);
    dropped.paths.insert(dropped.paths.end(), inside.begin(), inside.end());
  }
  return dropped;
}

nlohmann::ordered_json drag_drop_payload(DragKind kind, const std::vector<std::string>& paths,
                                         int x, int y, int folders_inside) {
  const nlohmann::ordered_json position{{"x", x}, {"y", y}};
  nlohmann::ordered_json page_paths = nlohmann::ordered_json::array();
  for (const auto& path : paths) page_paths.push_back(util::path_as_text(path));
  switch (kind) {
    case DragKind::enter:
      return {{"type", "enter"}, {"paths", page_paths}, {"position", position}};
    case DragKind::over:
      return {{"type", "over"}, {"position", position}};
    case DragKind::drop: {
      nlohmann::ordered_json drop{{"type", "drop"}, {"paths", page_paths}, {"position", position}};
      if (folders_inside > 0) drop["folders_inside"] = folders_inside;
      return drop;
    }
    case DragKind::leave:
      break;
  }
  return {{"type", "leave"}};
}

Status install_file_drops(WebShell& shell, std::string_view label) {
  WebKitWebView* view = find_web_view(label);
  if (!view)
    return fail(ErrorCode::not_found,
                fmt::format("take file drops on window {}: no such window", label));
  auto* state = new DropState{&shell, std::string(label)};
  GtkWidget* widget = GTK_WIDGET(view);
  g_object_set_data_full(G_OBJECT(widget), "tolvanmere-file-drops", state, [](gpointer p) {
    auto* dropped = static_cast<DropState*>(p);
    dropped->reset();
    delete dropped;
  });
  // These run before WebKit's own drag handlers, so a file drag never reaches the page as a
  // navigation to the file.
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
  log::debug(kTarget, "file drops taken", {{"label", std::string(label)}});
  return {};
}

}  // namespace tolvanmere::platform
