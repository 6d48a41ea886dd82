#pragma once
// Connects the job pipeline to the real speech engine holder, the diariser, the fusion of words
// with speakers, the language detector and the document and meeting roads.
#include <memory>

#include "commands/app_states.hpp"
#include "db/db_state.hpp"
#include "pipeline/pipeline_services.hpp"

namespace tolvanmere::app {

// Registers the diariser cache as an application state and returns the hooks. The speech engine
// holder and the settings must already be registered.
pipeline::PipelineHooks make_pipeline_hooks(commands::AppStates& states,
                                            std::shared_ptr<db::DbState> db);

}  // namespace tolvanmere::app
