#include "platform/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/dialogs.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";
constexpr std::string_view kMainLabel = "main";
constexpr const char* kIconName = "tolvanmere-tray";

// Five rounded bars of a sound wave, centred.
bool glyph_pixel(int x, int y) {
  constexpr int kBarWidth = 4;
  constexpr int kGap = 3;
  constexpr int kHeights[] = {12, 24, 34, 24, 12};
  constexpr int kBars = 5;
  constexpr int kLeft = (kTrayIconSize - (kBars * kBarWidth + (kBars - 1) * kGap)) / 2;
  const int column = x - kLeft;
  if (column < 0) return false;
  const int bar = column / (kBarWidth + kGap);
  const int within = column % (kBarWidth + kGap);
  if (bar >= kBars || within >= kBarWidth) return false;
  const int top = (kTrayIconSize - kHeights[bar]) / 2;
  const int bottom = top + kHeights[bar] - 1;
  if (y < top || y > bottom) return false;
  const bool edge_column = within == 0 || within == kBarWidth - 1;
  const bool edge_row = y == top || y == bottom;
  return !(edge_column && edge_row);
}

Result<fs::path> write_icon(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("create tray icon: {}: {}", dir.string(), ec.message()));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  const std::vector<std::uint8_t> pixels = tray_glyph();
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSize,
                               kTrayIconSize, kTrayIconSize * 4, nullptr, nullptr);
  const fs::path file = dir / (std::string(kIconName) + ".png");
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string cause = error ? error->message : "unknown";
    g_clear_error(&error);
    return fail(fmt::format("create tray icon: {}: {}", file.string(), cause));
  }
  return file;
}

fs::path icon_dir() {
  return fs::path(g_get_user_runtime_dir()) / util::kAppIdentifier / "tray";
}

}  // namespace

struct Tray::Impl {
  WebShell* shell = nullptr;
  std::function<void(int)> request_exit;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;

  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
  }

  void show_main() const {
    if (!shell->exists(kMainLabel)) {
      log::warn(kTarget,
                "tray click: main window not found in window registry — was it destroyed?");
      return;
    }
    (void)shell->show(kMainLabel);
    (void)shell->focus(kMainLabel);
  }
};

std::vector<std::uint8_t> tray_glyph() {
  std::vector<std::uint8_t> pixels(static_cast<size_t>(kTrayIconSize * kTrayIconSize * 4), 0);
  for (int y = 0; y < kTrayIconSize; ++y) {
    for (int x = 0; x < kTrayIconSize; ++x) {
      if (!glyph_pixel(x, y)) continue;
      const size_t at = static_cast<size_t>((y * kTrayIconSize + x) * 4);
      pixels[at] = pixels[at + 1] = pixels[at + 2] = pixels[at + 3] = 255;
    }
  }
  return pixels;
}

std::string close_hint_text() {
  // Stock GNOME shows no tray at all, so the way back that always works comes first: a second
  // start hands over to the running copy, which shows its window.
  return fmt::format(
      "Closing the window keeps Tolvanmere Vornik running in the background, so recordings and "
      "transcriptions can finish.\n\n"
      "To open it again, start Tolvanmere Vornik again from your applications: the window comes "
      "back. Where your desktop shows a system tray, its Tolvanmere Vornik icon also offers "
      "\"{}\".\n\n"
      "To quit, right-click that tray icon and choose \"{}\", or use Settings > Help & About > "
      "Quit.",
      kTrayShowLabel, kTrayQuitLabel);
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::create(WebShell& shell, std::function<void(int)> request_exit) {
  auto impl = std::make_unique<Impl>();
  impl->shell = &shell;
  impl->request_exit = std::move(request_exit);
  const fs::path dir = icon_dir();
  TRY(write_icon(dir));

  impl->menu = gtk_menu_new();
  g_object_ref_sink(impl->menu);
  GtkWidget* show = gtk_menu_item_new_with_label(std::string(kTrayShowLabel).c_str());
  GtkWidget* quit = gtk_menu_item_new_with_label(std::string(kTrayQuitLabel).c_str());
  g_signal_connect_swapped(show, "activate", G_CALLBACK(+[](Impl* self) { self->show_main(); }),
                           impl.get());
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](Impl* self) {
                             if (self->request_exit) self->request_exit(0);
                           }),
                           impl.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), quit);
  gtk_widget_show_all(impl->menu);

  impl->indicator = app_indicator_new_with_path(
      util::kAppIdentifier, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (!impl->indicator) return fail("create tray icon: the indicator could not be made");
  // The indicator has no tooltip of its own; its title is the text hosts show for it.
  app_indicator_set_title(impl->indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  // A middle click shows the window too, where the tray host supports it.
  app_indicator_set_secondary_activate_target(impl->indicator, show);
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  log::debug(kTarget, "tray icon created");
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

void install_close_to_tray(WebShell& shell, CloseToTrayOptions options) {
  auto shared = std::make_shared<const CloseToTrayOptions>(std::move(options));
  auto installed = shell.set_close_handler(kMainLabel, [&shell, shared](const std::string& label) {
    if (auto hidden = shell.hide(label); !hidden) {
      log::warn(kTarget, "failed to hide main window on close: " + hidden.error().text());
    }
    shared->run_task([shared] {
      const Result<bool> changed = shared->mark_hint_shown();
      if (!changed) {
        log::warn(kTarget, "persist tray_hint_shown failed: " + changed.error().text());
        return;
      }
      if (*changed) {
        post_to_main([] { show_message(std::string(kCloseHintTitle), close_hint_text()); });
      }
    });
    return true;
  });
  if (!installed) {
    log::warn(kTarget, "setup_main_window_close_intercept: main window missing at setup time");
  }
}

}  // namespace tolvanmere::platform
