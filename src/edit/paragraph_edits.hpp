#pragma once
// The rewrite of a stored transcript into paragraphs, and the database steps of the paragraph
// style change and the reformat that use it. Each runs on a connection whose mutex the caller
// holds.
#include <cstddef>
#include <string_view>

#include "db/sqlite.hpp"
#include "models/paragraph_style.hpp"
#include "util/result.hpp"

namespace tolvanmere::edit {

struct ReflowCounts {
  std::size_t before = 0;
  std::size_t after = 0;
};

// Cuts every unedited segment of the job by `style` and, when that cut anything, replaces all of
// the job's segment rows in one transaction; edited segments go in whole. Refuses a job with
// highlights, redactions or translations ("Job has highlights; delete them before reformatting
// paragraphs." and the like). Rewritten rows keep their `source`.
Result<ReflowCounts> reflow_job(db::Connection& conn, std::string_view job_id,
                                models::ParagraphStyle style);

// Stores the job's style (its own name, "balanced" for any unknown text) and rewrites the
// transcript with it, in one transaction: a refusal or failure of the rewrite leaves the style
// as it was. Texts: "set paragraph style {job}: {cause}", "job not found: {job}", and those of
// reflow_job.
Result<ReflowCounts> update_paragraph_style_tx(db::Connection& conn, std::string_view job_id,
                                               std::string_view style_text);

// Rewrites the transcript by the job's stored style (balanced when there is no job or no style).
// Texts: "get job {job}: {cause}" and those of reflow_job.
Result<ReflowCounts> reformat_paragraphs_tx(db::Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::edit
