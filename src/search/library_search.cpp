/*
 * Runs the two ways of asking the library, a search that returns hits and a question that returns
 * a written answer with its sources, and also counts speakers. Both trim the query, encode it to a
 * vector and search the database with it. The search then lets the relevance judge thin out the
 * hits, while the question path groups them by source into a prompt for the active model, after
 * checking consent if that model is remote. A failed encoding or database step ends the call with
 * its error.
 */
#include "search/library_search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "search/judge.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/timecode.hpp"

namespace tolvanmere::search {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The prompt over library excerpts, in two halves around the example of a title that names
// someone.
constexpr std::string_view kLibraryPromptIntro =
    "You are an assistant that answers questions across a library of meeting and interview "
    "transcripts and uploaded documents. The excerpts below are the most relevant passages "
    "retrieved from across the library based on the user's question \u2014 they span multiple "
    "sources and may not include every relevant passage. If asked about something the excerpts "
    "don't cover, say so plainly; do not invent facts.\n\n"
    "Each retrieved source is introduced by a `## Source: \"\u2026\"` heading carrying the "
    "document's filename or job title. Treat the title itself as content \u2014 names, topics, or "
    "entities that appear only in the title still apply to every excerpt listed under it. For "
    "example, an excerpt from \"voorstel sales ";

// How the answer links to the app's documentation and cites the user's own passages: the
// interface turns the markers into buttons, so their form is fixed.
constexpr std::string_view kLibraryPromptRules =
    "Some retrieved excerpts are Tolvanmere's own product documentation rather than the user's "
    "content \u2014 introduced by a `## App documentation: \"\u2026\"` heading, optionally "
    "followed by `(nav: TARGET)`. Use these to answer questions about whether Tolvanmere can do "
    "something and how. When you use one and a `(nav: TARGET)` hint was shown, append the EXACT "
    "token `[[nav:TARGET]]` to your answer (e.g. `(nav: settings:dictation)` becomes "
    "`[[nav:settings:dictation]]`) so the app can render a clickable link. Never invent a nav "
    "token \u2014 only echo one copied verbatim from a hint you were actually shown.\n\n"
    "Format your answers in GitHub-flavored Markdown. Use headings, bullet/numbered lists, and "
    "**bold** for emphasis when helpful.\n\n"
    "When you reference a passage from the user's own library, cite it using the EXACT marker "
    "shown in front of the excerpt. Two formats are used:\n"
    "- `[<job_id>:t=M:SS]` (or `[<job_id>:t=H:MM:SS]`) for audio + subtitle sources\n"
    "- `[<job_id>:p=N]` for paginated documents (PDF / DOCX)\n"
    "Citations are load-bearing: the UI parses them to render clickable buttons that open the "
    "source at the right moment, so don't reformat them or invent ids that aren't in the "
    "excerpts. App documentation excerpts are never cited this way \u2014 use `[[nav:\u2026]]` "
    "for those instead.\n\n"
    "Quote speakers by their displayed name. Stay concise \u2014 no preamble, no \"Based on the "
    "excerpts\u2026\", no restating the question.";

constexpr std::string_view kExcerptIntro =
    "Here are the most relevant excerpts retrieved from the library, grouped by source. The "
    "source title (filename for documents, job name for recordings) is part of the context \u2014 "
    "names or topics that appear only in a title should be treated as information about the "
    "excerpts below it.\n\n";

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// Collects runs of characters that keep accepts, copied byte for byte from the text; the others
// separate words. Several separators in a row give no empty word, because flush skips an empty
// run.
std::vector<std::string> split_words(std::string_view text, bool (*keep)(UChar32)) {
  std::vector<std::string> out;
  std::string current;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  while (i < size) {
    const int32_t at = i;
    UChar32 c;
    // Moves i past one character and sets c negative on malformed bytes. alphanumeric turns those
    // down, so they split a word; not_space accepts them and they stay in it.
    U8_NEXT(bytes, i, size, c);
    if (keep(c)) {
      current.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// u_isalnum takes letters and decimal digits; the Alphabetic property adds, among others, many
// vowel signs of Indic scripts, which would otherwise cut a word in two.
bool alphanumeric(UChar32 c) {
  return u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}
bool not_space(UChar32 c) {
  return !u_isUWhiteSpace(c);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Whether sending library text to this model is allowed: always when it stays on the machine,
// otherwise only with the user's consent for that provider.
asio::awaitable<bool> may_send(const SearchServices& services, const LanguageModel& model) {
  if (model.offline) co_return true;
  if (!services.settings) co_return false;
  const settings::AppSettings snapshot = co_await settings::settings_snapshot(*services.settings);
  auto found = snapshot.analyze.remote_consent.find(model.id);
  // A provider missing from the map counts as refused, like one stored as false.
  co_return found != snapshot.analyze.remote_consent.end() && found->second;
}

}  // namespace

asio::awaitable<std::shared_ptr<const LanguageModel>> current_language_model(
    const LanguageModelSource* source) {
  if (source && source->current) {
    if (auto model = co_await source->current()) co_return model;
  }
  auto disabled = std::make_shared<LanguageModel>();
  disabled->id = "disabled";
  // Offline makes may_send agree, so the caller gets kLlmDisabled from complete and not a message
  // about consent.
  disabled->offline = true;
  disabled->complete = [](std::vector<Message>,
                          Completion) -> asio::awaitable<Result<std::string>> {
    co_return fail(std::string(kLlmDisabled));
  };
  disabled->prewarm = []() -> asio::awaitable<Status> { co_return Status{}; };
  co_return disabled;
}

// A blank query gives an empty list, where ask_anything reports an error. The judge has the last
// word on the hits: it may drop or reorder them.
asio::awaitable<Result<std::vector<LibrarySearchHit>>> run_library_search(
    SearchServices services, LibrarySearchRequest request) {
  const std::string query(util::trim_unicode_space(request.query));
  if (query.empty()) co_return std::vector<LibrarySearchHit>{};
  CO_TRY_INTO(auto vector,
              co_await encode_query_if_installed(services.embed, services.events, query,
                                                 "embedding session not loaded", "encode query"));
  CO_TRY_INTO(auto hits, co_await search_on_pool(services.db, request, std::move(vector),
                                                 std::string("library_search")));
  if (hits.empty()) co_return hits;
  co_return co_await llm_judge_filter(services.llm.get(), query, std::move(hits));
}

// ---- Ask anything ----

js::Decoded<AskAnythingRequest> read_ask_anything_request(const js::Value& value) {
  using R = AskAnythingRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("query", &R::query, js::read_string, true),
      js::field("folder_scope", &R::folder_scope, read_optional_string_list),
      js::field("speaker_override", &R::speaker_override, read_optional_string_list),
      js::field("k", &R::k, read_optional_u64),
  };
  return js::read_record<R>(value, {"struct AskAnythingRequest", false}, fields, R{});
}

// The name fills a sentence that the intro leaves open inside a quoted title: with "Alex" the
// model reads that "voorstel sales Alex.docx" is about Alex even when the body text doesn't
// mention the name.
std::string library_answer_prompt(std::string_view example_name) {
  std::string prompt(kLibraryPromptIntro);
  prompt += example_name;
  prompt += ".docx\" is about ";
  prompt += example_name;
  prompt += " even when the body text doesn't mention the name.\n\n";
  prompt += kLibraryPromptRules;
  return prompt;
}

std::string_view ask_anything_system_prompt() {
  static const std::string prompt = library_answer_prompt("Alex");
  return prompt;
}

// These forms must stay in step with the rules in the system prompt, since the interface parses
// them. Job j1 gives [j1:p=4] for page 4 of a document and [j1] when there is no page; other kinds
// carry the start time.
std::string citation_marker(const AnswerSource& s) {
  if (s.source_kind == "document") {
    if (s.page) return fmt::format("[{}:p={}]", s.job_id, *s.page);
    return fmt::format("[{}]", s.job_id);
  }
  return fmt::format("[{}:t={}]", s.job_id,
                     util::clock_text(s.start_seconds, util::ClockLayout::hours_when_needed));
}

// One group per source, in order of first appearance, with its excerpts by time below. Excerpts
// from jobs B, A, B give B with two lines, then A with one. The map alone would put A first, which
// is why order keeps the ids.
std::string build_excerpt_block(const std::vector<AnswerSource>& excerpts) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const AnswerSource*>> groups;
  for (const AnswerSource& s : excerpts) {
    auto [it, inserted] = groups.try_emplace(s.job_id);
    if (inserted) order.push_back(s.job_id);
    it->second.push_back(&s);
  }
  std::string out(kExcerptIntro);
  for (const std::string& job : order) {
    auto& group = groups[job];
    std::stable_sort(group.begin(), group.end(), [](const auto* a, const auto* b) {
      return a->start_seconds < b->start_seconds;
    });
    // A group is created together with its first excerpt, so front exists. A blank title drops the
    // heading but not the excerpts.
    const std::string_view name = util::trim_unicode_space(group.front()->job_name);
    if (!name.empty()) out += fmt::format("## Source: \"{}\"\n\n", name);
    for (const AnswerSource* s : group) {
      const std::string_view text = util::trim_unicode_space(s->text);
      if (text.empty()) continue;
      out += fmt::format("{} {}: {}\n", citation_marker(*s),
                         s->speaker_display_name.value_or(s->speaker_key), text);
    }
    out += "\n";
  }
  return out;
}

// Returns the names of which some part starts with a word of the question, both in lower case.
// "What did Ann say?" yields the word ann, which finds "Anna Berg"; the reverse fails, as "Annas"
// does not find "Anna".
std::vector<std::string> detect_speakers_in_query(std::string_view question,
                                                  const std::vector<std::string>& names) {
  std::vector<std::string> words;
  for (std::string& w : split_words(util::unicode_lower(question), alphanumeric)) {
    // Shorter words would match the start of many names. Counting bytes instead would let "él"
    // through, which is 3 bytes but 2 code points.
    if (code_point_count(w) >= 3) words.push_back(std::move(w));
  }
  std::vector<std::string> found;
  if (words.empty()) return found;
  for (const std::string& name : names) {
    // Names split at white space alone: "Jean-Luc" stays one part, and the question's word jean
    // finds it.
    const auto parts = split_words(util::unicode_lower(name), not_space);
    const bool matches = std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return std::any_of(words.begin(), words.end(),
                         [&](const std::string& w) { return part.starts_with(w); });
    });
    if (matches) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Narrows by folder, then by speaker, searches, and asks the model last. An empty scope or search
// result is a success with a fixed answer and no model call; a blank query, a failed step or
// missing consent is an error.
asio::awaitable<Result<AskAnythingResponse>> ask_anything(SearchServices services,
                                                          AskAnythingRequest request) {
  const auto start = Clock::now();
  const std::string query(util::trim_unicode_space(request.query));
  if (query.empty())
    co_return fail(ErrorCode::invalid_args, "ask_anything called with empty query");
  const std::vector<std::string> requested =
      request.folder_scope.value_or(std::vector<std::string>{});
  std::vector<std::string> folders;
  if (!requested.empty()) {
    auto expand = [requested](db::Connection& conn) {
      return expand_folder_scope(conn, requested);
    };
    CO_TRY_INTO(auto expanded, co_await services.db->run("folder expand", std::move(expand)));
    folders = std::move(expanded);
    // A scope that expands to nothing must stop here: further down an empty folder list leaves
    // folder_scope unset, and the search would run without the limit the user asked for.
    if (folders.empty()) {
      AskAnythingResponse empty;
      empty.answer = kNoTranscriptsInFolder;
      empty.elapsed_ms = elapsed_ms(start);
      co_return empty;
    }
  }
  auto index = [folders](db::Connection& conn) { return load_scoped_name_index(conn, folders); };
  CO_TRY_INTO(auto names, co_await services.db->run("scoped name index", std::move(index)));
  // An override wins even when it is an empty list, which then means no speaker filter; detection
  // runs only when it is absent.
  std::vector<std::string> speakers =
      request.speaker_override ? *request.speaker_override : detect_speakers_in_query(query, names);

  CO_TRY_INTO(auto vector, co_await encode_query_if_installed(services.embed, services.events,
                                                              query, "e5 session not loaded",
                                                              "encode ask_anything query"));

  LibrarySearchRequest search{query, std::nullopt, std::nullopt, std::nullopt,
                              request.k.value_or(kDefaultK)};
  if (!folders.empty()) search.folder_scope = folders;
  if (!speakers.empty()) search.speaker_filter = speakers;
  // Must read the vector before the next statement moves it away.
  const WordsMatch words = question_words(vector);
  CO_TRY_INTO(auto hits, co_await search_on_pool(services.db, std::move(search), std::move(vector),
                                                 std::string("ask_anything search"), words));

  AskAnythingResponse response;
  response.auto_detected_speakers = speakers;
  response.scope_folder_count = folders.size();
  response.sources = hits_into_excerpts(std::move(hits));
  if (response.sources.empty()) {
    response.answer = kNothingFound;
    response.elapsed_ms = elapsed_ms(start);
    co_return response;
  }
  // The excerpts go in as a turn of their own with a ready-made assistant reply after it, so the
  // question stands alone as the last message.
  std::vector<Message> messages{
      {Role::System, std::string(ask_anything_system_prompt())},
      {Role::User, build_excerpt_block(response.sources)},
      {Role::Assistant, "Got it \u2014 ready for your question."},
      {Role::User, query},
  };
  auto model = co_await current_language_model(services.llm.get());
  log::info(kLogTarget, "ask_anything dispatch",
            {{"provider", model->id},
             {"sources", std::to_string(response.sources.size())},
             {"detected", nlohmann::json(speakers).dump()},
             {"folder_count", std::to_string(folders.size())}});
  // Consent is tested on the very model object that complete is called on below. Fetching the
  // model again after this test could send the excerpts to one that was not checked.
  if (!co_await may_send(services, *model)) {
    co_return fail(fmt::format(
        "Ask anything would send excerpts of your library to the cloud provider ({}). Allow "
        "sending transcripts to it in Settings \u2192 Built-in AI, or switch to a local model.",
        model->id));
  }
  Completion params{"chat", 7, 1500, 0.6f};
  auto reply = co_await model->complete(std::move(messages), std::move(params));
  if (!reply) {
    log::warn(kLogTarget, "LLM command failed");
    co_return fail(std::move(reply.error()));
  }
  response.answer = std::string(util::trim_unicode_space(*reply));
  response.elapsed_ms = elapsed_ms(start);
  co_return response;
}

// ---- Library speakers ----

js::Decoded<ListLibrarySpeakersRequest> read_list_library_speakers_request(const js::Value& value) {
  using R = ListLibrarySpeakersRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("folder_scope", &R::folder_scope, read_optional_string_list)};
  return js::read_record<R>(value, {"struct ListLibrarySpeakersRequest", false}, fields, R{});
}

// No folders means no limit. A scope that expands to nothing returns early, because the empty list
// it leaves is what an unlimited call passes to count_speaker_names.
Result<std::vector<LibrarySpeakerCount>> count_library_speakers(
    db::Connection& conn, const std::vector<std::string>& folder_ids) {
  std::vector<std::string> expanded;
  if (!folder_ids.empty()) {
    auto folders = TRY(expand_folder_scope(conn, folder_ids));
    if (folders.empty()) return std::vector<LibrarySpeakerCount>{};
    expanded = std::move(folders);
  }
  auto counts = TRY(db::count_speaker_names(conn, expanded));
  std::vector<LibrarySpeakerCount> out;
  out.reserve(counts.size());
  for (auto& [name, occurrences] : counts) out.push_back({std::move(name), occurrences});
  return out;
}

asio::awaitable<Result<std::vector<LibrarySpeakerCount>>> list_library_speakers(
    std::shared_ptr<db::DbState> db, ListLibrarySpeakersRequest request) {
  // An absent scope and an empty one are the same here. The lambda owns its list, so it does not
  // depend on the request staying alive.
  auto count = [folders = request.folder_scope.value_or(std::vector<std::string>{})](
                   db::Connection& conn) { return count_library_speakers(conn, folders); };
  co_return co_await db->run("list_library_speakers", std::move(count));
}

}  // namespace tolvanmere::search
