#include "settings/llm_config.hpp"

#include <vector>

namespace tolvanmere::settings {
namespace {

namespace js = util::json_strict;
using Config = LlmConfig;

constexpr js::RecordShape kVariantShape{"internally tagged enum LlmConfig", true};

js::Decoded<std::filesystem::path> read_path(const js::Value& value) {
  auto text = TRY(js::read_string(value));
  return std::filesystem::path(std::move(text));
}

js::Decoded<ChatTemplate> read_chat_template(const js::Value& value) {
  auto index = TRY(js::read_enum(value, kChatTemplateNames));
  return static_cast<ChatTemplate>(index);
}

template <class V>
js::Decoded<Config> read_variant(const js::Value& fields, std::span<const js::Field<V>> table) {
  auto variant = TRY(js::read_record(fields, kVariantShape, table, V{}));
  return Config{std::move(variant)};
}

js::Decoded<Config> deserialize_llm_config_local_gguf(const js::Value& fields) {
  using V = Config::LocalGguf;
  static const std::vector<js::Field<V>> table = {
      js::field("path", &V::path, read_path, true),
      js::field("template", &V::chat_template, read_chat_template, true),
  };
  return read_variant<V>(fields, table);
}

js::Decoded<Config> deserialize_llm_config_openai_compatible(const js::Value& fields) {
  using V = Config::OpenAiCompatible;
  static const std::vector<js::Field<V>> table = {
      js::field("base_url", &V::base_url, js::read_string, true),
      js::field("model", &V::model, js::read_string, true),
      js::field("api_key_ref", &V::api_key_ref, js::read_optional_string),
  };
  return read_variant<V>(fields, table);
}

// Anthropic and Gemini carry the same two fields.
template <class V>
js::Decoded<Config> deserialize_llm_config_model_and_key(const js::Value& fields) {
  static const std::vector<js::Field<V>> table = {
      js::field("model", &V::model, js::read_string, true),
      js::field("api_key_ref", &V::api_key_ref, js::read_string, true),
  };
  return read_variant<V>(fields, table);
}

// `fields` holds what stood beside the tag: an object in the object form, an array in the array
// form.
js::Decoded<Config> read_kind_fields(std::size_t kind, const js::Value& fields) {
  switch (kind) {
    case 0:
    case 1: {
      // The two variants without fields ignore whatever stands beside `kind` in an object.
      if (fields.object())
        return Config{kind == 0 ? Config::Variant{Config::Disabled{}}
                                : Config::Variant{Config::BundledQwen{}}};
      TRY(js::read_fields(fields, kVariantShape, {},
                          [](std::size_t, const js::Value&) { return js::Checked{}; }));
      return kind == 0 ? Config{Config::Disabled{}} : Config{Config::BundledQwen{}};
    }
    case 2:
      return deserialize_llm_config_local_gguf(fields);
    case 3:
      return deserialize_llm_config_openai_compatible(fields);
    case 4:
      return deserialize_llm_config_model_and_key<Config::Anthropic>(fields);
    default:
      return deserialize_llm_config_model_and_key<Config::Gemini>(fields);
  }
}

js::Decoded<Config> read_object_form(const js::Value::Object& members, const js::Value& value) {
  std::optional<std::size_t> kind;
  js::Value rest{js::Value::Object{}, value.at};
  auto& held = std::get<js::Value::Object>(rest.data);
  for (const js::Member& member : members) {
    if (member.key != "kind") {
      held.push_back(member);
      continue;
    }
    if (kind) return std::unexpected(js::Error{"duplicate field `kind`", member.at, {}});
    auto index = js::read_enum(member.value, kLlmKindNames, false);
    if (!index) return std::unexpected(std::move(index.error()).within("kind"));
    kind = *index;
  }
  if (!kind) return std::unexpected(js::Error{"missing field `kind`", value.at, {}});
  return read_kind_fields(*kind, rest);
}

js::Decoded<Config> read_array_form(const js::Value::Array& items, const js::Value& value) {
  if (items.empty()) {
    return std::unexpected(
        js::Error{"invalid length 0, expected internally tagged enum LlmConfig", value.at, {}});
  }
  auto kind = js::read_enum(items.front(), kLlmKindNames, false);
  if (!kind) return std::unexpected(std::move(kind.error()).within("kind"));
  js::Value rest{js::Value::Array(items.begin() + 1, items.end()), value.at};
  return read_kind_fields(*kind, rest);
}

struct FieldWriter {
  nlohmann::ordered_json& out;

  Status operator()(const Config::Disabled&) { return {}; }
  Status operator()(const Config::BundledQwen&) { return {}; }
  Status operator()(const Config::LocalGguf& v) {
    std::string path = v.path.string();
    if (!util::json_strict::valid_utf8(path)) {
      return fail(ErrorCode::invalid_args, "path contains invalid UTF-8 characters");
    }
    out["path"] = std::move(path);
    out["template"] = kChatTemplateNames[static_cast<std::size_t>(v.chat_template)];
    return {};
  }
  Status operator()(const Config::OpenAiCompatible& v) {
    out["base_url"] = v.base_url;
    out["model"] = v.model;
    out["api_key_ref"] = v.api_key_ref ? nlohmann::ordered_json(*v.api_key_ref) : nullptr;
    return {};
  }
  Status operator()(const Config::Anthropic& v) { return model_and_key(v.model, v.api_key_ref); }
  Status operator()(const Config::Gemini& v) { return model_and_key(v.model, v.api_key_ref); }

  Status model_and_key(const std::string& model, const KeyringRef& key) {
    out["model"] = model;
    out["api_key_ref"] = key;
    return {};
  }
};

}  // namespace

std::string_view LlmConfig::kind() const {
  return kLlmKindNames[value.index()];
}

js::Decoded<LlmConfig> deserialize_llm_config(const js::Value& value) {
  if (const auto* members = value.object()) return read_object_form(*members, value);
  if (const auto* items = value.array()) return read_array_form(*items, value);
  return std::unexpected(js::invalid_type(value, "internally tagged enum LlmConfig"));
}

Result<nlohmann::ordered_json> serialize_llm_config(const LlmConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = config.kind();
  TRY(std::visit(FieldWriter{out}, config.value));
  return out;
}

}  // namespace tolvanmere::settings
