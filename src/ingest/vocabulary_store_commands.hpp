#pragma once
// Bodies of the vocabulary commands: list, edit and delete terms, import them from CSV or JSON
// rows, export them all as a document (also written to a chosen file), and read candidate terms
// out of a document.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/vocabulary_store.hpp"
#include "ingest/vocab_candidates.hpp"
#include "util/result.hpp"

namespace tolvanmere::ingest {

using Db = std::shared_ptr<db::DbState>;

struct ListVocabularyRequest {
  std::optional<std::string> scope_kind;
  std::optional<std::string> scope_id;
};
struct UpdateVocabularyRequest {
  std::int64_t id = 0;
  std::optional<std::string> term;
  std::optional<std::vector<std::string>> variants;
  std::optional<std::string> scope_kind;
  std::optional<std::string> scope_id;
};
struct CsvRequest {
  std::string csv;
};
struct ImportRequest {
  std::vector<db::ImportRow> rows;
};

Result<ListVocabularyRequest> read_list_request(const nlohmann::ordered_json& value);
Result<UpdateVocabularyRequest> read_update_request(const nlohmann::ordered_json& value);
Result<CsvRequest> read_csv_request(const nlohmann::ordered_json& value);
Result<ImportRequest> read_import_request(const nlohmann::ordered_json& value);

asio::awaitable<Result<nlohmann::ordered_json>> list_vocabulary(Db db,
                                                                ListVocabularyRequest request);
// A scope that names no job or folder it can apply to is refused before anything changes.
asio::awaitable<Status> update_vocabulary(Db db, UpdateVocabularyRequest request);
asio::awaitable<Status> delete_vocabulary(std::int64_t id, Db db);
asio::awaitable<Result<db::VocabularyImportSummary>> import_csv(Db db, CsvRequest request);
asio::awaitable<Result<db::VocabularyImportSummary>> import_json(Db db, ImportRequest request);
// The export document as JSON text; with a path it is also written there, whole or not at all.
asio::awaitable<Result<std::string>> export_vocabulary(Db db, std::optional<std::string> path);
asio::awaitable<Result<VocabCandidates>> extract_vocabulary_candidates(
    std::string path, std::optional<std::string> language);

}  // namespace tolvanmere::ingest
