#pragma once
// The privacy application: on copies that the export owns, every sure mention of a coded
// registry entity becomes its label or code (coded) or a run of full blocks (blocked), in the
// segment texts, in their timed words and in speaker names. The registry itself lives in its own
// module and reaches the exports through `PrivacyRegistry`; without one, a job exports in clear.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/annotations.hpp"
#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "export/options.hpp"
#include "export/pii_types.hpp"
#include "util/result.hpp"

namespace tolvanmere::exports {

// What the privacy application needs of a job's registry. Both lists are empty for a job without
// a registry.
struct PrivacyInputs {
  std::vector<PiiEntity> entities;            // registry order: creation time, then id
  std::vector<OccurrenceOverride> overrides;  // by segment id, entity id, norm, ordinal
};

// The sweep over one registry: finds the entities' variants again in a text.
class MentionSweep {
 public:
  virtual ~MentionSweep() = default;
  // Mentions in text order with the segment's overrides applied (exclude removes one, include
  // makes it tier 0); `ordinal` counted before decisions.
  virtual std::vector<EntityMention> find(std::string_view text,
                                          std::span<const OccurrenceOverride> overrides) const = 0;
};

// The personal-data registry as the exports use it. The registry module provides the one
// implementation and registers it as an application state under this type.
class PrivacyRegistry {
 public:
  virtual ~PrivacyRegistry() = default;
  // The job's entities and occurrence overrides (load_pii_registry, load_occurrence_overrides);
  // none when the job has no registry. Runs on a connection whose mutex the caller holds.
  virtual Result<std::optional<PrivacyInputs>> load(db::Connection& conn,
                                                    std::string_view job_id) const = 0;
  // The sweep's index over the entities that are not excluded (build_surface_index).
  virtual std::unique_ptr<MentionSweep> sweep(std::span<const PiiEntity> entities) const = 0;
  // The normalised form compared with a variant's stored `norm` (normalize_for_matching).
  virtual std::string normalize(std::string_view text) const = 0;
};

// The registry's inputs, or empty ones when there is no registry module or no registry.
Result<PrivacyInputs> load_privacy_inputs(const PrivacyRegistry* registry, db::Connection& conn,
                                          std::string_view job_id);

// The label when it holds more than white space (used as stored), else the code; blocked mode
// gives as many U+2588 as that text has characters, at least one.
std::string privacy_replacement(const PiiEntity& entity, PrivacyMode mode);

struct PrivacyOutcome {
  std::map<std::string, std::uint64_t> mention_counts;  // entity id -> replaced mentions
  // Forms of coded entities that the sweep found but was not sure of, left as written.
  std::set<std::string> unreplaced_forms;
};

// Rewrites the segments' texts and words in place. A segment whose words cannot carry the
// replacement (no word overlaps it, or a replaced form survives in a word) gets words rebuilt
// from its new text, so no coded name stays in word-level outputs.
PrivacyOutcome apply_privacy_to_segments(std::vector<db::SegmentRow>& segments,
                                         const PrivacyInputs& inputs, PrivacyMode mode,
                                         const PrivacyRegistry* registry);

// Copies of the speakers; a display name that equals a variant of a coded PERSON entity becomes
// its replacement.
std::vector<db::SpeakerRow> apply_privacy_to_speakers(const std::vector<db::SpeakerRow>& speakers,
                                                      const std::vector<PiiEntity>& entities,
                                                      PrivacyMode mode,
                                                      const PrivacyRegistry* registry);

// Any text, such as a prompt, with the sure mentions of coded entities that `sweep` finds in
// it replaced as in a segment's text; no occurrence decisions apply to it.
std::string apply_privacy_to_text(std::string_view text, const MentionSweep& sweep,
                                  const PrivacyInputs& inputs, PrivacyMode mode);

// The job's name with its sure mentions of coded entities replaced, for file names, titles and
// the JSON name; unchanged in original mode. Underscores and dots (an extension, a joined file
// name) are set apart for the search.
// The forms found but left as written are added to `unreplaced`.
std::string apply_privacy_to_name(std::string_view name, const PrivacyInputs& inputs,
                                  PrivacyMode mode, const PrivacyRegistry* registry,
                                  std::set<std::string>* unreplaced = nullptr);

// Codes a free text that is no transcript (a log line, a path): every mention of a coded entity
// becomes the same replacement a coded export writes, sure or not, since nothing checks these
// texts afterwards.
class TextCoder {
 public:
  TextCoder(std::vector<PiiEntity> entities, const PrivacyRegistry& registry);
  std::string code(std::string_view text) const;
  std::size_t coded_count() const { return coded_.size(); }

 private:
  std::vector<PiiEntity> coded_;
  std::unordered_map<std::string, std::size_t> by_id_;  // entity id -> its place in coded_
  std::unique_ptr<MentionSweep> sweep_;
};

}  // namespace tolvanmere::exports
