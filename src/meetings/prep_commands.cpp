// Bodies of the meeting-prep and meeting-notes commands. Each takes the database mutex on its own
// task for its statements only; reading documents and ranking terms run on the blocking pool
// without it. The database steps live in db/prep_store and db/meeting_notes.
#include "meetings/prep_commands.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db_state.hpp"
#include "db/job_enqueue.hpp"
#include "db/meeting_notes.hpp"
#include "db/prep_store.hpp"
#include "events/shell.hpp"
#include "ingest/parsers.hpp"
#include "ingest/vocab_candidates.hpp"
#include "platform/opener.hpp"
#include "util/arg_errors.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::meetings {
namespace {

namespace js = util::json_strict;
using util::invalid_args;
using Db = std::shared_ptr<db::DbState>;
using Events = std::shared_ptr<events::EventEmitter>;
using OJson = nlohmann::ordered_json;

constexpr std::string_view kTarget = "tolvanmere_offline_lib::meeting_preps";

// Runs `fn(conn)` under the mutex on the calling task; a poisoned lock reads as the bare cause.
template <class F>
auto locked(db::DbState& state, F&& fn) -> std::invoke_result_t<F&, db::Connection&> {
  if (state.poisoned()) return fail(std::string(db::kPoisonedLock));
  return state.with_lock(std::forward<F>(fn));
}

Result<std::string> raw(const OJson& json) {
  return db::compact(json);
}

Result<std::string> optional_text_reply(Result<std::optional<std::string>> read) {
  const auto text = TRY(std::move(read));
  return raw(text ? OJson(*text) : OJson(nullptr));
}

// ---- The prep a save sends ----

const auto read_optional_i64 = js::or_null(js::read_i64);

js::Decoded<db::PrepTerm> read_term(const js::Value& value) {
  using R = db::PrepTerm;
  static const std::vector<js::Field<R>> fields = {
      js::field("term", &R::term, js::read_string, true),
      js::field("source", &R::source, js::read_string, true),
      js::field("ticked", &R::ticked, js::read_bool, true),
      js::field("kind", &R::kind, js::read_optional_string),
      js::field("count", &R::count, js::or_null(js::read_u32)),
      js::field("chosen", &R::chosen, js::read_bool),
  };
  return js::read_record<R>(value, {"struct PrepTerm"}, fields, R{});
}

js::Decoded<std::vector<db::PrepTerm>> read_terms(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<db::PrepTerm> terms;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto term = read_term((*items)[i]);
    if (!term) return std::unexpected(std::move(term.error()).within(fmt::format("[{}]", i)));
    terms.push_back(std::move(*term));
  }
  return terms;
}

}  // namespace

Result<db::SavePrep> read_save_prep(const nlohmann::ordered_json& value) {
  using R = db::SavePrep;
  static const std::vector<js::Field<R>> fields = {
      js::field("id", &R::id, js::read_optional_string),
      js::field("title", &R::title, js::read_string, true),
      js::field("planned_at", &R::planned_at, read_optional_i64),
      js::field("notes_md", &R::notes_md, js::read_string),
      js::field("language", &R::language, js::read_optional_string),
      js::field("folder_id", &R::folder_id, js::read_optional_string),
      js::field("people", &R::people, js::read_string_list),
      js::field("vocabulary", &R::vocabulary, read_terms),
      js::field("context_md", &R::context_md, js::read_optional_string),
  };
  auto prep = js::read_record<R>(js::Value::from_json(value), {"struct SavePrep"}, fields, R{});
  if (!prep) return fail(prep.error().to_error());
  return std::move(*prep);
}

// ---- Preps ----

asio::awaitable<Result<std::string>> get_prep_for_job(std::string job_id, Db state) {
  co_return locked(*state, [&](db::Connection& conn) -> Result<std::string> {
    auto prep = TRY(db::prep_for_job(conn, job_id));
    if (!prep) return raw(nullptr);
    auto full = TRY(db::prep_with_files(conn, std::move(*prep)));
    return raw(db::to_json(full));
  });
}

asio::awaitable<Result<std::string>> get_prep_for_recording(std::string recording_id, Db state) {
  co_return locked(*state, [&](db::Connection& conn) -> Result<std::string> {
    auto prep = TRY(db::prep_for_recording(conn, recording_id));
    return raw(prep ? db::to_json(*prep) : OJson(nullptr));
  });
}

asio::awaitable<Result<std::string>> get_meeting_prep(std::string prep_id, Db state) {
  co_return locked(*state, [&](db::Connection& conn) -> Result<std::string> {
    auto prep = TRY(db::get_prep(conn, prep_id));
    if (!prep) return raw(nullptr);
    auto full = TRY(db::prep_with_files(conn, std::move(*prep)));
    return raw(db::to_json(full));
  });
}

asio::awaitable<Result<std::string>> list_meeting_preps(Db state) {
  co_return locked(*state, [](db::Connection& conn) -> Result<std::string> {
    auto list = TRY(db::list_upcoming(conn));
    OJson out = OJson::array();
    for (const db::UpcomingPrep& prep : list) out.push_back(db::to_json(prep));
    return raw(out);
  });
}

asio::awaitable<Result<std::string>> save_meeting_prep(Db state, db::SavePrep request) {
  co_return locked(*state, [&](db::Connection& conn) -> Result<std::string> {
    auto prep = TRY(db::save_prep(conn, request));
    return raw(db::to_json(prep));
  });
}

asio::awaitable<Status> delete_meeting_prep(std::string prep_id, Db state) {
  co_return locked(*state, [&](db::Connection& conn) { return db::delete_prep(conn, prep_id); });
}

asio::awaitable<Status> save_meeting_context(std::string prep_id, std::string content, Db state) {
  co_return locked(
      *state, [&](db::Connection& conn) { return db::save_prep_context(conn, prep_id, content); });
}

asio::awaitable<Status> link_job_to_prep(std::string job_id, std::string prep_id, Db state) {
  co_return locked(
      *state, [&](db::Connection& conn) { return db::link_job_to_prep(conn, job_id, prep_id); });
}

// Once the link is written the command succeeds and tells the windows: merging the prep's notes
// into the draft only adds to a link that stands, so its failure is logged, not reported.
asio::awaitable<Result<std::string>> link_recording_to_prep(std::string recording_id,
                                                            std::optional<std::string> prep_id,
                                                            Db state, Events events) {
  CO_TRY_INTO(
      Result<std::optional<std::string>> draft,
      locked(*state, [&](db::Connection& conn) -> Result<Result<std::optional<std::string>>> {
        TRY(db::link_recording(conn, recording_id, prep_id));
        if (prep_id) return db::merge_prep_into_draft(conn, recording_id, *prep_id);
        return db::get_draft(conn, recording_id);
      }));
  std::optional<std::string> reply;
  if (auto& merged = draft; merged) {
    reply = std::move(*merged);
  } else {
    log::warn(kTarget, "linked the recording, but its note draft could not be merged",
              {{"recording_id", recording_id}, {"error", merged.error().text()}});
  }
  if (events) {
    OJson payload = OJson::object();
    payload["recording_id"] = recording_id;
    payload["prep_id"] = prep_id ? OJson(*prep_id) : OJson(nullptr);
    (void)events->emit("recording-prep-linked", payload);
  }
  co_return raw(reply ? OJson(*reply) : OJson(nullptr));
}

// ---- Attached files and candidates ----

namespace {

struct AttachedDocument {
  std::string text;
  std::vector<db::FileTerm> terms;
};

Result<AttachedDocument> read_attached_document(const std::string& path,
                                                const std::optional<std::string>& language) {
  auto document = ingest::parse_document(path);
  if (!document) {
    if (ingest::is_wrong_kind(document.error())) {
      return fail(ErrorCode::invalid_args, "Add a PDF, Word, text, Markdown or subtitle file.");
    }
    return fail(document.error());
  }
  AttachedDocument out;
  for (std::size_t i = 0; i < document->blocks.size(); ++i) {
    if (i > 0) out.text.push_back('\n');
    out.text.append(document->blocks[i].text);
  }
  ingest::VocabCandidates found = ingest::extract_vocab_candidates({out.text}, language);
  for (ingest::VocabCandidate& c : found.candidates) {
    out.terms.push_back({std::move(c.term), ingest::kind_text(c.kind), c.count});
  }
  return out;
}

std::string display_name_of(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = util::readable_name(p.filename().string());
  if (name.empty() || name == ".." || name == ".") return util::readable_name(path);
  return name;
}

}  // namespace

asio::awaitable<Result<db::PrepFile>> attach_file_to_prep(Db state, std::string prep_id,
                                                          std::string path) {
  CO_TRY_INTO(auto language,
              locked(*state, [&](db::Connection& conn) -> Result<std::optional<std::string>> {
                auto prep = TRY(db::get_prep(conn, prep_id));
                if (!prep) {
                  return fail(ErrorCode::not_found, fmt::format("prep {} not found", prep_id));
                }
                return prep->language;
              }));
  auto task = [path, hint = language] { return read_attached_document(path, hint); };
  CO_TRY_INTO(AttachedDocument document,
              co_await util::run_blocking_step(util::Runtime::global(), "attach_prep_file",
                                               std::move(task)));
  const std::string display_name = display_name_of(path);
  co_return locked(*state, [&](db::Connection& conn) -> Result<db::PrepFile> {
    TRY(db::upsert_prep_file(conn, prep_id, path, display_name, document.text, document.terms));
    auto files = TRY(db::list_files(conn, prep_id));
    for (db::PrepFileRow& row : files) {
      if (row.path == path) return db::to_prep_file(std::move(row));
    }
    return fail(fmt::format("{} vanished after attaching", path));
  });
}

asio::awaitable<Result<std::string>> attach_prep_file(std::string prep_id, std::string path,
                                                      Db state) {
  CO_TRY_INTO(auto file,
              co_await attach_file_to_prep(std::move(state), std::move(prep_id), std::move(path)));
  co_return raw(db::to_json(file));
}

asio::awaitable<Status> detach_prep_file(std::string prep_id, std::string path, Db state) {
  co_return locked(*state,
                   [&](db::Connection& conn) { return db::detach_prep_file(conn, prep_id, path); });
}

asio::awaitable<Status> set_prep_file_library_job(std::string prep_id, std::string path,
                                                  std::string job_id, Db state) {
  co_return locked(*state, [&](db::Connection& conn) {
    return db::set_prep_file_library_job(conn, prep_id, path, job_id);
  });
}

// Only a path attached to the prep is opened, with the desktop's default program.
asio::awaitable<Status> open_prep_file(std::string prep_id, std::string path, Db state) {
  CO_TRY_INTO(auto files,
              locked(*state, [&](db::Connection& conn) { return db::list_files(conn, prep_id); }));
  const bool attached =
      std::ranges::any_of(files, [&](const db::PrepFileRow& row) { return row.path == path; });
  if (!attached) {
    co_return fail(ErrorCode::not_found, fmt::format("{} is not linked to this meeting", path));
  }
  if (!db::prep_file_exists(path)) {
    co_return fail(ErrorCode::not_found,
                   fmt::format("could not open {}: the file is no longer there", path));
  }
  if (auto opened = platform::open_file_with_default_program(path); !opened) {
    co_return fail(opened.error().within(fmt::format("could not open {}", path)));
  }
  co_return Status{};
}

asio::awaitable<Result<std::string>> prep_vocabulary_candidates(std::string prep_id,
                                                                std::string notes_md,
                                                                std::optional<std::string> language,
                                                                Db state) {
  CO_TRY_INTO(auto texts, locked(*state, [&](db::Connection& conn) {
                return db::prep_file_texts(conn, prep_id);
              }));
  texts.push_back(std::move(notes_md));
  auto task = [texts = std::move(texts), language = std::move(language)] {
    return ingest::extract_vocab_candidates(texts, language);
  };
  CO_TRY_INTO(ingest::VocabCandidates found,
              co_await util::run_blocking_step(util::Runtime::global(),
                                               "prep_vocabulary_candidates", std::move(task)));
  OJson out;
  to_json(out, found);
  co_return raw(out);
}

// ---- Notes ----

asio::awaitable<Result<std::string>> get_meeting_notes(std::string job_id, Db state) {
  co_return optional_text_reply(
      locked(*state, [&](db::Connection& conn) { return db::get_notes(conn, job_id); }));
}

asio::awaitable<Status> save_meeting_notes(std::string job_id, std::string content, Db state) {
  co_return locked(*state,
                   [&](db::Connection& conn) { return db::upsert_notes(conn, job_id, content); });
}

asio::awaitable<Result<std::string>> get_meeting_note_draft(std::string recording_id, Db state) {
  co_return optional_text_reply(
      locked(*state, [&](db::Connection& conn) { return db::get_draft(conn, recording_id); }));
}

// A recording that has already become a job takes the text as that job's notes.
asio::awaitable<Status> save_meeting_note_draft(std::string recording_id, std::string content,
                                                Db state) {
  std::vector<std::string> candidates;
  for (const char* name : {"recording.wav", "recording.mov", "recording.mp4"}) {
    candidates.push_back((util::recordings_dir() / recording_id / name).string());
  }
  co_return locked(*state, [&](db::Connection& conn) -> Status {
    for (const std::string& candidate : candidates) {
      auto job = TRY(db::job_id_for_path(conn, candidate));
      if (job) return db::upsert_notes(conn, *job, content);
    }
    return db::upsert_draft(conn, recording_id, content);
  });
}

asio::awaitable<Status> save_enhanced_notes(std::string job_id, std::string content, Db state) {
  co_return locked(
      *state, [&](db::Connection& conn) { return db::set_enhanced_notes(conn, job_id, content); });
}

// The pop-up keeps its width; the page asks for the height its content needs, within limits.
asio::awaitable<Status> set_meeting_popup_height(double height,
                                                 std::shared_ptr<events::WindowService> windows) {
  constexpr std::string_view kPopup = "meeting-popup";
  // A height no screen has is a fault of the caller, not a request to clamp.
  constexpr double kMostPixels = 10000;
  if (!std::isfinite(height) || height < 0 || height > kMostPixels) {
    co_return fail(ErrorCode::invalid_args,
                   invalid_args("height", "set_meeting_popup_height",
                                fmt::format("a height from 0 to {} logical pixels", kMostPixels)));
  }
  if (!windows || !windows->exists(kPopup))
    co_return fail(ErrorCode::not_found, "meeting popup not found");
  const double clamped = std::clamp(height, 80.0, 420.0);
  co_return windows->resize(kPopup, 380, static_cast<int>(std::lround(clamped)));
}

}  // namespace tolvanmere::meetings
