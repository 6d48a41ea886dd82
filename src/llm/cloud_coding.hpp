#pragma once
// A job's coded names on their way to a provider that is not on this machine: every sure mention
// of a coded entity of the job's registry goes out as its code, by the same replacement the coded
// export makes, the model is told that the codes are placeholders to keep, and the codes of the
// reply are shown to the user as the names they stand for. A local provider gets the text as
// written.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "export/privacy.hpp"
#include "llm/dispatch.hpp"
#include "llm/provider.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

class CloudCoding {
 public:
  CloudCoding() = default;  // codes nothing and shows every text as it is
  CloudCoding(exports::PrivacyInputs inputs,
              std::shared_ptr<const exports::PrivacyRegistry> registry,
              const std::vector<db::SegmentRow>& segments);

  // True when the job's registry holds at least one coded entity.
  bool active() const { return state_ != nullptr; }
  // The text with every sure mention of a coded entity as its code.
  std::string code(std::string_view text) const;
  // Every message coded; the first system message (one is added when there is none) ends with
  // the note on the placeholders.
  std::vector<LlmMessage> code_messages(std::vector<LlmMessage> messages) const;
  // The codes of a reply, where they stand as words, as the names they stand for.
  std::string show_names(std::string_view text) const;
  // The codes in use, in registry order ("P1", "E1", ...).
  const std::vector<std::string>& codes() const;
  // The note that tells the model the codes are placeholders to keep.
  static std::string placeholder_note(const std::vector<std::string>& codes);
  // One coding of the coded names of all of `codings`, with one sweep over a text however many
  // jobs they are of. Each job numbers its entities from 1, so here every distinct entity has a
  // code of its own (the same name of one category in two jobs is one entity), numbered in the
  // order of its first coding, whatever the order of the jobs; its reply shows every code as
  // its name.
  static CloudCoding merged(const std::vector<CloudCoding>& codings);

 private:
  struct State;
  static void index_codes(State& state);
  std::shared_ptr<const State> state_;
};

// Messages about several jobs at once: every message coded with each job's coding in turn, and
// one note on the placeholders of all of them.
std::vector<LlmMessage> code_messages_for_jobs(const std::vector<CloudCoding>& codings,
                                               std::vector<LlmMessage> messages);

// The job's coding, read inside the caller's database task; inactive without a registry module,
// without a registry or without a coded entity.
Result<CloudCoding> load_cloud_coding(db::Connection& conn, std::string_view job_id,
                                      std::shared_ptr<const exports::PrivacyRegistry> registry);

// The active codings of several jobs, in the given order; a job without coded names has none.
Result<std::vector<CloudCoding>> load_cloud_codings(
    db::Connection& conn, const std::vector<std::string>& job_ids,
    std::shared_ptr<const exports::PrivacyRegistry> registry);

// Text about the whole library on its way off this machine: its question and earlier turns may
// name a coded person of any project, so it is coded as the merged codings of every job with
// coded names are.
Result<CloudCoding> load_library_coding(db::Connection& conn,
                                        std::shared_ptr<const exports::PrivacyRegistry> registry);

// `provider` itself when it keeps prompts on this machine or `coding` is inactive; otherwise a
// provider that sends every message coded. With `names_in_reply` its replies come back with the
// codes shown as names, for features whose reply is matched against the transcript.
ProviderHandle coded_provider(ProviderHandle provider, CloudCoding coding,
                              bool names_in_reply = false);

// The active provider for a feature about one job, with the coding it sends under: the coding is
// inactive for a local provider.
struct JobProvider {
  ProviderHandle provider;
  CloudCoding coding;
};
asio::awaitable<Result<JobProvider>> provider_for_job(LlmDispatchState& dispatch, db::DbState& db,
                                                      std::string job_id,
                                                      bool names_in_reply = false);

// The codes of a streamed reply shown as names piece by piece: the end of a piece that may be the
// start of a code is held back until the next piece or `flush`.
class ShownNames {
 public:
  explicit ShownNames(CloudCoding coding) : coding_(std::move(coding)) {}
  std::string feed(std::string_view piece);
  std::string flush();

 private:
  CloudCoding coding_;
  std::string held_;
};

}  // namespace tolvanmere::llm
