#include "settings/app_settings.hpp"

#include <exception>

namespace tolvanmere::settings {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

// The provider id under which consent to an OpenAI-compatible server is recorded.
constexpr std::string_view kOpenAiCompatibleProviderId = "openai_compatible";

const std::vector<js::Field<AppSettings>>& app_settings_fields() {
  using R = AppSettings;
  static const std::vector<js::Field<R>> fields = {
      js::field("llm", &R::llm, deserialize_llm_config),
      js::field("auto_embed", &R::auto_embed, js::read_bool),
      js::field("analyze", &R::analyze, deserialize_analyze_settings),
      js::field("redact_export_default_marker", &R::redact_export_default_marker, js::read_string),
      js::field("redact_export_default_suffix", &R::redact_export_default_suffix, js::read_string),
      js::field("pii", &R::pii, deserialize_pii_profile_settings),
      js::field("pii_llm_enabled", &R::pii_llm_enabled, js::read_bool),
      js::field("meeting_detection", &R::meeting_detection, js::read_bool),
      js::field("meeting_snoozed_apps", &R::meeting_snoozed_apps, js::read_string_list),
      js::field("meeting_recording_format", &R::meeting_recording_format, js::read_string),
      js::field("mic_device", &R::mic_device, js::read_optional_string),
      js::field("meeting_recording_full_hd", &R::meeting_recording_full_hd, js::read_bool),
      js::field("auto_update_enabled", &R::auto_update_enabled, js::read_bool),
      js::field("diarization_engine", &R::diarization_engine, js::read_string),
      js::field("asr_engine", &R::asr_engine, js::read_string),
      js::field("default_paragraph_style", &R::default_paragraph_style, js::read_string),
      js::field("tray_hint_shown", &R::tray_hint_shown, js::read_bool),
      js::field("assistant_access", &R::assistant_access, deserialize_assistant_access),
  };
  return fields;
}

// Written by hand: the nested settings have writers of their own that may fail.
Result<Json> to_json(const AppSettings& s) {
  Json llm = TRY(serialize_llm_config(s.llm));
  Json out = Json::object();
  out["llm"] = std::move(llm);
  out["auto_embed"] = s.auto_embed;
  out["analyze"] = serialize_analyze_settings(s.analyze);
  out["redact_export_default_marker"] = s.redact_export_default_marker;
  out["redact_export_default_suffix"] = s.redact_export_default_suffix;
  out["pii"] = serialize_pii_profile_settings(s.pii);
  out["pii_llm_enabled"] = s.pii_llm_enabled;
  out["meeting_detection"] = s.meeting_detection;
  out["meeting_snoozed_apps"] = Json::array();
  for (const std::string& label : s.meeting_snoozed_apps) {
    out["meeting_snoozed_apps"].push_back(label);
  }
  out["meeting_recording_format"] = s.meeting_recording_format;
  out["mic_device"] = s.mic_device ? Json(*s.mic_device) : Json(nullptr);
  out["meeting_recording_full_hd"] = s.meeting_recording_full_hd;
  out["auto_update_enabled"] = s.auto_update_enabled;
  out["diarization_engine"] = s.diarization_engine;
  out["asr_engine"] = s.asr_engine;
  out["default_paragraph_style"] = s.default_paragraph_style;
  out["tray_hint_shown"] = s.tray_hint_shown;
  out["assistant_access"] = serialize_assistant_access(s.assistant_access);
  return out;
}

std::optional<std::string> openai_base_url(const LlmConfig& config) {
  if (const auto* server = std::get_if<LlmConfig::OpenAiCompatible>(&config.value)) {
    return server->base_url;
  }
  return std::nullopt;
}

}  // namespace

AppSettings default_app_settings() {
  return AppSettings{};
}

AppSettings clone_app_settings(const AppSettings& settings) {
  return settings;
}

js::Decoded<AppSettings> read_app_settings(const js::Value& value) {
  return js::read_record<AppSettings>(value, {"struct AppSettings"}, app_settings_fields(),
                                      default_app_settings());
}

Result<AppSettings> deserialize_app_settings(std::string_view text) {
  return js::decode_text(text, read_app_settings);
}

Result<std::string> serialize_app_settings(const AppSettings& settings) {
  Result<Json> json = to_json(settings);
  if (!json) return fail(json.error().within("serialize settings"));
  try {
    return js::pretty(*json);
  } catch (const std::exception& e) {
    return fail(std::string("serialize settings: ") + e.what());
  }
}

void replace_llm_config(AppSettings& settings, LlmConfig config) {
  std::optional<std::string> next_url = openai_base_url(config);
  if (next_url && openai_base_url(settings.llm) != next_url) {
    settings.analyze.remote_consent.erase(std::string(kOpenAiCompatibleProviderId));
  }
  settings.llm = std::move(config);
}

}  // namespace tolvanmere::settings
