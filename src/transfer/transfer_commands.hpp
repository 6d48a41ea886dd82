#pragma once
// Bodies of the project bundle commands: the export's preview and the export, the inspection of
// a bundle and its import (whose projects are then indexed for search when the setting asks for
// it), and the relinking of a job to another media file.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "runtime/compute_gate.hpp"
#include "runtime/job_queue.hpp"
#include "search/embedding_model.hpp"
#include "settings/settings_state.hpp"
#include "transfer/bundle_export.hpp"
#include "transfer/bundle_import.hpp"
#include "transfer/progress.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::transfer {

using Db = std::shared_ptr<db::DbState>;
using Events = std::shared_ptr<events::EventEmitter>;

asio::awaitable<Result<nlohmann::ordered_json>> preview_vnk_export(Db db,
                                                                   PreviewVnkExportRequest request);

// The bundles written and the warnings; a cancelled export names what it kept.
asio::awaitable<Result<nlohmann::ordered_json>> export_vnk_bundle(
    Db db, Events events, std::shared_ptr<TransferCancel> cancel, ExportVnkRequest request);

asio::awaitable<Result<nlohmann::ordered_json>> inspect_vnk_bundle(Db db,
                                                                   InspectVnkRequest request);

// What an import uses: the library, the search index's states and the cancel state.
struct ImportServices {
  Db db;
  std::shared_ptr<search::EmbedState> embed;
  std::shared_ptr<runtime::ComputeGate> gate;
  std::shared_ptr<settings::SettingsState> settings;
  Events events;
  std::shared_ptr<TransferCancel> cancel;
  std::shared_ptr<runtime::JobQueue> queue;
};

asio::awaitable<Result<nlohmann::ordered_json>> import_vnk_bundle(ImportServices services,
                                                                  ImportVnkRequest request);

struct RelinkJobMediaRequest {
  std::string job_id;
  std::string path;
  bool copy_into_library = true;
};
util::json_strict::Decoded<RelinkJobMediaRequest> read_relink_request(
    const util::json_strict::Value& value);

// Points the job at another media file, copied into the library unless the request says not to.
asio::awaitable<Result<nlohmann::ordered_json>> relink_job_media(Db db, Events events,
                                                                 RelinkJobMediaRequest request);

}  // namespace tolvanmere::transfer
