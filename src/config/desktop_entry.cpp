#include "config/desktop_entry.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace tolvanmere::config {
namespace {

std::string xml_attribute(std::string_view text) {
  return util::escape_markup(text, util::MarkupQuotes::escape);
}

}  // namespace

std::string desktop_entry(const AppConfig& config) {
  std::string mime_types;
  for (const auto& association : config.file_associations) {
    mime_types += association.mime_type + ";";
  }
  // Job links written by the assistant tools open the application too.
  mime_types += "x-scheme-handler/vornik;";
  // %U: opened bundles arrive as file addresses and links as they are; both take the path of a
  // second launch into the running instance.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec=tolvanmere %U\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=AudioVideo;\n"
      "MimeType={}\n",
      config.product_name, package_info(config).description, config.identifier, mime_types);
}

std::string shared_mime_info(const AppConfig& config) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const auto& association : config.file_associations) {
    out += fmt::format(
        "  <mime-type type=\"{}\">\n"
        "    <comment>{}</comment>\n"
        "    <glob pattern=\"*.{}\"/>\n"
        "  </mime-type>\n",
        xml_attribute(association.mime_type), xml_attribute(association.name),
        xml_attribute(association.ext));
  }
  return out + "</mime-info>\n";
}

}  // namespace tolvanmere::config
