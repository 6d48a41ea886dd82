/*
 * Runs one turn of a chat that either searches the user's library or talks generally, with product
 * documentation offered to both. The turn is checked, stored, and then governed by the mode and
 * scope that come back from storage. Retrieval finds documentation first, and its query vector is
 * reused for the library search. The findings, the earlier turns and the question become the
 * messages, whose names are coded for a provider that isn't offline. The stream is then started in
 * the background, and the caller gets the sources without waiting for the answer.
 */
#include "chat/library_chat.hpp"

#include <map>

#include <fmt/format.h>

#include "chat/history.hpp"
#include "chat/stream.hpp"
#include "search/help_docs.hpp"
#include "search/library_search.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::chat {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

// A question shorter than this is taken for a follow-up, and the search query gets the previous
// question in front of it.
constexpr std::size_t kFollowUpChars = 40;
constexpr std::uint64_t kLibraryPassages = 20;
constexpr std::uint64_t kHelpPassages = 3;

// The vector is empty when the search model is not installed: both searches then match words.
struct HelpRetrieval {
  std::vector<search::AnswerSource> hits;
  // Kept with the hits so that the library search uses the same vector and the query is encoded
  // once per turn.
  std::vector<float> vector;
};

asio::awaitable<Result<HelpRetrieval>> retrieve_help(const ChatServices& services,
                                                     const std::string& query) {
  CO_TRY_INTO(auto vector, co_await search::encode_query_if_installed(
                               services.embed, services.events, query,
                               "embedding session not loaded", "encode turn query"));
  // The closure owns its copies of the query and the vector. The vector can't be moved in, because
  // it is returned with the hits below.
  auto find = [query, copy = vector](db::Connection& conn) {
    return search_app_docs(conn, query, copy);
  };
  CO_TRY_INTO(auto hits,
              co_await services.db->run(std::string("app-docs search"), std::move(find)));
  co_return HelpRetrieval{std::move(hits), std::move(vector)};
}

struct LibraryFindings {
  std::vector<search::AnswerSource> sources;
  // Stays empty when the scope brings its own speaker filter.
  std::vector<std::string> detected;
};

// Searches the library within the scope. Speakers are looked for in `question` alone, while the
// search uses `query`, which may carry the previous question too; a name from that earlier
// question therefore doesn't narrow this search.
asio::awaitable<Result<LibraryFindings>> retrieve_library(const ChatServices& services,
                                                          const LibraryChatScope& scope,
                                                          const std::string& question,
                                                          const std::string& query,
                                                          std::vector<float> vector) {
  LibraryFindings found;
  std::vector<std::string> speakers;
  // A filter that is present but empty still turns detection off, and since empty lists aren't
  // passed on below, the search then runs without a speaker filter.
  if (scope.speaker_filter) {
    speakers = *scope.speaker_filter;
  } else {
    std::vector<std::string> folders;
    // The expanded folders serve only to load the names that detection may match. The search
    // request further down gets the folder scope as it was given.
    if (!scope.folder_scope.empty()) {
      auto expand = [requested = scope.folder_scope](db::Connection& conn) {
        return search::expand_folder_scope(conn, requested);
      };
      CO_TRY_INTO(auto expanded, co_await services.db->run("folder expand", std::move(expand)));
      folders = std::move(expanded);
    }
    auto index = [folders](db::Connection& conn) {
      return search::load_scoped_name_index(conn, folders);
    };
    CO_TRY_INTO(auto names, co_await services.db->run("scoped name index", std::move(index)));
    speakers = search::detect_speakers_in_query(question, names);
    found.detected = speakers;
  }
  search::LibrarySearchRequest request;
  request.query = query;
  request.k = kLibraryPassages;
  if (!scope.folder_scope.empty()) request.folder_scope = scope.folder_scope;
  if (!speakers.empty()) request.speaker_filter = speakers;
  if (!scope.job_filter.empty()) request.job_filter = scope.job_filter;
  // Has to be worked out before the vector is moved into the search call.
  const search::WordsMatch words = search::question_words(vector);
  CO_TRY_INTO(auto hits,
              co_await search::search_on_pool(services.db, std::move(request), std::move(vector),
                                              std::string("library chat search"), words));
  for (search::AnswerSource& source : search::hits_into_excerpts(std::move(hits))) {
    // Documentation comes in through retrieve_help(), so here it would appear twice. It is dropped
    // after the search, which means that documentation among the hits takes up places and fewer
    // passages may remain.
    if (source.job_id.starts_with(search::kAppDocPrefix)) continue;
    found.sources.push_back(std::move(source));
  }
  co_return found;
}

}  // namespace

// Writes one heading per document with its passages below. Documents keep the order of their first
// hit, which the map alone would lose by sorting on the id: hits from B, A, B give B with two
// passages, then A. The groups hold pointers into `sources`, which must not change while the text
// is built.
std::string format_app_doc_block(const std::vector<search::AnswerSource>& sources) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const search::AnswerSource*>> groups;
  for (const search::AnswerSource& s : sources) {
    auto [it, inserted] = groups.try_emplace(s.job_id);
    if (inserted) order.push_back(s.job_id);
    it->second.push_back(&s);
  }
  std::string out;
  for (const std::string& job : order) {
    const auto& group = groups[job];
    std::optional<std::string> nav;
    for (const search::AppDoc& doc : search::app_docs()) {
      if (std::string(search::kAppDocPrefix) + doc.slug != job) continue;
      // A view target wins over a settings section. A section "audio" gives the hint `(nav:
      // settings:audio)`, which general_prompt() tells the model to return as
      // `[[nav:settings:audio]]`. A document with neither, or with no matching slug, gets a
      // heading without a hint.
      if (doc.view_target) {
        nav = *doc.view_target;
      } else if (doc.settings_section) {
        nav = "settings:" + *doc.settings_section;
      }
      break;
    }
    out += fmt::format("## App documentation: \"{}\"", group.front()->job_name);
    if (nav) out += fmt::format(" (nav: {})", *nav);
    out += "\n\n";
    for (const search::AnswerSource* s : group) {
      const std::string_view text = util::trim_unicode_space(s->text);
      if (text.empty()) continue;
      out += text;
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

// "And who paid?" has 13 characters, so after "What did the roof cost?" the search runs on "What
// did the roof cost? And who paid?". From 40 characters on, or without an earlier user message,
// the question is used alone.
std::string build_retrieval_query(std::string_view question,
                                  const std::vector<ChatMessage>& history) {
  if (char_count(question) >= kFollowUpChars) return std::string(question);
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->role == "user") {
      return fmt::format("{} {}", util::trim_unicode_space(it->content), question);
    }
  }
  return std::string(question);
}

// The flag changes both places where the assistant describes itself, so that a model reached
// online isn't told it runs on the device. The heading and the nav hint quoted here must stay in
// step with what format_app_doc_block() writes.
std::string general_prompt(bool offline) {
  const std::string_view who = offline ? "You are a private assistant running entirely on the "
                                         "user's device."
                                       : "You are an assistant reached through the user's chosen "
                                         "online language-model provider.";
  const std::string_view fallback = offline ? "a private assistant" : "an assistant";
  return fmt::format(
      "{} Be helpful, direct, and concise. Format answers in GitHub-flavored Markdown (headings, "
      "bullet/numbered lists, **bold**, tables when asked for tabular data). If you don't know "
      "something, or it needs up-to-date information you don't have, say so plainly \u2014 do "
      "not invent facts.\n\n"
      "Some messages below may introduce retrieved Tolvanmere product-documentation excerpts "
      "under a `## App documentation: \"\u2026\"` heading, optionally followed by `(nav: "
      "TARGET)`. Use these to answer questions about whether Tolvanmere can do something and "
      "how. When you use one and a `(nav: TARGET)` hint was shown, append the EXACT token "
      "`[[nav:TARGET]]` to your answer so the app can render a clickable link. Never invent a "
      "nav token. If no such excerpts appear in this conversation, just answer as {} with no "
      "access to the user's library.\n\n"
      "No preamble, no restating the question.",
      who, fallback);
}

std::string_view library_prompt() {
  // Built once and kept for the life of the program, which is what lets the function return a view
  // of it.
  static const std::string prompt = search::library_answer_prompt("Kesh");
  return prompt;
}

// Uses the segment search with the job filter set to the ids of the documentation, so no recording
// can turn up among the hits. With no documents it returns early, before a search with an empty
// filter could be made.
Result<std::vector<search::AnswerSource>> search_app_docs(db::Connection& conn,
                                                          std::string_view query,
                                                          std::span<const float> vector) {
  std::vector<std::string> jobs;
  for (const search::AppDoc& doc : search::app_docs()) {
    jobs.push_back(std::string(search::kAppDocPrefix) + doc.slug);
  }
  if (jobs.empty()) return std::vector<search::AnswerSource>{};
  search::LibrarySearchRequest request;
  request.query = std::string(query);
  request.k = kHelpPassages;
  request.job_filter = std::move(jobs);
  auto hits =
      TRY(search::hybrid_search_segments(conn, request, vector, search::question_words(vector)));
  return search::hits_into_excerpts(std::move(hits));
}

js::Decoded<LibraryChatStreamingRequest> read_library_chat_request(const js::Value& value) {
  using R = LibraryChatStreamingRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("thread_id", &R::thread_id, js::read_string, true),
      js::field("query", &R::query, js::read_string, true),
      js::field("stream_id", &R::stream_id, js::read_string, true),
      js::field("context_mode", &R::context_mode, js::read_string, true),
      js::field("folder_scope", &R::folder_scope, search::read_optional_string_list),
      js::field("speaker_filter", &R::speaker_filter, search::read_optional_string_list),
      js::field("job_filter", &R::job_filter, search::read_optional_string_list),
  };
  return js::read_record<R>(value, {"struct LibraryChatStreamingRequest", false}, fields, R{});
}

// Both parameters are taken by value because the coroutine suspends many times and the caller's
// objects may be gone by then. The helpers can take references, since they are awaited from this
// frame.
asio::awaitable<Result<Json>> chat_with_library_streaming(ChatServices services,
                                                          LibraryChatStreamingRequest request) {
  const std::string question(util::trim_unicode_space(request.query));
  if (question.empty()) {
    co_return fail(ErrorCode::invalid_args, "chat_with_library_streaming called with empty query");
  }
  if (request.context_mode != "library" && request.context_mode != "none") {
    co_return fail(fmt::format("invalid context_mode {} (expected 'library' or 'none')",
                               Json(request.context_mode).dump()));
  }
  // Resolved before anything is stored, so a stream id it rejects fails the request without
  // leaving a message in the thread.
  CO_TRY_INTO(auto event_name, chat_event_name(request.stream_id));
  // Folder and job lists fall back to empty, but the speaker filter stays optional:
  // retrieve_library() treats a missing filter (detect names) differently from an empty one
  // (don't).
  const LibraryChatScope requested{request.folder_scope.value_or(std::vector<std::string>{}),
                                   request.speaker_filter,
                                   request.job_filter.value_or(std::vector<std::string>{})};
  auto begin = [thread_id = request.thread_id, mode = request.context_mode, question,
                scope = scope_json(requested)](db::Connection& conn) {
    return start_library_turn(conn, thread_id, mode, question, scope);
  };
  CO_TRY_INTO(auto turn,
              co_await services.db->run("persist library user message", std::move(begin)));
  // From here on the mode and scope of the turn count, not those of the request. That is how "job"
  // can appear although the check above accepts only two modes.
  if (turn.context_mode == "job") {
    co_return fail(
        fmt::format("thread {} is a per-job chat thread \u2014 use chat_with_transcript_streaming",
                    request.thread_id));
  }
  auto scope = parse_library_chat_scope(turn.scope_json);
  if (!scope) {
    co_return fail(
        scope.error().within(fmt::format("parse scope_json for thread {}", request.thread_id)));
  }
  const bool library = turn.context_mode == "library";
  const std::vector<ChatMessage> history = usable_history(turn.history);
  // Looks through the whole usable history, while the prompt gets only the bounded window.
  const std::string query = build_retrieval_query(question, history);

  HelpRetrieval help;
  auto retrieved = co_await retrieve_help(services, query);
  bool words_only = false;
  // A failure here ends a library turn, which depends on retrieval for its material. A general
  // chat can do without documentation, so it logs the error and goes on with `help` empty.
  if (retrieved) {
    help = std::move(*retrieved);
    words_only = library && help.vector.empty();
  } else if (library) {
    co_return fail(std::move(retrieved.error()));
  } else {
    log::warn(kCommandsLog,
              "app-docs retrieval failed in none-mode chat; continuing without app-doc sources",
              {{"error", retrieved.error().text()}});
  }

  LibraryFindings findings;
  llm::ProviderHandle provider;
  std::vector<llm::LlmMessage> messages;
  const std::vector<ChatMessage> window = history_window(history);
  if (library) {
    CO_TRY_INTO(auto found,
                co_await retrieve_library(services, *scope, question, query, help.vector));
    findings = std::move(found);
    // Fetched even when nothing was found, because the coding check, the log line and the
    // hand-over below all use the provider.
    provider = co_await services.dispatch->current();
    // With no findings at all, `messages` stays empty, and nothing_found tells the stream so.
    if (!findings.sources.empty() || !help.hits.empty()) {
      std::string block;
      if (!help.hits.empty()) block = format_app_doc_block(help.hits) + "\n";
      if (!findings.sources.empty()) block += search::build_excerpt_block(findings.sources);
      messages.push_back({llm::LlmRole::system, std::string(library_prompt())});
      // The material is sent as a user message and answered by the fixed acknowledgement, so that
      // user and assistant keep alternating: the window that follows starts with a question and
      // ends with an answer, and the new question comes last.
      messages.push_back({llm::LlmRole::user, std::move(block)});
      messages.push_back({llm::LlmRole::assistant, std::string(kAcknowledgement)});
      append_history_messages(messages, window);
      // Only the prompt gets the cut question; storage and retrieval had the full one.
      messages.push_back({llm::LlmRole::user, cut_to_chars(question, kHistoryWindowChars)});
    }
  } else {
    provider = co_await services.dispatch->current();
    messages.push_back({llm::LlmRole::system, general_prompt(provider->capabilities().offline)});
    // Without documentation the acknowledgement is left out too, as there would be nothing to
    // acknowledge.
    if (!help.hits.empty()) {
      messages.push_back({llm::LlmRole::user, format_app_doc_block(help.hits)});
      messages.push_back({llm::LlmRole::assistant, std::string(kAcknowledgement)});
    }
    append_history_messages(messages, window);
    messages.push_back({llm::LlmRole::user, cut_to_chars(question, kHistoryWindowChars)});
  }
  const bool nothing_found = library && findings.sources.empty() && help.hits.empty();
  // A provider off this machine is sent every project's coded names as codes, in the excerpts,
  // the question and the earlier turns alike: they may name a coded person of any project. Each
  // distinct person has one code for the whole send, and the answer reads with the names.
  llm::CloudCoding coding;
  if (!provider->capabilities().offline) {
    auto load = [registry = services.dispatch->privacy()](db::Connection& conn) {
      return llm::load_library_coding(conn, registry);
    };
    // If the names can't be loaded the turn ends here, before the title or the stream is started,
    // so no uncoded text goes out.
    CO_TRY_INTO(coding, co_await services.db->run("load coded names", std::move(load)));
    // Has to come after the last message is added, since one appended later would keep its names.
    // For an offline provider this is skipped and `coding` stays empty.
    messages = coding.code_messages(std::move(messages));
  }
  // Only a newly created thread gets a title. This and the log line below must come before the
  // hand-over, which moves the provider away.
  if (turn.created) {
    // The title is written with the names its codes stand for.
    spawn_thread_title(question, request.thread_id, llm::coded_provider(provider, coding, true),
                       services.db, StreamVariant::library);
  }
  log::info(kCommandsLog, "starting library chat stream",
            {{"provider", std::string(provider->id())},
             {"stream_id", request.stream_id},
             {"context_mode", turn.context_mode},
             {"sources", std::to_string(findings.sources.size())}});
  // The values are matched to the members by position, so their order has to follow
  // StreamHandOver. The provider, the messages and the event name are moved out and can't be used
  // after this.
  StreamHandOver hand_over{services.events,        services.streams,    std::move(event_name),
                           request.stream_id,      request.thread_id,   services.db,
                           std::move(provider),    std::move(messages), chat_params(),
                           StreamVariant::library, nothing_found,       coding};
  spawn_chat_stream(std::move(hand_over));
  Json out = Json::object();
  out["context_mode"] = turn.context_mode;
  out["sources"] = findings.sources;
  // Lets the caller show which names narrowed the search without having been asked for; empty in a
  // general chat.
  out["auto_detected_speakers"] = findings.detected;
  // The interface says that meaning search needs the model, as the library's search does.
  out["words_only"] = words_only;
  co_return out;
}

}  // namespace tolvanmere::chat
