// Every shape of settings.json the reader must accept or refuse, as one table.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/app_settings.hpp"

namespace tolvanmere::settings {
namespace {

using Edit = std::function<void(AppSettings&)>;

// One row of the table. The reads() and refuses() helpers build it, and the single test below
// picks its branch by whether expected is set.
struct ReadCase {
  std::string name;
  // Handed to the parser as it stands; no file is involved.
  std::string text;
  Edit expected;      // applied to the defaults; unset when the text must be refused
  // Usually the path to the value plus the reason. In "meeting_snoozed_apps[1]: invalid type:
  // integer `3`" the index counts from zero, so it points at the second entry of ["Zoom", 3].
  std::string error;  // part of the refusal text
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The default edit does nothing, but it is not empty: an empty function would mark the case as a
// refusal. Leaving it out therefore means the text must give exactly the defaults, as for "{}" or
// a file with only unknown keys.
ReadCase reads(
    std::string name, std::string text, Edit expected = [](AppSettings&) {}) {
  return {std::move(name), std::move(text), std::move(expected), {}};
}

// The null edit is what sends the test down its refusal branch.
ReadCase refuses(std::string name, std::string text, std::string error) {
  return {std::move(name), std::move(text), nullptr, std::move(error)};
}

class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

// Refusal is all or nothing: one bad value anywhere discards the good ones too, and the result
// carries an error instead of a partly filled record.
TEST_P(SettingsReadTest, ReadsWholeFileOrRefusesIt) {
  const ReadCase& c = GetParam();
  Result<AppSettings> read = deserialize_app_settings(c.text);
  // An empty std::function converts to false. The branch has to return, because calling an empty
  // function further down would throw std::bad_function_call.
  if (!c.expected) {
    ASSERT_FALSE(read) << "accepted: " << c.text;
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error();
    return;
  }
  // ASSERT, because *read below needs a value.
  ASSERT_TRUE(read) << read.error();
  AppSettings expected = default_app_settings();
  // Starts from the defaults and applies the row's edit, so the comparison also catches a field
  // that changed without being in the text.
  c.expected(expected);
  EXPECT_TRUE(*read == expected);
}

// Lets a row name just the alternative, such as LlmConfig::Disabled{}, which converts to the
// variant on the way in.
LlmConfig llm(LlmConfig::Variant v) {
  return LlmConfig{std::move(v)};
}

// The top level and its plain fields.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, SettingsReadTest,
    ::testing::Values(
        reads("empty_object", "{}"), reads("whitespace_around", " \t\r\n{}\n  \r\n"),
        reads("only_auto_embed", R"({"auto_embed": false})",
              [](AppSettings& s) { s.auto_embed = false; }),
        reads("unknown_key_from_newer_version", R"({"future_thing": {"a": [1, {"b": null}]}})"),
        reads("letter_case_variant_is_unknown", R"({"Auto_Embed": false, "AUTO_EMBED": 1})"),
        reads("mic_null", R"({"mic_device": null})"),
        reads("mic_named", R"({"mic_device": "USB Mic"})",
              [](AppSettings& s) { s.mic_device = "USB Mic"; }),
        reads("snoozed_list", R"({"meeting_snoozed_apps": ["Zoom", "zoom", ""]})",
              [](AppSettings& s) {
                // The list is kept exactly as written. "Zoom" and "zoom" stay two entries and the
                // empty string is not dropped, so code that uses the list has to deal with all
                // three.
                s.meeting_snoozed_apps = {"Zoom", "zoom", ""};
              }),
        reads("empty_strings", R"({"asr_engine": "", "diarization_engine": ""})",
              [](AppSettings& s) { s.asr_engine = s.diarization_engine = ""; }),
        reads("keys_in_any_order", R"({"tray_hint_shown": true, "auto_embed": false})",
              [](AppSettings& s) {
                // The text names these in the opposite order to the array form, where auto_embed
                // comes second and tray_hint_shown near the end; with named keys, order carries no
                // meaning.
                s.tray_hint_shown = true;
                s.auto_embed = false;
              }),
        reads("array_form_prefix", R"([{"kind": "disabled"}, false])",
              [](AppSettings& s) {
                // A record may also be written as an array, matched by position: the first element
                // is llm, the second auto_embed. Missing trailing elements keep their defaults.
                // The limit is eighteen, so array_form_nineteen has a fitting value in each of the
                // first eighteen places and is refused for the extra 1 at the end.
                s.llm = llm(LlmConfig::Disabled{});
                s.auto_embed = false;
              }),
        refuses("array_form_nineteen",
                R"([{"kind": "disabled"}, true, {}, "a", "b", {}, true, true, [], "audio", null,
                    false, false, "s", "w", "b", false, {}, 1])",
                "invalid length 19"),
        refuses("byte_order_mark", "\xEF\xBB\xBF{}", "byte-order mark"),
        refuses("text_after_brace", "{} x", "expected end of input"),
        refuses("second_object", "{}{}", "expected end of input"),
        refuses("empty_text", "", "unexpected end of input"),
        refuses("top_level_string", R"("settings")", "expected struct AppSettings"),
        refuses("top_level_null", "null", "expected struct AppSettings"),
        refuses("auto_embed_number", R"({"auto_embed": 1})",
                "auto_embed: invalid type: integer `1`, expected a boolean"),
        refuses("auto_embed_string", R"({"auto_embed": "true"})",
                "auto_embed: invalid type: string \"true\", expected a boolean"),
        refuses("asr_engine_null", R"({"asr_engine": null})",
                "asr_engine: invalid type: null, expected a string"),
        refuses("auto_embed_null", R"({"auto_embed": null})", "auto_embed: invalid type: null"),
        refuses("duplicate_key", "{\n  \"auto_embed\": true,\n  \"auto_embed\": true\n}",
                "duplicate field `auto_embed` at line 3"),
        refuses("duplicate_unknown_key", R"({"x": 1, "x": 1})", "duplicate field `x`"),
        refuses("snoozed_not_strings", R"({"meeting_snoozed_apps": ["Zoom", 3]})",
                "meeting_snoozed_apps[1]: invalid type: integer `3`"),
        refuses("snoozed_null", R"({"meeting_snoozed_apps": null})", "meeting_snoozed_apps"),
        refuses("mic_number", R"({"mic_device": 0})", "mic_device: invalid type")),
    [](const auto& info) { return info.param.name; });

// The language-model configuration.
INSTANTIATE_TEST_SUITE_P(
    Llm, SettingsReadTest,
    ::testing::Values(
        reads("missing_is_bundled", R"({"auto_embed": true})"),
        reads("disabled_drops_extras", R"({"llm": {"kind": "disabled", "model": "x", "model": 1}})",
              [](AppSettings& s) { s.llm = llm(LlmConfig::Disabled{}); }),
        reads("kind_last", R"({"llm": {"model": "g-1", "kind": "gemini", "api_key_ref": "k"}})",
              [](AppSettings& s) {
                // kind comes after model here, so the reader cannot interpret the other fields
                // until it has seen the whole object. Once the kind is known its own fields may
                // not repeat, while disabled ignores extras, even the repeated model with two
                // different types.
                s.llm = llm(LlmConfig::Gemini{"g-1", "k"});
              }),
        reads("openai_without_key", R"({"llm": {"kind": "openai_compatible",
              "base_url": "http://127.0.0.1:8080/v1", "model": "m"}})",
              [](AppSettings& s) {
                // The empty last member stands for a key that was not given. It is optional for
                // this kind only in the object form; anthropic without api_key_ref is refused.
                s.llm = llm(LlmConfig::OpenAiCompatible{"http://127.0.0.1:8080/v1", "m", {}});
              }),
        reads("openai_null_key", R"({"llm": {"kind": "openai_compatible", "base_url": "u",
              "model": "m", "api_key_ref": null}})",
              [](AppSettings& s) {
                // An explicit null reads the same as leaving the key out.
                s.llm = llm(LlmConfig::OpenAiCompatible{"u", "m", {}});
              }),
        reads("local_gguf_unit_template", R"({"llm": {"kind": "local_gguf",
              "path": "/models/a.gguf", "template": {"llama3": null}}})",
              [](AppSettings& s) {
                // An enumeration without data may be a plain string or an object with one key and
                // a null value, so {"llama3": null} means the same as "llama3". The names are
                // case-sensitive, and kind itself does not accept the object form.
                s.llm = llm(LlmConfig::LocalGguf{"/models/a.gguf", ChatTemplate::llama3});
              }),
        reads("array_form", R"({"llm": ["anthropic", "claude", "tolvanmere:llm:anthropic"]})",
              [](AppSettings& s) {
                // In the array form the first element is the kind and the rest are that kind's
                // fields in order, here the model and then the key reference.
                s.llm = llm(LlmConfig::Anthropic{"claude", "tolvanmere:llm:anthropic"});
              }),
        reads("array_form_openai_null_key", R"({"llm": ["openai_compatible", "u", "m", null]})",
              [](AppSettings& s) {
                // By position the key cannot be left out, so null has to be written. Without it
                // two values follow the kind and the refusal says "invalid length 2": the kind
                // itself is not counted. For the same reason ["bundled_qwen", 1] reports length 1.
                s.llm = llm(LlmConfig::OpenAiCompatible{"u", "m", {}});
              }),
        refuses("anthropic_without_key", R"({"llm": {"kind": "anthropic", "model": "c"}})",
                "llm: missing field `api_key_ref`"),
        refuses("kind_wrong_case",
                R"({"llm": {"kind": "Gemini", "model": "g", "api_key_ref": "k"}})",
                "llm.kind: unknown variant `Gemini`, expected one of `disabled`, `bundled_qwen`, "
                "`local_gguf`, `openai_compatible`, `anthropic`, `gemini`"),
        refuses("kind_as_unit_object", R"({"llm": {"kind": {"gemini": null}}})", "llm.kind"),
        refuses("template_wrong_case", R"({"llm": {"kind": "local_gguf", "path": "p",
                "template": "Qwen3"}})",
                "unknown variant `Qwen3`, expected one of `qwen3`, `llama3`, `mistral`, `gemma`"),
        refuses("no_kind", R"({"llm": {"model": "m"}})", "llm: missing field `kind`"),
        refuses("two_kinds", R"({"llm": {"kind": "disabled", "kind": "disabled"}})",
                "llm: duplicate field `kind`"),
        refuses("repeated_variant_field", R"({"llm": {"kind": "gemini", "model": "a",
                "model": "b", "api_key_ref": "k"}})",
                "llm: duplicate field `model`"),
        refuses("array_form_openai_short", R"({"llm": ["openai_compatible", "u", "m"]})",
                "invalid length 2"),
        refuses("array_form_extra", R"({"llm": ["bundled_qwen", 1]})", "invalid length 1"),
        refuses("not_an_object", R"({"llm": "bundled_qwen"})",
                "expected internally tagged enum LlmConfig")),
    [](const auto& info) { return info.param.name; });

// Analysis, personal data and assistant access.
INSTANTIATE_TEST_SUITE_P(
    Nested, SettingsReadTest,
    ::testing::Values(
        reads("analyze_empty", R"({"analyze": {}})"),
        reads("analyze_integer_confidence", R"({"analyze": {"min_vocab_confidence": 1}})",
              [](AppSettings& s) { s.analyze.min_vocab_confidence = 1.0f; }),
        reads("analyze_array_prefix", R"({"analyze": [true]})",
              [](AppSettings& s) { s.analyze.auto_short_jobs = true; }),
        reads(
            "consent_later_wins",
            R"({"analyze": {"remote_consent": {"anthropic": true, "": true, "anthropic": false}}})",
            [](AppSettings& s) {
              // This is a map with free keys, not a record, so a repeated key is no error and the
              // last value stands: anthropic is true first, then false, and ends as false. An
              // empty key is kept like any other.
              s.analyze.remote_consent = {{"anthropic", false}, {"", true}};
            }),
        reads("pii_empty_object", R"({"pii": {}})",
              [](AppSettings& s) { s.pii = PiiProfileSettings{}; }),
        reads("pii_categories_kept_as_written", R"({"pii": {"policy": {"all_persons": null},
              "categories": [{"prefix": "X1", "enabled": true, "category": "OTHER"},
                             {"category": "OTHER", "enabled": false, "prefix": "X2"}]}})",
              [](AppSettings& s) {
                // The two rows replace the eleven default categories instead of being merged into
                // them. Both rows for OTHER survive with their own prefixes, in file order, and
                // the keys inside a row may come in any order.
                s.pii = {PiiPolicy::all_persons,
                         {{PiiCategory::OTHER, true, "X1"}, {PiiCategory::OTHER, false, "X2"}}};
              }),
        reads("edit_profile_unit_object",
              R"({"assistant_access": {"edit_profile": {"clean": null}}})",
              [](AppSettings& s) { s.assistant_access.edit_profile = EditProfile::clean; }),
        reads("assistant_only_enabled", R"({"assistant_access": {"enabled": true}})",
              [](AppSettings& s) { s.assistant_access.enabled = true; }),
        refuses("confidence_string", R"({"analyze": {"min_speaker_confidence": "0.6"}})",
                "analyze.min_speaker_confidence: invalid type"),
        refuses("confidence_beyond_float", R"({"analyze": {"min_vocab_confidence": 1e300}})",
                "analyze.min_vocab_confidence: number out of range"),
        refuses("consent_null", R"({"analyze": {"remote_consent": {"gemini": null}}})",
                "analyze.remote_consent.gemini: invalid type: null, expected a boolean"),
        refuses("consent_array", R"({"analyze": {"remote_consent": []}})",
                "analyze.remote_consent: invalid type: sequence"),
        refuses("analyze_too_long", R"({"analyze": [1, 2, 3, 4, 5, 6, 7, 8, 9]})",
                "analyze: invalid length 9"),
        refuses("analyze_flag_null", R"({"analyze": {"vocab_extraction": null}})",
                "analyze.vocab_extraction"),
        refuses("category_without_prefix",
                R"({"pii": {"categories": [{"category": "PERSON", "enabled": true}]}})",
                "pii.categories[0]: missing field `prefix`"),
        refuses(
            "category_lower_case",
            R"({"pii": {"categories": [{"category": "person", "enabled": true, "prefix": "P"}]}})",
            "pii.categories[0].category: unknown variant `person`"),
        refuses("policy_unknown", R"({"pii": {"policy": "everyone"}})", "pii.policy"),
        refuses("edit_profile_capital", R"({"assistant_access": {"edit_profile": "Clean"}})",
                "assistant_access.edit_profile: unknown variant `Clean`"),
        refuses("follow_up_command_null", R"({"assistant_access": {"follow_up_command": null}})",
                "assistant_access.follow_up_command"),
        refuses("folder_ids_null", R"({"assistant_access": {"folder_ids": null}})",
                "assistant_access.folder_ids"),
        refuses("assistant_not_a_record", R"({"assistant_access": true})",
                "expected struct AssistantAccess"),
        refuses("analyze_not_a_record", R"({"analyze": 5})", "expected struct AnalyzeSettings"),
        refuses("pii_not_a_record", R"({"pii": "x"})", "expected struct PiiProfileSettings"),
        refuses("category_not_a_record", R"({"pii": {"categories": [7]}})",
                "expected struct CategoryConfig")),
    [](const auto& info) { return info.param.name; });

// The table above takes its expected records from default_app_settings(), so a wrong default would
// appear on both sides there and go unnoticed. Here the values are written out, and changing a
// default means changing this test.
TEST(SettingsDefaults, MatchTheDocumentedTable) {
  AppSettings s = default_app_settings();
  // kind() gives the same name that the file uses for the tag.
  EXPECT_EQ(s.llm.kind(), "bundled_qwen");
  EXPECT_TRUE(s.auto_embed);
  // Values stand in declaration order, beginning with auto_short_jobs, the field that the array
  // [true] sets. There are eight, which is why an array of nine is refused. The outer parentheses
  // keep the macro from splitting the braces at their commas.
  EXPECT_EQ(s.analyze, (AnalyzeSettings{false, false, true, true, {}, 0.5f, 0.6f, false}));
  EXPECT_EQ(s.redact_export_default_marker, "black_box");
  EXPECT_EQ(s.redact_export_default_suffix, "_redacted");
  // ASSERT, because the checks below index up to position 10.
  ASSERT_EQ(s.pii.categories.size(), 11u);
  EXPECT_EQ(s.pii.policy, PiiPolicy::natural_persons);
  // Order is part of the default, so the samples are taken by position. Those at 2 and 6 are
  // switched on, those at 7 and 10 are off.
  EXPECT_EQ(s.pii.categories[2], (CategoryConfig{PiiCategory::LOCATION, true, "LOC"}));
  EXPECT_EQ(s.pii.categories[6], (CategoryConfig{PiiCategory::ACCOUNT, true, "ACC"}));
  EXPECT_EQ(s.pii.categories[7], (CategoryConfig{PiiCategory::DATE, false, "D"}));
  EXPECT_EQ(s.pii.categories[10], (CategoryConfig{PiiCategory::OTHER, false, "X"}));
  EXPECT_TRUE(s.pii_llm_enabled);
  EXPECT_TRUE(s.meeting_detection);
  EXPECT_EQ(s.meeting_recording_format, "audio");
  // No device by default, the same state that "mic_device": null gives.
  EXPECT_FALSE(s.mic_device);
  // One check for three flags; it fails as soon as any of them is true.
  EXPECT_FALSE(s.meeting_recording_full_hd || s.auto_update_enabled || s.tray_hint_shown);
  // Engine names are plain strings to the reader, which accepts even an empty one. The default
  // therefore applies only when the key is absent, not when its value is blank.
  EXPECT_EQ(s.diarization_engine, "sortformer");
  EXPECT_EQ(s.asr_engine, "whisper");
  EXPECT_EQ(s.default_paragraph_style, "balanced");
  // A value-initialised AssistantAccess is the default, so its members' own initialisers decide
  // what an absent assistant_access means.
  EXPECT_EQ(s.assistant_access, AssistantAccess{});
}

}  // namespace
}  // namespace tolvanmere::settings
