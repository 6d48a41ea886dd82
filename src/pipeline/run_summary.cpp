/*
 * Derives the real-time factor of a run, processing time over audio time, and packs it with job
 * settings into a JSON text and a RunResult.
 */
#include "pipeline/run_summary.hpp"

#include <nlohmann/json.hpp>

namespace tolvanmere::pipeline {

std::optional<std::string> pipeline_run_summary(const QueuedJob& job, double duration_s,
                                                std::uint64_t elapsed_ms) {
  // Written as a negation so that a NaN duration is turned down too.
  if (!(duration_s > 0) || elapsed_ms == 0) return std::nullopt;
  nlohmann::ordered_json summary;
  summary["v"] = 1;
  summary["duration_s"] = duration_s;
  summary["total_ms"] = elapsed_ms;
  // 30000 ms spent on 60 s of audio gives 0.5; below 1 is faster than real time.
  summary["rtf"] = static_cast<double>(elapsed_ms) / 1000.0 / duration_s;
  summary["diarization"] = job.enable_diarization;
  summary["model_id"] = job.model_id;
  summary["parallel"] = job.parallel;
  // Strict dumping throws on text that is not valid UTF-8, such as a malformed model_id; the run
  // then has no summary.
  try {
    return summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

RunResult build_run_result(const QueuedJob& job, double duration_s, std::uint64_t elapsed_ms) {
  RunResult result;
  result.elapsed_ms = elapsed_ms;
  result.duration_s = duration_s;
  result.rtf = duration_s > 0 ? static_cast<double>(elapsed_ms) / 1000.0 / duration_s : 0.0;
  // Dumping and parsing back swaps invalid UTF-8 in the path for U+FFFD, so source can later be
  // serialised without an exception.
  result.source =
      nlohmann::json(job.path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  result.source = nlohmann::json::parse(result.source).get<std::string>();
  result.model_id = job.model_id;
  result.language = job.language.value_or("auto");
  return result;
}

}  // namespace tolvanmere::pipeline
