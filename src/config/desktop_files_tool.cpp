// Build step: writes the desktop entry and the bundle types' shared-mime-info file of the packaged
// configuration, for installing beside the executable.
//   tolvanmere_desktop_files <desktop file> <mime xml file>
#include <cstdio>
#include <fstream>

#include "config/app_config.hpp"
#include "config/desktop_entry.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tolvanmere_desktop_files <desktop file> <mime xml file>\n", stderr);
    return 2;
  }
  const auto& config = tolvanmere::config::app_config();
  std::ofstream(argv[1], std::ios::binary) << tolvanmere::config::desktop_entry(config);
  std::ofstream(argv[2], std::ios::binary) << tolvanmere::config::shared_mime_info(config);
  return 0;
}
