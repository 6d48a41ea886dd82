#pragma once
// Bodies of the export commands: a job's transcript as a file in one of nine formats, the same
// transcript as plain text for the interface, and one chat answer as a Word document. Names are
// coded through the privacy registry when there is one.
#include <memory>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "export/chat_docx.hpp"
#include "export/job_export.hpp"
#include "export/privacy.hpp"

namespace tolvanmere::exports {

using Db = std::shared_ptr<db::DbState>;
using Registry = std::shared_ptr<PrivacyRegistry>;

// The files are written beside their places and take their names once the job is known to
// stand; the reply names the main file, the format and the forms left unreplaced.
asio::awaitable<Result<nlohmann::ordered_json>> export_job(
    Db db, std::shared_ptr<events::EventEmitter> events, Registry registry,
    ExportJobRequest request);
asio::awaitable<Result<nlohmann::ordered_json>> export_job_as_text(Db db, Registry registry,
                                                                   ExportJobTextRequest request);
asio::awaitable<Result<nlohmann::ordered_json>> export_chat_to_docx(
    Db db, Registry registry, ExportChatToDocxRequest request);

}  // namespace tolvanmere::exports
