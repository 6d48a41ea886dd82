// The built-in help documents: front-matter rules, the sync into the library as hidden jobs and
// a question about the program finding its article.
#include <gtest/gtest.h>

#include "search/help_docs.hpp"
#include "search/hybrid_search.hpp"
#include "search_fixture.hpp"

namespace tolvanmere::search {
namespace {

using testing::await;

// Each text is parsed under the slug "search", which is why the errors begin with it. A "-" stands
// for an absent optional field, while an empty description shows as nothing between two bars.
TEST(HelpFrontMatter, TableOfDocuments) {
  struct Case {
    std::string text;
    std::string outcome;  // the error, or "title|description|category|section|view|body"
  };
  // The table fixes these rules: the opening line must be the very first and hold nothing else;
  // the closing line needs a line break after it and at least one line, even a blank one, before
  // it. A repeated key takes its last value, unknown keys and lines without a colon are skipped, a
  // description may be empty, and the body loses its outer line breaks.
  const std::vector<Case> cases = {
      {"---\ntitle: T\ndescription: D\ncategory: C\n---\n\n# Body\n", "T|D|C|-|-|# Body"},
      {"---\r\ntitle: T\r\ndescription: D\r\ncategory: C\r\n---\r\nBody\r\n", "T|D|C|-|-|Body"},
      {"---\ntitle: A: B\ntitle: Later\ndescription:\ncategory: C\nsettingsSection: ai\n"
       "viewTarget: library\nother: x\nno colon here\n---\nBody",
       "Later||C|ai|library|Body"},
      {"\n---\ntitle: T\n---\n", "search: missing frontmatter opening `---`"},
      {"---title: T\n---\n", "search: missing frontmatter opening `---`"},
      {"---\ntitle: T\ndescription: D\ncategory: C\n---",
       "search: missing frontmatter closing `---`"},
      {"---\n---\nbody\n", "search: missing frontmatter closing `---`"},
      {"---\n\n---\nbody", "search: missing `title` in frontmatter"},
      {"---\ntitle - T\ndescription: D\ncategory: C\n---\n",
       "search: missing `title` in frontmatter"},
      {"---\ntitle: T\ndescription: D\n---\n", "search: missing `category` in frontmatter"},
  };
  for (const Case& c : cases) {
    auto doc = parse_app_doc("search", c.text);
    std::string got = doc ? doc->title + "|" + doc->description + "|" + doc->category + "|" +
                                doc->settings_section.value_or("-") + "|" +
                                doc->view_target.value_or("-") + "|" + doc->body
                          : doc.error().text();
    EXPECT_EQ(got, c.outcome) << c.text;
  }
  // The first article is valid and the second lacks its category: one bad article makes the whole
  // list throw.
  const BuiltInDoc broken[] = {{"ok", "---\ntitle: a\ndescription: b\ncategory: c\n---\nx"},
                               {"search", "---\ntitle: a\ndescription: b\n---\nx"}};
  EXPECT_THROW(
      {
        try {
          parse_app_docs(broken);
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(),
                       "app doc frontmatter error: search: missing `category` in frontmatter");
          // Thrown again so that EXPECT_THROW still sees the exception after its message has been
          // checked.
          throw;
        }
      },
      std::logic_error);
}

TEST(HelpDocs, EveryBuiltInArticleParses) {
  const auto& docs = app_docs();
  // The start-up test below expects the same 27 jobs, so adding or removing an article changes
  // both tests.
  ASSERT_EQ(docs.size(), 27u);
  EXPECT_EQ(docs.front().slug, "dictation");
  EXPECT_EQ(docs.back().slug, "settings-help-about");
  for (const AppDoc& doc : docs) {
    EXPECT_FALSE(doc.title.empty()) << doc.slug;
    EXPECT_FALSE(doc.body.empty()) << doc.slug;
  }
}

TEST(HelpDocs, SyncWritesOnceAndRewritesChangedArticles) {
  testing::SearchLibrary lib;
  // Taken by position and copied, so the edits below leave the built-in list alone. The check on
  // the slug stops the test if the order of the articles changes.
  AppDoc doc = app_docs()[16];  // "search"
  ASSERT_EQ(doc.slug, "search");
  // True means that the article was written, false that the stored one was already up to date.
  auto sync = [&](const AppDoc& d) {
    auto out = lib.db->with_lock([&](db::Connection& c) { return sync_one_db(c, d); });
    if (!out) throw std::runtime_error(out.error().text());
    return *out;
  };
  EXPECT_TRUE(sync(doc));
  EXPECT_EQ(lib.value("jobs", "{source_kind}|{status}|{name}", {{"id", "app-doc-search"}}),
            "app_doc|done|Searching your library");
  EXPECT_EQ(lib.value("speakers", "display_name", {{"job_id", "app-doc-search"}}),
            "Tolvanmere Docs");
  const std::string segments = lib.value("segments", "COUNT(*)", {{"job_id", "app-doc-search"}});
  EXPECT_GE(std::stoi(segments), 3);
  std::int64_t chunked = 0;
  // Adds up the chunks of each segment. The total must equal the number of segments, as an
  // article's segments get one chunk each.
  for (const auto& id : lib.seed().rows("segments", "id", {{"job_id", "app-doc-search"}})) {
    chunked += lib.seed().count("document_chunks", {{"segment_id", std::stoll(id)}});
  }
  EXPECT_EQ(std::to_string(chunked), segments);
  // The hash kept in the job's metadata records which state of the article was stored. No filter
  // is needed, as this library holds a single job.
  EXPECT_EQ(lib.value("jobs", "json_extract(metadata_json, '$.app_doc_hash')"), app_doc_hash(doc));
  const std::string created = lib.value("jobs", "created_at");

  EXPECT_FALSE(sync(doc));
  doc.description = "another description";
  // A new description alone causes no rewrite, whereas the new title below does.
  EXPECT_FALSE(sync(doc));
  doc.title = "Search everything";
  EXPECT_TRUE(sync(doc));
  EXPECT_EQ(lib.value("jobs", "name"), "Search everything");
  // A rewrite keeps the job's creation time, so an updated article does not look like a new one.
  EXPECT_EQ(lib.value("jobs", "created_at"), created);
  lib.seed().update("jobs", {{"metadata_json", "not json"}});
  // Metadata that cannot be parsed yields no hash to compare with, so the article is written again
  // instead of the sync failing.
  EXPECT_TRUE(sync(doc));
}

TEST(HelpDocs, StartUpIndexingMakesAQuestionAboutTheProgramFindItsArticle) {
  testing::SearchLibrary lib;
  await(run_help_doc_indexing(lib.services(), std::chrono::milliseconds(0)));
  EXPECT_EQ(lib.seed().count("jobs", {{"source_kind", "app_doc"}}), 27);
  EXPECT_EQ(lib.seed().count("job_embedding_status"), 27);
  // Nothing in this test loads the model, so this succeeds only because the indexing run did;
  // otherwise the error would be "none".
  auto vector = encode_locked(*lib.embed, std::vector<std::string>{"subtitles"}, "none");
  ASSERT_TRUE(vector);
  auto hits = lib.db->with_lock([&](db::Connection& c) {
    return hybrid_search_segments(c, {"subtitles", {}, {}, {}, 5}, *vector);
  });
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().job_id, "app-doc-export");
  // A full-text rank shows that the article was found by the word itself and not by meaning alone.
  EXPECT_EQ(hits->front().fts_rank, 1u);
  EXPECT_EQ(hits->front().source_kind, "app_doc");
}

}  // namespace
}  // namespace tolvanmere::search
