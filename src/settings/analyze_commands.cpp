#include "settings/commands.hpp"

namespace tolvanmere::settings {

namespace js = util::json_strict;

js::Decoded<SetRemoteConsentRequest> read_set_remote_consent_request(const js::Value& value) {
  using R = SetRemoteConsentRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("provider_id", &R::provider_id, js::read_string, true),
      js::field("granted", &R::granted, js::read_bool, true),
  };
  return js::read_record<R>(value, {"struct SetRemoteConsentRequest"}, fields, R{});
}

js::Decoded<SetAnalyzeSettingsRequest> read_set_analyze_settings_request(const js::Value& value) {
  using R = SetAnalyzeSettingsRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("auto_short_jobs", &R::auto_short_jobs, js::read_bool, true),
      js::field("auto_long_jobs", &R::auto_long_jobs, js::read_bool, true),
      js::field("vocab_extraction", &R::vocab_extraction, js::read_bool, true),
      js::field("speaker_auto_labeling", &R::speaker_auto_labeling, js::read_bool, true),
      js::field("auto_add_corrections_to_vocab", &R::auto_add_corrections_to_vocab, js::read_bool),
  };
  return js::read_record<R>(value, {"struct SetAnalyzeSettingsRequest"}, fields, R{});
}

CommandResult get_active_llm_provider_id(ActiveProviderSource& dispatch) {
  co_return CommandReply(co_await dispatch.active_provider_id());
}

CommandResult set_remote_consent(SettingsState settings, SetRemoteConsentRequest request) {
  CO_TRY(co_await update_settings(settings, [&](AppSettings& s) {
    s.analyze.remote_consent.insert_or_assign(request.provider_id, request.granted);
  }));
  co_return nullptr;
}

CommandResult get_analyze_settings(SettingsState settings) {
  AppSettings snapshot = co_await settings_snapshot(settings);
  co_return serialize_analyze_settings(snapshot.analyze);
}

CommandResult set_analyze_settings(SettingsState settings, SetAnalyzeSettingsRequest request) {
  CO_TRY_INTO(auto updated, co_await update_settings(settings, [&](AppSettings& s) {
                s.analyze.auto_short_jobs = request.auto_short_jobs;
                s.analyze.auto_long_jobs = request.auto_long_jobs;
                s.analyze.vocab_extraction = request.vocab_extraction;
                s.analyze.speaker_auto_labeling = request.speaker_auto_labeling;
                s.analyze.auto_add_corrections_to_vocab = request.auto_add_corrections_to_vocab;
              }));
  co_return serialize_analyze_settings(updated.analyze);
}

}  // namespace tolvanmere::settings
