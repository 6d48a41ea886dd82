// The JSON document of a transcript for other programs.
#include <exception>

#include "export/render.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::exports {
namespace {

using Json = nlohmann::ordered_json;

Json speaker_json(const db::SpeakerRow& s) {
  Json out;
  out["speaker_key"] = s.speaker_key;
  out["display_name"] = s.display_name;
  out["color"] = s.color ? Json(*s.color) : Json(nullptr);
  return out;
}

Json segment_json(const db::SegmentRow& s, const std::string& shown_name) {
  Json out;
  out["id"] = s.id;
  out["position"] = s.position;
  out["start_seconds"] = s.start_seconds;
  out["end_seconds"] = s.end_seconds;
  out["speaker_key"] = s.speaker_key;
  out["speaker_name"] = shown_name;
  out["edited"] = s.edited;
  out["edit_version"] = s.edit_version;
  out["text"] = s.text;
  out["words"] = Json::array();
  if (!s.words_json.empty()) {
    if (auto words = db::parse_words_json(s.words_json)) {
      for (const db::Word& w : *words) out["words"].push_back(db::write_word_json(w));
    }
  }
  return out;
}

}  // namespace

std::string render_json(const PreparedExport& p, std::uint64_t exported_at_epoch_ms) {
  Json doc;
  doc["job_id"] = p.job_id;
  doc["job_name"] = p.job_name;
  doc["exported_at_epoch_ms"] = exported_at_epoch_ms;
  doc["speakers"] = Json::array();
  for (const db::SpeakerRow& s : p.speakers) doc["speakers"].push_back(speaker_json(s));
  doc["segments"] = Json::array();
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    doc["segments"].push_back(segment_json(p.segments[i], p.shown_names[i]));
  }
  return util::json_strict::pretty(doc) + "\n";
}

}  // namespace tolvanmere::exports
