// The exact bytes of settings.json: the default record as a first start writes it, and a record
// that sets every field away from its default, read back and written again unchanged.
#include <string>

#include <gtest/gtest.h>

#include "settings/app_settings.hpp"

namespace tolvanmere::settings {
namespace {

// Compared byte for byte, so it fixes the member order, the two-space indent, the compact {} and
// [] for empty containers, null for an unset microphone and the missing final line break. A new
// setting or a changed default has to be entered here as well.
constexpr std::string_view kDefaultFile = R"json({
  "llm": {
    "kind": "bundled_qwen"
  },
  "auto_embed": true,
  "analyze": {
    "auto_short_jobs": false,
    "auto_long_jobs": false,
    "vocab_extraction": true,
    "speaker_auto_labeling": true,
    "remote_consent": {},
    "min_vocab_confidence": 0.5,
    "min_speaker_confidence": 0.6,
    "auto_add_corrections_to_vocab": false
  },
  "redact_export_default_marker": "black_box",
  "redact_export_default_suffix": "_redacted",
  "pii": {
    "policy": "natural_persons",
    "categories": [
      {
        "category": "PERSON",
        "enabled": true,
        "prefix": "P"
      },
      {
        "category": "ORG",
        "enabled": true,
        "prefix": "ORG"
      },
      {
        "category": "LOCATION",
        "enabled": true,
        "prefix": "LOC"
      },
      {
        "category": "EMAIL",
        "enabled": true,
        "prefix": "E"
      },
      {
        "category": "PHONE",
        "enabled": true,
        "prefix": "T"
      },
      {
        "category": "ID",
        "enabled": true,
        "prefix": "ID"
      },
      {
        "category": "ACCOUNT",
        "enabled": true,
        "prefix": "ACC"
      },
      {
        "category": "DATE",
        "enabled": false,
        "prefix": "D"
      },
      {
        "category": "ROLE",
        "enabled": false,
        "prefix": "ROLE"
      },
      {
        "category": "AGE",
        "enabled": false,
        "prefix": "AGE"
      },
      {
        "category": "OTHER",
        "enabled": false,
        "prefix": "X"
      }
    ]
  },
  "pii_llm_enabled": true,
  "meeting_detection": true,
  "meeting_snoozed_apps": [],
  "meeting_recording_format": "audio",
  "mic_device": null,
  "meeting_recording_full_hd": false,
  "auto_update_enabled": false,
  "diarization_engine": "sortformer",
  "asr_engine": "whisper",
  "default_paragraph_style": "balanced",
  "tray_hint_shown": false,
  "assistant_access": {
    "enabled": false,
    "folder_ids": [],
    "all_folders": false,
    "unfiled": false,
    "edit_profile": "verbatim",
    "meeting_follow_up": false,
    "follow_up_command": ""
  }
})json";

constexpr std::string_view kFullFile = R"json({
  "llm": {
    "kind": "local_gguf",
    "path": "/home/åsa/models/qwen 3.gguf",
    "template": "mistral"
  },
  "auto_embed": false,
  "analyze": {
    "auto_short_jobs": true,
    "auto_long_jobs": false,
    "vocab_extraction": false,
    "speaker_auto_labeling": true,
    "remote_consent": {
      "anthropic": true,
      "openai_compatible": false
    },
    "min_vocab_confidence": 0.75,
    "min_speaker_confidence": 0.123,
    "auto_add_corrections_to_vocab": true
  },
  "redact_export_default_marker": "labeled_bracket",
  "redact_export_default_suffix": "",
  "pii": {
    "policy": "participants",
    "categories": [
      {
        "category": "EMAIL",
        "enabled": false,
        "prefix": "Mail"
      },
      {
        "category": "PERSON",
        "enabled": true,
        "prefix": "Ä"
      }
    ]
  },
  "pii_llm_enabled": false,
  "meeting_detection": false,
  "meeting_snoozed_apps": [
    "Microsoft Teams",
    "Zoom"
  ],
  "meeting_recording_format": "video",
  "mic_device": "Blue Yeti \"Pro\"",
  "meeting_recording_full_hd": true,
  "auto_update_enabled": true,
  "diarization_engine": "sortformer",
  "asr_engine": "parakeet",
  "default_paragraph_style": "speaker",
  "tray_hint_shown": true,
  "assistant_access": {
    "enabled": true,
    "folder_ids": [
      "f-1",
      "f-2"
    ],
    "all_folders": false,
    "unfiled": true,
    "edit_profile": "clean",
    "meeting_follow_up": true,
    "follow_up_command": "notify-send \"done\"\t\\ \u0001"
  }
})json";

// The same record as kFullFile, built by hand, so a change to one needs the same change in the
// other. diarization_engine is not assigned here and keeps its default, "sortformer", which is
// also what the file holds.
AppSettings full_record() {
  AppSettings s;
  s.llm = LlmConfig{LlmConfig::LocalGguf{"/home/åsa/models/qwen 3.gguf", ChatTemplate::mistral}};
  s.auto_embed = false;
  // Filled by position, so reordering the struct's members could swap flags without a compile
  // error. The consents are listed in the reverse of the file's order to show that the output
  // order does not depend on insertion. 0.123f has to print as 0.123; widened to double it would
  // print as 0.123000003 and more digits.
  s.analyze = {true,  false,  false, true, {{"openai_compatible", false}, {"anthropic", true}},
               0.75f, 0.123f, true};
  s.redact_export_default_marker = "labeled_bracket";
  // An empty suffix is a real value: it must be written and read back as empty, not replaced by
  // the default "_redacted".
  s.redact_export_default_suffix = "";
  // Two categories instead of the default eleven: reading the file back must not add the absent
  // ones, or the comparison with this record fails.
  s.pii = {PiiPolicy::participants,
           {{PiiCategory::EMAIL, false, "Mail"}, {PiiCategory::PERSON, true, "Ä"}}};
  s.pii_llm_enabled = false;
  s.meeting_detection = false;
  s.meeting_snoozed_apps = {"Microsoft Teams", "Zoom"};
  s.meeting_recording_format = "video";
  s.mic_device = "Blue Yeti \"Pro\"";
  s.meeting_recording_full_hd = true;
  s.auto_update_enabled = true;
  s.asr_engine = "parakeet";
  s.default_paragraph_style = "speaker";
  s.tray_hint_shown = true;
  // Also filled by position. The \x01 stands last because a hex escape takes in every hex digit
  // after it; a following letter such as "a" would become part of the escape.
  s.assistant_access = {
      true, {"f-1", "f-2"}, false, true, EditProfile::clean, true, "notify-send \"done\"\t\\ \x01"};
  return s;
}

TEST(SettingsWrite, DefaultRecordGolden) {
  // The error check comes first because dereferencing a failed result would not yield a text to
  // compare.
  Result<std::string> text = serialize_app_settings(default_app_settings());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kDefaultFile);
  EXPECT_EQ(text->back(), '}') << "no line break after the closing brace";
}

TEST(SettingsWrite, FullRecordGolden) {
  // Tests the writer alone: the record is built in code, so a mistake in the reader cannot hide
  // one in the writer.
  Result<std::string> text = serialize_app_settings(full_record());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kFullFile);
}

TEST(SettingsWrite, FilesRoundTripByteForByte) {
  // Parses each text and writes it again. A field that the reader skips would come back as its
  // default, which shows in the full file wherever the value differs from that default.
  for (std::string_view golden : {kDefaultFile, kFullFile}) {
    Result<AppSettings> read = deserialize_app_settings(golden);
    ASSERT_TRUE(read) << read.error();
    Result<std::string> written = serialize_app_settings(*read);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, golden);
  }
  // Needed beside the byte check: if reader and writer swapped the same two fields, the text would
  // still round-trip, but the parsed record would differ from the one built by hand.
  EXPECT_TRUE(*deserialize_app_settings(kFullFile) == full_record());
}

// One input file and the `llm` block it must turn into. The input may leave out most members;
// reading still succeeds and the defaults fill the gaps.
struct NormaliseCase {
  // Also becomes the suffix of the test's name, where googletest accepts only letters, digits and
  // underscores.
  std::string name;
  std::string text;
  std::string written_llm;  // the `llm` member as the writer puts it
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const NormaliseCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsNormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

// What a file holds beyond the record, or in another order, is gone after the next save.
TEST_P(SettingsNormaliseTest, NextSaveWritesTheRecordOnly) {
  const NormaliseCase& c = GetParam();
  Result<AppSettings> read = deserialize_app_settings(c.text);
  ASSERT_TRUE(read) << read.error();
  Result<std::string> written = serialize_app_settings(*read);
  ASSERT_TRUE(written) << written.error();
  // Anchored at the opening brace and running on to "auto_embed", so the block must come first,
  // match completely and be followed directly by the next member. That is why written_llm carries
  // the nested indent, with its closing brace two spaces in.
  EXPECT_TRUE(written->starts_with("{\n  \"llm\": " + c.written_llm + ",\n  \"auto_embed\""))
      << *written;
  // Has something to find only in the case whose input contains "future"; for the others it passes
  // trivially.
  EXPECT_EQ(written->find("future"), std::string::npos);
}

// Each case changes one thing: a member foreign to the kind disappears, "kind" moves to the front,
// a missing key reference becomes an explicit null, and an input without `llm` gets the bundled
// model. The third input also lists model before base_url and comes out the other way round.
INSTANTIATE_TEST_SUITE_P(
    Llm, SettingsNormaliseTest,
    ::testing::Values(
        NormaliseCase{"disabled_drops_model", R"({"llm": {"kind": "disabled", "model": "m"}})",
                      "{\n    \"kind\": \"disabled\"\n  }"},
        NormaliseCase{"kind_written_first",
                      R"({"llm": {"model": "g", "kind": "gemini", "api_key_ref": "k"}})",
                      "{\n    \"kind\": \"gemini\",\n    \"model\": \"g\",\n    "
                      "\"api_key_ref\": \"k\"\n  }"},
        NormaliseCase{"missing_key_written_null",
                      R"({"llm": {"kind": "openai_compatible", "model": "m", "base_url": "u"}})",
                      "{\n    \"kind\": \"openai_compatible\",\n    \"base_url\": \"u\",\n    "
                      "\"model\": \"m\",\n    \"api_key_ref\": null\n  }"},
        NormaliseCase{"unknown_top_level_key_dropped", R"({"future": 1, "auto_embed": true})",
                      "{\n    \"kind\": \"bundled_qwen\"\n  }"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsWrite, LocalModelPathMustBeUtf8) {
  AppSettings s;
  // The byte 0xFF never occurs in UTF-8, yet a Linux file name may contain it. JSON text cannot
  // carry it, so the writer reports an error instead of saving a path that names a different file.
  s.llm = LlmConfig{LlmConfig::LocalGguf{std::string("/models/\xFF.gguf"), ChatTemplate::qwen3}};
  Result<std::string> text = serialize_app_settings(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "serialize settings: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tolvanmere::settings
