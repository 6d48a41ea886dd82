/*
 * Asks the active language model which search hits matter for a query and returns the ones it
 * names. The filter builds a prompt of numbered passages, waits for one of a few process-wide
 * turns, calls the model and parses the reply. The parser tells a selection, a clear rejection of
 * everything and an unreadable reply apart; the filter treats the last like a failed call and
 * returns the hits as they came. Concurrent searches share the atomic count of running calls.
 */
#include "search/judge.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "search/embedding_model.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::search {
namespace {

// Requests to the model at once. Each holds a connection to the model server and the HTTP
// client's own sockets: a burst of searches (an assistant's, say) would otherwise spend the
// program's open files on them. The rest wait their turn holding nothing.
constexpr int kJudgeCallsAtOnce = 4;
std::atomic<int> judge_calls{0};

// Ownership of one turn, given back by the destructor, so each co_return of the filter and an
// exception free it alike. Copying is deleted because two objects with held_ set would subtract 2
// for the 1 that was added.
class JudgeTurn {
 public:
  JudgeTurn() = default;
  JudgeTurn(const JudgeTurn&) = delete;
  JudgeTurn& operator=(const JudgeTurn&) = delete;
  ~JudgeTurn() {
    // A waiter destroyed before its turn came has held_ false and must leave the count alone.
    if (held_) judge_calls.fetch_sub(1);
  }
  // Not to be called again once it has returned true: the destructor gives back a single turn.
  bool try_take() {
    int now = judge_calls.load();
    while (now < kJudgeCallsAtOnce) {
      // The exchange succeeds only if the count still equals now, so the limit test and the
      // increment act as one step. On failure now receives the current count and the loop tests it
      // again: of two threads that both read 3, one writes 4 and the other then sees 4 and gives
      // up.
      if (judge_calls.compare_exchange_weak(now, now + 1)) return held_ = true;
    }
    return false;
  }

 private:
  bool held_ = false;
};

// Polls with a timer that suspends the coroutine, so waiting does not block a thread. A freed turn
// goes to whoever polls first, not in order of arrival.
asio::awaitable<void> wait_for_turn(JudgeTurn& turn) {
  auto executor = co_await asio::this_coro::executor;
  std::chrono::milliseconds pause(5);
  while (!turn.try_take()) {
    asio::steady_timer timer(executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
    // Pauses grow 5, 10, 20, 40, 80 and then stay at 100 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

constexpr std::string_view kSystem =
    "You filter transcript-search results for relevance. Transcripts can be in any language "
    "(English, Dutch, French, German, etc.) \u2014 reason about the MEANING of each passage, not "
    "surface word matches.\n"
    "\n"
    "Your job is to surface the moments a user would want to revisit. A user types a query to "
    "FIND CONTENT MENTIONING that topic \u2014 not to test whether the passage explains the topic "
    "in full. Lean toward inclusion.\n"
    "\n"
    "A passage is RELEVANT if:\n"
    "- It discusses, mentions, or describes the query topic.\n"
    "- It mentions a specific instance of the topic. Query \"pets\" \u2192 passages about cats, "
    "dogs, fish are RELEVANT. Query \"social media\" \u2192 \"LinkedIn\", \"Tinder\", "
    "\"Instagram\" are RELEVANT.\n"
    "- It mentions an entity, person, place, or thing that MATCHES a descriptive query, even if "
    "the passage doesn't explain why it matches. Query \"a country that recently left the EU\" "
    "\u2192 any passage mentioning \"England\", \"the UK\", \"Britain\" is RELEVANT (the UK is the "
    "country in question). Query \"a famous American civil rights leader\" \u2192 \"Martin Luther "
    "King Jr.\" is RELEVANT. Query \"someone who paints\" \u2192 \"my friend the artist\" is "
    "RELEVANT.\n"
    "- It covers behaviors, attributes, parts, supplies, or anecdotes related to the topic. Query "
    "\"pets\" \u2192 scratching, feeding, leash, vet, claws are RELEVANT. Query \"presentations\" "
    "\u2192 PowerPoint, slides, audience are RELEVANT.\n"
    "\n"
    "A passage is NOT RELEVANT only when it is:\n"
    "- A generic short filler phrase (\"Thank you.\", \"I don't know.\", \"OK.\")\n"
    "- An audio annotation ([applause], (music), (laughter))\n"
    "- About a CLEARLY UNRELATED subject (no entity match, no topic match, no adjacent theme).\n"
    "\n"
    "If a passage just mentions the relevant entity in passing, that still counts as RELEVANT "
    "\u2014 the user is searching, not asking for an essay.\n"
    "\n"
    "When uncertain, INCLUDE. Showing a slightly tangential result is much better than hiding a "
    "relevant one.\n"
    "\n"
    "Return ONLY a comma-separated list of relevant passage numbers (example: \"1, 3, 7\"), or "
    "the literal word NONE if absolutely no passages relate to the query. Do not explain your "
    "reasoning.";

constexpr std::string_view kClosing =
    "Return the numbers of passages that are RELEVANT to the query, comma-separated (example: "
    "\"1, 3, 7\"). Reminder: descriptive queries point at entities \u2014 a query like \"a country "
    "that left the EU\" is satisfied by passages mentioning the UK / England / Britain, even just "
    "in passing. Specific instances (a cat is a pet, LinkedIn is social media) are RELEVANT. When "
    "uncertain, INCLUDE. If absolutely no passages relate, return exactly \"NONE\". Do not "
    "explain.";

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Compares whole runs of ASCII letters, ignoring case: "None." counts, "nonetheless" does not.
bool has_none_word(std::string_view reply) {
  std::size_t i = 0;
  while (i < reply.size()) {
    while (i < reply.size() && !ascii_letter(reply[i])) ++i;
    std::size_t end = i;
    while (end < reply.size() && ascii_letter(reply[end])) ++end;
    std::string run(reply.substr(i, end - i));
    for (char& c : run) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (run == "NONE") return true;
    i = end;
  }
  return false;
}

// The first 100 characters for the log, with line breaks turned to spaces. The length comes from
// the lead byte of each UTF-8 character, so well-formed text is not cut inside one.
std::string preview(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 100; ++chars) {
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    std::string piece(text.substr(i, len));
    if (piece == "\n" || piece == "\r") piece = " ";
    out += piece;
    i += len;
  }
  return out;
}

// kept is not read when rejected_all is true, so an empty vector will do there; otherwise it needs
// one entry per hit.
void log_verdicts(const std::vector<LibrarySearchHit>& hits, const std::vector<bool>& kept,
                  bool rejected_all) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const std::string status = rejected_all ? "rejected (NONE)" : kept[i] ? "kept" : "rejected";
    log::info(kLogTarget, "LLM judge: verdict",
              {{"status", status},
               {"index", std::to_string(i + 1)},
               {"sim", hits[i].semantic_similarity ? fmt::format("{}", *hits[i].semantic_similarity)
                                                   : std::string("None")},
               {"text", preview(hits[i].text)}});
  }
}

}  // namespace

std::string_view judge_system_text() {
  return kSystem;
}

// Passages are numbered from 1 and parse_judge_reply subtracts that 1 again, so the two must
// change together. A hit without a speaker name reads "2. (?) text".
std::string judge_user_text(std::string_view query, const std::vector<LibrarySearchHit>& hits) {
  std::string passages;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    passages += fmt::format("{}. ({}) {}\n", i + 1, hits[i].speaker_display_name.value_or("?"),
                            util::trim_unicode_space(hits[i].text));
  }
  return fmt::format("User query: \"{}\"\n\nCandidate passages:\n{}\n{}",
                     util::trim_unicode_space(query), passages, kClosing);
}

// Picks out runs of digits whatever stands between them and keeps the order of the reply. With 5
// candidates, "3, 1, 3, 9" gives positions 2 and 0: the second 3 is already seen and 9 is out of
// range.
std::optional<std::vector<std::size_t>> parse_judge_reply(std::string_view reply,
                                                          std::size_t candidates) {
  const std::string_view trimmed = util::trim_unicode_space(reply);
  if (trimmed.empty()) return std::nullopt;
  // Must come before the search for digits: a bare NONE has none and would end as unreadable,
  // which brings every hit back instead of dropping them.
  if (has_none_word(trimmed)) return std::vector<std::size_t>{};
  std::vector<std::size_t> accepted;
  std::vector<bool> seen(candidates, false);
  std::size_t i = 0;
  while (i < trimmed.size()) {
    while (i < trimmed.size() && (trimmed[i] < '0' || trimmed[i] > '9')) ++i;
    std::size_t end = i;
    while (end < trimmed.size() && trimmed[end] >= '0' && trimmed[end] <= '9') ++end;
    if (end > i) {
      std::uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(trimmed.data() + i, trimmed.data() + end, value);
      // A number too large for 64 bits sets ec and is passed over. The range test stands before
      // seen[value - 1] because 0 would wrap to a huge index.
      if (ec == std::errc() && value >= 1 && value <= candidates && !seen[value - 1]) {
        seen[value - 1] = true;
        accepted.push_back(value - 1);
      }
    }
    i = end;
  }
  if (accepted.empty()) return std::nullopt;
  return accepted;
}

asio::awaitable<std::vector<LibrarySearchHit>> llm_judge_filter(
    const LanguageModelSource* source, std::string query, std::vector<LibrarySearchHit> hits) {
  auto model = co_await current_language_model(source);
  if (!model->offline) {
    log::debug(kLogTarget, "LLM judge skipped: active provider is remote (offline=false)",
               {{"provider", model->id}});
    co_return hits;
  }
  std::vector<Message> messages{{Role::System, std::string(kSystem)},
                                {Role::User, judge_user_text(query, hits)}};
  log::info(
      kLogTarget, "LLM judge: dispatching",
      {{"query", query}, {"candidates", std::to_string(hits.size())}, {"provider", model->id}});
  Completion params{std::nullopt, 7, 100, 0.1f};
  JudgeTurn turn;
  co_await wait_for_turn(turn);
  auto reply = co_await model->complete(std::move(messages), std::move(params));
  if (!reply) {
    log::warn(kLogTarget, "LLM judge call failed; returning embedding-only results",
              {{"provider", model->id}, {"error", reply.error().text()}});
    co_return hits;
  }
  const std::string trimmed(util::trim_unicode_space(*reply));
  log::info(kLogTarget, "LLM judge: raw response", {{"response", trimmed}});
  auto accepted = parse_judge_reply(trimmed, hits.size());
  if (!accepted) {
    log::warn(kLogTarget, "LLM judge response unparseable; returning embedding-only results",
              {{"response", trimmed}});
    co_return hits;
  }
  // Reached only for a NONE reply, the one case in which hits to judge come back as an empty list.
  if (accepted->empty()) {
    log_verdicts(hits, {}, true);
    log::info(kLogTarget, "LLM judge marked every candidate irrelevant",
              {{"total", std::to_string(hits.size())}});
    co_return std::vector<LibrarySearchHit>{};
  }
  std::vector<bool> kept(hits.size(), false);
  // Positions are distinct and below hits.size() by the parser's checks. kept serves the log
  // alone; the result is built from accepted.
  for (std::size_t at : *accepted) kept[at] = true;
  log_verdicts(hits, kept, false);
  log::info(kLogTarget, "LLM judge filter applied",
            {{"kept", std::to_string(accepted->size())}, {"total", std::to_string(hits.size())}});
  std::vector<LibrarySearchHit> out;
  out.reserve(accepted->size());
  for (std::size_t at : *accepted) out.push_back(hits[at]);
  co_return out;
}

}  // namespace tolvanmere::search
