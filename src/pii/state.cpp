/*
 * Assembles one job's registry view and writes it as JSON. build_pii_state loads the stored rows,
 * searches the current segment texts for the entities, then moves it all into one PiiState with
 * the entities sorted for display. pii_state_to_text writes that state as text and
 * pii_state_to_json parses the same text, so both forms carry the same content. Database calls
 * stay on the calling thread; the extra threads of the sweep work on data already in memory.
 */
#include "pii/state.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "db/segments.hpp"
#include "pii/profile.hpp"
#include "pii/store.hpp"
#include "util/json_writer.hpp"
#include "util/processors.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::pii {
namespace {

// The rank is spelled out here so that the view does not depend on the order of the enumerators. A
// value outside the enum ranks with excluded, at the end.
int status_rank(EntityStatus status) {
  switch (status) {
    case EntityStatus::coded:
      return 0;
    case EntityStatus::suggested:
      return 1;
    case EntityStatus::excluded:
      return 2;
  }
  return 2;
}

// Example: a coded entity at position 7, a coded one without a position and a suggested one at
// position 2 come out in that order, since status outweighs position. Entities equal in every key
// keep their stored order because the sort is stable.
void order_for_view(std::vector<PiiEntity>& entities) {
  std::stable_sort(entities.begin(), entities.end(), [](const PiiEntity& a, const PiiEntity& b) {
    if (status_rank(a.status) != status_rank(b.status)) {
      return status_rank(a.status) < status_rank(b.status);
    }
    if (a.first_position.has_value() != b.first_position.has_value()) {
      return a.first_position.has_value();
    }
    // Past the check above either both have a position or neither does, so testing a alone is
    // enough before reading both.
    if (a.first_position && *a.first_position != *b.first_position) {
      return *a.first_position < *b.first_position;
    }
    return a.created_at < b.created_at;
  });
}

// Returns groups in segment order, with no group for a segment without mentions.
Result<std::vector<OccurrenceGroup>> sweep_segments(db::Connection& conn, std::string_view job_id,
                                                    const std::vector<PiiEntity>& entities,
                                                    const std::vector<OccurrenceOverride>& all) {
  const SurfaceIndex index = build_surface_index(entities);
  std::vector<OccurrenceGroup> groups;
  // With nothing to search for, the segments are not even loaded.
  if (index.entries.empty()) return groups;
  auto segments = TRY(db::load_job_segments(conn, job_id));
  // The decisions come ordered by segment id; each segment gets only its own.
  std::map<std::int64_t, std::vector<OccurrenceOverride>> by_segment;
  for (const OccurrenceOverride& decision : all)
    by_segment[decision.segment_id].push_back(decision);
  // One shared empty list lets the sweep bind a reference whether or not a segment has decisions,
  // instead of copying a vector.
  static const std::vector<OccurrenceOverride> kNone;
  // Every registry command answers with this view, and the sweep is most of it: a long
  // transcript is swept in a few stretches at once (the index and the texts are only read).
  const std::size_t count = segments.size();
  // One slot per segment, allocated before any thread starts. Each stretch writes only the slots
  // of its own index range, so no lock is needed and the vector never grows under a running
  // worker.
  std::vector<std::vector<EntityMention>> found_spans(count);
  auto sweep = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const db::SegmentRow& segment = segments[i];
      const auto found = by_segment.find(segment.id);
      const auto& decisions = found == by_segment.end() ? kNone : found->second;
      found_spans[i] = find_entity_mentions(index, segment.text, decisions);
    }
  };
  constexpr std::size_t kSegmentsPerStretch = 2000;
  // Whole division, then at least one stretch and at most four, or fewer on a machine with fewer
  // processors: 1,999 segments give 1, 5,000 give 2, and 9,000 give 4 where four processors are
  // usable.
  const std::size_t stretches = std::clamp<std::size_t>(count / kSegmentsPerStretch, 1,
                                                        std::min(4u, util::usable_processors()));
  if (stretches == 1) {
    sweep(0, count);
  } else {
    // The jthreads join when this block ends, so every slot is filled before the groups are
    // collected below, and the sweep they hold by reference outlives them.
    std::vector<std::jthread> workers;
    // Rounded up so that no tail is left over: 5,001 segments in 2 stretches give a step of 2,501,
    // with 0 to 2,500 swept on the calling thread and 2,501 to 5,000 on one worker.
    const std::size_t step = (count + stretches - 1) / stretches;
    for (std::size_t from = step; from < count; from += step) {
      workers.emplace_back([&sweep, from, to = std::min(count, from + step)] {
        util::name_this_thread("pii-sweep");
        sweep(from, to);
      });
    }
    sweep(0, std::min(count, step));
  }
  // Collecting by index keeps the result independent of which worker finished first.
  for (std::size_t i = 0; i < count; ++i) {
    if (!found_spans[i].empty()) groups.push_back({segments[i].id, std::move(found_spans[i])});
  }
  return groups;
}

// The false argument turns parse exceptions off; broken text comes back as a discarded value and
// is shown as null, so a bad run record does not fail the whole view.
nlohmann::ordered_json parse_run(const std::optional<std::string>& run_json) {
  if (!run_json) return nullptr;
  auto parsed = nlohmann::ordered_json::parse(*run_json, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  return parsed;
}

}  // namespace

Result<PiiState> build_pii_state(db::Connection& conn, std::string_view job_id,
                                 const Profile& settings_profile,
                                 std::optional<double> running_percent) {
  PiiState state;
  // JSON has no NaN or infinity, so such a progress value is left out.
  if (running_percent && std::isfinite(*running_percent)) state.running_percent = running_percent;
  // This can write as well as read: a job without a registry may have one imported and saved here.
  auto stored = TRY(load_or_import_pii_registry(conn, job_id, settings_profile));
  if (!stored) {
    state.profile = normalize_pii_profile(settings_profile);
    state.run = nullptr;
    return state;
  }
  StoredRegistry& registry = *stored;
  auto control = TRY(load_pii_control(conn, job_id));
  auto overrides = TRY(load_occurrence_overrides(conn, job_id));
  // Has to run before the entities are moved out of the registry below. The mentions name their
  // entity by id, so sorting the entities afterwards does not disturb them.
  auto groups = TRY(sweep_segments(conn, job_id, registry.registry.entities, overrides));

  state.has_registry = true;
  state.profile = std::move(registry.profile);
  state.counters = std::move(registry.registry.counters);
  state.entities = std::move(registry.registry.entities);
  order_for_view(state.entities);
  state.overrides = std::move(overrides);
  state.occurrences = std::move(groups);
  state.last_run_at = registry.last_run_at;
  state.run = parse_run(registry.run_json);
  state.rev = registry.rev;
  state.control = std::move(control);
  return state;
}

// Written by hand: the variants go out in the registry's stored form.
nlohmann::ordered_json entity_to_json(const PiiEntity& e) {
  nlohmann::ordered_json out;
  out["id"] = e.id;
  out["code"] = e.code;
  out["label"] = e.label ? nlohmann::ordered_json(*e.label) : nlohmann::ordered_json(nullptr);
  out["category"] = exports::category_name(e.category);
  out["canonical"] = e.canonical;
  out["variants"] = nlohmann::ordered_json::parse(write_variants_json(e.variants));
  out["status"] = status_name(e.status);
  out["is_participant"] = e.is_participant;
  out["source"] = e.source;
  out["created_at"] = e.created_at;
  out["first_position"] =
      e.first_position ? nlohmann::ordered_json(*e.first_position) : nlohmann::ordered_json();
  return out;
}

namespace {

// The occurrences are most of a large view: written straight to text rather than as a tree.
void append_occurrences(std::string& out, const std::vector<OccurrenceGroup>& groups) {
  util::JsonWriter w;
  w.begin_array();
  for (const OccurrenceGroup& group : groups) {
    w.begin_object().key("segment_id").value(group.segment_id).key("spans").begin_array();
    for (const EntityMention& m : group.spans) {
      w.begin_object()
          .key("entity_id")
          .value(m.entity_id)
          .key("char_start")
          .value(static_cast<std::int64_t>(m.char_start))
          .key("char_end")
          .value(static_cast<std::int64_t>(m.char_end))
          .key("surface")
          .value(m.surface)
          .key("surface_norm")
          .value(m.surface_norm)
          .key("ordinal")
          .value(static_cast<std::int64_t>(m.ordinal))
          .key("confidence")
          .value(confidence_name(m.confidence))
          .key("accepted")
          .value(m.accepted)
          .end_object();
    }
    w.end_array().end_object();
  }
  w.end_array();
  out += w.text();
}

nlohmann::ordered_json optional_json(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

std::string pii_state_to_text(const PiiState& state) {
  nlohmann::ordered_json head;
  head["has_registry"] = state.has_registry;
  head["profile"] = exports::write_profile(state.profile);
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (const auto& [key, value] : state.counters) counters[key] = value;
  head["counters"] = std::move(counters);
  nlohmann::ordered_json entities = nlohmann::ordered_json::array();
  for (const PiiEntity& e : state.entities) entities.push_back(entity_to_json(e));
  head["entities"] = std::move(entities);
  nlohmann::ordered_json overrides = nlohmann::ordered_json::array();
  for (const OccurrenceOverride& o : state.overrides) {
    // The JSON library reads a list of pairs that each begin with a string as an object, so this
    // appends one object per decision.
    overrides.push_back({{"segment_id", o.segment_id},
                         {"entity_id", o.entity_id},
                         {"surface_norm", o.surface_norm},
                         {"ordinal", o.ordinal},
                         {"decision", o.include ? "include" : "exclude"}});
  }
  head["overrides"] = std::move(overrides);
  nlohmann::ordered_json tail;
  tail["last_run_at"] = optional_json(state.last_run_at);
  tail["run"] = state.run;
  tail["rev"] = state.rev;
  tail["control"] = state.control ? to_json(*state.control) : nlohmann::ordered_json();
  tail["running_percent"] = optional_json(state.running_percent);
  const auto dump = [](const nlohmann::ordered_json& json) {
    // Invalid UTF-8 in a stored text is written as the replacement character; the default handler
    // would throw and lose the whole answer.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  std::string out = dump(head);
  // Joins two objects and an array into one object: {"a":1} loses its closing brace, the
  // occurrences follow as a further key, and {"b":2} is added without its opening brace. This
  // relies on compact output and on head and tail both having at least one key.
  out.pop_back();
  out += ",\"occurrences\":";
  append_occurrences(out, state.occurrences);
  out += ',';
  out += std::string_view(dump(tail)).substr(1);
  return out;
}

// Written by hand: the view is written once, as text, and read back here.
nlohmann::ordered_json pii_state_to_json(const PiiState& state) {
  return nlohmann::ordered_json::parse(pii_state_to_text(state));
}

}  // namespace tolvanmere::pii
