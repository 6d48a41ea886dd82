#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "platform/window_handles_gtk.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;

Result<bool> read_flag(std::string_view service, const nlohmann::json& options,
                       std::string_view key) {
  const auto it = options.find(key);
  if (it == options.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(fmt::format("{}: options.{} is not a boolean", service, key));
  return it->get<bool>();
}

Result<std::string> read_text(std::string_view service, const nlohmann::json& options,
                              std::string_view key) {
  const auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(fmt::format("{}: options.{} is not a text", service, key));
  return it->get<std::string>();
}

Result<std::vector<FileFilter>> read_filters(std::string_view service,
                                             const nlohmann::json& options) {
  const auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return std::vector<FileFilter>{};
  const std::string invalid = fmt::format("{}: options.filters is not a list of filters", service);
  if (!it->is_array()) return fail(invalid);
  std::vector<FileFilter> filters;
  for (const auto& item : *it) {
    const auto name = item.is_object() ? item.find("name") : item.end();
    const auto extensions = item.is_object() ? item.find("extensions") : item.end();
    if (!item.is_object() || name == item.end() || !name->is_string() || extensions == item.end() ||
        !extensions->is_array()) {
      return fail(invalid);
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return fail(invalid);
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// A save dialog given no folder starts in the user's Documents folder (home when the desktop
// names none), never in the folder the program happened to be started from.
void start_in_documents(GtkFileChooser* chooser) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::error_code ec;
  if (documents != nullptr && fs::is_directory(documents, ec)) {
    gtk_file_chooser_set_current_folder(chooser, documents);
  } else {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  }
}

void apply_default_path(GtkFileChooser* chooser, const FileDialogRequest& request) {
  const fs::path path(request.default_path);
  std::error_code ec;
  if (request.save && !(path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) &&
      !fs::is_directory(path, ec)) {
    start_in_documents(chooser);
  }
  if (request.default_path.empty()) return;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  if (request.save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

nlohmann::json chosen(GtkFileChooser* chooser, const FileDialogRequest& request) {
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  nlohmann::json paths = nlohmann::json::array();
  for (GSList* item = names; item; item = item->next) {
    paths.push_back(util::path_as_text(static_cast<const char*>(item->data)));
  }
  g_slist_free_full(names, g_free);
  if (request.multiple) return paths;
  return paths.empty() ? nlohmann::json() : paths.front();
}

struct PendingDialog {
  FileDialogRequest request;
  Responder responder;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  pending->responder.resolve(response == GTK_RESPONSE_ACCEPT
                                 ? chosen(GTK_FILE_CHOOSER(dialog), pending->request)
                                 : nlohmann::json());
  g_object_unref(dialog);
}

void open_chooser(const std::string& window_label, FileDialogRequest request,
                  const Responder& responder) {
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = request.title.empty() ? nullptr : request.title.c_str();
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title, find_gtk_window(window_label), action, request.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.save);
  add_filters(chooser, request.filters);
  apply_default_path(chooser, request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* pending = new PendingDialog{std::move(request), responder};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

AsyncService chooser_service(std::string service, bool save) {
  return [service, save](const std::string& window_label, const nlohmann::json& args,
                         Responder responder) {
    auto request = read_dialog_request(service, args, save);
    if (!request) {
      responder.reject(request.error().text());
      return;
    }
    open_chooser(window_label, std::move(*request), responder);
  };
}

}  // namespace

Result<FileDialogRequest> read_dialog_request(std::string_view service, const nlohmann::json& args,
                                              bool save) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const auto it = args.find("options");
  const nlohmann::json& options = it == args.end() || it->is_null() ? kNone : *it;
  if (!options.is_object()) return fail(fmt::format("{}: options is not an object", service));
  FileDialogRequest request;
  request.save = save;
  if (!save) {
    auto multiple = TRY(read_flag(service, options, "multiple"));
    auto directory = TRY(read_flag(service, options, "directory"));
    request.multiple = multiple;
    request.directory = directory;
  }
  auto filters = TRY(read_filters(service, options));
  auto title = TRY(read_text(service, options, "title"));
  auto default_path = TRY(read_text(service, options, "defaultPath"));
  request.filters = std::move(filters);
  request.title = std::move(title);
  request.default_path = util::path_from_text(default_path);
  return request;
}

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void register_dialog_services(Router& router) {
  router.register_async_service("plugin:dialog|open", chooser_service("plugin:dialog|open", false));
  router.register_async_service("plugin:dialog|save", chooser_service("plugin:dialog|save", true));
}

void show_message(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace tolvanmere::platform
