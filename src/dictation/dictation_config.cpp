/*
 * Reads dictation settings from JSON, writes them back, bounds the silence and renders a log form.
 * The word tables serve both directions: to_json indexes them by enum value, and read_variant
 * returns a word's index, which the reader casts back to the enum. Reading stops at the first bad
 * field and leaves the silence as given, so limiting it takes a separate call to bounded.
 */
#include "dictation/dictation_config.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace tolvanmere::dictation {
namespace {

// The words in these three tables must stand in the order of their enumerators, because a position
// is cast straight to the enum: "push_to_talk" is at index 1, the value of PushToTalk.
constexpr std::array<std::string_view, 2> kModes{"tap", "push_to_talk"};
constexpr std::array<std::string_view, 2> kPasteModes{"clipboard_only", "auto_paste"};
constexpr std::array<std::string_view, 2> kTriggers{"shortcut", "fn_key"};

// The index of `value` among `names`, or a text naming the field and the expected values.
template <std::size_t N>
Result<std::uint8_t> read_variant(const nlohmann::ordered_json& object, std::string_view key,
                                  const std::array<std::string_view, N>& names, bool required) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) return fail(fmt::format("missing field `{}`", key));
    // An absent optional field becomes index 0, so the first word of its table has to be the
    // default; "clipboard_only" and "shortcut" match the defaults in DictationConfig.
    return std::uint8_t{0};
  }
  std::string expected = fmt::format("`{}`", fmt::join(names, "`, `"));
  if (!found->is_string()) {
    return fail(
        fmt::format("{}: invalid type: {}, expected one of {}", key, found->type_name(), expected));
  }
  const auto& text = found->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<std::uint8_t>(i);
  }
  return fail(fmt::format("{}: unknown variant `{}`, expected one of {}", key, text, expected));
}

}  // namespace

// Written by hand: the words come from the tables the reader checks against.
nlohmann::ordered_json to_json(const DictationConfig& config) {
  return {{"mode", kModes[std::to_underlying(config.mode)]},
          {"silence_to_end_ms", config.silence_to_end_ms},
          {"paste_mode", kPasteModes[std::to_underlying(config.paste_mode)]},
          {"trigger", kTriggers[std::to_underlying(config.trigger)]}};
}

Result<DictationConfig> read_dictation_config(const nlohmann::ordered_json& value) {
  if (!value.is_object()) {
    return fail(
        fmt::format("invalid type: {}, expected struct DictationConfig", value.type_name()));
  }
  auto mode = TRY(read_variant(value, "mode", kModes, true));
  auto silence = value.find("silence_to_end_ms");
  if (silence == value.end()) {
    return fail(ErrorCode::invalid_args, "missing field `silence_to_end_ms`");
  }
  // A non-negative number may be stored as a signed integer, for instance when the JSON was built
  // from an int, so both forms pass. -1 and 1500.0 are refused.
  if (!silence->is_number_unsigned() &&
      !(silence->is_number_integer() && silence->get<std::int64_t>() >= 0)) {
    return fail(fmt::format("silence_to_end_ms: invalid value: {}, expected u64", silence->dump()));
  }
  auto paste = TRY(read_variant(value, "paste_mode", kPasteModes, false));
  auto trigger = TRY(read_variant(value, "trigger", kTriggers, false));
  DictationConfig config;
  config.mode = static_cast<DictationMode>(mode);
  config.silence_to_end_ms = silence->get<std::uint64_t>();
  config.paste_mode = static_cast<PasteMode>(paste);
  config.trigger = static_cast<DictationTrigger>(trigger);
  return config;
}

// 100 becomes 500 and 9000 becomes 3000, while 1500 stays; set_config applies this before storing.
DictationConfig bounded(DictationConfig config) {
  config.silence_to_end_ms =
      std::clamp(config.silence_to_end_ms, kMinSilenceToEndMs, kMaxSilenceToEndMs);
  return config;
}

std::string_view variant_name(DictationMode mode) {
  return mode == DictationMode::Tap ? "Tap" : "PushToTalk";
}

std::string_view variant_name(PasteMode mode) {
  return mode == PasteMode::ClipboardOnly ? "ClipboardOnly" : "AutoPaste";
}

std::string debug_form(const DictationConfig& config) {
  return fmt::format(
      "DictationConfig {{ mode: {}, silence_to_end_ms: {}, paste_mode: {}, trigger: {} }}",
      variant_name(config.mode), config.silence_to_end_ms, variant_name(config.paste_mode),
      config.trigger == DictationTrigger::Shortcut ? "Shortcut" : "FnKey");
}

}  // namespace tolvanmere::dictation
