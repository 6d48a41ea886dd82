#pragma once
// Planning an assistant's proposed edits: the review material they are made against, the class
// of each changed place and what the user's edit profile makes of it, and the plan that turns a
// call's proposed edits into edits to store and refusals. Pure: no database, no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/edit_words.hpp"
#include "db/segments.hpp"
#include "settings/nested_records.hpp"

namespace tolvanmere::assistant {

inline constexpr std::size_t kProposeEditsLimit = 300;

enum class EditClass { format, glossary, sub_low, sub_high, insertion, deletion };
enum class FormatKind { digits, capitals, punctuation, letters };
enum class Reason {
  verbatim,
  insertion,
  deletion,
  format,
  number,
  audio_old,
  audio_neither,
  audio_unavailable
};
using EditProfile = settings::EditProfile;

std::string_view edit_class_name(EditClass value);
std::string_view edit_class_description(EditClass value);
std::optional<EditClass> parse_edit_class(std::string_view name);
std::string_view reason_name(Reason value);
std::string_view reason_description(Reason value);
std::optional<Reason> parse_reason(std::string_view name);
std::string_view edit_profile_name(EditProfile value);
std::optional<EditProfile> parse_edit_profile(std::string_view name);

struct GateApply {
  bool operator==(const GateApply&) const = default;
};
struct GateDrop {
  bool operator==(const GateDrop&) const = default;
};
using GateResult = std::variant<Reason, GateApply, GateDrop>;

struct ReviewSegment {
  std::string speaker;
  std::string text;
  std::vector<EditorWord> words;
  std::vector<bool> uncertain;
  std::int64_t id = 0;
  double start = 0;
  double end = 0;
};

struct ReviewMaterial {
  std::string language;
  std::vector<ReviewSegment> segments;
  std::vector<std::size_t> first_word;
  bool strict = false;
};

// Words below the confidence threshold (0.9 when strict, else 0.6) that say something are
// uncertain.
ReviewMaterial collect_uncertain_words(const std::vector<db::SegmentRow>& rows,
                                       std::string language, bool strict);
// 16 hex digits over the segment ids and texts in order: changes whenever a text changes.
std::string transcript_base_version(const std::vector<ReviewSegment>& segments);

std::string edit_word_key(std::string_view word, std::string_view language);
std::vector<std::string> comparison_tokens(const std::vector<std::string>& words,
                                           std::string_view language);
std::size_t count_term_occurrences(const std::vector<std::string>& tokens,
                                   const std::vector<std::vector<std::string>>& terms);

struct ChangeClass {
  EditClass edit_class = EditClass::format;
  std::optional<FormatKind> kind;
};
ChangeClass classify_change(const std::vector<std::string>& old_words,
                            const std::vector<std::string>& new_words,
                            const std::vector<std::string>& before,
                            const std::vector<std::string>& after,
                            const std::vector<bool>& uncertain,
                            const std::vector<std::string>& vocabulary, std::string_view language);
GateResult gate_change(EditProfile profile, EditClass edit_class, std::optional<FormatKind> kind);

struct ProposedEdit {
  std::int64_t segment_id = 0;
  std::int64_t w = 0;
  std::string old_text;
  std::string new_text;
};

struct PlannedEdit {
  std::vector<std::string> old_words;
  std::vector<std::string> new_words;
  std::vector<std::string> focus_words;
  std::uint64_t edit_number = 0;
  std::size_t segment_index = 0;
  std::int64_t segment_id = 0;
  std::size_t word_start = 0;
  EditClass edit_class = EditClass::format;
  std::optional<Reason> reason;
};

struct EditRefusal {
  std::string refusal_text;
  std::uint64_t edit_number = 0;
};

struct EditPlan {
  std::vector<PlannedEdit> planned;
  std::vector<EditRefusal> refused;
};

struct TrimmedSpans {
  std::vector<std::string> old_span;
  std::size_t prefix = 0;
  std::vector<std::string> new_span;
};
// Drops the words both lists share at the front and back, keeping at least one old word.
TrimmedSpans trim_common_words(const std::vector<std::string>& a,
                               const std::vector<std::string>& b);
std::vector<std::string> number_tokens(const std::vector<std::string>& words,
                                       std::string_view language);

EditPlan plan_edits(const ReviewMaterial& material, const std::vector<std::string>& vocabulary,
                    EditProfile profile, const std::vector<ProposedEdit>& edits);

}  // namespace tolvanmere::assistant
