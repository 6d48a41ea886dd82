#pragma once
// Bodies of the commands around the analysis, summary and translation of a job that run as one
// database task each: the pending suggestions, taking or leaving them, and the stored
// translations. Replies are JSON in the member order the interface expects.
#include <memory>
#include <string>

#include "db/db_state.hpp"
#include "llm/commands.hpp"
#include "llm/corrections.hpp"
#include "llm/dispatch.hpp"
#include "llm/summary_translation.hpp"

namespace tolvanmere::llm {

using Db = std::shared_ptr<db::DbState>;

CommandResult pending_analysis_command(Db db, std::string job_id);

// The correction checked first, then applied with the time of the call.
CommandResult accept_correction_command(Db db, AcceptCorrectionRequest request);
CommandResult dismiss_correction_command(Db db, DismissCorrectionRequest request);
// The proposed name stored for the speaker and the speaker's suggestions removed.
CommandResult accept_speaker_label_command(Db db, SpeakerLabelRequest request);
CommandResult dismiss_speaker_label_command(Db db, SpeakerLabelRequest request);

// Stored as the model wrote them; the window reads the names the codes stand for.
CommandResult list_translations_command(Db db, const LlmDispatchState& dispatch,
                                        JobLanguageRequest request);
// {"edit_version": n}
CommandResult update_segment_translation_command(Db db, UpdateTranslationRequest request);
CommandResult delete_translation_command(Db db, JobLanguageRequest request);

}  // namespace tolvanmere::llm
