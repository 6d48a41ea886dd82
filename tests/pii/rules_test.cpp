// Profile normalisation, the pattern detectors and name grouping, each over a table of cases.
#include <gtest/gtest.h>

#include "pii/grouping.hpp"
#include "pii/patterns.hpp"
#include "pii/profile.hpp"

namespace tolvanmere::testing {
namespace {

using exports::CategoryConfig;
using exports::PiiCategory;
using C = PiiCategory;

// Keeps the prefixes in list order, so that a table row can be compared by position: place 0 is
// PERSON, place 1 is ORG, and so on.
std::vector<std::string> prefixes(const exports::Profile& profile) {
  std::vector<std::string> out;
  for (const CategoryConfig& rule : profile.categories) out.push_back(rule.prefix);
  return out;
}

// A prefix is tried in a fixed order: the given one, the category's default, the category's name,
// then the name with an underscore. Earlier categories choose first, and comparison ignores case.
TEST(ProfileNormalisation, RepairsMissingBadAndClashingPrefixes) {
  struct Case {
    const char* name;
    std::vector<CategoryConfig> input;
    std::vector<std::string> prefixes;
  };
  // In category order; the indexes passed to with() and written to p[...] below count along this
  // list.
  const std::vector<std::string> defaults = {"P",   "ORG", "LOC",  "E",   "T", "ID",
                                             "ACC", "D",   "ROLE", "AGE", "X"};
  auto with = [&](std::size_t index, std::string prefix) {
    std::vector<std::string> out = defaults;
    out[index] = std::move(prefix);
    return out;
  };
  // Up to eight characters are allowed, counted as letters, digits, hyphens and underscores of
  // whatever script; a space inside, a full stop or a number sign sends the category back to its
  // default. Spaces around the prefix are trimmed first.
  const std::vector<Case> cases = {
      {"empty list", {}, defaults},
      {"trimmed, case kept", {{C::PERSON, true, "  Kd  "}}, with(0, "Kd")},
      {"eight characters", {{C::PERSON, true, "ABCDEFGH"}}, with(0, "ABCDEFGH")},
      {"nine characters", {{C::PERSON, true, "ABCDEFGHI"}}, defaults},
      {"inner space", {{C::PERSON, true, "A B"}}, defaults},
      {"full stop", {{C::PERSON, true, "A.B"}}, defaults},
      {"number sign", {{C::PERSON, true, "#1"}}, defaults},
      {"letters of other scripts",
       {{C::PERSON, true, "Ü-1_x"}, {C::ORG, true, "Ж7"}},
       [&] {
         auto p = with(0, "Ü-1_x");
         p[1] = "Ж7";
         return p;
       }()},
      {"clash without regard to case", {{C::ORG, true, "p"}}, defaults},
      {"all candidates taken",
       {{C::PERSON, true, "ORG"}},
       [&] {
         // PERSON has taken ORG, which is both the default and the name of the next category, so
         // that one ends at ORG_.
         auto p = with(0, "ORG");
         p[1] = "ORG_";
         return p;
       }()},
      {"name taken too",
       {{C::PERSON, true, "email"}, {C::ORG, true, "e"}},
       [&] {
         // The default E falls to ORG's "e" and the name EMAIL to PERSON's "email", since case
         // does not count. That leaves EMAIL_.
         auto p = with(0, "email");
         p[1] = "e";
         p[3] = "EMAIL_";
         return p;
       }()},
      {"a disabled category still reserves",
       {{C::DATE, false, "Q"}, {C::AGE, true, "q"}},
       [&] {
         // DATE is switched off but still holds Q, so AGE cannot have "q" and goes back to its
         // default.
         auto p = with(7, "Q");
         p[9] = "AGE";
         return p;
       }()},
      {"fourth candidate untested",
       {{C::PERSON, true, "id"}, {C::ORG, true, "Id_"}},
       [&] {
         // The last candidate is taken without a further comparison, so ID_ stands beside Id_.
         auto p = with(0, "id");
         p[1] = "Id_";
         p[5] = "ID_";
         return p;
       }()},
  };
  for (const Case& c : cases) {
    const exports::Profile out =
        pii::normalize_pii_profile({exports::PiiPolicy::participants, c.input});
    EXPECT_EQ(prefixes(out), c.prefixes) << c.name;
    EXPECT_EQ(out.policy, exports::PiiPolicy::participants) << c.name;
    // Normalising a second time must change nothing, or a profile could shift its prefixes each
    // time it is read and saved.
    EXPECT_EQ(pii::normalize_pii_profile(out), out) << c.name << " is not stable";
  }
}

// PERSON is listed twice and the first entry counts, with both its prefix A and its disabled
// state. Blank prefixes are replaced by the default without touching the enabled state.
TEST(ProfileNormalisation, KeepsTheFirstEntryAndItsEnabledStateInCategoryOrder) {
  const exports::Profile out = pii::normalize_pii_profile({exports::PiiPolicy::natural_persons,
                                                           {{C::OTHER, true, ""},
                                                            {C::DATE, false, "   "},
                                                            {C::PERSON, false, "A"},
                                                            {C::PERSON, true, "B"}}});
  ASSERT_EQ(out.categories.size(), 11u);
  // The output holds each category once, at the index equal to its enum value, whatever the order
  // of the input.
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(out.categories[i].category, static_cast<C>(i));
  EXPECT_EQ(out.categories[0], (CategoryConfig{C::PERSON, false, "A"}));
  EXPECT_EQ(out.categories[7], (CategoryConfig{C::DATE, false, "D"}));
  EXPECT_EQ(out.categories[10], (CategoryConfig{C::OTHER, true, "X"}));
  // Neither of these two categories is in the input, so they show the default states: ORG is on,
  // the category at index 8 is off.
  EXPECT_TRUE(out.categories[1].enabled);
  EXPECT_FALSE(out.categories[8].enabled);
}

// The part of a pattern hit that the table spells out. The end is left out because hits_of checks
// it against the surface, and generic defaults to false so that rows mention it only where it is
// true.
struct Hit {
  std::string surface;
  std::uint64_t start;
  C category;
  bool generic = false;
  bool operator==(const Hit&) const = default;
};

// Lets a failed comparison print readable hits instead of raw bytes. It must stay in the namespace
// of Hit for the test library to find it.
std::ostream& operator<<(std::ostream& os, const Hit& hit) {
  return os << "{" << hit.surface << " @" << hit.start << " "
            << exports::category_name(hit.category) << (hit.generic ? " generic" : "") << "}";
}

std::vector<Hit> hits_of(std::string_view text) {
  std::vector<Hit> out;
  for (const pii::PatternHit& hit : pii::find_pattern_hits(text)) {
    // Positions count UTF-16 units while the surface is UTF-8, so its length in units is worked
    // out again here and compared with the span.
    EXPECT_EQ(hit.end - hit.start, [&] {
      std::uint64_t units = 0;
      for (unsigned char c : hit.surface) {
        // Continuation bytes are skipped and a lead byte counts one unit, or two for a four-byte
        // character. For example, "412 34 567" with no-break spaces has 12 bytes but 10 units. The
        // unsigned type matters: with a signed char the comparison with 0xF0 would not work.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
      }
      return units;
    }());
    out.push_back({hit.surface, hit.start, hit.category, hit.generic});
  }
  return out;
}

// Whole hit lists are compared, so a surplus hit fails a case just as a missing one does. An empty
// list marks a near miss, often one digit or group away from a valid neighbour.
TEST(PatternDetectors, FindValidShapesAndRefuseNearMisses) {
  struct Case {
    const char* text;
    std::vector<Hit> hits;
  };
  // Where two detectors match the same digits, one hit is expected. The register numbers show the
  // check: 850730033 leaves 69 when divided by 97, and 97 - 69 is the final 28. For 170730033 the
  // sum fits only with 2000000000 added, which gives a remainder of 13 and the final 84. The emoji
  // counts two units and the space one, so the address after it starts at 3.
  const std::vector<Case> cases = {
      {"Kein Treffer hier, nur Wörter.", {}},
      // e-mail addresses, one of them at the end of a sentence
      {"Write to anna.berg+work@example.co.uk.", {{"anna.berg+work@example.co.uk", 9, C::EMAIL}}},
      {"mail: jean-luc@mairie-paris.fr, ok", {{"jean-luc@mairie-paris.fr", 6, C::EMAIL}}},
      {"not an address: anna@localhost or anna@.com or @example.org", {}},
      {"x@y.c is too short", {}},
      // IBANs with check digits, grouped or not; one changed digit or lower case fails
      {"IBAN DE89 3704 0044 0532 0130 00 bitte", {{"DE89 3704 0044 0532 0130 00", 5, C::ACCOUNT}}},
      {"GB82WEST12345698765432", {{"GB82WEST12345698765432", 0, C::ACCOUNT}}},
      {"FR14 2004 1010 0505 0001 3M02 606", {{"FR14 2004 1010 0505 0001 3M02 606", 0, C::ACCOUNT}}},
      {"GB82WEST12345698765431", {}},
      {"de89370400440532013000", {}},
      // Belgian national register numbers: N itself and 2000000000 + N; bad month or day
      {"RRN 85.07.30-033.28 klopt", {{"85.07.30-033.28", 4, C::ID}}},
      {"17.07.30-033.84", {{"17.07.30-033.84", 0, C::ID}}},
      {"85.53.30-033.28", {}},
      // nine-digit citizen numbers: the eleven check
      {"BSN 111222333.", {{"111222333", 4, C::ID}}},
      {"BSN 111222334", {}},
      // telephone numbers in several national formats
      {"Ruf +49 30 1234567 an", {{"+49 30 1234567", 4, C::PHONE}}},
      {"appelez le 01 23 45 67 89 svp", {{"01 23 45 67 89", 11, C::PHONE}}},
      {"call (415) 555-2671 now", {{"(415) 555-2671", 5, C::PHONE}}},
      {"0031 20 123 4567", {{"0031 20 123 4567", 0, C::PHONE}}},
      {"Tel. 030/12345678", {{"030/12345678", 5, C::PHONE}}},
      // a UK number with its area code in brackets
      {"ring (020) 7946 0018 today", {{"(020) 7946 0018", 5, C::PHONE}}},
      {"(01632) 960 123.", {{"(01632) 960 123", 0, C::PHONE}}},
      {"(020) 79", {}},
      {"+44 20 71", {}},
      {"+49 30 1234 5678 9012 37", {}},
      // Norwegian numbers in four pairs, but not other pairs of digits
      {"ring 22 33 44 55 i kveld", {{"22 33 44 55", 5, C::PHONE}}},
      {"Tlf. 91 23 45 67.", {{"91 23 45 67", 5, C::PHONE}}},
      {"+47 22 33 44 55", {{"+47 22 33 44 55", 0, C::PHONE}}},
      {"12 34 56 78", {}},
      {"22 33 44", {}},
      {"22 33 44 55 66 77", {}},
      {"11 22 33 44 55", {}},
      {"2233 4455", {}},
      {"22334455", {}},
      // Norwegian mobile numbers in groups of three, two and three, but no other such groups
      {"ring 412 34 567 i kveld", {{"412 34 567", 5, C::PHONE}}},
      {"Mobil: 987 65 432.", {{"987 65 432", 7, C::PHONE}}},
      {"+47 412 34 567", {{"+47 412 34 567", 0, C::PHONE}}},
      {"0047 412 34 567", {{"0047 412 34 567", 0, C::PHONE}}},
      {"tlf. 412\u00A034\u00A0567", {{"412\u00A034\u00A0567", 5, C::PHONE}}},
      {"212 34 567", {}},
      {"412 34 5678", {}},
      {"412 34 567 89", {}},
      {"1 412 34 567", {}},
      {"3.412 34 567", {}},
      // UK National Insurance numbers
      {"NI number AB123456C.", {{"AB123456C", 10, C::ID}}},
      {"NINO: JG 10 37 56 A", {{"JG 10 37 56 A", 6, C::ID}}},
      {"GB123456A BG123456A ZZ123456D", {}},
      {"DA123456C AO123456C", {}},
      {"AB123456E ab123456c AB12345C", {}},
      // a ten-digit run starting with 0: the phone hit wins over the generic number
      {"0612345678", {{"0612345678", 0, C::PHONE}}},
      {"ref 4000123412", {{"4000123412", 4, C::ID, true}}},
      // a card number without separators: the card hit wins over the generic number
      {"4111111111111111", {{"4111111111111111", 0, C::ACCOUNT}}},
      {"card 4111 1111 1111 1111.", {{"4111 1111 1111 1111", 5, C::ACCOUNT}}},
      {"4111 1111 1111 1112", {}},
      {"kort 4111111111111111 utløper", {{"4111111111111111", 5, C::ACCOUNT}}},
      {"Kort: 4111111111111111.", {{"4111111111111111", 6, C::ACCOUNT}}},
      {"ref 4111111111111112 ok", {{"4111111111111112", 4, C::ID, true}}},
      {"411111111111111 ok", {{"411111111111111", 0, C::ID, true}}},
      {"41111111111111111 ok", {}},
      {"Frist 15.01.2027 kl 10", {}},
      // social security numbers
      {"SSN 123-45-6789.", {{"123-45-6789", 4, C::ID}}},
      {"666-45-6789 900-12-3456 1123-45-6789", {}},
      // Unicode: an emoji before a hit moves it by two units; \d covers other scripts
      {"😀 anna@example.org", {{"anna@example.org", 3, C::EMAIL}}},
      {"١٢٣٤٥٦٧٨٩٠١ digits", {{"١٢٣٤٥٦٧٨٩٠١", 0, C::ID, true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(hits_of(c.text), c.hits) << c.text;
}

// Calls the checks directly, without the patterns that normally decide which text reaches them, so
// length and empty-looking input are tested here as well.
TEST(PatternDetectors, ChecksumsOnTheirOwn) {
  EXPECT_TRUE(pii::iban_check("NL91 ABNA 0417 1643 00"));
  EXPECT_FALSE(pii::iban_check("NL91 ABNA 0417 1643 01"));
  // Too short to be an account number, and refused without an error.
  EXPECT_FALSE(pii::iban_check("NL91"));
  EXPECT_TRUE(pii::national_register_check("85073003328"));
  EXPECT_FALSE(pii::national_register_check("85073003329"));
  // Weights run from 9 down to 2, and the last digit is subtracted: 156 - 2 = 154, which is 14
  // times 11. With 9 as the last digit the sum is 147, which 11 does not divide.
  EXPECT_TRUE(pii::eleven_check("123456782"));
  EXPECT_FALSE(pii::eleven_check("123456789"));
  // The sum of zeros is divisible by 11, so this number has to be refused separately.
  EXPECT_FALSE(pii::eleven_check("000000000"));
  // Takes ASCII digits alone; the Arabic-Indic three is passed over, although the generic number
  // pattern above does match such digits.
  EXPECT_EQ(pii::digit_values("a1-2٣"), (std::vector<int>{1, 2}));
}

// The parameters are ordered for short calls, with the rarely changed ones last; the braces below
// follow the order of the struct, where speaks comes before category.
pii::LlmMention mention(std::string surface, std::string canonical, std::uint64_t line,
                        C category = C::PERSON, bool speaks = false) {
  return {std::move(surface), std::move(canonical), line, speaks, category};
}

TEST(NameGrouping, GathersFormsSettlesCategoriesAndJoinsShortNames) {
  {
    // The canonical names agree once case and spacing are evened out, so the three mentions form
    // one group. "ANNA BERG" adds no form of its own. The group takes the lowest line, 1, though
    // it was not the first mention given, and it speaks because one of its mentions does.
    const auto out =
        pii::group_mentions({mention("Anna Berg", "Anna Berg", 3), mention("Anna", "Anna Berg", 1),
                             mention("ANNA BERG", "anna  berg", 5, C::PERSON, true)});
    ASSERT_EQ(out.candidates.size(), 1u);
    EXPECT_EQ(out.candidates[0].label, "Anna Berg");
    EXPECT_EQ(out.candidates[0].variants, (std::vector<std::string>{"Anna Berg", "Anna"}));
    EXPECT_EQ(out.candidates[0].first_line, 1u);
    EXPECT_TRUE(out.candidates[0].speaks);
  }
  {  // twice LOCATION, once ORG: the location stays; once each: the first group wins
    // The same name under two categories ends up as one candidate, so that a place is not coded
    // twice.
    auto out = pii::group_mentions({mention("Genk", "Genk", 0, C::ORG),
                                    mention("Genk", "Genk", 1, C::LOCATION),
                                    mention("Genk", "Genk", 2, C::LOCATION)});
    ASSERT_EQ(out.candidates.size(), 1u);
    EXPECT_EQ(out.candidates[0].category, C::LOCATION);
    out = pii::group_mentions(
        {mention("Genk", "Genk", 0, C::ORG), mention("Genk", "Genk", 1, C::LOCATION)});
    ASSERT_EQ(out.candidates.size(), 1u);
    EXPECT_EQ(out.candidates[0].category, C::ORG);
  }
  {  // a short name with one longer match joins it
    const auto out = pii::group_mentions(
        {mention("Anna", "Anna", 0, C::PERSON, true), mention("Anna Berg", "Anna Berg", 4)});
    ASSERT_EQ(out.candidates.size(), 1u);
    EXPECT_EQ(out.candidates[0].label, "Anna Berg");
    EXPECT_EQ(out.candidates[0].variants, (std::vector<std::string>{"Anna Berg", "Anna"}));
    EXPECT_EQ(out.candidates[0].first_line, 0u);
    EXPECT_TRUE(out.candidates[0].speaks);
    EXPECT_TRUE(out.withheld.empty());
  }
}

// "Anna" could be Anna Berg or Anna Smit, so it is joined to neither and makes no candidate of its
// own.
TEST(NameGrouping, WithholdsAmbiguousShortNames) {
  const auto out = pii::group_mentions(
      {mention("Anna", "Anna", 2), mention("Anna Berg", "Anna Berg", 5),
       mention("Anna Smit", "Anna Smit", 1), mention("anna", "Anna", 7),
       mention("Smit", "Smit", 3, C::ORG), mention("12.03.1980", "12.03.1980", 0, C::DATE)});
  std::vector<std::string> labels;
  for (const auto& candidate : out.candidates) labels.push_back(candidate.label);
  // ordered by first line; the ORG Smit has no longer ORG name and stays its own
  EXPECT_EQ(labels, (std::vector<std::string>{"12.03.1980", "Anna Smit", "Smit", "Anna Berg"}));
  // Withheld mentions are listed one by one, not as a group: both mentions of Anna appear, with
  // the line and spelling they came with.
  ASSERT_EQ(out.withheld.size(), 2u);
  EXPECT_EQ(out.withheld[0].line, 2u);
  EXPECT_EQ(out.withheld[1].surface, "anna");
}

// Categories must be settled before short names are joined. In the other order Berg would join the
// LOCATION group of Van Berg, which then loses to ORG, and the place name would move with it.
TEST(NameGrouping, ADroppedLongNameIsNoTarget) {
  const auto out = pii::group_mentions({mention("Berg", "Berg", 0, C::LOCATION),
                                        mention("Van Berg", "Van Berg", 1, C::ORG),
                                        mention("Van Berg", "Van Berg", 2, C::LOCATION),
                                        mention("Van Berg", "Van Berg", 3, C::ORG)});
  // Van Berg stays ORG (two mentions against one); the LOCATION Berg has no LOCATION target
  ASSERT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(out.candidates[0].label, "Berg");
  EXPECT_EQ(out.candidates[1].category, C::ORG);
  EXPECT_TRUE(pii::group_mentions({}).candidates.empty());
  // The key keeps letters and digits, in lower case and without accents, so spellings that differ
  // in punctuation or spacing get the same key.
  EXPECT_EQ(pii::alphanumeric_key("+49 (30) Müller-Lüdenscheidt@x"), "4930mullerludenscheidtx");
}

}  // namespace
}  // namespace tolvanmere::testing
