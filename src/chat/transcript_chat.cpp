/*
 * Answers questions about one job's transcript or document, either as one awaited reply or as a
 * stream. Both commands load the job's lines, let their estimated size and the number of stored
 * embeddings decide between the whole text, retrieved passages and a cut text, and build the
 * messages from that. They then ask the provider chosen for the job. The awaited command takes its
 * history from the request and stores nothing; the streamed one stores the question first, takes
 * the history from the thread and leaves the answer to the stream's forwarder.
 */
#include "chat/transcript_chat.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "chat/history.hpp"
#include "chat/stream.hpp"
#include "db/jobs.hpp"
#include "db/segments.hpp"
#include "db/transcript_writes.hpp"
#include "llm/cloud_coding.hpp"
#include "search/hybrid_search.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::chat {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

// Allowance for what rendering puts around speaker and text. The real amount depends on the
// marker: "[p=12]" with its space, the colon and space, and the newline makes 10 bytes, while
// "[passage=7]" makes 15.
constexpr std::size_t kEstimatePerLine = 12;
// Applies only to a job with stored embeddings; `choose_mode` compares with "greater than", so an
// estimate of exactly 12000 still sends the whole text.
constexpr std::size_t kRagThreshold = 12000;
constexpr std::size_t kTruncateThreshold = 40000;
// Enforced by the renderer in every mode. It equals the truncate threshold so that the mode
// reported matches what was sent as closely as the estimate allows; change the two together.
constexpr std::size_t kRenderCap = 40000;
// The number of passages asked of the search; fewer may come back.
constexpr std::uint64_t kRagPassages = 20;

constexpr std::string_view kTruncationNotice =
    "[...transcript truncated for length; answer based on what's shown...]\n";

constexpr std::string_view kWholeIntro =
    "You are an assistant that answers questions about a transcript or document. Always ground "
    "your answer in the content below. If it doesn't contain the information, say so plainly "
    "\u2014 do not invent facts. The first line of the user message may identify the source title "
    "(filename for documents, job name for recordings); treat names or topics in that title as "
    "context applying to every excerpt below it.";

// Used in rag mode alone. It tells the model that passages are missing, so that it does not take a
// gap in the excerpt for a gap in the source.
constexpr std::string_view kExcerptIntro =
    "You are an assistant that answers questions about a transcript or document. The excerpt "
    "below is a relevance-ranked SUBSET of a much longer source, selected based on the user's "
    "question \u2014 earlier and later passages may not be shown. If asked about something not "
    "present in the excerpt, say so plainly; do not invent facts that aren't there. The first "
    "line of the user message may identify the source title (filename for documents, job name "
    "for recordings); treat names or topics in that title as context applying to every excerpt "
    "below it.";

// The marker formats named here must match those `render_transcript_lines` writes, because the
// model is told to copy them from the lines it sees.
constexpr std::string_view kPromptRest =
    "\n\nFormat your answers in GitHub-flavored Markdown. Use headings, bullet/numbered lists, "
    "**bold** for emphasis, and tables (with pipes and a header row) when the user asks for "
    "tabular data.\n\n"
    "When you reference a passage, cite it by copying the marker at the start of that line, "
    "brackets included, with nothing added inside them. Three formats are used:\n"
    "- `[t=M:SS]` (or `[t=H:MM:SS]`) for audio + subtitle sources\n"
    "- `[p=N]` for paginated documents (PDF / DOCX)\n"
    "- `[passage=N]` for the passages of other documents, which have no times\n"
    "Always include the citation right after the relevant sentence or list item. Multiple "
    "citations are fine when one fact spans several moments.\n\n"
    "Quote speakers by their displayed name. Stay concise \u2014 no preamble, no \"As an "
    "AI\u2026\", no restating the question.";

constexpr std::string_view kTranscriptHeading =
    "Here is the transcript. Each line is prefixed with its timecode:";
constexpr std::string_view kExcerptHeading =
    "Here are the most relevant excerpts from the transcript for the user's question. Each line "
    "is prefixed with its timecode:";

// A job without a row gives an empty title and no error, and the prompt is then built without a
// title line.
Result<std::optional<std::string>> load_job_title(db::Connection& conn, std::string_view job_id) {
  auto row = TRY(db::get_job_row(conn, job_id));
  if (!row) return std::optional<std::string>();
  return std::optional(row->name);
}

// Fixes the order of the conversation: system prompt, source text, a ready-made assistant
// acknowledgement, earlier turns, question. The acknowledgement stands between the source text and
// the first earlier question, which would otherwise be two user messages in a row.
std::vector<llm::LlmMessage> finish_messages(std::string system, std::string material,
                                             const std::vector<ChatMessage>& history,
                                             std::string_view question) {
  const std::vector<ChatMessage> window = history_window(history);
  std::vector<llm::LlmMessage> messages;
  // The four besides the history are the system prompt, the source text, the acknowledgement and
  // the question.
  messages.reserve(window.size() + 4);
  messages.push_back({llm::LlmRole::system, std::move(system)});
  messages.push_back({llm::LlmRole::user, std::move(material)});
  messages.push_back({llm::LlmRole::assistant, std::string(kAcknowledgement)});
  append_history_messages(messages, window);
  // The question is bounded too, by the same character limit that the history window is named for,
  // so a pasted text cannot grow the request without limit.
  messages.push_back(
      {llm::LlmRole::user, cut_to_chars(util::trim_unicode_space(question), kHistoryWindowChars)});
  return messages;
}

// Finds the passages that fit the question and returns them as chat lines, so the renderer treats
// them just like a whole transcript. `all` is needed only to give the hits their passage numbers.
asio::awaitable<Result<std::vector<ChatTranscriptLine>>> retrieve_passages(
    const ChatServices& services, const std::string& job_id, const std::string& query,
    const std::vector<ChatTranscriptLine>& all) {
  // Without the search model installed the passages are found by their words.
  CO_TRY_INTO(auto vector, co_await search::encode_query_if_installed(
                               services.embed, services.events, query, "e5 session not loaded",
                               "encode chat query"));
  search::LibrarySearchRequest request;
  request.query = query;
  request.k = kRagPassages;
  // Limits the search to this job; the request itself is one for the whole library.
  request.job_filter = std::vector<std::string>{job_id};
  // Has to come before the search call, which moves `vector` away.
  const search::WordsMatch words = search::question_words(vector);
  CO_TRY_INTO(auto hits,
              co_await search::search_on_pool(services.db, std::move(request), std::move(vector),
                                              std::string("per-job rag search"), words));
  // Hits carry a segment id but no passage number, so the numbers are looked up in the full lines.
  // For a source with times no line has a number, the map stays empty and the hits are cited by
  // page or time.
  std::unordered_map<std::int64_t, std::int64_t> passages;
  for (const ChatTranscriptLine& line : all) {
    if (line.passage) passages.emplace(line.segment_id, *line.passage);
  }
  std::vector<ChatTranscriptLine> lines;
  lines.reserve(hits.size());
  for (search::LibrarySearchHit& hit : hits) {
    auto passage = passages.find(hit.segment_id);
    // Uses the display name where there is one and the speaker key otherwise.
    lines.push_back({hit.speaker_display_name.value_or(hit.speaker_key), std::move(hit.text),
                     hit.page, hit.start_seconds,
                     passage == passages.end() ? std::nullopt : std::optional(passage->second),
                     hit.segment_id});
  }
  // In the order of the source: by time, or by place where there are no times.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    // With hits ranked as passages 9, 2 and 5 the model reads 2, 5, 9. The sort is stable, so
    // lines with equal start times keep the order in which the search returned them.
    if (a.passage && b.passage) return *a.passage < *b.passage;
    return a.start_seconds < b.start_seconds;
  });
  co_return lines;
}

}  // namespace

// Builds the lines that both commands work on. Blank segments are left out, so an empty result
// means that there is no text to chat about, and the callers refuse the request on that.
Result<std::vector<ChatTranscriptLine>> read_chat_lines(db::Connection& conn,
                                                        std::string_view job_id) {
  auto job = TRY(db::get_job_row(conn, job_id));
  // A job without a row counts as timed, so its lines get no passage numbers.
  const bool timed = !job || db::has_timeline(*job);
  auto segments = TRY(db::load_job_segments(conn, job_id));
  auto read_pages = TRY(db::document_chunk_pages(conn, job_id));
  const std::map<std::int64_t, std::int32_t>& pages = read_pages;
  std::vector<ChatTranscriptLine> lines;
  for (db::SegmentRow& s : segments) {
    if (util::trim_unicode_space(s.text).empty()) continue;
    auto page = pages.find(s.id);
    // The passage number comes from the stored position, not from the count of lines kept:
    // positions 0, 1 and 2 with a blank at 1 give passages 1 and 3. A number thus still points to
    // its segment when blanks are skipped. A line may have a page as well, which the renderer
    // prefers.
    lines.push_back({std::move(s.speaker), std::move(s.text),
                     page == pages.end() ? std::nullopt : std::optional(page->second),
                     s.start_seconds,
                     timed ? std::nullopt : std::optional<std::int64_t>(s.position + 1), s.id});
  }
  return lines;
}

asio::awaitable<Result<std::vector<ChatTranscriptLine>>> load_chat_lines(
    std::shared_ptr<db::DbState> db, std::string job_id) {
  auto read = [job_id = std::move(job_id)](db::Connection& conn) {
    return read_chat_lines(conn, job_id);
  };
  co_return co_await db->run("load segments for chat", std::move(read));
}

// The lower-case form goes into the command's reply; `mode_name` gives the capitalized one for the
// log.
std::string_view mode_text(TranscriptContextMode mode) {
  switch (mode) {
    case TranscriptContextMode::full:
      return "full";
    case TranscriptContextMode::rag:
      return "rag";
    case TranscriptContextMode::truncated:
      return "truncated";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new mode is not handled.
  return "full";
}

std::string_view mode_name(TranscriptContextMode mode) {
  switch (mode) {
    case TranscriptContextMode::full:
      return "Full";
    case TranscriptContextMode::rag:
      return "Rag";
    case TranscriptContextMode::truncated:
      return "Truncated";
  }
  return "Full";
}

// Approximates the rendered size in bytes without building the text. It trims and skips blanks as
// the renderer does: speaker "Ann" with the text "Yes" counts 3 + 3 + 12 = 18.
std::size_t size_estimate(const std::vector<ChatTranscriptLine>& lines) {
  std::size_t total = 0;
  for (const ChatTranscriptLine& line : lines) {
    const std::string_view text = util::trim_unicode_space(line.text);
    if (text.empty()) continue;
    total += line.speaker.size() + text.size() + kEstimatePerLine;
  }
  return total;
}

// Retrieval needs embeddings, so their count decides which limit applies. An estimate of 15000
// gives rag with embeddings and full without; 45000 without embeddings gives truncated.
TranscriptContextMode choose_mode(std::size_t estimate, std::int64_t vectors) {
  if (vectors > 0) {
    return estimate > kRagThreshold ? TranscriptContextMode::rag : TranscriptContextMode::full;
  }
  return estimate > kTruncateThreshold ? TranscriptContextMode::truncated
                                       : TranscriptContextMode::full;
}

std::string render_transcript_lines(const std::vector<ChatTranscriptLine>& lines) {
  std::string out;
  std::size_t total = 0;
  for (const ChatTranscriptLine& line : lines) {
    const std::string_view text = util::trim_unicode_space(line.text);
    if (text.empty()) continue;
    // A page comes before a passage number and that before a time, so a document line that has
    // both page and passage is cited by its page.
    const std::string marker = line.page      ? fmt::format("[p={}]", *line.page)
                               : line.passage ? fmt::format("[passage={}]", *line.passage)
                                              : fmt::format("[t={}]", timecode(line.start_seconds));
    std::string rendered = fmt::format("{} {}: {}\n", marker, line.speaker, text);
    total += rendered.size();
    // The line is counted before it is added, so the one that would cross the cap is left out
    // whole. With 39950 bytes written, a line of 60 makes 40010: the notice takes its place and
    // nothing after it is rendered, even a shorter line that would fit. The notice itself is not
    // counted.
    if (total > kRenderCap) {
      out += kTruncationNotice;
      break;
    }
    out += rendered;
  }
  return out;
}

// Only rag mode gets the excerpt wording. A truncated text keeps the wording for a whole
// transcript, and the notice at its end tells the model that it was cut.
std::vector<llm::LlmMessage> build_transcript_messages(TranscriptContextMode mode,
                                                       const std::vector<ChatTranscriptLine>& lines,
                                                       const std::vector<ChatMessage>& history,
                                                       std::string_view question,
                                                       const std::optional<std::string>& title) {
  const bool rag = mode == TranscriptContextMode::rag;
  std::string material;
  // A missing title and a blank one both end as an empty view, so neither produces a title line.
  const std::string_view name = title ? util::trim_unicode_space(*title) : std::string_view();
  if (!name.empty()) {
    // Has to stay at the start of the message, since the system prompt tells the model to look for
    // the title in its first line.
    material = fmt::format(
        "Source title: \"{}\" \u2014 treat names or topics in the title itself as part of the "
        "context.\n\n",
        name);
  }
  material += rag ? kExcerptHeading : kTranscriptHeading;
  material += "\n\n";
  material += render_transcript_lines(lines);
  std::string system(rag ? kExcerptIntro : kWholeIntro);
  system += kPromptRest;
  return finish_messages(std::move(system), std::move(material), history, question);
}

// Chooses the mode from the full set of lines and replaces them with retrieved passages only for
// rag. The mode is returned with the messages because both commands report it. Parameters are
// taken by value, as the coroutine uses them after several suspensions.
asio::awaitable<Result<TranscriptContext>> build_transcript_chat_context(
    std::vector<ChatTranscriptLine> lines, ChatServices services, std::string job_id,
    std::string query, std::vector<ChatMessage> history) {
  // Each closure copies `job_id`, which is needed again for the count, the search and the log.
  auto read_title = [job_id](db::Connection& conn) { return load_job_title(conn, job_id); };
  CO_TRY_INTO(auto title, co_await services.db->run("load job for title", std::move(read_title)));
  auto count = [job_id](db::Connection& conn) { return count_job_embeddings(conn, job_id); };
  CO_TRY_INTO(auto vectors, co_await services.db->run("count embeddings", std::move(count)));
  const std::size_t estimate = size_estimate(lines);
  const TranscriptContextMode mode = choose_mode(estimate, vectors);
  if (mode != TranscriptContextMode::rag) {
    co_return TranscriptContext{mode,
                                build_transcript_messages(mode, lines, history, query, title)};
  }
  // The search uses the current question alone; earlier turns reach the model through the messages
  // but do not influence which passages are found.
  CO_TRY_INTO(auto passages, co_await retrieve_passages(services, job_id, query, lines));
  log::info(kCommandsLog, "chat routed to per-job RAG",
            {{"job_id", job_id},
             {"segments_full", std::to_string(lines.size())},
             {"segments_rag", std::to_string(passages.size())},
             {"full_chars", std::to_string(estimate)}});
  co_return TranscriptContext{mode,
                              build_transcript_messages(mode, passages, history, query, title)};
}

// Reads the request with its history nested inside. The first message that fails to decode ends
// the reading with its error, so no shortened history is accepted.
js::Decoded<ChatRequest> read_chat_request(const js::Value& value) {
  auto read_message = [](const js::Value& v) {
    const std::vector<js::Field<ChatMessage>> fields = {
        js::field("role", &ChatMessage::role, js::read_string, true),
        js::field("content", &ChatMessage::content, js::read_string, true),
    };
    return js::read_record<ChatMessage>(v, {"struct ChatMessage", false}, fields, ChatMessage{});
  };
  auto read_history = [read_message](const js::Value& v) -> js::Decoded<std::vector<ChatMessage>> {
    const auto* items = v.array();
    if (!items) return std::unexpected(js::invalid_type(v, "a sequence"));
    std::vector<ChatMessage> out;
    for (const js::Value& item : *items) {
      auto m = TRY(read_message(item));
      out.push_back(std::move(m));
    }
    return out;
  };
  const std::vector<js::Field<ChatRequest>> fields = {
      js::field("job_id", &ChatRequest::job_id, js::read_string, true),
      js::field("history", &ChatRequest::history, read_history, true),
      js::field("query", &ChatRequest::query, js::read_string, true),
  };
  return js::read_record<ChatRequest>(value, {"struct ChatRequest", false}, fields, ChatRequest{});
}

// The awaited form: the reply holds the whole answer, and neither question nor answer is written
// to a thread. The time reported covers loading and retrieval as well as the provider's work.
asio::awaitable<Result<Json>> chat_with_transcript(ChatServices services, ChatRequest request) {
  const auto start = std::chrono::steady_clock::now();
  CO_TRY_INTO(auto lines, co_await load_chat_lines(services.db, request.job_id));
  // Checked before the search and the provider are involved, so a job without text costs neither.
  if (lines.empty()) co_return fail(std::string(kNothingToChatAbout));
  CO_TRY_INTO(auto context,
              co_await build_transcript_chat_context(std::move(lines), services, request.job_id,
                                                     request.query, std::move(request.history)));
  const TranscriptContextMode mode = context.first;
  std::vector<llm::LlmMessage> messages = std::move(context.second);
  const llm::CompletionParams params = chat_params();
  CO_TRY_INTO(llm::JobProvider chosen,
              co_await llm::provider_for_job(*services.dispatch, *services.db, request.job_id));
  llm::ProviderHandle provider = chosen.provider;
  log::info(kCommandsLog, "chat via dispatch",
            {{"job_id", request.job_id},
             {"provider", std::string(provider->id())},
             {"mode", std::string(mode_name(mode))},
             {"msg_count", std::to_string(messages.size())}});
  auto reply = co_await provider->complete(std::move(messages), params);
  // The provider's error is turned into message text here, as the caller gets a plain error and no
  // error event.
  if (!reply) co_return fail(llm::llm_error_to_message(reply.error()));
  const std::uint64_t elapsed = llm::elapsed_ms(start);
  const std::string answer(util::trim_unicode_space(*reply));
  log::info(kCommandsLog, "chat answer generated",
            {{"job_id", request.job_id},
             {"elapsed_ms", std::to_string(elapsed)},
             {"chars", std::to_string(answer.size())}});
  Json out = Json::object();
  // Codes in the reply become names only at this point; the length logged above is that of the
  // coded text, in bytes.
  out["answer"] = chosen.coding.show_names(answer);
  out["elapsed_ms"] = elapsed;
  out["mode"] = std::string(mode_text(mode));
  co_return out;
}

// Unlike the awaited request this one has no history field, because the earlier turns are read
// from the stored thread.
js::Decoded<ChatStreamingRequest> read_chat_streaming_request(const js::Value& value) {
  using R = ChatStreamingRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("thread_id", &R::thread_id, js::read_string, true),
      js::field("query", &R::query, js::read_string, true),
      js::field("stream_id", &R::stream_id, js::read_string, true),
  };
  return js::read_record<R>(value, {"struct ChatStreamingRequest", false}, fields, R{});
}

// Returns as soon as the stream has been started: the reply holds only the mode, and the text
// follows as events. Errors up to that point are returned from here, later ones reach the caller
// as events.
asio::awaitable<Result<Json>> chat_with_transcript_streaming(ChatServices services,
                                                             ChatStreamingRequest request) {
  // Comes first, so that an unusable stream id is refused before anything is loaded or stored.
  CO_TRY_INTO(auto event_name, chat_event_name(request.stream_id));
  CO_TRY_INTO(auto lines, co_await load_chat_lines(services.db, request.job_id));
  if (lines.empty()) co_return fail(std::string(kNothingToChatAbout));
  // Runs after the check for empty lines, so a job without text leaves neither a new thread nor a
  // question behind. The closure copies the fields, since the request is still read further down.
  auto begin = [query = request.query, thread_id = request.thread_id, job_id = request.job_id](
                   db::Connection& conn) { return start_turn(conn, query, thread_id, job_id); };
  CO_TRY_INTO(auto turn, co_await services.db->run("persist user message", std::move(begin)));
  CO_TRY_INTO(auto context,
              co_await build_transcript_chat_context(std::move(lines), services, request.job_id,
                                                     request.query, usable_history(turn.history)));
  const TranscriptContextMode mode = context.first;
  std::vector<llm::LlmMessage> messages = std::move(context.second);
  const llm::CompletionParams params = chat_params();
  CO_TRY_INTO(llm::JobProvider chosen,
              co_await llm::provider_for_job(*services.dispatch, *services.db, request.job_id));
  llm::ProviderHandle provider = chosen.provider;
  // Only the turn that created the thread asks for a title, so later questions do not change it.
  // The task runs beside the answer, and the fallback title stays if it fails.
  if (turn.created) {
    // The title is written with the names its codes stand for.
    spawn_thread_title(
        request.query, request.thread_id,
        llm::coded_provider(co_await services.dispatch->current(), chosen.coding, true),
        services.db, StreamVariant::job);
  }
  log::info(kCommandsLog, "starting streaming chat",
            {{"job_id", request.job_id},
             {"provider", std::string(provider->id())},
             {"stream_id", request.stream_id},
             {"mode", std::string(mode_name(mode))}});
  // Filled by position, so the values must follow the field order of `StreamHandOver`. The `false`
  // is `nothing_found`: a job chat that gets this far always asks the model. The log entry above
  // reads the provider's id before the handle is moved in here.
  StreamHandOver hand_over{services.events,
                           services.streams,
                           std::move(event_name),
                           request.stream_id,
                           request.thread_id,
                           services.db,
                           std::move(provider),
                           std::move(messages),
                           params,
                           StreamVariant::job,
                           false,
                           chosen.coding};
  spawn_chat_stream(std::move(hand_over));
  Json out = Json::object();
  out["mode"] = std::string(mode_text(mode));
  co_return out;
}

}  // namespace tolvanmere::chat
