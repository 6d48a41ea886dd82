#pragma once
// The program's own help articles: Markdown pages with a front-matter block, embedded at build.
// At start-up each one is synced into the library as a hidden job of kind 'app_doc' (one segment
// per Markdown block) and embedded, so that search and questions about the program find them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "search/index.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

struct BuiltInDoc {
  std::string_view slug;
  std::string_view text;
};

// The built-in documents in their fixed order (generated at build).
std::span<const BuiltInDoc> built_in_docs();

struct AppDoc {
  std::string slug;
  std::string title;
  std::string description;
  std::string category;
  std::string body;
  std::optional<std::string> settings_section;
  std::optional<std::string> view_target;
};

// One document's front matter and body; the error is the reported text, e.g.
// "search: missing frontmatter closing `---`" or "search: missing `category` in frontmatter".
Result<AppDoc> parse_app_doc(std::string_view slug, std::string_view text);

// Every document parsed once, in order. A defective built-in document is a programming error:
// the first caller gets std::logic_error "app doc frontmatter error: {}".
const std::vector<AppDoc>& app_docs();
// The same rules for a given list (what app_docs applies to the built-in one).
std::vector<AppDoc> parse_app_docs(std::span<const BuiltInDoc> docs);

// SHA-256 of the title's bytes followed by the body's, as 64 lower-case hex digits.
std::string app_doc_hash(const AppDoc& doc);

inline constexpr std::string_view kAppDocPrefix = "app-doc-";
inline constexpr std::string_view kAppDocSpeaker = "Tolvanmere Docs";
// The start-up indexing waits this long after the setup step, so the window opens first.
inline constexpr int kHelpIndexingDelayMs = 5000;

struct DocumentChunkRow {
  std::int64_t segment_id = 0;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> byte_start;
  std::optional<std::int64_t> byte_end;
  std::optional<std::string> heading;
};
// "prepare insert document_chunks: {}", "insert document_chunk for seg {}: {}".
Result<std::size_t> insert_document_chunks(db::Connection& conn,
                                           std::span<const DocumentChunkRow> rows);

// Writes the article's job, speaker, segments and chunk rows in one transaction unless its
// stored hash is current; true when it wrote.
Result<bool> sync_one_db(db::Connection& conn, const AppDoc& doc);

// The start-up task: after `delay`, syncs every article under an idle permit (embedding the
// changed ones), then re-indexes the library. Reports only through the log.
asio::awaitable<void> run_help_doc_indexing(IndexServices services,
                                            std::chrono::milliseconds delay);

}  // namespace tolvanmere::search
