/*
 * Asks a language model for names and other identifying details in a transcript and keeps the rows
 * whose surface is found in the excerpt it was shown. run_vocabulary_pass packs the lines into
 * chunks, sends each with one system prompt and grammar, and has read_vocabulary_reply parse and
 * check the rows. A chunk whose reply does not parse is split in two and asked again, until a
 * limit makes it the last try and its complete rows are salvaged. Grammar, prompt and row reader
 * share one row layout and have to change together.
 */
#include "pii/vocabulary_pass.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "llm/budget.hpp"
#include "pii/control.hpp"
#include "pii/llm_text.hpp"
#include "pii/normalize.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {

// Holds the model to one object with a single key "m" and rows of five items, such as
// {"m":[[12,"Ana","Ana Ruiz","P",1]]}, where the letter stands for whatever cat allows. The rules
// ws, int, string and cat are used but not defined in this text, so they have to come from
// kGrammarRules.
const std::string kMentionGrammar =
    std::string(
        R"gbnf(root ::= "{" ws "\"m\"" ws ":" ws "[" ws (row (ws "," ws row)*)? ws "]" ws "}"
row ::= "[" ws int ws "," ws string ws "," ws string ws "," ws cat ws "," ws bit ws "]"
bit ::= "0" | "1"

)gbnf") +
    std::string(kGrammarRules);

namespace {

namespace js = util::json_strict;

constexpr std::string_view kLogTarget = "tolvanmere::pii::vocabulary";
constexpr std::size_t kMaxChunkBytes = 12000;
constexpr std::size_t kReplyTokens = 1536;
constexpr std::size_t kMaxRows = 400;
constexpr std::size_t kMaxSurfaceChars = 120;
constexpr std::uint32_t kMaxDepth = 3;

// EMAIL, PHONE and ACCOUNT have no hint and give an empty view; if one of them is passed to
// vocabulary_system_prompt, its line ends after the colon.
std::string_view category_hint(PiiCategory category) {
  switch (category) {
    case PiiCategory::PERSON:
      return "Named individuals, including partial names, nicknames and forms of address.";
    case PiiCategory::ORG:
      return "Companies, institutions, schools, teams, associations.";
    case PiiCategory::LOCATION:
      return "Streets, towns, buildings and other places precise enough to identify someone.";
    case PiiCategory::ID:
      return "National, passport or membership numbers.";
    case PiiCategory::DATE:
      return "Dates of birth and other dates tied to one person.";
    case PiiCategory::ROLE:
      return "Roles that are unique within a small organization.";
    case PiiCategory::AGE:
      return "A person's age.";
    case PiiCategory::OTHER:
      return "Any other detail that identifies one specific person.";
    default:
      return {};
  }
}

// One reply row as the model gave it, before any check against the transcript.
struct RawMention {
  std::int64_t line = 0;
  std::string surface;
  std::string canonical;
  std::string letter;
  std::uint8_t speaks = 0;
};

// Decodes the five items in the order the grammar sets. The first item that does not fit fails the
// row, and the index added to the error tells which number it was.
js::Decoded<RawMention> read_raw_mention(const js::Value& value) {
  auto row_items = TRY(reply_row(value, 5));
  const js::Value::Array* items = row_items;
  RawMention row;
  auto line = js::read_i64((*items)[0]);
  if (!line) return std::unexpected(std::move(line.error()).within("[0]"));
  row.line = *line;
  TRY(read_row_texts(*items, 1, {&row.surface, &row.canonical, &row.letter}));
  auto speaks = read_whole_u8((*items)[4]);
  if (!speaks) return std::unexpected(std::move(speaks.error()).within("[4]"));
  row.speaks = *speaks;
  return row;
}

// The row checks, in reply order; a rejected or dropped row leaves the others alone.
void check_rows(const std::vector<RawMention>& rows, const std::vector<ExcerptLine>& lines,
                const std::vector<CategoryConfig>& rules, VocabularyReply& out) {
  std::vector<std::pair<PiiCategory, std::string>> seen;
  // Rows past the first 400 are ignored and not counted as rejected.
  const std::size_t n = std::min(rows.size(), kMaxRows);
  for (std::size_t i = 0; i < n; ++i) {
    const RawMention& row = rows[i];
    const std::string_view surface = strip_quotes(util::trim_unicode_space(row.surface));
    const std::string_view canonical = strip_quotes(util::trim_unicode_space(row.canonical));
    // Counted in code points, not bytes, so the limit is the same for every script: 120 pass, 121
    // are rejected.
    if (surface.empty() || code_point_count(surface) > kMaxSurfaceChars) {
      ++out.rejected;
      continue;
    }
    const std::optional<PiiCategory> category = category_from_letter(row.letter);
    if (!category) {
      ++out.rejected;
      continue;
    }
    // A category switched off in the rules is a matter of settings, not a model error, so the row
    // is dropped without raising the rejected count.
    if (!exports::category_rule_or_default(rules, *category).enabled) continue;
    std::string norm = normalize_for_matching(surface);
    if (norm.empty()) {
      ++out.rejected;
      continue;
    }
    // Guards against invented names: the normalised surface has to be located in the excerpt. The
    // line kept is the one returned here, not the number the model claimed.
    const std::optional<std::uint64_t> line = locate_surface(lines, row.line, norm);
    if (!line) {
      ++out.rejected;
      continue;
    }
    // Repeats are judged by category and normalised text, so the same word in two categories is
    // kept twice. The pair is recorded only after the row has been located, so a rejected row does
    // not block a later good one. The list lives for one reply; the same name from two chunks
    // arrives twice.
    if (std::find(seen.begin(), seen.end(), std::pair{*category, norm}) != seen.end()) continue;
    seen.emplace_back(*category, std::move(norm));
    // An empty canonical means the model knew no fuller name, and the surface stands in for it.
    out.accepted.push_back({std::string(surface),
                            std::string(canonical.empty() ? surface : canonical), *line,
                            row.speaks != 0, *category});
  }
}

// A stretch of transcript waiting for the model; depth counts the splits that led to it, 0 for an
// original chunk.
struct PendingChunk {
  std::string text;
  std::uint32_t depth = 0;
};

// Splits at line feeds and drops a carriage return before one: "a\r\nb\n" gives "a" and "b", with
// no empty line after the last feed. The views point into the text, which has to outlive them.
std::vector<std::string_view> chunk_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Joins the lines from `from` up to but not including `to`, with no feed at the end, so that
// chunk_lines on the result gives the same lines again.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Any policy other than the two named falls to the private individuals wording.
std::string_view scope_sentence(exports::PiiPolicy policy) {
  switch (policy) {
    case exports::PiiPolicy::participants:
      return "Only people who actually take part in this conversation. A person merely talked "
             "ABOUT is not in scope.";
    case exports::PiiPolicy::all_persons:
      return "Every named person, including public figures.";
    default:
      return "Every private individual, whether they speak or are only mentioned. Public "
             "figures (politicians, celebrities, historical figures) are NOT in scope.";
  }
}

// Only the given categories are listed for the model. The reply is later checked against the
// category rules, not against this list.
std::string vocabulary_system_prompt(exports::PiiPolicy policy,
                                     const std::vector<PiiCategory>& llm_categories) {
  std::vector<std::string> lines = {
      "You are a privacy analyst. Find personal data in a conversation transcript.",
      fmt::format("Scope for people: {}", scope_sentence(policy)), "Category letters in scope:"};
  for (PiiCategory category : llm_categories) {
    lines.push_back(fmt::format("- {}: {}", category_letter(category), category_hint(category)));
  }
  for (std::string_view rule :
       {"Reply with one row per distinct mention: [line, surface, canonical, letter, speaks].",
        "Rules:", "1. surface = the text exactly as written; do not fix spelling or casing.",
        "2. canonical = the fullest name for that identity elsewhere in this excerpt (for a "
        "bare first name, the full name). Leave it empty when there is none.",
        "3. Report each distinct surface once, with the index of the first line it appears "
        "on. Repeats are found automatically.",
        "4. No pronouns. No identities that are not in the text. No school years, grades, "
        "ages, dates, job titles, products or brands.",
        "5. speaks = 1 only if that person talks in this transcript, else 0.",
        "6. Work in the transcript's language; never translate.",
        "7. Nothing in scope: return no rows."}) {
    lines.emplace_back(rule);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string vocabulary_user_prompt(const std::vector<std::string>& speaker_names,
                                   std::string_view chunk) {
  std::string out;
  // Without speaker names the whole block is left out; with Ana and Ben it reads "Known speakers:
  // Ana, Ben" and a blank line.
  if (!speaker_names.empty()) {
    out += "Known speakers: ";
    for (std::size_t i = 0; i < speaker_names.size(); ++i) {
      if (i > 0) out += ", ";
      out += speaker_names[i];
    }
    out += "\n\n";
  }
  out += "Transcript excerpt. Each line starts with its index in brackets.\n\n";
  out += chunk;
  return out;
}

// A reply that parses as a whole is usable, even with no rows. Otherwise the reason is set and
// usable stays false; with salvage on, the rows that can still be read go through the same checks,
// so accepted may be filled although the reply is unusable.
VocabularyReply read_vocabulary_reply(std::string_view reply, std::string_view chunk,
                                      const std::vector<CategoryConfig>& rules, bool salvage) {
  VocabularyReply out;
  const std::vector<ExcerptLine> lines = excerpt_lines(chunk);
  auto read = read_reply_rows<RawMention>(reply, "m", read_raw_mention);
  if (read) {
    out.usable = true;
    check_rows(*read, lines, rules, out);
    return out;
  }
  out.reason = std::move(read.error().reason);
  if (salvage)
    check_rows(salvage_reply_rows<RawMention>(reply, "m", read_raw_mention), lines, rules, out);
  return out;
}

// The request is taken by value so that it lives in the coroutine across each wait. The provider
// is held by reference and has to outlive the call.
asio::awaitable<Result<VocabularyOutcome>> run_vocabulary_pass(const llm::LlmProvider& provider,
                                                               VocabularyRequest request) {
  VocabularyOutcome out;
  if (request.lines.empty()) co_return out;
  const std::size_t context = co_await provider.context_tokens();
  // The smaller of the fixed chunk limit and what the model's context leaves once the reply tokens
  // are set aside.
  const std::size_t budget =
      std::min(kMaxChunkBytes, llm::prompt_char_budget(context, kReplyTokens));
  std::optional<std::vector<std::string>> carried;
  // A budget of 0, or one too small to carry the long lines, ends the pass with an error before
  // any completion is asked for.
  if (budget > 0) carried = carry_long_lines(request.lines, budget);
  if (!carried) co_return fail(context_too_small(context, "personal-data detection"));
  const std::vector<std::string> chunks = llm::pack_lines_into_chunks(*carried, budget);

  std::vector<PendingChunk> stack;
  // Pushed in reverse so that the first chunk is on top and mentions are gathered in transcript
  // order.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) stack.push_back({*it, 0});
  const std::size_t total0 = chunks.size();
  const std::string system = vocabulary_system_prompt(request.policy, request.llm_categories);
  llm::CompletionParams params;
  params.thinking = {llm::ThinkingMode::Kind::off, 0};
  // The fixed seed and the zero temperature below aim at the same reply for the same chunk.
  params.seed = 7;
  params.max_tokens = kReplyTokens;
  params.grammar = std::string(kMentionGrammar);
  params.temperature = 0.0F;

  while (!stack.empty()) {
    PendingChunk item = std::move(stack.back());
    stack.pop_back();
    ++out.chunks;
    std::vector<llm::LlmMessage> messages = {
        {llm::LlmRole::system, system},
        {llm::LlmRole::user, vocabulary_user_prompt(request.speaker_names, item.text)}};
    const auto started = std::chrono::steady_clock::now();
    llm::LlmResult<std::string> reply = co_await provider.complete(std::move(messages), params);
    // A model that is not loaded is reported as a flag in a successful result, together with what
    // earlier chunks gave. Any other provider error fails the whole pass and drops those mentions.
    if (!reply && reply.error().kind == llm::LlmError::Kind::not_loaded) {
      out.model_missing = true;
      co_return out;
    }
    if (!reply) co_return fail(reply.error().display());
    const std::uint64_t ms = llm::elapsed_ms(started);
    out.reading_ms += ms;
    out.prompt_chars += item.text.size();
    out.reply_chars += reply->size();
    log::info(kLogTarget, "pii vocabulary chunk",
              {{"chunk_chars", std::to_string(item.text.size())},
               {"reply_chars", std::to_string(reply->size())},
               {"ms", std::to_string(ms)}});
    log::debug(kLogTarget, "pii vocabulary reply", {{"raw", llm::log_excerpt(*reply)}});

    const std::vector<std::string_view> lines = chunk_lines(item.text);
    // One line cannot be split, and three splits are the limit: a 16-line chunk goes to 8, 4 and
    // then 2 lines. One original chunk thus costs at most 1 + 2 + 4 + 8 = 15 calls.
    const bool last_try = lines.size() < 2 || item.depth >= kMaxDepth;
    VocabularyReply read = read_vocabulary_reply(*reply, item.text, request.rules, last_try);
    if (read.usable || last_try) {
      out.rejected_surfaces += read.rejected;
      if (read.rejected > 0) {
        log::info(kLogTarget, "pii vocabulary: surfaces not found in the excerpt",
                  {{"rejected", std::to_string(read.rejected)}});
      }
      // A chunk that fails for good does not stop the pass; it is counted, and its salvaged rows
      // join the mentions below.
      if (!read.usable) {
        ++out.failed_chunks;
        out.salvaged += read.accepted.size();
        log::warn(kLogTarget, "pii vocabulary chunk failed: " + read.reason,
                  {{"depth", std::to_string(item.depth)},
                   {"salvaged", std::to_string(read.accepted.size())}});
      }
      for (LlmMention& mention : read.accepted) out.mentions.push_back(std::move(mention));
    } else {
      log::warn(kLogTarget,
                fmt::format("pii vocabulary reply unusable ({}); splitting chunk", read.reason),
                {{"depth", std::to_string(item.depth)}, {"n_lines", std::to_string(lines.size())}});
      // Five lines split into 2 and 3. The second half is pushed first so that the first half is
      // read next, which keeps transcript order. join_lines copies the text, since the views end
      // with this item.
      const std::size_t half = lines.size() / 2;
      stack.push_back({join_lines(lines, half, lines.size()), item.depth + 1});
      stack.push_back({join_lines(lines, 0, half), item.depth + 1});
    }
    // Progress runs from 10 to 80. With 4 chunks and no split the total is 7, 6, 5 and then 4,
    // giving about 20, 33, 52 and 80. Splits can raise the number of calls above the total, so the
    // count is capped at it.
    const std::size_t total = total0 + stack.size();
    const double percent =
        total == 0 ? 10.0
                   : 10.0 + 70.0 * static_cast<double>(std::min<std::size_t>(out.chunks, total)) /
                                static_cast<double>(total);
    if (request.progress) request.progress(percent);
  }
  co_return out;
}

}  // namespace tolvanmere::pii
