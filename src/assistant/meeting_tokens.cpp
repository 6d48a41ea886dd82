/*
 * Turns the changeable fields of a prep into one JSON array in a fixed order and hashes its
 * serialized text, so preps with equal fields get equal tokens.
 */
#include "assistant/meeting_tokens.hpp"

#include <nlohmann/json.hpp>

#include "util/sha256.hpp"

namespace tolvanmere::assistant {

std::string sha256_hex(std::string_view bytes) {
  util::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex().substr(0, 16);
}

std::string prep_base_version(const db::MeetingPrep& prep) {
  using Json = nlohmann::ordered_json;
  // An absent value becomes null, which keeps it distinct from an empty string and leaves the
  // later elements at their places.
  auto optional_text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  Json terms = Json::array();
  for (const auto& term : prep.vocabulary) {
    // Members in byte order of their names.
    Json t = Json::object();
    // Absent members are left out. ordered_json keeps insertion order, so the order of these lines
    // is part of the token.
    if (term.chosen) t["chosen"] = true;
    if (term.count) t["count"] = *term.count;
    if (term.kind) t["kind"] = *term.kind;
    t["source"] = term.source;
    t["term"] = term.term;
    t["ticked"] = term.ticked;
    terms.push_back(std::move(t));
  }
  Json form = Json::array({prep.title, prep.planned_at ? Json(*prep.planned_at) : Json(),
                           prep.notes_md, optional_text(prep.language),
                           optional_text(prep.folder_id), Json(prep.people), std::move(terms)});
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return sha256_hex(form.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tolvanmere::assistant
