/*
 * Turns a flat list of mentions into candidates in three passes over one vector of groups:
 * gathering by category and normalised label, settling labels claimed by several categories, and
 * tying single words to longer names. The passes mark groups instead of erasing them, because ties
 * are stored as indices into that vector. The final step folds tied groups into their targets and
 * leaves marked ones out. The order matters: a group that lost its category must not serve as a
 * target.
 */
#include "pii/grouping.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <optional>

#include "pii/normalize.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

using exports::PiiCategory;

// Working state for one category and label. At the end a group becomes a candidate only if it is
// not dropped, not ambiguous and has no target.
struct Group {
  NameCandidate candidate;
  std::string norm;  // normalised label
  // Runs parallel to candidate.variants: entry v is the norm of variant v. Add to both through
  // add_variant.
  std::vector<std::string> variant_norms;
  std::size_t support = 0;
  bool dropped = false;
  bool ambiguous = false;
  // Index of the longer name's group, valid as long as the vector keeps its order.
  std::optional<std::size_t> target;
};

void add_variant(NameCandidate& candidate, std::vector<std::string>& norms,
                 const std::string& surface, const std::string& norm) {
  // The first spelling of a norm is the one kept.
  if (std::find(norms.begin(), norms.end(), norm) != norms.end()) return;
  norms.push_back(norm);
  candidate.variants.push_back(surface);
}

bool is_name_category(PiiCategory category) {
  return category == PiiCategory::PERSON || category == PiiCategory::ORG ||
         category == PiiCategory::LOCATION;
}

std::vector<Group> open_groups(const std::vector<LlmMention>& mentions) {
  std::vector<Group> groups;
  for (const LlmMention& mention : mentions) {
    const std::string key = normalize_for_matching(mention.canonical);
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.candidate.category == mention.category && g.norm == key;
    });
    if (found == groups.end()) {
      Group group;
      // The label comes from the first mention's canonical form; the surface is added below, so
      // the label is a variant only if some mention was written that way.
      group.candidate = {mention.canonical, {}, mention.line, false, mention.category};
      group.norm = key;
      groups.push_back(std::move(group));
      // push_back may have reallocated the vector, so the iterator is taken again.
      found = groups.end() - 1;
    }
    add_variant(found->candidate, found->variant_norms, mention.surface,
                normalize_for_matching(mention.surface));
    found->candidate.speaks = found->candidate.speaks || mention.speaks;
    found->candidate.first_line = std::min(found->candidate.first_line, mention.line);
    found->support += 1;
  }
  return groups;
}

// The category with more mentions wins: with 3 mentions against 5, the group with 3 is dropped. On
// a tie the group opened earlier stays. The loser's mentions are not passed to the winner.
void settle_category_conflicts(std::vector<Group>& groups) {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (std::size_t j = i + 1; j < groups.size() && !groups[i].dropped; ++j) {
      if (groups[j].dropped || groups[i].candidate.category == groups[j].candidate.category ||
          groups[i].norm != groups[j].norm) {
        continue;
      }
      if (groups[i].support < groups[j].support) {
        groups[i].dropped = true;
      } else {
        groups[j].dropped = true;
      }
    }
  }
}

void tie_single_words(std::vector<Group>& groups) {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Group& group = groups[i];
    if (group.dropped || !is_name_category(group.candidate.category)) continue;
    const std::vector<std::string> words = name_words(group.norm);
    // Only one-word labels receive a target and only labels of two or more words can be one, so
    // ties never form chains and a single joining pass is enough.
    if (words.size() != 1) continue;
    std::vector<std::size_t> matches;
    for (std::size_t j = 0; j < groups.size(); ++j) {
      const Group& other = groups[j];
      if (j == i || other.dropped || other.candidate.category != group.candidate.category) {
        continue;
      }
      const std::vector<std::string> long_words = name_words(other.norm);
      // Whole words are compared: "berg" ties to "anna berg" but not to "anna bergman". If "carl
      // berg" is present as well, two groups match and "berg" is ambiguous.
      if (long_words.size() >= 2 &&
          std::find(long_words.begin(), long_words.end(), words.front()) != long_words.end()) {
        matches.push_back(j);
      }
    }
    if (matches.size() == 1) group.target = matches.front();
    if (matches.size() >= 2) group.ambiguous = true;
  }
}

}  // namespace

std::vector<std::string> name_words(std::string_view norm) {
  std::vector<std::string> words;
  if (norm.empty()) return words;
  std::size_t start = 0;
  while (true) {
    // At the last word find returns npos, and substr clamps the oversized length to the end. Two
    // spaces in a row would yield an empty word.
    const std::size_t space = norm.find(' ', start);
    words.emplace_back(norm.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

std::string alphanumeric_key(std::string_view text) {
  const std::string norm = normalize_for_matching(text);
  std::string key;
  const auto length = static_cast<int32_t>(norm.size());
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(norm.data(), i, length, c);
    // U8_NEXT has already advanced i, so the bytes from at to i are this character; a negative c
    // marks ill-formed input, which is skipped.
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) key.append(norm, at, i - at);
  }
  return key;
}

Grouping group_mentions(const std::vector<LlmMention>& mentions) {
  std::vector<Group> groups = open_groups(mentions);
  settle_category_conflicts(groups);
  tie_single_words(groups);

  Grouping result;
  for (const Group& group : groups) {
    if (!group.ambiguous) continue;
    // Groups do not keep their mentions, so these are found again by the same category and norm
    // that opened the group.
    for (const LlmMention& mention : mentions) {
      if (mention.category == group.candidate.category &&
          normalize_for_matching(mention.canonical) == group.norm) {
        result.withheld.push_back(mention);
      }
    }
  }
  // Joining writes to a copy, so the forms read from groups stay as they were before any join.
  std::vector<Group> joined = groups;
  for (const Group& group : groups) {
    if (!group.target) continue;
    Group& target = joined[*group.target];
    for (std::size_t v = 0; v < group.candidate.variants.size(); ++v) {
      add_variant(target.candidate, target.variant_norms, group.candidate.variants[v],
                  group.variant_norms[v]);
    }
    target.candidate.speaks = target.candidate.speaks || group.candidate.speaks;
    target.candidate.first_line = std::min(target.candidate.first_line, group.candidate.first_line);
  }
  for (const Group& group : joined) {
    if (!group.target && !group.ambiguous && !group.dropped) {
      result.candidates.push_back(group.candidate);
    }
  }
  // Being stable, the sort leaves candidates with the same first line in the order their groups
  // were opened.
  std::stable_sort(
      result.candidates.begin(), result.candidates.end(),
      [](const NameCandidate& a, const NameCandidate& b) { return a.first_line < b.first_line; });
  return result;
}

}  // namespace tolvanmere::pii
