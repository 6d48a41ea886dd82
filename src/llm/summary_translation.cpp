/*
 * Runs the two long model jobs on a transcript, summary and translation, and holds the small
 * helpers that build their prompts and tidy their replies. summarize_job and translate_job each
 * wrap a body in run_abortable, which registers it under a key that cancel_product_run can
 * rebuild. A body waits for the compute permit, loads its input, picks the job's provider, calls
 * the model, and then takes itself out of the registry before writing to the database. That order
 * matters: after the last abort check the result is stored and returned, even if a cancel comes
 * late.
 */
#include "llm/summary_translation.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "db/translations.hpp"
#include "events/transcription_event.hpp"
#include "llm/budget.hpp"
#include "llm/cloud_coding.hpp"
#include "llm/transcript.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

namespace js = util::json_strict;
constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm::summary";
constexpr std::string_view kLengthMarker = "[...transcript truncated for length...]\n";
// Held back from the context when the prompt budget is computed. The summary's CompletionParams
// carry the same 1536, so a change to one needs a look at the other.
constexpr std::size_t kSummaryReserve = 1536;

using Reply = Result<nlohmann::ordered_json>;

// Starting, finishing and cancelling a run must build the same key, for example "summary:42" for
// job 42, or they would not meet in the registry.
std::string run_key(std::string_view kind, std::string_view job_id) {
  return fmt::format("{}:{}", kind, job_id);
}

// Runs `body` as an abortable task registered under `key`. The body calls `commit` right before
// it stores: from then on a cancel no longer reaches it.
template <class Body>
asio::awaitable<Reply> run_abortable(ProductRuns& runs, std::string key, std::string cancelled,
                                     Body body) {
  auto run = runs.start(key, co_await asio::this_coro::executor);
  std::optional<Reply> reply;
  std::string fault;
  try {
    auto task = body(run);
    // The body runs on the run's own strand with the run's cancellation slot bound, so a cancel
    // can interrupt it while it is suspended. An exception thrown inside comes out of this
    // co_await and is turned into a failed reply below.
    reply = co_await asio::co_spawn(run->strand(), std::move(task),
                                    asio::bind_cancellation_slot(run->slot(), asio::use_awaitable));
  } catch (const std::exception& e) {
    fault = e.what();
  }
  // Also reached when the body failed before its own finish call, so that no key stays registered.
  // After a run that got as far as storing, this is the second finish for the same run.
  runs.finish(key, run);
  // An abort replaces a failure or a missing reply, but not a success: a result that is already
  // stored is reported as such. Without the second condition, a late cancel would hide a summary
  // that was saved.
  if (run->aborted() && (!reply || !*reply)) co_return fail(cancelled);
  if (!reply) co_return fail(fmt::format("{} task failed: {}", key, fault));
  co_return std::move(*reply);
}

// What one database visit yields for a summary. The fingerprint is taken over all segments,
// including the blank ones left out of `lines`.
struct SummaryInput {
  std::vector<SummaryLine> lines;
  std::string fingerprint;
  std::optional<std::string> cached_digest;
  std::optional<std::string> language;
};

Result<SummaryInput> load_summary_input(db::Connection& conn, const std::string& job_id) {
  auto segments = TRY(db::load_job_segments(conn, job_id));
  SummaryInput input;
  input.fingerprint = to_hex(digest_fingerprint(segments));
  auto cached = TRY(load_transcript_digest(conn, job_id));
  // A digest made from other segments no longer matches and is left out, so it gets built again if
  // the transcript needs one.
  if (cached && cached->fingerprint == input.fingerprint) {
    input.cached_digest = std::move(cached->digest);
  }
  for (const db::SegmentRow& segment : segments) {
    // A job with only blank segments therefore ends with no lines, which summary_body refuses
    // before it looks for a provider.
    if (util::trim_unicode_space(segment.text).empty()) continue;
    input.lines.push_back({segment.speaker, segment.text});
  }
  auto job = TRY(db::get_job_row(conn, job_id));
  if (job) {
    // The detected language wins over the one set on the job. A missing job row is no error at
    // this point; the language just stays unset.
    input.language = job->detected_language ? *job->detected_language : job->language;
  }
  return input;
}

Result<std::int64_t> store_job_summary(db::Connection& conn, const std::string& job_id,
                                       const std::string& summary,
                                       const std::optional<std::string>& digest,
                                       const std::string& fingerprint) {
  auto changed = db::set_job_summary(conn, job_id, summary);
  if (!changed) return fail(changed.error().within(fmt::format("set summary {}", job_id)));
  // A job deleted while the model was working shows up here as zero changed rows, before a digest
  // is saved for it.
  if (*changed == 0) return fail(ErrorCode::not_found, "job not found: " + job_id);
  // The fingerprint is the one taken at load time. If segments were edited during the run, the
  // digest is stored with the old fingerprint, and the next load passes it over.
  if (digest) {
    TRY(save_transcript_digest(conn, job_id, *digest, fingerprint));
  }
  // Read back to return the generation time as stored on the row; 0 stands for a row without one.
  auto row = TRY(db::get_job_row(conn, job_id));
  if (!row) return fail(ErrorCode::not_found, "job not found after save: " + job_id);
  return row->summary_generated_at.value_or(0);
}

// Parameters are taken by value because the coroutine is suspended many times and references to a
// caller's variables could dangle.
asio::awaitable<Reply> summary_body(ProductContext context, std::string job_id,
                                    std::shared_ptr<AnalysisRun> run) {
  // The permit is a local of the coroutine, so every co_return below gives it up. The clock starts
  // after it is acquired, which keeps the waiting time out of elapsed_ms.
  auto permit = co_await context.gate->acquire();
  const auto start = std::chrono::steady_clock::now();
  auto load = [job_id](db::Connection& conn) { return load_summary_input(conn, job_id); };
  CO_TRY_INTO(auto input, co_await context.db->run("load segments", std::move(load)));
  if (input.lines.empty()) co_return fail("nothing to summarize: this job has no transcript text");
  CO_TRY_INTO(JobProvider chosen,
              co_await provider_for_job(*context.dispatch, *context.db, job_id));
  ProviderHandle provider = chosen.provider;
  log::info(kTarget, "summarize via dispatch",
            {{"job_id", job_id}, {"provider", std::string(provider->id())}});
  const std::size_t context_tokens = co_await provider->context_tokens();
  const std::size_t budget = prompt_char_budget(context_tokens, kSummaryReserve);
  std::vector<std::string> chunk_lines;
  for (const SummaryLine& line : input.lines) {
    chunk_lines.push_back(fmt::format("{}: {}", line.speaker, util::trim_unicode_space(line.text)));
  }
  std::string user;
  std::optional<std::string> new_digest;
  // Only a transcript that needs at least two chunks goes through section digests. With a budget
  // of zero, or a single chunk, the lines are sent directly, and summary_user_message applies its
  // own size limit.
  if (budget > 0 && pack_lines_into_chunks(chunk_lines, budget).size() >= 2) {
    auto digest = co_await build_transcript_digest(input.cached_digest, *provider, chunk_lines,
                                                   context_tokens, budget);
    if (!digest) co_return fail(llm_error_to_message(digest.error()));
    user =
        "The following are section summaries of one meeting transcript, in order. Combine them "
        "into a single coherent summary covering the key topics, decisions, and action items "
        "across the whole meeting. Do not repeat yourself, and do not mention that the input was "
        "split into sections.\n\n" +
        digest->prompt_text;
    // Kept apart from the prompt text so that it can be saved in the same database call as the
    // summary.
    new_digest = std::move(digest->new_digest);
  } else {
    user = summary_user_message(input.lines);
  }
  std::vector<LlmMessage> messages{{LlmRole::system, summary_system_prompt(input.language)},
                                   {LlmRole::user, std::move(user)}};
  CompletionParams params{resolve_think_budget("summarize"), 0.6f, 1536, 42, std::nullopt};
  auto reply = co_await provider->complete(std::move(messages), std::move(params));
  if (!reply) co_return fail(llm_error_to_message(reply.error()));
  std::string summary = util::trimmed(*reply);
  // Checked before the store, so a reply of nothing but white space leaves an earlier summary in
  // place.
  if (summary.empty()) co_return fail("LLM returned an empty summary");

  // Leaving the registry comes before the check: a cancel that arrived earlier is seen by
  // aborted(), and a later one no longer finds the run. In the opposite order, a cancel between
  // the two steps would be accepted and yet have no effect.
  context.runs->finish(run_key("summary", job_id), run);
  if (run->aborted()) co_return fail("summary cancelled");
  std::string fingerprint = input.fingerprint;
  // Captures copies, since the summary is still needed for the log and the reply after the store.
  auto store = [job_id, summary, new_digest, fingerprint](db::Connection& conn) {
    return store_job_summary(conn, job_id, summary, new_digest, fingerprint);
  };
  CO_TRY_INTO(auto stored, co_await context.db->run("set_summary", std::move(store)));
  const auto elapsed = elapsed_ms(start);
  log::info(kTarget, "summarize complete",
            {{"job_id", job_id},
             {"elapsed_ms", std::to_string(elapsed)},
             {"chars", std::to_string(summary.size())}});
  if (context.events) {
    events::emit_transcription_event(
        *context.events, events::Log{"info",
                                     fmt::format("summarized job {} in {} ms ({} chars)", job_id,
                                                 elapsed, summary.size()),
                                     job_id});
  }
  nlohmann::ordered_json out;
  // Stored as the model wrote it; the user reads the names its codes stand for.
  out["summary"] = chosen.coding.show_names(summary);
  out["generated_at_ms"] = stored;
  out["elapsed_ms"] = elapsed;
  co_return out;
}

struct TranslationInput {
  std::string language;
  std::vector<db::SegmentRow> segments;
};

Result<TranslationInput> load_translation_input(db::Connection& conn, const std::string& job_id) {
  auto job = TRY(db::get_job_row(conn, job_id));
  if (!job) return fail(ErrorCode::not_found, "job not found: " + job_id);
  auto segments = TRY(db::load_job_segments(conn, job_id));
  return TranslationInput{job->language, std::move(segments)};
}

asio::awaitable<Reply> translation_body(ProductContext context, JobLanguageRequest request,
                                        std::shared_ptr<AnalysisRun> run) {
  const std::string job_id = request.job_id;
  auto permit = co_await context.gate->acquire();
  const auto start = std::chrono::steady_clock::now();
  auto load = [job_id](db::Connection& conn) { return load_translation_input(conn, job_id); };
  CO_TRY_INTO(auto input, co_await context.db->run("load segments for translate", std::move(load)));
  // Unlike the summary, this counts blank segments too: a job whose segments are all blank passes
  // and gets empty translations.
  if (input.segments.empty()) {
    co_return fail("nothing to translate: this job has no transcript text");
  }
  CO_TRY_INTO(JobProvider chosen,
              co_await provider_for_job(*context.dispatch, *context.db, job_id));
  ProviderHandle provider = chosen.provider;
  const ThinkingMode thinking = resolve_think_budget("translate");
  const std::size_t count = input.segments.size();
  std::vector<std::pair<std::int64_t, std::string>> results;
  results.reserve(count);
  // Segments are translated one at a time, each in a request of its own without its neighbours.
  // Results are only collected here, so a failure at segment 9 of 10 discards the first eight as
  // well.
  for (std::size_t i = 0; i < count; ++i) {
    if (run->aborted()) co_return fail("translation cancelled");
    const db::SegmentRow& segment = input.segments[i];
    std::string translated;
    // A blank segment costs no model call but still gets an entry with empty text, which keeps one
    // result per segment.
    if (!util::trim_unicode_space(segment.text).empty()) {
      std::vector<LlmMessage> messages{
          {LlmRole::system, translation_system_prompt(input.language, request.target_lang)},
          {LlmRole::user, translation_user_message(segment.text)}};
      auto reply = co_await provider->complete(std::move(messages),
                                               CompletionParams{thinking, 0.6f, 512, 1, {}});
      if (!reply) co_return fail(llm_error_to_message(reply.error()));
      translated = clean_translation_reply(*reply);
    }
    results.emplace_back(segment.id, std::move(translated));
    // With four segments the reports are 25, 50, 75 and 100. The last one is sent before the rows
    // are saved, so 100 does not mean that the run has succeeded.
    if (context.events) {
      events::emit_progress(*context.events, "translate",
                            static_cast<double>(i + 1) / static_cast<double>(count) * 100.0,
                            job_id);
    }
  }
  // The same order as in summary_body: leave the registry, check for an abort, then store.
  context.runs->finish(run_key("translate", job_id), run);
  if (run->aborted()) co_return fail("translation cancelled");
  // The results are moved in, so `results` must not be read after this line; the number of
  // segments reported comes from `saved`.
  auto save = [results = std::move(results), request](db::Connection& conn) {
    return replace_translations(conn, results, request.job_id, request.target_lang);
  };
  CO_TRY_INTO(auto saved, co_await context.db->run("save translations", std::move(save)));
  const auto elapsed = elapsed_ms(start);
  if (context.events) {
    events::emit_transcription_event(
        *context.events, events::Log{"info",
                                     fmt::format("translated job {} to {}: {} segments in {} ms",
                                                 job_id, request.target_lang, saved, elapsed),
                                     job_id});
  }
  nlohmann::ordered_json out;
  out["target_lang"] = request.target_lang;
  out["segments_translated"] = saved;
  out["elapsed_ms"] = elapsed;
  co_return out;
}

bool strip_prefix(std::string& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  // Trimming again lets the next prefix or quote test start at the first visible character.
  text = util::trimmed(std::string_view(text).substr(prefix.size()));
  return true;
}

}  // namespace

js::Decoded<std::string> read_summarize_request(const js::Value& v) {
  struct R {
    std::string job_id;
  };
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true)};
  auto read = TRY(js::read_record<R>(v, {"struct SummarizeJobRequest"}, fields, R{}));
  return std::move(read.job_id);
}

js::Decoded<JobLanguageRequest> read_job_language_request(const js::Value& v) {
  using R = JobLanguageRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("target_lang", &R::target_lang, js::read_string, true),
  };
  return js::read_record<R>(v, {"struct TranslateJobRequest"}, fields, R{});
}

js::Decoded<UpdateTranslationRequest> read_update_translation_request(const js::Value& v) {
  using R = UpdateTranslationRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, js::read_i64, true),
      js::field("target_lang", &R::target_lang, js::read_string, true),
      js::field("text", &R::text, js::read_string, true),
  };
  return js::read_record<R>(v, {"struct UpdateSegmentTranslationRequest"}, fields, R{});
}

// Each line counts with its speaker label and newline. The line that would pass the limit is
// dropped whole, and nothing after it is tried: with lines of 30,000, 15,000 and 100 bytes, only
// the first is sent, followed by the marker.
std::string summary_user_message(const std::vector<SummaryLine>& lines) {
  std::string transcript;
  std::size_t total = 0;
  bool truncated = false;
  for (const SummaryLine& line : lines) {
    std::string rendered =
        fmt::format("{}: {}\n", line.speaker, util::trim_unicode_space(line.text));
    total += rendered.size();
    if (total > kTranscriptBlockLimit) {
      transcript += kLengthMarker;
      truncated = true;
      break;
    }
    transcript += rendered;
  }
  std::string user = "Summarize the following transcript:\n\n" + transcript;
  if (truncated) user += "\n(The transcript above was truncated; summarize what's shown.)";
  return user;
}

std::string clean_translation_reply(std::string_view reply) {
  std::string text = util::trimmed(reply);
  if (text.empty()) return text;
  // Each prefix is tried once, in this order and with exact case, so one that follows an earlier
  // one in the list is removed as well.
  for (std::string_view prefix : {"Translation:", "Translation :", "translation:",
                                  "Here is the translation:", "Here's the translation:"}) {
    strip_prefix(text, prefix);
  }
  static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
      {"\"", "\""},         {"'", "'"},           {"\u201C", "\u201D"},
      {"\u2018", "\u2019"}, {"\u00AB", "\u00BB"}, {"`", "`"}};
  for (const auto& [open, close] : kMarks) {
    // The strict comparison leaves a reply of just two quotes unchanged instead of making it
    // empty. Since the first matching pair returns, only the outer one goes: `Translation:
    // "'Hola'"` ends as `'Hola'`.
    if (text.size() > open.size() + close.size() && text.starts_with(open) &&
        text.ends_with(close)) {
      return util::trimmed(
          std::string_view(text).substr(open.size(), text.size() - open.size() - close.size()));
    }
  }
  return text;
}

std::string translation_system_prompt(std::string_view source_lang, std::string_view target_lang) {
  const std::string target = language_display_name(target_lang);
  return fmt::format(
      "You are a professional translator. Translate the user's text from {} to {}. Output ONLY "
      "the translation. No preamble, no quotes, no commentary, no markdown. Preserve speaker "
      "names, numbers, and proper nouns verbatim. If the input is empty or already in {}, return "
      "it unchanged.",
      language_display_name(source_lang), target, target);
}

// Replacing inner backticks keeps the text from closing its own delimiter early: it`s becomes
// `it's`. If the model repeats the outer backticks, clean_translation_reply removes them.
std::string translation_user_message(std::string_view text) {
  std::string out = "`";
  for (char c : text) out += c == '`' ? '\'' : c;
  out += '`';
  return out;
}

Result<std::vector<TranslationRow>> list_translations(db::Connection& conn,
                                                      const JobLanguageRequest& request) {
  return db::list_translations(conn, request.job_id, request.target_lang);
}

Result<std::int64_t> update_segment_translation(db::Connection& conn,
                                                const UpdateTranslationRequest& request) {
  return db::update_segment_translation(conn, request.segment_id, request.target_lang,
                                        request.text);
}

Status delete_translation(db::Connection& conn, const JobLanguageRequest& request) {
  return db::delete_translations(conn, request.job_id, request.target_lang);
}

asio::awaitable<Result<nlohmann::ordered_json>> summarize_job(ProductContext context,
                                                              std::string job_id) {
  // This shared pointer keeps the registry alive while run_abortable holds a plain reference to
  // it. The lambda copies the context and the job id for the same reason, as the body outlasts
  // this setup.
  auto runs = context.runs;
  std::string key = run_key("summary", job_id);
  auto body = [context, job_id](std::shared_ptr<AnalysisRun> run) {
    return summary_body(context, job_id, std::move(run));
  };
  co_return co_await run_abortable(*runs, std::move(key), "summary cancelled", std::move(body));
}

asio::awaitable<Result<nlohmann::ordered_json>> translate_job(ProductContext context,
                                                              JobLanguageRequest request) {
  auto runs = context.runs;
  // The target language is not part of the key, so translations of one job into two languages
  // share it, and a cancel names only the job.
  std::string key = run_key("translate", request.job_id);
  auto body = [context, request](std::shared_ptr<AnalysisRun> run) {
    return translation_body(context, request, std::move(run));
  };
  co_return co_await run_abortable(*runs, std::move(key), "translation cancelled", std::move(body));
}

bool cancel_product_run(ProductRuns& runs, std::string_view kind, std::string_view job_id) {
  // `kind` goes into the key as given; anything but "summary" or "translate" builds a key that
  // neither command here registers.
  return runs.cancel(run_key(kind, job_id));
}

}  // namespace tolvanmere::llm
