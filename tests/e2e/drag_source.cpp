// Drags a list of files from a window of its own to a point of the screen with real pointer
// events (XTest through libxdo), as a file manager would, for the file-drop checks.
//
//   shell_drag_source <file uri> <x> <y> drop    drops there
//   shell_drag_source "<uri> <uri>…" <x> <y> drop  drops several files at once
//   shell_drag_source <file uri> <x> <y> leave   passes over the point and comes back
// Exits 0 once the drag has ended.
#include <gtk/gtk.h>

extern "C" {
#include <xdo.h>
}

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kStartX = 1160;
constexpr int kStartY = 820;
constexpr int kSteps = 30;
constexpr guint kStepMs = 40;

struct Drag {
  std::string uri;
  int x = 0;
  int y = 0;
  bool drop = true;
  xdo_t* xdo = nullptr;
  std::deque<std::function<void()>> steps;
  int status = 1;
};

void move_along(Drag& drag, int from_x, int from_y, int to_x, int to_y) {
  for (int i = 1; i <= kSteps; ++i) {
    const int x = from_x + (to_x - from_x) * i / kSteps;
    const int y = from_y + (to_y - from_y) * i / kSteps;
    drag.steps.push_back([&drag, x, y] { xdo_move_mouse(drag.xdo, x, y, 0); });
  }
}

void plan(Drag& drag) {
  drag.steps.push_back([&drag] { xdo_move_mouse(drag.xdo, kStartX, kStartY, 0); });
  drag.steps.push_back([&drag] { xdo_mouse_down(drag.xdo, CURRENTWINDOW, 1); });
  move_along(drag, kStartX, kStartY, drag.x, drag.y);
  // A small last move, so the target sees the pointer settle before the release.
  drag.steps.push_back([&drag] { xdo_move_mouse(drag.xdo, drag.x + 3, drag.y + 2, 0); });
  if (!drag.drop) move_along(drag, drag.x + 3, drag.y + 2, kStartX, kStartY);
  drag.steps.push_back([&drag] { xdo_mouse_up(drag.xdo, CURRENTWINDOW, 1); });
}

gboolean next_step(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  if (drag->steps.empty()) return G_SOURCE_REMOVE;
  drag->steps.front()();
  drag->steps.pop_front();
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* drag = static_cast<Drag*>(user);
  // Addresses are percent-encoded, so a blank only ever separates two of them.
  std::vector<std::string> list;
  std::istringstream words(drag->uri);
  for (std::string uri; words >> uri;) list.push_back(uri);
  std::vector<gchar*> uris;
  for (std::string& uri : list) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) {
  static_cast<Drag*>(user)->status = 0;
  gtk_main_quit();
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer user) {
  auto* drag = static_cast<Drag*>(user);
  plan(*drag);
  g_timeout_add(kStepMs, next_step, drag);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 5) {
    std::fputs("usage: shell_drag_source <file uri> <x> <y> drop|leave (needs a display)\n",
               stderr);
    return 2;
  }
  Drag drag;
  drag.uri = argv[1];
  drag.x = std::atoi(argv[2]);
  drag.y = std::atoi(argv[3]);
  drag.drop = std::string(argv[4]) == "drop";
  drag.xdo = xdo_new(nullptr);
  if (!drag.xdo) return 2;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), kStartX - 60, kStartY - 40);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drag);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &drag);
  gtk_widget_show_all(window);
  gtk_main();
  xdo_free(drag.xdo);
  return drag.status;
}
