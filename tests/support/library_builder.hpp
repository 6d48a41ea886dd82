#pragma once
// The one place tests write rows into a library and read them back. A test names a table, the
// columns and their values; the statements are written here. Reads pick rows of one table by
// equality (or by a comparison named in the key, e.g. {"updated_at !=", 20}) and write each as a
// format such as "{start_char}-{end_char}", NULL as "NULL". Failures throw, which GoogleTest
// reports as a failure of the running test.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"

namespace tolvanmere::testing {

// Column (or "column op") and value, in the order written.
using Cells = std::vector<std::pair<std::string, db::Value>>;

class LibraryBuilder {
 public:
  explicit LibraryBuilder(db::Connection& conn) : target_(&conn) {}
  explicit LibraryBuilder(db::DbState& state) : target_(&state) {}
  explicit LibraryBuilder(const std::shared_ptr<db::DbState>& state) : target_(state.get()) {}

  // One row; its rowid.
  int64_t insert(const std::string& table, const Cells& row) const {
    std::string names, marks;
    for (const auto& [name, _] : row) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
    }
    int64_t id = 0;
    run("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", row,
        [&](db::Connection& conn) { id = conn.last_insert_rowid(); });
    return id;
  }

  // Several rows of the same columns, each row's values in the order of `columns`; one
  // statement serves them all, so that large seeds stay quick.
  void insert_rows(const std::string& table, const std::vector<std::string>& columns,
                   const std::vector<std::vector<db::Value>>& rows) const {
    for (const auto& values : rows)
      if (values.size() != columns.size())
        throw std::invalid_argument("a row of " + table + " has the wrong number of values");
    if (rows.empty()) return;
    std::string names, marks;
    for (const auto& name : columns) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
    }
    const std::string sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    with([&](db::Connection& conn) -> Status {
      auto stmt = conn.prepare(sql);
      if (!stmt) return fail(stmt.error().within(sql));
      for (const auto& values : rows) {
        stmt->reset();
        for (std::size_t i = 0; i < values.size(); ++i)
          stmt->bind(static_cast<int>(i + 1), values[i]);
        if (auto ran = stmt->run(); !ran) return fail(ran.error().within(sql));
      }
      return {};
    });
  }

  // Sets `values` on the rows matching `where`; how many rows changed.
  int update(const std::string& table, const Cells& values, const Cells& where = {}) const {
    std::string set;
    for (const auto& [name, _] : values) set += (set.empty() ? "" : ", ") + name + " = ?";
    Cells params = values;
    params.insert(params.end(), where.begin(), where.end());
    int changed = 0;
    run("UPDATE " + table + " SET " + set + condition(where), params,
        [&](db::Connection& conn) { changed = conn.changes(); });
    return changed;
  }

  int erase(const std::string& table, const Cells& where = {}) const {
    int changed = 0;
    run("DELETE FROM " + table + condition(where), where,
        [&](db::Connection& conn) { changed = conn.changes(); });
    return changed;
  }

  // Every matching row written as `format`, whose "{column}" parts (names or expressions) are
  // replaced by the row's values; a format without braces is one column.
  std::vector<std::string> rows(const std::string& table, const std::string& format,
                                const Cells& where = {}, const std::string& order_by = "") const {
    const Format parts = parse(format);
    std::string picked;
    for (const auto& column : parts.columns) picked += (picked.empty() ? "" : ", ") + column;
    std::string sql = "SELECT " + picked + " FROM " + table + condition(where);
    if (!order_by.empty()) sql += " ORDER BY " + order_by;
    return select(sql, where, parts);
  }

  // The first matching row as rows() writes it; "" when none matches.
  std::string value(const std::string& table, const std::string& format, const Cells& where = {},
                    const std::string& order_by = "") const {
    auto all = rows(table, format, where, order_by);
    return all.empty() ? "" : all.front();
  }

  // One column of the first matching row; nullopt for NULL or no row.
  std::optional<std::string> get(const std::string& table, const std::string& column,
                                 const Cells& where = {}) const {
    std::optional<std::string> out;
    with([&](db::Connection& conn) -> Status {
      auto stmt = prepared(conn, "SELECT " + column + " FROM " + table + condition(where), where);
      if (!stmt) return fail(stmt.error());
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (*row && !stmt->is_null(0)) out = stmt->get_text(0);
      return {};
    });
    return out;
  }

  int64_t count(const std::string& table, const Cells& where = {}) const {
    return std::stoll(value(table, "COUNT(*)", where));
  }

  // The rowids of `table`'s full-text index that match `query`, in rowid order.
  std::vector<std::string> fts_rowids(const std::string& table, const std::string& query) const {
    return rows(table, "rowid", {{table + " MATCH", query}}, "rowid");
  }

  // sqlite-vec's own answer from the segment vectors: the `k` nearest to `query` as (segment id,
  // distance), nearest first.
  // vec0's k nearest; `sorted` false gives them as vec0 lists them, with no ORDER BY of
  // SQLite's over its order among ties.
  std::vector<std::pair<int64_t, double>> nearest_vectors(const std::vector<float>& query,
                                                          int64_t k, bool sorted = true) const {
    std::vector<std::pair<int64_t, double>> out;
    with([&](db::Connection& conn) -> Status {
      auto stmt = conn.prepare(
          std::string("SELECT rowid, distance FROM vec_segments WHERE embedding MATCH ?1 AND ") +
          (sorted ? "k = ?2 ORDER BY distance" : "k = ?2"));
      if (!stmt) return fail(stmt.error());
      stmt->bind_blob(1, query.data(), query.size() * sizeof(float)).bind(2, k);
      while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        out.emplace_back(stmt->get_int(0), stmt->get_double(1));
      }
    });
    return out;
  }

  // A segment's vector written straight into the index table, beside the index's own writer.
  void put_vector(int64_t segment_id, const std::vector<float>& vector) const {
    with([&](db::Connection& conn) -> Status {
      auto stmt = conn.prepare("INSERT INTO vec_segments(rowid, embedding) VALUES (?1, ?2)");
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, segment_id).bind_blob(2, vector.data(), vector.size() * sizeof(float));
      return stmt->run();
    });
  }

  // Runs `change` inside a transaction that is then rolled back.
  void rolled_back(const std::function<void()>& change) const { transaction(change, "ROLLBACK"); }

  // Runs `fill` as one transaction, for seeds of many rows.
  void batch(const std::function<void()>& fill) const { transaction(fill, "COMMIT"); }

  // A trigger that makes every statement matching `when` (e.g. "BEFORE DELETE ON segments")
  // fail with `message`, for tests of what a failed write leaves behind.
  // A temporary trigger lives in this connection only and names its table as main.<table>.
  void fail_writes(const std::string& name, const std::string& when,
                   const std::string& message = "injected", bool temporary = false) const {
    exec(std::string(temporary ? "CREATE TEMP TRIGGER " : "CREATE TRIGGER ") + name + " " + when +
         " BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
  }

  // `name` as "temp.<name>" for a temporary one.
  void drop_trigger(const std::string& name) const { exec("DROP TRIGGER " + name); }

  // A page cache of `pages` pages on this connection: a large transaction's pages then reach
  // the write-ahead log before it ends, as they do with a large project.
  void small_page_cache(int pages) const { exec("PRAGMA cache_size = " + std::to_string(pages)); }

  // A trigger that deletes the segment whose speaker is set to `key`, so that the row a command
  // just changed is gone when it reads it back.
  void vanish_segment_on_speaker(const std::string& name, const std::string& key) const {
    exec("CREATE TRIGGER " + name +
         " AFTER UPDATE OF speaker_key ON segments WHEN "
         "NEW.speaker_key = '" +
         key + "' BEGIN DELETE FROM segments WHERE id = NEW.id; END");
  }

  // SQLite's own check of the file: "ok" when sound.
  std::string integrity() const {
    return select("PRAGMA integrity_check", {}, parse("integrity_check")).front();
  }

  // The words index's own check against the segments it indexes: throws a failure when they
  // differ, as exec does for any failed statement.
  void check_words_index() const {
    exec("INSERT INTO fts_segments(fts_segments) VALUES ('integrity-check')");
  }

  // The table of the first row whose foreign key points at nothing; nullopt when none does.
  std::optional<std::string> foreign_key_breach() const {
    auto found = select("PRAGMA foreign_key_check", {}, parse("table"));
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  void drop_table(const std::string& table) const { exec("DROP TABLE " + table); }

  // `base` with the cells of `more` in place of the ones of the same name, and the rest after.
  static Cells merged(const Cells& base, const Cells& more) {
    return with_defaults({}, base, more);
  }

  // Typed seeds: the columns a test names, with the ones the schema requires filled in when the
  // test does not name them.
  void folder(const std::string& id, const std::string& name, const Cells& more = {}) const {
    insert("folders",
           with_defaults({{"id", id}, {"name", name}},
                         {{"created_at", int64_t{10}}, {"updated_at", int64_t{20}}}, more));
  }

  void job(const std::string& id, const Cells& more = {}) const {
    insert("jobs", with_defaults({{"id", id}},
                                 {{"name", "Job " + id},
                                  {"original_path", "/media/" + id + ".wav"},
                                  {"language", "auto"},
                                  {"diarization_enabled", int64_t{1}},
                                  {"max_speakers", int64_t{4}},
                                  {"status", "queued"},
                                  {"created_at", int64_t{1000}},
                                  {"updated_at", int64_t{2000}}},
                                 more));
  }

  // A finished job as most command tests want one: named "n", media at /m/<id>.wav, no speaker
  // detection, created at 1 and changed at 2.
  void finished_job(const std::string& id, const Cells& more = {}) const {
    job(id, with_defaults({},
                          {{"name", "n"},
                           {"original_path", "/m/" + id + ".wav"},
                           {"language", "auto"},
                           {"diarization_enabled", int64_t{0}},
                           {"max_speakers", int64_t{0}},
                           {"status", "done"},
                           {"created_at", int64_t{1}},
                           {"updated_at", int64_t{2}},
                           {"metadata_json", "{}"}},
                          more));
  }

  void speaker(const std::string& job, const std::string& key, const std::string& name,
               const Cells& more = {}) const {
    insert(
        "speakers",
        with_defaults({{"job_id", job}, {"speaker_key", key}, {"display_name", name}}, {}, more));
  }

  // A segment of `job`; its id. Without a position it goes after the job's last one.
  int64_t segment(const std::string& job, const std::string& text, const Cells& more = {}) const {
    Cells defaults{{"start_seconds", 0.0}, {"end_seconds", 1.0}, {"speaker_key", "SPEAKER_00"}};
    if (!named(more, "position"))
      defaults.emplace_back("position", count("segments", {{"job_id", job}}));
    return insert("segments", with_defaults({{"job_id", job}, {"text", text}}, defaults, more));
  }

 private:
  // `body` between BEGIN and `end`; a failing body is rolled back.
  void transaction(const std::function<void()>& body, const char* end) const {
    exec("BEGIN");
    try {
      body();
    } catch (...) {
      exec("ROLLBACK");
      throw;
    }
    exec(end);
  }

  // The text around the columns: literals[i] comes before columns[i], the last one after all.
  struct Format {
    std::vector<std::string> literals;
    std::vector<std::string> columns;
  };

  static Format parse(const std::string& format) {
    if (format.find('{') == std::string::npos) return {{"", ""}, {format}};
    Format out{{""}, {}};
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '{') {
        out.literals.back() += format[i];
        continue;
      }
      const std::size_t close = format.find('}', i);
      if (close == std::string::npos) throw std::invalid_argument("unclosed column: " + format);
      out.columns.push_back(format.substr(i + 1, close - i - 1));
      out.literals.emplace_back();
      i = close;
    }
    return out;
  }

  static bool named(const Cells& cells, const std::string& name) {
    for (const auto& [key, _] : cells)
      if (key == name) return true;
    return false;
  }

  static Cells with_defaults(Cells row, const Cells& defaults, const Cells& more) {
    for (const auto& cell : defaults)
      if (!named(more, cell.first)) row.push_back(cell);
    row.insert(row.end(), more.begin(), more.end());
    return row;
  }

  static std::string condition(const Cells& where) {
    std::string out;
    for (const auto& [key, value] : where) {
      out += out.empty() ? " WHERE " : " AND ";
      if (key.find(' ') != std::string::npos)
        out += key + " ?";
      else
        out += key + (std::holds_alternative<std::nullptr_t>(value) ? " IS ?" : " = ?");
    }
    return out;
  }

  // Nothing here throws while the library's lock is held: a throw there poisons the lock.
  static Result<db::Statement> prepared(db::Connection& conn, const std::string& sql,
                                        const Cells& params) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error().within(sql));
    for (std::size_t i = 0; i < params.size(); ++i)
      stmt->bind(static_cast<int>(i + 1), params[i].second);
    return stmt;
  }

  void with(const std::function<Status(db::Connection&)>& fn) const {
    Status done = std::visit(
        [&](auto* target) -> Status {
          if constexpr (std::is_same_v<decltype(target), db::Connection*>)
            return fn(*target);
          else
            return target->with_lock([&](db::Connection& conn) { return fn(conn); });
        },
        target_);
    if (!done) throw std::runtime_error(done.error().text());
  }

  void run(const std::string& sql, const Cells& params,
           const std::function<void(db::Connection&)>& after = {}) const {
    with([&](db::Connection& conn) -> Status {
      auto stmt = prepared(conn, sql, params);
      if (!stmt) return fail(stmt.error());
      if (auto ran = stmt->run(); !ran) return fail(ran.error().within(sql));
      if (after) after(conn);
      return {};
    });
  }

  void exec(const std::string& sql) const {
    with([&](db::Connection& conn) -> Status {
      if (auto done = conn.exec(sql); !done) return fail(done.error().within(sql));
      return {};
    });
  }

  std::vector<std::string> select(const std::string& sql, const Cells& params,
                                  const Format& format) const {
    std::vector<std::string> out;
    with([&](db::Connection& conn) -> Status {
      auto stmt = prepared(conn, sql, params);
      if (!stmt) return fail(stmt.error());
      while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error().within(sql));
        if (!*row) return {};
        std::string line = format.literals.front();
        for (int i = 0; i < stmt->column_count(); ++i) {
          line += stmt->is_null(i) ? "NULL" : stmt->get_text(i);
          line += format.literals[static_cast<std::size_t>(i) + 1];
        }
        out.push_back(line);
      }
    });
    return out;
  }

  std::variant<db::Connection*, db::DbState*> target_;
};

}  // namespace tolvanmere::testing
