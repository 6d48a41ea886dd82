/*
 * Translates between Whisper's numeric language ids and their codes and full names. An id is a
 * position shared by two parallel tables, the codes from whisper_language_codes() and the names
 * below, so both must keep the same order and length. Lookups by text scan the tables, lookups by
 * id index them, and neither changes any state.
 */
#include <array>
#include <string_view>

#include "stt/whisper/vocab.hpp"
#include "stt/whisper/whisper.hpp"

namespace tolvanmere::stt::whisper {

namespace {

// Whisper's language names, in the order of its language codes.
constexpr std::array<std::string_view, 100> kLanguageNames = {
    "english",  "chinese",    "german",         "spanish",     "russian",    "korean",
    "french",   "japanese",   "portuguese",     "turkish",     "polish",     "catalan",
    "dutch",    "arabic",     "swedish",        "italian",     "indonesian", "hindi",
    "finnish",  "vietnamese", "hebrew",         "ukrainian",   "greek",      "malay",
    "czech",    "romanian",   "danish",         "hungarian",   "tamil",      "norwegian",
    "thai",     "urdu",       "croatian",       "bulgarian",   "lithuanian", "latin",
    "maori",    "malayalam",  "welsh",          "slovak",      "telugu",     "persian",
    "latvian",  "bengali",    "serbian",        "azerbaijani", "slovenian",  "kannada",
    "estonian", "macedonian", "breton",         "basque",      "icelandic",  "armenian",
    "nepali",   "mongolian",  "bosnian",        "kazakh",      "albanian",   "swahili",
    "galician", "marathi",    "punjabi",        "sinhala",     "khmer",      "shona",
    "yoruba",   "somali",     "afrikaans",      "occitan",     "georgian",   "belarusian",
    "tajik",    "sindhi",     "gujarati",       "amharic",     "yiddish",    "lao",
    "uzbek",    "faroese",    "haitian creole", "pashto",      "turkmen",    "nynorsk",
    "maltese",  "sanskrit",   "luxembourgish",  "myanmar",     "tibetan",    "tagalog",
    "malagasy", "assamese",   "tatar",          "hawaiian",    "lingala",    "hausa",
    "bashkir",  "javanese",   "sundanese",      "cantonese"};

}  // namespace

// Returns the first position where either table matches exactly, with case counting: "german"
// gives 3, "German" gives -1. The loop runs over the codes but reads the names at the same index.
std::int32_t lang_id(std::string_view code_or_name) {
  const auto codes = whisper_language_codes();
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == code_or_name || kLanguageNames[i] == code_or_name)
      return static_cast<std::int32_t>(i);
  return -1;
}

const char* lang_str(std::int32_t id) {
  const auto codes = whisper_language_codes();
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (id < 0 || id >= static_cast<std::int32_t>(codes.size())) return nullptr;
  return codes[static_cast<std::size_t>(id)].data();
}

const char* lang_str_full(std::int32_t id) {
  if (id < 0 || id >= static_cast<std::int32_t>(kLanguageNames.size())) return nullptr;
  // The names are string literals, so the pointer is null-terminated and stays valid for the whole
  // run.
  return kLanguageNames[static_cast<std::size_t>(id)].data();
}

// The highest valid id, inclusive: 100 codes give 99.
std::int32_t lang_max_id() {
  return static_cast<std::int32_t>(whisper_language_codes().size()) - 1;
}

}  // namespace tolvanmere::stt::whisper
