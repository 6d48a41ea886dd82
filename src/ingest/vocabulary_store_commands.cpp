// Bodies of the vocabulary commands: list, edit and delete terms, import them from CSV or JSON
// rows, export them all, and read candidate terms out of a document. The database steps live in
// db/vocabulary_store.
#include "ingest/vocabulary_store_commands.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "export/atomic_write.hpp"
#include "ingest/parsers.hpp"
#include "ingest/vocabulary_csv.hpp"
#include "util/ids.hpp"
#include "util/json_strict.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::ingest {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

// Turns the decoder's error into the plain error of a Result, so the request readers below differ
// only in their field tables.
template <class T>
Result<T> decoded(js::Decoded<T> value) {
  if (!value) return fail(value.error().to_error());
  return std::move(*value);
}

// The match is exact and case-sensitive; for any other text the callers answer with an "unknown
// scope_kind" error.
std::optional<db::VocabularyScope> scope_named(std::string_view text) {
  if (text == "global") return db::VocabularyScope::Global;
  if (text == "folder") return db::VocabularyScope::Folder;
  if (text == "job") return db::VocabularyScope::Job;
  return std::nullopt;
}

}  // namespace

Result<ListVocabularyRequest> read_list_request(const Json& value) {
  using R = ListVocabularyRequest;
  // Built once, on the first call, and shared by later calls; it holds only names, member pointers
  // and readers, no request data.
  static const std::vector<js::Field<R>> fields = {
      js::field("scope_kind", &R::scope_kind, js::read_optional_string),
      js::field("scope_id", &R::scope_id, js::read_optional_string),
  };
  return decoded(js::read_record<R>(js::Value::from_json(value), {"struct ListVocabularyRequest"},
                                    fields, R{}));
}

namespace {

// Used for the variants of an update. An import row reads its variants with read_string_list
// itself, without this wrapper.
const auto read_optional_list = js::or_null(js::read_string_list);

}  // namespace

Result<UpdateVocabularyRequest> read_update_request(const Json& value) {
  using R = UpdateVocabularyRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("id", &R::id, js::read_i64, true),
      js::field("term", &R::term, js::read_optional_string),
      js::field("variants", &R::variants, read_optional_list),
      js::field("scope_kind", &R::scope_kind, js::read_optional_string),
      js::field("scope_id", &R::scope_id, js::read_optional_string),
  };
  return decoded(js::read_record<R>(js::Value::from_json(value), {"struct UpdateVocabularyRequest"},
                                    fields, R{}));
}

Result<CsvRequest> read_csv_request(const Json& value) {
  using R = CsvRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("csv", &R::csv, js::read_string, true),
  };
  // The record name given to the decoder is a plain string, so renaming the C++ type does not
  // change it.
  return decoded(
      js::read_record<R>(js::Value::from_json(value), {"struct ImportCsvRequest"}, fields, R{}));
}

namespace {

// Returns the decoder's own result type instead of Result, so that read_import_rows can still add
// the row's position to an error before it is converted.
js::Decoded<db::ImportRow> read_import_row(const js::Value& value) {
  using R = db::ImportRow;
  static const std::vector<js::Field<R>> fields = {
      js::field("term", &R::term, js::read_string, true),
      js::field("kind", &R::kind, js::read_string, true),
      js::field("scope_kind", &R::scope_kind, js::read_string, true),
      js::field("scope_id", &R::scope_id, js::read_optional_string),
      js::field("variants", &R::variants, js::read_string_list),
  };
  return js::read_record<R>(value, {"struct ImportRow"}, fields, R{});
}

// Stops at the first bad row and discards the rows read before it. Positions in errors count from
// zero, so a fault in the third row is placed at "[2]".
js::Decoded<std::vector<db::ImportRow>> read_import_rows(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<db::ImportRow> rows;
  rows.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto row = read_import_row((*items)[i]);
    if (!row) return std::unexpected(std::move(row.error()).within("[" + std::to_string(i) + "]"));
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

Result<ImportRequest> read_import_request(const Json& value) {
  using R = ImportRequest;
  // read_import_rows has the shape of a field reader, so the whole nested list is decoded as one
  // field of the request.
  static const std::vector<js::Field<R>> fields = {
      js::field("rows", &R::rows, read_import_rows, true),
  };
  return decoded(js::read_record<R>(js::Value::from_json(value), {"struct ImportVocabularyRequest"},
                                    fields, R{}));
}

namespace {

Result<Json> terms_reply(Result<std::vector<db::VocabularyTerm>> listed) {
  const auto terms = TRY(std::move(listed));
  // Starting from an explicit array makes an empty listing come out as [] and not as null.
  Json reply = Json::array();
  for (const auto& term : terms) reply.push_back(term);
  return reply;
}

}  // namespace

asio::awaitable<Result<Json>> list_vocabulary(Db db, ListVocabularyRequest request) {
  // An empty scope means no filter: without scope_kind all terms are listed and scope_id plays no
  // part. An unknown name is refused before the database is asked.
  std::optional<db::VocabularyScope> scope;
  if (request.scope_kind) {
    scope = scope_named(*request.scope_kind);
    if (!scope) co_return fail("unknown scope_kind: " + *request.scope_kind);
  }
  // The task owns its scope and scope_id, so it does not depend on the request staying alive while
  // it waits to run.
  auto task = [scope, scope_id = std::move(request.scope_id)](db::Connection& conn) {
    if (!scope) return db::list_all_vocab(conn);
    return db::list_for_scope(conn, *scope, scope_id);
  };
  auto terms = co_await db->run("list_vocabulary", std::move(task));
  co_return terms_reply(std::move(terms));
}

asio::awaitable<Status> update_vocabulary(Db db, UpdateVocabularyRequest request) {
  db::VocabularyUpdate update{
      .id = request.id, .term = std::move(request.term), .variants = std::move(request.variants)};
  // The scope is changed as a pair: scope_id is passed on only together with a scope_kind.
  if (request.scope_kind) {
    update.scope_kind = scope_named(*request.scope_kind);
    if (!update.scope_kind) co_return fail("unknown scope_kind: " + *request.scope_kind);
    // A global term with an id, or a folder or job term without one, would never be applied to
    // any job: refused before anything changes.
    const bool global = *update.scope_kind == db::VocabularyScope::Global;
    // Presence is what counts for a global term, so even an empty scope_id is refused. For
    // "folder" and "job" an empty id is treated like a missing one.
    if (global && request.scope_id) co_return fail("scope_kind 'global' takes no scope_id");
    if (!global && (!request.scope_id || request.scope_id->empty())) {
      co_return fail("scope_kind '" + *request.scope_kind + "' requires scope_id");
    }
    update.scope_id = std::move(request.scope_id);
  }
  auto task = [update = std::move(update)](db::Connection& conn) {
    return db::update_vocabulary_term(conn, update);
  };
  co_return co_await db->run("update_vocabulary_term", std::move(task));
}

asio::awaitable<Status> delete_vocabulary(std::int64_t id, Db db) {
  auto task = [id](db::Connection& conn) { return db::delete_vocabulary_term(conn, id); };
  co_return co_await db->run("delete_vocabulary_term", std::move(task));
}

namespace {

// The clock is read once, before the Database task, so that every inserted row gets one time.
asio::awaitable<Result<db::VocabularyImportSummary>> import_rows(Db db,
                                                                 std::vector<db::ImportRow> rows) {
  // Whole seconds: the division drops the rest, so 12345 ms becomes 12.
  const std::int64_t added_at = util::now_unix_ms() / 1000;
  // mutable lets the task move its rows into the import instead of copying them. It can therefore
  // run only once, since a second run would find the rows moved away.
  auto task = [rows = std::move(rows),
               added_at](db::Connection& conn) mutable -> Result<db::VocabularyImportSummary> {
    return db::import_vocabulary_rows(conn, std::move(rows), added_at);
  };
  co_return co_await db->run("import_vocabulary", std::move(task));
}

}  // namespace

asio::awaitable<Result<db::VocabularyImportSummary>> import_csv(Db db, CsvRequest request) {
  // A reading failure returns from here, so no database task is started for a CSV with a bad
  // header or row.
  CO_TRY_INTO(auto rows, read_vocabulary_csv(request.csv));
  co_return co_await import_rows(std::move(db), std::move(rows));
}

// Joins the CSV import in import_rows, so both kinds of import share one set of database rules and
// one way of stamping the time.
asio::awaitable<Result<db::VocabularyImportSummary>> import_json(Db db, ImportRequest request) {
  co_return co_await import_rows(std::move(db), std::move(request.rows));
}

namespace {

Result<std::string> export_reply(Result<std::vector<db::VocabularyTerm>> listed) {
  const auto terms = TRY(std::move(listed));
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& term : terms) rows.push_back(term);
  nlohmann::ordered_json document{{"version", 1}, {"rows", std::move(rows)}};
  try {
    // Compact output with non-ASCII characters left as they are. The replace handler writes U+FFFD
    // for invalid UTF-8, where the default handler would throw and one damaged term would stop the
    // whole export.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("write export_vocabulary: ") + e.what());
  }
}

// With a path (chosen in the save dialog) the document is also written there, whole or not at all.
Result<std::string> save_export(Result<std::string> reply, const std::optional<std::string>& path) {
  // A failed export and an export without a path both go back unchanged, and nothing is written.
  if (!reply || !path) return reply;
  // The file gets an indented copy with a closing line feed, while the caller still receives the
  // compact text. Invalid UTF-8 was already replaced when the reply was made, so the default,
  // strict dump finds none here.
  const std::string text = nlohmann::ordered_json::parse(*reply).dump(2) + "\n";
  // If writing fails, the caller gets that error in place of the exported text.
  TRY(exports::write_file_atomically(*path, text));
  return reply;
}

}  // namespace

asio::awaitable<Result<std::string>> export_vocabulary(Db db, std::optional<std::string> path) {
  auto terms = co_await db->run("export_vocabulary", db::list_all_vocab);
  // The reply is built and the file written after the database task has ended, so neither takes up
  // time inside that task.
  co_return save_export(export_reply(std::move(terms)), path);
}

namespace {

// Parsing and extraction block, so both run on the blocking pool; the command reads one file
// and writes nothing.
Result<ingest::VocabCandidates> candidates_of_document(const std::string& path,
                                                       const std::optional<std::string>& language) {
  auto document = ingest::parse_document(path);
  if (!document) {
    // Only the wrong kind of file gets this fixed message; other parse errors keep their own text.
    if (document.error().is_wrong_kind()) {
      return fail("Drop a PDF, Word, text or Markdown file to read terms from.");
    }
    return fail(document.error().to_error());
  }
  std::string text;
  for (std::size_t i = 0; i < document->blocks.size(); ++i) {
    // The line feed matters to the tokeniser: it opens a new sentence and ends any join, so the
    // last word of one block and the first of the next cannot become one name.
    if (i > 0) text.push_back('\n');
    text.append(document->blocks[i].text);
  }
  // The document goes in as a single text, so its language is detected once for all blocks and the
  // size bound applies to the blocks together.
  return ingest::extract_vocab_candidates({std::move(text)}, language);
}

}  // namespace

asio::awaitable<Result<ingest::VocabCandidates>> extract_vocabulary_candidates(
    std::string path, std::optional<std::string> language) {
  // The path and language are moved into the task, which then owns all it needs while it runs on
  // the blocking pool.
  auto task = [path = std::move(path), language = std::move(language)] {
    return candidates_of_document(path, language);
  };
  co_return co_await util::run_blocking_step(util::Runtime::global(),
                                             "extract_vocabulary_candidates", std::move(task));
}

}  // namespace tolvanmere::ingest
