/*
 * Replaces the names of coded entities with placeholder codes in messages bound for a provider
 * that is not offline, and puts the names back into text that comes from it. A CloudCoding is
 * built from one job's privacy inputs or merged from several jobs; its State is filled completely
 * before it is attached, and without one text passes through unchanged. provider_for_job loads the
 * coding and wraps the provider in CodedProvider, which codes the messages on their way out.
 * Replies get their names from show_names when they are whole, or from ShownNames when they arrive
 * in pieces.
 */
#include "llm/cloud_coding.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "db/pii_rows.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

namespace ex = exports;

// A byte that may stand inside a word: an ASCII letter or digit, or any byte of a character
// beyond ASCII, so that a code is never taken out of a longer word.
bool word_byte(char c) {
  // Without the cast, bytes from 0x80 up could be negative where char is signed. The underscore
  // counts as well, so the code in "P1_x" is left alone.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z') || byte == '_';
}

// Both marks lie beyond ASCII, so word_byte takes their bytes for part of a word. show_names has
// to recognise them on its own to see that a code ends before them.
constexpr std::string_view kRightQuote = "\u2019";
constexpr std::string_view kModifierApostrophe = "\u02BC";

struct Shown {
  std::string code;  // as it is sent: the label or the code
  std::string name;  // as it is shown
};

// Takes the canonical name, else the first variant that is not blank. With neither, the code
// stands for itself, so showing names leaves it as it is.
std::string shown_name(const ex::PiiEntity& entity) {
  if (!util::trim_unicode_space(entity.canonical).empty()) return entity.canonical;
  for (const ex::Variant& v : entity.variants) {
    if (!util::trim_unicode_space(v.text).empty()) return v.text;
  }
  return ex::privacy_replacement(entity, ex::PrivacyMode::Coded);
}

}  // namespace

struct CloudCoding::State {
  ex::PrivacyInputs inputs;
  std::shared_ptr<const ex::PrivacyRegistry> registry;
  std::unique_ptr<ex::MentionSweep> sweep;
  // The segments whose occurrence decisions make a mention sure that the sweep alone would
  // leave, as written; and their texts as written and as coded, so that they go out as the
  // export writes them.
  std::vector<db::SegmentRow> decided_segments;
  std::vector<std::pair<std::string, std::string>> decided;
  std::vector<Shown> shown;        // longest code first
  std::vector<std::string> codes;  // registry order, each once
};

namespace {

// Codes the segments in place and pairs each text with its form before. The ends are trimmed so
// that a text is also found where it was put into a prompt without its outer spaces.
std::vector<std::pair<std::string, std::string>> decided_texts(
    std::vector<db::SegmentRow> segments, const ex::PrivacyInputs& inputs,
    const ex::PrivacyRegistry& registry) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<db::SegmentRow> as_written = segments;
  ex::apply_privacy_to_segments(segments, inputs, ex::PrivacyMode::Coded, &registry);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string from(util::trim_unicode_space(as_written[i].text));
    std::string to(util::trim_unicode_space(segments[i].text));
    // An empty search text would match at every position in code(), and an unchanged one has
    // nothing to replace.
    if (!from.empty() && from != to) out.emplace_back(std::move(from), std::move(to));
  }
  return out;
}

}  // namespace

// Stays inactive without a registry or without an entity whose status is coded. Otherwise it picks
// out the segments that have an including override and works out their coded texts.
CloudCoding::CloudCoding(ex::PrivacyInputs inputs,
                         std::shared_ptr<const ex::PrivacyRegistry> registry,
                         const std::vector<db::SegmentRow>& segments) {
  const bool coded =
      std::any_of(inputs.entities.begin(), inputs.entities.end(),
                  [](const ex::PiiEntity& e) { return e.status == ex::EntityStatus::coded; });
  if (!registry || !coded) return;
  auto state = std::make_shared<State>();
  state->sweep = registry->sweep(inputs.entities);
  std::unordered_set<std::int64_t> included;
  for (const ex::OccurrenceOverride& o : inputs.overrides) {
    if (o.include) included.insert(o.segment_id);
  }
  for (const db::SegmentRow& segment : segments) {
    if (included.contains(segment.id)) state->decided_segments.push_back(segment);
  }
  // Must come before the two moves below, since it reads both the inputs and the registry.
  // index_codes in turn reads the inputs from the state, so it follows them.
  state->decided = decided_texts(state->decided_segments, inputs, *registry);
  state->inputs = std::move(inputs);
  state->registry = std::move(registry);
  index_codes(*state);
  state_ = std::move(state);
}

// Fills both lists from the coded entities. When two entities have the same replacement, the first
// one's name is shown for it.
void CloudCoding::index_codes(State& state) {
  std::unordered_set<std::string> seen;
  for (const ex::PiiEntity& e : state.inputs.entities) {
    if (e.status != ex::EntityStatus::coded) continue;
    std::string code = ex::privacy_replacement(e, ex::PrivacyMode::Coded);
    if (!seen.insert(code).second) continue;
    state.codes.push_back(code);
    state.shown.push_back({std::move(code), shown_name(e)});
  }
  // show_names takes the first code that matches, so with "Client" and "Client A" the longer one
  // has to be tried first.
  std::stable_sort(state.shown.begin(), state.shown.end(),
                   [](const Shown& a, const Shown& b) { return a.code.size() > b.code.size(); });
}

namespace {

// The prefix of an entity's code: its id ("person-12") carries the number the code ends with.
std::string code_prefix(const ex::PiiEntity& entity) {
  // The number is taken from the id where possible, because a prefix may itself end in a digit: id
  // "x-12" with code "A212" gives "A2", where dropping all the final digits would give "A".
  const std::size_t dash = entity.id.rfind('-');
  if (dash != std::string::npos) {
    const std::string_view number = std::string_view(entity.id).substr(dash + 1);
    if (!number.empty() && entity.code.size() > number.size() && entity.code.ends_with(number)) {
      return entity.code.substr(0, entity.code.size() - number.size());
    }
  }
  // When the id does not fit the code, all final digits are dropped; a code made of digits only
  // leaves an empty prefix.
  std::size_t end = entity.code.size();
  while (end > 0 && entity.code[end - 1] >= '0' && entity.code[end - 1] <= '9') --end;
  return entity.code.substr(0, end);
}

// One person (or other coded entity) of the library: the coded entities of several projects
// whose registries hold the same category and the same name.
struct LibraryEntity {
  ex::PiiCategory category;
  std::string key;
  std::int64_t first_created = 0;
  std::string prefix;
  std::optional<std::string> label;
  std::string code;
};

// A label of white space counts as none.
bool labelled(const ex::PiiEntity& entity) {
  return entity.label && !util::trim_unicode_space(*entity.label).empty();
}

// Codes for a send about several projects: each project numbers its own entities from 1, so
// every distinct entity gets a number of its own, in the order of its first coding in the
// library (then its name), whatever the order of the projects. A label names one entity only
// when no other entity of the send has it too.
std::vector<std::vector<ex::PiiEntity>> library_codes(
    const std::vector<const ex::PrivacyInputs*>& projects, const ex::PrivacyRegistry& registry) {
  std::map<std::pair<ex::PiiCategory, std::string>, std::size_t> by_key;
  std::vector<LibraryEntity> entities;
  // Parallel to each project's entity list, so every entity adds an entry, an empty one when it is
  // not coded. The last loop depends on equal positions.
  std::vector<std::vector<std::optional<std::size_t>>> owner(projects.size());
  for (std::size_t p = 0; p < projects.size(); ++p) {
    for (const ex::PiiEntity& e : projects[p]->entities) {
      if (e.status != ex::EntityStatus::coded) {
        owner[p].push_back(std::nullopt);
        continue;
      }
      std::string key = registry.normalize(shown_name(e));
      // Entities whose name normalises to nothing would otherwise all share the empty key and
      // become one. Project and id keep them apart.
      if (key.empty()) key = fmt::format("\x1f{}/{}", p, e.id);
      // The category belongs to the key, so one name in two categories stays two entities. The
      // index offered is the one that the push_back below will fill.
      auto [it, added] = by_key.try_emplace({e.category, key}, entities.size());
      if (added) {
        entities.push_back({e.category, key, e.created_at, code_prefix(e), std::nullopt, {}});
      }
      LibraryEntity& one = entities[it->second];
      // The earliest creation time among the projects counts, so that the numbering does not hang
      // on which project is read first.
      one.first_created = std::min(one.first_created, e.created_at);
      if (!one.label && labelled(e)) one.label = e.label;
      owner[p].push_back(it->second);
    }
  }
  // Indexes are sorted, not the entities, because `owner` refers to entities by position.
  std::vector<std::size_t> order(entities.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const LibraryEntity& x = entities[a];
    const LibraryEntity& y = entities[b];
    return std::tie(x.category, x.first_created, x.key) <
           std::tie(y.category, y.first_created, y.key);
  });
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::string, std::size_t> labels;
  for (std::size_t i : order) {
    LibraryEntity& one = entities[i];
    // Numbers run per prefix and not per category, so two categories with the same prefix do not
    // get the same code. Two entities with prefix "P", created at 100 and 50, become "P2" and
    // "P1".
    one.code = one.prefix + std::to_string(++numbers[one.prefix]);
    if (one.label) ++labels[*one.label];
  }
  // Labels can be judged only after all have been counted. Every holder of a shared label loses it
  // and goes out under its number.
  for (LibraryEntity& one : entities) {
    if (one.label && labels[*one.label] > 1) one.label.reset();
  }
  std::vector<std::vector<ex::PiiEntity>> out;
  for (std::size_t p = 0; p < projects.size(); ++p) {
    std::vector<ex::PiiEntity> renamed = projects[p]->entities;
    for (std::size_t i = 0; i < renamed.size(); ++i) {
      // An entity that is not coded keeps its own code and label.
      if (!owner[p][i]) continue;
      const LibraryEntity& one = entities[*owner[p][i]];
      renamed[i].code = one.code;
      renamed[i].label = one.label;
    }
    out.push_back(std::move(renamed));
  }
  return out;
}

}  // namespace

// Joins the active codings into one whose codes are distinct across projects; with none active the
// result is inactive. The codings should come from the same registry, since the first one's serves
// for all, and from single jobs, since a merged state keeps no decided segments to code again.
CloudCoding CloudCoding::merged(const std::vector<CloudCoding>& codings) {
  CloudCoding out;
  std::vector<const State*> parts;
  for (const CloudCoding& coding : codings) {
    if (coding.state_) parts.push_back(coding.state_.get());
  }
  if (parts.empty()) return out;
  std::shared_ptr<const ex::PrivacyRegistry> registry = parts.front()->registry;
  std::vector<const ex::PrivacyInputs*> projects;
  for (const State* part : parts) projects.push_back(&part->inputs);
  std::vector<std::vector<ex::PiiEntity>> renamed = library_codes(projects, *registry);
  auto state = std::make_shared<State>();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The decided texts are worked out again from the segments as written, because the stored
    // pairs still hold the codes each project used by itself.
    ex::PrivacyInputs inputs{std::move(renamed[i]), parts[i]->inputs.overrides};
    std::vector<std::pair<std::string, std::string>> decided =
        decided_texts(parts[i]->decided_segments, inputs, *registry);
    state->decided.insert(state->decided.end(), std::make_move_iterator(decided.begin()),
                          std::make_move_iterator(decided.end()));
    // Entity ids are a project's own: each project's are set apart. Their occurrence decisions
    // are carried by the texts they decided.
    for (ex::PiiEntity& entity : inputs.entities) {
      // Two projects may both have a "person-1"; here they become "0/person-1" and "1/person-1".
      entity.id = std::to_string(i) + "/" + entity.id;
      state->inputs.entities.push_back(std::move(entity));
    }
  }
  state->sweep = registry->sweep(state->inputs.entities);
  state->registry = std::move(registry);
  index_codes(*state);
  out.state_ = std::move(state);
  return out;
}

// The decided segments are replaced first and whole: once the sweep had changed a name inside one,
// its text as written would no longer be found.
std::string CloudCoding::code(std::string_view text) const {
  if (!state_) return std::string(text);
  std::string out(text);
  for (const auto& [from, to] : state_->decided) {
    // The search goes on after the inserted text, so a replacement that contains its own search
    // text is not replaced again without end.
    for (std::size_t at = out.find(from); at != std::string::npos;
         at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return ex::apply_privacy_to_text(out, *state_->sweep, state_->inputs, ex::PrivacyMode::Coded);
}

const std::vector<std::string>& CloudCoding::codes() const {
  // A lasting empty list, so that the returned reference stays valid for an inactive coding.
  static const std::vector<std::string> none;
  return state_ ? state_->codes : none;
}

// Lists the codes as "P1, P2" inside an instruction to the model, so that they come back in a form
// show_names can find.
std::string CloudCoding::placeholder_note(const std::vector<std::string>& codes) {
  std::string listed;
  for (const std::string& code : codes) listed += (listed.empty() ? "" : ", ") + code;
  return fmt::format(
      "Some names and contact details in the text are replaced by placeholder codes ({}). Keep "
      "every code exactly as it is written; do not expand, translate or guess what it stands "
      "for.",
      listed);
}

namespace {

// Adds the note after a blank line to the first system message, or puts a new system message in
// front when there is none.
std::vector<LlmMessage> with_note(std::vector<LlmMessage> messages, const std::string& note) {
  auto system = std::find_if(messages.begin(), messages.end(),
                             [](const LlmMessage& m) { return m.role == LlmRole::system; });
  if (system == messages.end()) {
    messages.insert(messages.begin(), LlmMessage{LlmRole::system, note});
  } else {
    system->content += (system->content.empty() ? "" : "\n\n") + note;
  }
  return messages;
}

}  // namespace

std::vector<LlmMessage> CloudCoding::code_messages(std::vector<LlmMessage> messages) const {
  if (!state_) return messages;
  // Messages of every role are coded, the system prompt included. The note is added afterwards, so
  // its list of codes does not go through the sweep.
  for (LlmMessage& message : messages) message.content = code(message.content);
  return with_note(std::move(messages), placeholder_note(codes()));
}

// Applies the codings one after another to the same messages and adds a single note in which each
// code stands once. With no code to list, the messages get no note.
std::vector<LlmMessage> code_messages_for_jobs(const std::vector<CloudCoding>& codings,
                                               std::vector<LlmMessage> messages) {
  std::vector<std::string> all;
  for (const CloudCoding& coding : codings) {
    if (!coding.active()) continue;
    for (LlmMessage& message : messages) message.content = coding.code(message.content);
    for (const std::string& code : coding.codes()) {
      if (std::find(all.begin(), all.end(), code) == all.end()) all.push_back(code);
    }
  }
  if (all.empty()) return messages;
  return with_note(std::move(messages), CloudCoding::placeholder_note(all));
}

// Copies the text from left to right and puts a name where a code stands as a word. Names already
// written are not searched again, so one that looks like another code stays as it is.
std::string CloudCoding::show_names(std::string_view text) const {
  if (!state_) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // A code has to begin a word: "P1" inside "XP1" is left alone.
    if (i == 0 || !word_byte(text[i - 1])) {
      for (const Shown& s : state_->shown) {
        std::size_t end = i + s.code.size();
        // Near the end of the text the comparison covers fewer bytes and simply fails. An empty
        // code is passed over because it would match everywhere.
        if (s.code.empty() || text.compare(i, s.code.size(), s.code) != 0) continue;
        // A name's genitive goes out as its code with the ending after it ("P1s", "P1’s"): the
        // "s" is taken along, a typographic apostrophe ends the code as an ASCII one does.
        const bool genitive = end < text.size() && (text[end] == 's' || text[end] == 'S') &&
                              (end + 1 == text.size() || !word_byte(text[end + 1]));
        const bool apostrophe =
            text.compare(end, kRightQuote.size(), kRightQuote) == 0 ||
            text.compare(end, kModifierApostrophe.size(), kModifierApostrophe) == 0;
        // The code must also end where a word ends. "P1" is not taken out of "P12" or "P1st", but
        // it is in "P1s", where the "s" ends the word.
        if (end < text.size() && word_byte(text[end]) && !genitive && !apostrophe) continue;
        out += s.name;
        // Moves past the "s" while copying it, so the scan resumes behind the ending.
        if (genitive) out += text[end++];
        i = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

Result<CloudCoding> load_cloud_coding(db::Connection& conn, std::string_view job_id,
                                      std::shared_ptr<const ex::PrivacyRegistry> registry) {
  if (!registry) return CloudCoding{};
  auto inputs = TRY(ex::load_privacy_inputs(registry.get(), conn, job_id));
  // A job with no registered entities needs no coding, so its segments are not read.
  if (inputs.entities.empty()) return CloudCoding{};
  std::vector<db::SegmentRow> segments;
  // The constructor uses segments only for overrides, so they are loaded only when there are some.
  if (!inputs.overrides.empty()) segments = TRY(db::load_job_segments(conn, job_id));
  return CloudCoding(std::move(inputs), std::move(registry), segments);
}

// Inactive codings are left out, so the result can be shorter than `job_ids` and its positions do
// not match. One job that fails to load fails the whole call.
Result<std::vector<CloudCoding>> load_cloud_codings(
    db::Connection& conn, const std::vector<std::string>& job_ids,
    std::shared_ptr<const ex::PrivacyRegistry> registry) {
  std::vector<CloudCoding> out;
  for (const std::string& job : job_ids) {
    CloudCoding coding = TRY(load_cloud_coding(conn, job, registry));
    if (coding.active()) out.push_back(std::move(coding));
  }
  return out;
}

// Covers every job listed in the privacy registry, merged so that a code means one entity
// throughout the library.
Result<CloudCoding> load_library_coding(db::Connection& conn,
                                        std::shared_ptr<const ex::PrivacyRegistry> registry) {
  if (!registry) return CloudCoding{};
  const std::vector<std::string> jobs = TRY(db::load_pii_registry_job_ids(conn));
  return CloudCoding::merged(TRY(load_cloud_codings(conn, jobs, registry)));
}

namespace {

// Sends every message coded to a provider off this machine.
class CodedProvider final : public LlmProvider {
 public:
  CodedProvider(ProviderHandle inner, CloudCoding coding, bool names_in_reply)
      : inner_(std::move(inner)), coding_(std::move(coding)), names_in_reply_(names_in_reply) {}

  std::string_view id() const override { return inner_->id(); }
  ProviderCapabilities capabilities() const override { return inner_->capabilities(); }
  asio::awaitable<std::size_t> context_tokens() const override {
    co_return co_await inner_->context_tokens();
  }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                CompletionParams params) const override {
    auto reply =
        co_await inner_->complete(coding_.code_messages(std::move(messages)), std::move(params));
    // Names are put back only into a successful reply and only when asked for; an error is passed
    // on as it came.
    if (reply && names_in_reply_) *reply = coding_.show_names(*reply);
    co_return reply;
  }
  // The pieces reach the sender with their codes still in them, whatever names_in_reply_ says,
  // since a code may be split between two pieces. ShownNames is the counterpart that puts names
  // into streamed text.
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                CompletionParams params,
                                                TokenSender sender) const override {
    co_return co_await inner_->complete_stream(coding_.code_messages(std::move(messages)),
                                               std::move(params), std::move(sender));
  }
  asio::awaitable<Result<ProviderTestReport>> test() const override {
    co_return co_await inner_->test();
  }
  asio::awaitable<Result<void>> prewarm() const override { co_return co_await inner_->prewarm(); }
  asio::awaitable<void> release() const override { co_await inner_->release(); }
  asio::awaitable<bool> unload_if_idle(std::chrono::seconds ttl) const override {
    co_return co_await inner_->unload_if_idle(ttl);
  }

 private:
  ProviderHandle inner_;
  CloudCoding coding_;
  bool names_in_reply_;
};

}  // namespace

// A null provider, an offline one or an inactive coding gives the provider back unwrapped, so a
// model on this machine gets the names as they are.
ProviderHandle coded_provider(ProviderHandle provider, CloudCoding coding, bool names_in_reply) {
  if (!provider || provider->capabilities().offline || !coding.active()) return provider;
  return std::make_shared<CodedProvider>(std::move(provider), std::move(coding), names_in_reply);
}

asio::awaitable<Result<JobProvider>> provider_for_job(LlmDispatchState& dispatch, db::DbState& db,
                                                      std::string job_id, bool names_in_reply) {
  ProviderHandle provider = co_await dispatch.current();
  // For an offline provider the database is not asked, and the returned coding is inactive.
  if (provider->capabilities().offline) co_return JobProvider{std::move(provider), {}};
  auto load = [job_id, registry = dispatch.privacy()](db::Connection& conn) {
    return load_cloud_coding(conn, job_id, registry);
  };
  // A coding that cannot be loaded ends the call with the error, so no provider is handed out that
  // would send the names uncoded.
  CO_TRY_INTO(CloudCoding coding, co_await db.run("load coded names", std::move(load)));
  // The wrapper gets a copy of the coding, because the caller receives it too, for instance to
  // show names in a streamed reply.
  ProviderHandle coded = coded_provider(provider, coding, names_in_reply);
  co_return JobProvider{std::move(coded), std::move(coding)};
}

std::string ShownNames::feed(std::string_view piece) {
  held_ += piece;
  // Without an active coding nothing is held back and each piece goes straight through.
  if (!coding_.active()) return std::exchange(held_, {});
  // Held back: a word still being written, and an end that may begin a code with other
  // characters in it (a label such as "Client A").
  std::size_t keep = held_.size();
  while (keep > 0 && word_byte(held_[keep - 1])) --keep;
  for (const std::string& code : coding_.codes()) {
    // For an empty code, size() - 1 would wrap to a huge length.
    if (code.empty()) continue;
    for (std::size_t length = std::min(code.size() - 1, held_.size()); length > 0; --length) {
      const std::size_t at = held_.size() - length;
      if (held_.compare(at, length, code, 0, length) == 0 &&
          (at == 0 || !word_byte(held_[at - 1]))) {
        keep = std::min(keep, at);
        break;
      }
    }
  }
  std::string ready = coding_.show_names(std::string_view(held_).substr(0, keep));
  held_.erase(0, keep);
  return ready;
}

// To be called after the last piece, or the text still held is lost. The end of the text then
// counts as the end of a word, so a code standing there is replaced.
std::string ShownNames::flush() {
  return coding_.show_names(std::exchange(held_, {}));
}

}  // namespace tolvanmere::llm
