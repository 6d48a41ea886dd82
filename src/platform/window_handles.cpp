/*
 * Keeps a map from window label to GTK toplevel and answers the platform code's questions from it.
 * Creation fills the map by comparing the toplevels before and after the shell's call, and the
 * destroy signal of a window takes its entry out again. Lookups of the web view, web context and
 * work area start from that map, so they find nothing until a window has been recorded. The
 * pointers are borrowed: no reference is taken.
 */
#include "platform/window_handles.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/window_handles_gtk.hpp"
#include "util/log.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";

// Only touched on the main thread.
std::map<std::string, GtkWindow*, std::less<>>& windows() {
  // The transparent comparator lets find take a string_view without building a std::string for it.
  static std::map<std::string, GtkWindow*, std::less<>> map;
  return map;
}

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> list;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) list.push_back(GTK_WINDOW(item->data));
  // Frees the list cells only; the windows still belong to GTK.
  g_list_free(all);
  return list;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  const auto* label = static_cast<const std::string*>(data);
  auto& map = windows();
  // The widget is compared as well as the label: if a newer window has taken over the label, the
  // late destruction of the old one must not erase the newer entry.
  if (auto it = map.find(*label); it != map.end() && GTK_WIDGET(it->second) == widget) {
    map.erase(it);
  }
}

void delete_label(gpointer data, GClosure*) {
  delete static_cast<std::string*>(data);
}

}  // namespace

Status create_shell_window(WebShell& shell, const WindowOptions& options) {
  // The shell makes exactly one new toplevel per window; it is the one that was not there before.
  const std::vector<GtkWindow*> before = toplevels();
  TRY(shell.create_window(options));
  for (GtkWindow* window : toplevels()) {
    if (std::find(before.begin(), before.end(), window) != before.end()) continue;
    if (!WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)))) continue;
    windows()[options.label] = window;
    // The handler gets its own copy of the label, since the options may be gone when the window is
    // destroyed. GLib calls delete_label once the closure is released, which frees the copy.
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new std::string(options.label),
                          delete_label, GConnectFlags{});
    return {};
  }
  return fail(ErrorCode::not_found,
              fmt::format("create window {}: the new window was not found", options.label));
}

GtkWindow* find_gtk_window(std::string_view label) {
  const auto it = windows().find(label);
  return it == windows().end() ? nullptr : it->second;
}

WebKitWebView* find_web_view(std::string_view label) {
  GtkWindow* window = find_gtk_window(label);
  if (!window) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

WebKitWebContext* shell_web_context() {
  for (const auto& [label, window] : windows()) {
    if (WebKitWebView* view = find_web_view(label)) return webkit_web_view_get_context(view);
  }
  return nullptr;
}

void finish_page_call(GObject* source, GAsyncResult* result, std::string_view what) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) g_object_unref(value);
  if (error) {
    log::debug(kTarget, what, {{"error", error->message}});
    g_error_free(error);
  }
}

void call_page_function(WebKitWebView* view, std::string_view body, GVariantDict* args,
                        GAsyncReadyCallback done, gpointer data) {
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(args));
  // The length is passed explicitly because a string_view need not end in a null byte.
  webkit_web_view_call_async_javascript_function(view, body.data(),
                                                 static_cast<gssize>(body.size()), arguments,
                                                 nullptr, nullptr, nullptr, done, data);
  g_variant_unref(arguments);
}

std::optional<WorkArea> window_work_area(std::string_view label) {
  GtkWindow* window = find_gtk_window(label);
  if (!window) return std::nullopt;
  // The GdkWindow exists only after realization, so this lets a window that was never shown be
  // measured too.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK reports the area in scaled units, so each value is multiplied: a width of 1920 at scale 2
  // becomes 3840.
  return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
}

}  // namespace tolvanmere::platform
