/*
 * Looks once more over a transcript whose coded identities have been replaced, and asks a language
 * model what could still identify someone. load_control_inputs gathers segments, registry and
 * overrides, build_pseudonymized_excerpt makes indexed lines of them, check_excerpt sends these
 * chunk by chunk and collects findings, and store_control_result saves them. A row of a reply
 * becomes a finding only if its surface can be located in the chunk that was sent. The grammar,
 * the prompt and the row reader share one row layout and have to change together.
 */
#include "pii/second_pass.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "db/segments.hpp"
#include "llm/budget.hpp"
#include "pii/llm_text.hpp"
#include "pii/mentions.hpp"
#include "pii/normalize.hpp"
#include "pii/store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {

// Holds the reply to an object with one list f of six-part rows, which may be empty. The rules
// int, string, cat and ws are not defined in this text and have to come from kGrammarRules.
const std::string kFindingGrammar =
    std::string(
        R"gbnf(root ::= "{" ws "\"f\"" ws ":" ws "[" ws (row (ws "," ws row)*)? ws "]" ws "}"
row ::= "[" ws int ws "," ws string ws "," ws kind ws "," ws cat ws "," ws string ws "," ws sev ws "]"
kind ::= "\"m\"" | "\"i\""
sev ::= "\"h\"" | "\"m\"" | "\"l\""

)gbnf") +
    std::string(kGrammarRules);

namespace {

namespace js = util::json_strict;

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::pipeline::pii::control";
constexpr std::size_t kMaxChunkBytes = 12000;
// Larger than the 1024 tokens a reply may take in check_excerpt; raising that limit calls for
// raising this one.
constexpr std::size_t kReservedTokens = 1536;
constexpr std::size_t kMaxRows = 60;
constexpr std::size_t kMaxSurfaceChars = 160;

std::string_view control_scope(exports::PiiPolicy policy) {
  switch (policy) {
    case exports::PiiPolicy::participants:
      return "Only people who take part in the conversation are coded. People merely talked "
             "about are deliberately left uncoded \u2014 do NOT report them as missed.";
    case exports::PiiPolicy::all_persons:
      return "Every named person is in scope.";
    default:
      return "Public figures (politicians, celebrities, historical figures) are deliberately "
             "left uncoded \u2014 do NOT report them as missed. Private individuals are in scope.";
  }
}

struct RawFinding {
  std::int64_t line = 0;
  std::string surface;
  std::string kind;
  std::string category;
  std::string reason;
  std::string severity;
};

js::Decoded<RawFinding> read_raw_finding(const js::Value& value) {
  auto row_items = TRY(reply_row(value, 6));
  const js::Value::Array* items = row_items;
  RawFinding row;
  auto line = js::read_i64((*items)[0]);
  if (!line) return std::unexpected(std::move(line.error()).within("[0]"));
  row.line = *line;
  // The targets are listed in the order of the row. Swapping two would raise no error here, since
  // all are strings and "m" is valid both as a kind and as a severity.
  TRY(read_row_texts(*items, 1,
                     {&row.surface, &row.kind, &row.category, &row.reason, &row.severity}));
  return row;
}

// Turns a raw row into a finding or drops it. The surface must not look like a code, must be new
// to this chunk and must occur in its lines. seen grows only on acceptance, so a refused row does
// not block a later one with the same surface.
std::optional<Finding> accept_finding_row(const RawFinding& row,
                                          const std::vector<ExcerptLine>& lines,
                                          std::vector<std::string>& seen) {
  std::string_view surface = strip_quotes(util::trim_unicode_space(row.surface));
  if (surface.empty() || code_point_count(surface) > kMaxSurfaceChars) return std::nullopt;
  surface = util::trim_unicode_space(surface);
  if (has_code_shape(surface)) return std::nullopt;
  std::string norm = normalize_for_matching(surface);
  if (norm.empty() || std::find(seen.begin(), seen.end(), norm) != seen.end()) {
    return std::nullopt;
  }
  // The index that locate_surface returns goes into the finding, not the line number the model
  // gave.
  const std::optional<std::uint64_t> index = locate_surface(lines, row.line, norm);
  if (!index) return std::nullopt;
  // An unknown kind drops the row, whereas an unknown severity falls back to medium and an unknown
  // category to OTHER.
  FindingKind kind;
  if (row.kind == "indirect_identifier" || row.kind == "i") {
    kind = FindingKind::indirect_identifier;
  } else if (row.kind == "missed_identifier" || row.kind == "m") {
    kind = FindingKind::missed_identifier;
  } else {
    return std::nullopt;
  }
  FindingSeverity severity = FindingSeverity::medium;
  if (row.severity == "high" || row.severity == "h") severity = FindingSeverity::high;
  if (row.severity == "low" || row.severity == "l") severity = FindingSeverity::low;
  seen.push_back(std::move(norm));
  return Finding{*index,
                 std::string(surface),
                 kind,
                 category_from_letter(row.category).value_or(PiiCategory::OTHER),
                 std::string(util::trim_unicode_space(row.reason)),
                 severity};
}

void accept_rows(const std::vector<RawFinding>& rows, std::string_view chunk, ControlReply& out) {
  const std::vector<ExcerptLine> lines = excerpt_lines(chunk);
  // Fresh for each chunk, so a surface found in two chunks is accepted once in each.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < std::min(rows.size(), kMaxRows); ++i) {
    if (auto finding = accept_finding_row(rows[i], lines, seen)) {
      out.findings.push_back(std::move(*finding));
    }
  }
}

// The units of `text` before `start` and from `end` on, with `replacement` between them.
std::string replace_utf16(std::string_view text, std::uint64_t start, std::uint64_t end,
                          std::string_view replacement) {
  const std::uint64_t length = utf16_length(text);
  // Both ends are clamped, and the end never lies before the start. For "Anna left", nine units
  // long, 0 to 4 with P1 gives "P1 left", while 12 to 20 becomes 9 to 9 and just appends.
  const std::uint64_t s = std::min(start, length);
  const std::uint64_t e = std::max(std::min(end, length), s);
  return utf16_slice(text, 0, s) + std::string(replacement) + utf16_slice(text, e, length);
}

}  // namespace

std::string control_system_prompt(exports::PiiPolicy policy) {
  return fmt::format(
      "You are a privacy reviewer performing a final check on a transcript that has already been "
      "pseudonymized.\n"
      "Identifiers have been replaced with short codes such as P1, ORG2 or LOC3. Those codes are "
      "correct and are NOT a problem \u2014 never report them.\n"
      "Read the excerpt as a whole and find anything that could still let a reader work out who "
      "someone is.\n"
      "Report two kinds of risk:\n"
      "m (missed) \u2014 a name, place, organization, number or other direct identifier that was "
      "not replaced.\n"
      "i (indirect) \u2014 no name, but enough detail to single someone out: a role that is "
      "unique in a small organization, an unusual event tied to one person, a relationship or "
      "biographical detail that narrows the field to one individual.\n"
      "Scope already decided (do not second-guess it): {}\n"
      "Reply with one row per finding: [line, surface, kind, letter, reason, severity]. Category "
      "letters: P person, O organization, L place, I id number, D date, R role, G age, X other. "
      "Severity: h, m or l.\n"
      "Rules:\n"
      "1. Quote the surface exactly as it appears in the excerpt, character for character.\n"
      "2. Never report a code (P1, ORG2, LOC3 and similar) \u2014 those are the solution, not "
      "the problem.\n"
      "3. Do not report pronouns on their own.\n"
      "4. Say plainly in the reason, in a few words, how a reader could use it to identify "
      "someone.\n"
      "5. Prefer precision over volume. A reviewer shown ten false alarms stops reading the "
      "eleventh, which is the one that mattered.\n"
      "6. Never report something the scope above deliberately leaves uncoded.\n"
      "7. Work in the transcript's language; never translate the surface.\n"
      "8. If nothing identifying remains, return an empty list.",
      control_scope(policy));
}

std::vector<std::string> build_pseudonymized_excerpt(
    const std::vector<SegmentText>& segments, const std::vector<PiiEntity>& entities,
    const std::vector<PositionedOverride>& overrides) {
  const SurfaceIndex index = build_surface_index(entities);
  std::vector<std::string> lines;
  for (const SegmentText& segment : segments) {
    std::string text(util::trim_unicode_space(segment.text));
    if (text.empty()) continue;
    std::vector<OccurrenceOverride> decisions;
    for (const PositionedOverride& o : overrides) {
      if (o.position == segment.position) decisions.push_back(o.decision);
    }
    std::vector<EntityMention> mentions = find_entity_mentions(index, text, decisions);
    // Mentions matched less than exactly stay in clear text, so the model can still report them.
    std::erase_if(mentions,
                  [](const EntityMention& m) { return m.confidence != MentionConfidence::exact; });
    // Replaces from the back so that earlier offsets stay true. In "Anna met Ben", Ben at 9 to 12
    // goes first, then Anna at 0 to 4, giving "P1 met P2". The other way round, the text would
    // have shrunk by two and Ben's offsets would miss him.
    std::stable_sort(mentions.begin(), mentions.end(),
                     [](const auto& a, const auto& b) { return a.char_start > b.char_start; });
    for (const EntityMention& mention : mentions) {
      const auto entity = std::find_if(entities.begin(), entities.end(), [&](const PiiEntity& e) {
        return e.id == mention.entity_id;
      });
      // An entity that is not coded keeps its text. For a coded one, a label that is not blank
      // takes the place of the code.
      if (entity == entities.end() || entity->status != EntityStatus::coded) continue;
      const bool labelled = entity->label && !util::trim_unicode_space(*entity->label).empty();
      text = replace_utf16(text, mention.char_start, mention.char_end,
                           labelled ? *entity->label : entity->code);
    }
    // plan_excerpt_chunks counts line feeds to count lines, so an excerpt line must not contain
    // one, not even from a label.
    std::replace(text.begin(), text.end(), '\n', ' ');
    lines.push_back("[" + std::to_string(segment.position) + "] " + text);
  }
  return lines;
}

// Gives the first chunk half the size limit of the others: a budget of 20000 is capped at 12000,
// so the first gets 6000. No value means that a long line could not be carried, unlike the empty
// list, which stands for no lines or no budget.
std::optional<std::vector<std::string>> plan_excerpt_chunks(const std::vector<std::string>& lines,
                                                            std::size_t budget) {
  if (lines.empty() || budget == 0) return std::vector<std::string>{};
  const std::size_t cap = std::min(budget, kMaxChunkBytes);
  const std::size_t first_limit = std::max<std::size_t>(cap / 2, 1);
  // Long lines are carried at the first chunk's size, so that none of them is cut unread.
  std::optional<std::vector<std::string>> carried = carry_long_lines(lines, first_limit);
  if (!carried) return std::nullopt;
  std::vector<std::string> chunks;
  const std::vector<std::string> first = llm::pack_lines_into_chunks(*carried, first_limit);
  chunks.push_back(first.front());
  // The number of lines in the first chunk is one more than its line feeds; the rest starts at
  // that line.
  const auto k =
      static_cast<std::size_t>(std::count(first.front().begin(), first.front().end(), '\n')) + 1;
  if (k < carried->size()) {
    const std::vector<std::string> rest(carried->begin() + static_cast<std::ptrdiff_t>(k),
                                        carried->end());
    for (std::string& chunk : llm::pack_lines_into_chunks(rest, cap)) {
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

// Recognises one to six capitals followed by one to three digits and nothing else. P1 and ORG2
// pass; Org2 fails on its small letter, P1234 on its fourth digit, P1A on the letter after a
// digit. Ill-formed bytes decode to a negative value and fail.
bool has_code_shape(std::string_view surface) {
  std::size_t letters = 0;
  std::size_t digits = 0;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(surface.size());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(surface.data(), at, length, c);
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 0xC0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE));
    if (letter && digits == 0) {
      ++letters;
    } else if (c >= '0' && c <= '9' && letters > 0) {
      ++digits;
    } else {
      return false;
    }
  }
  return letters >= 1 && letters <= 6 && digits >= 1 && digits <= 3;
}

// Reads the reply as a whole if it can, and otherwise salvages single rows. unusable is set in the
// second case even when rows were saved, so the caller can count the chunk as failed and still
// keep its findings.
ControlReply read_control_reply(std::string_view reply, std::string_view chunk) {
  ControlReply out;
  auto read = read_reply_rows<RawFinding>(reply, "f", read_raw_finding);
  if (read) {
    accept_rows(*read, chunk, out);
    return out;
  }
  const bool object_found = read.error().kind<RowsFailure>() == RowsFailure::unreadable;
  out.unusable = object_found ? "json: " + read.error().text() : read.error().text();
  accept_rows(salvage_reply_rows<RawFinding>(reply, "f", read_raw_finding), chunk, out);
  return out;
}

Result<ControlInputs> load_control_inputs(db::Connection& conn, std::string_view job_id,
                                          const Profile& settings_profile) {
  ControlInputs inputs;
  auto segments = TRY(db::load_job_segments(conn, job_id));
  // Overrides name a segment by its row id, the excerpt by its position; this map leads from one
  // to the other. An override whose segment is not among the job's rows is dropped.
  std::unordered_map<std::int64_t, std::uint64_t> positions;
  for (db::SegmentRow& row : segments) {
    const auto position = static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.position));
    positions[row.id] = position;
    inputs.segments.push_back({std::move(row.text), position});
  }
  auto registry = TRY(load_or_import_pii_registry(conn, job_id, settings_profile));
  inputs.registry = std::move(registry);
  auto overrides = TRY(load_occurrence_overrides(conn, job_id));
  for (OccurrenceOverride& o : overrides) {
    const auto found = positions.find(o.segment_id);
    if (found != positions.end()) inputs.overrides.push_back({found->second, std::move(o)});
  }
  return inputs;
}

Result<PiiState> store_control_result(db::Connection& conn, std::string_view job_id,
                                      const ControlResult& result,
                                      const Profile& settings_profile) {
  TRY(save_pii_control(conn, job_id, result));
  return build_pii_state(conn, job_id, settings_profile, std::nullopt);
}

// Asks about each chunk in turn. provider and lines are references, so the caller must keep both
// alive until the coroutine has finished. No lines give an empty result without a model call.
asio::awaitable<Result<ControlResult>> check_excerpt(
    const llm::LlmProvider& provider, exports::PiiPolicy policy,
    const std::vector<std::string>& lines, std::int64_t run_at,
    std::function<void(std::size_t, std::size_t)> progress) {
  ControlResult result;
  result.run_at = run_at;
  if (lines.empty()) co_return result;
  const std::size_t context = co_await provider.context_tokens();
  std::optional<std::vector<std::string>> chunks;
  const std::size_t budget = llm::prompt_char_budget(context, kReservedTokens);
  // The planner returns an empty list for a zero budget, which would pass for a check that found
  // nothing. Skipping the call leaves chunks unset, and the check fails with too small a context.
  if (budget > 0) chunks = plan_excerpt_chunks(lines, budget);
  if (!chunks) co_return fail(context_too_small(context, "the second-pass check"));

  const std::string system = control_system_prompt(policy);
  llm::CompletionParams params;
  params.seed = 7;
  params.max_tokens = 1024;
  params.grammar = std::string(kFindingGrammar);
  params.temperature = 0.0F;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    ++result.chunks;
    std::vector<llm::LlmMessage> messages = {
        {llm::LlmRole::system, system},
        {llm::LlmRole::user,
         "Pseudonymized transcript excerpt. Each line starts with its index in brackets.\n\n" +
             (*chunks)[i]}};
    Result<std::string> reply = co_await provider.complete(std::move(messages), params);
    // A provider error ends the check and discards what earlier chunks found; a reply that cannot
    // be read only marks its own chunk as failed.
    if (!reply) co_return fail(reply.error());
    ControlReply read = read_control_reply(*reply, (*chunks)[i]);
    if (read.unusable) {
      log::warn(kLogTarget, fmt::format("pii control chunk {} unusable: {}", i, *read.unusable),
                {{"salvaged", std::to_string(read.findings.size())}});
      ++result.failed_chunks;
    }
    for (Finding& finding : read.findings) result.findings.push_back(std::move(finding));
    if (progress) progress(i + 1, chunks->size());
  }
  order_findings(result.findings);
  co_return result;
}

}  // namespace tolvanmere::pii
