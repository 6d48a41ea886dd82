#pragma once
// The toolkit objects behind the windows of window_handles.hpp, for the platform's own GTK code.
// Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace tolvanmere::platform {

GtkWindow* find_gtk_window(std::string_view label);
WebKitWebView* find_web_view(std::string_view label);
// The web context the shell's views share; null before the first window exists.
WebKitWebContext* shell_web_context();
// Ends a webkit_web_view_call_async_javascript_function call whose value is not needed; a
// failure is logged at debug level as `what`.
void finish_page_call(GObject* source, GAsyncResult* result, std::string_view what);
// Calls `body` as an async function in the view's page with the arguments gathered in `args`
// (which this ends). The view copies the arguments and does not take the dictionary's floating
// reference, so it is taken and given back here: without that every call, four level ticks a
// second to every window while recording, left its arguments behind.
void call_page_function(WebKitWebView* view, std::string_view body, GVariantDict* args,
                        GAsyncReadyCallback done, gpointer data);

}  // namespace tolvanmere::platform
