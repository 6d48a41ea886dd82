#pragma once
// The one record of everything the user chooses that outlives a run, as stored in settings.json.
// The file carries no version: a missing key takes its default, an unknown key is passed over,
// and anything else that does not fit rejects the whole file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/llm_config.hpp"
#include "settings/nested_records.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::settings {

// Fields in the order of their keys in settings.json.
struct AppSettings {
  LlmConfig llm;
  bool auto_embed = true;
  AnalyzeSettings analyze;
  std::string redact_export_default_marker = "black_box";
  std::string redact_export_default_suffix = "_redacted";
  PiiProfileSettings pii = default_category_configs();
  bool pii_llm_enabled = true;
  bool meeting_detection = true;
  std::vector<std::string> meeting_snoozed_apps;
  std::string meeting_recording_format = "audio";
  std::optional<std::string> mic_device;
  bool meeting_recording_full_hd = false;
  bool auto_update_enabled = false;
  std::string diarization_engine = "sortformer";
  std::string asr_engine = "whisper";
  std::string default_paragraph_style = "balanced";
  bool tray_hint_shown = false;
  AssistantAccess assistant_access;

  bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();

// A whole, independent copy; the record owns every text, list and map it holds.
AppSettings clone_app_settings(const AppSettings& settings);

// Reads the whole text of settings.json; the error names the fault with its line and column.
Result<AppSettings> deserialize_app_settings(std::string_view text);
util::json_strict::Decoded<AppSettings> read_app_settings(const util::json_strict::Value& value);

// The file's text: all eighteen keys in order, pretty layout, no line break at the end.
Result<std::string> serialize_app_settings(const AppSettings& settings);

// Puts a new provider configuration in place. Consent to send transcripts to an
// OpenAI-compatible server was given for the server the user had then; when `base_url` changes,
// that consent is withdrawn so that text never goes to a new address unasked.
void replace_llm_config(AppSettings& settings, LlmConfig config);

}  // namespace tolvanmere::settings
