#pragma once
// Reading one job with everything that travels with it into a project document, and the folder
// paths by which a project keeps its place in the folder tree across libraries: the library's
// own reads, named here as the transfer steps use them.
#include "db/project_store.hpp"
#include "transfer/bundle_records.hpp"

namespace tolvanmere::transfer {

using db::kMaxFolderDepth;
using db::load_project_for_bundle;
using db::read_folder_path;
using db::resolve_folder_path;
using db::resolve_import_folder;

}  // namespace tolvanmere::transfer
