/*
 * Checks the strict JSON layer from text to typed records and back to text. Text is parsed into
 * values that remember their positions, and readers then turn those values into scalars, lists,
 * maps, enums or whole records, adding the field path and position to errors. The faster parser is
 * compared with the general one on sample documents and on random mutations of them. The rest
 * covers the raw text of a member, number and layout output, and UTF-8 validation.
 */
#include "util/json_strict.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvanmere::util::json_strict {
namespace {

struct ParseCase {
  std::string name;
  std::string text;
  bool ok;
  std::string error_part;  // expected inside the error text
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  Decoded<Value> value = parse(c.text);
  // The message asks for the error only when there is one. A mismatch ends the test here, so the
  // refusal check below can rely on value holding an error.
  ASSERT_EQ(value.has_value(), c.ok)
      << (value ? std::string("parsed") : value.error().to_error().text());
  if (!c.ok) {
    EXPECT_NE(value.error().to_error().text().find(c.error_part), std::string::npos)
        << value.error().to_error();
  }
}

// The row with a NUL passes the length 7 because a string built from the literal alone would stop
// after "{}". Repeated keys pass the parser on purpose: whether they are an error is up to the
// reader, since records refuse them and maps take the later one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    ::testing::Values(ParseCase{"object", R"({"a": [1, -2, 3.5, "x", null, true]})", true, ""},
                      ParseCase{"trailing_whitespace", "{}\r\n\t  ", true, ""},
                      ParseCase{"leading_whitespace", " \n{}", true, ""},
                      ParseCase{"repeated_key_kept_for_reader", R"({"a":1,"a":2})", true, ""},
                      ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false,
                                "byte-order mark is not allowed at line 1 column 1"},
                      ParseCase{"trailing_text", "{} x", false,
                                "expected end of input at line 1 column 4"},
                      ParseCase{"second_value", "{}{}", false, "expected end of input"},
                      ParseCase{"nul_then_text", std::string("{}\0junk", 7), false,
                                "NUL byte at line 1 column 3"},
                      ParseCase{"empty", "", false, "unexpected end of input"},
                      ParseCase{"comment", "{} // note", false, "line 1"},
                      ParseCase{"bad_utf8_in_string", "{\"a\": \"\xC3\x28\"}", false, "UTF-8"},
                      ParseCase{"number_overflow", "[1e400]", false, "number overflow"},
                      ParseCase{"too_deep", std::string(200, '[') + std::string(200, ']'), false,
                                "recursion limit exceeded"},
                      ParseCase{"error_on_third_line", "{\n  \"a\": 1,\n  \"b\": tru\n}", false,
                                "at line 3 column"}),
    [](const auto& info) { return info.param.name; });

// A broken document's rest must not travel whole into the error text (and from there into
// command replies and the log); a short token is still quoted as read.
std::string repeated(std::string_view piece, std::size_t times) {
  // The fill constructor of std::string repeats a single char, and the caller needs a two-byte
  // character repeated.
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(JsonStrictParse, QuotedTokenOfABrokenDocumentIsCut) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected_inside;
  };
  const std::string five_mb(5 * 1024 * 1024, 'x');
  // In the multibyte row a quote and 38 letters take 39 bytes, so each two-byte character starts
  // at an odd offset. A cut after an even number of bytes, such as 40, would land inside one,
  // which the valid_utf8 check below would catch.
  const Case cases[] = {
      {"unterminated_string", "{\"choices\": \"" + five_mb, "last read: '\"xxxxxxxx"},
      {"long_bad_number", "[" + std::string(100000, '1') + "e]", "last read: '11111"},
      {"multibyte_at_cut", "\"" + std::string(38, 'a') + repeated("\xC3\xA9", 20000),
       "last read: '\"aaa"},
      {"short_token_whole", "[tru]", "last read: '[tru]'"},
  };
  for (const auto& c : cases) {
    Decoded<Value> value = parse(c.text);
    ASSERT_FALSE(value) << c.name;
    const std::string text = value.error().to_error().text();
    // The bound holds for a 5 MB token as well, so the size of the error does not grow with the
    // document.
    EXPECT_LT(text.size(), 1024u) << c.name;
    EXPECT_NE(text.find(c.expected_inside), std::string::npos) << c.name << ": " << text;
    EXPECT_TRUE(valid_utf8(text)) << c.name << ": " << text;
  }
}

// Whether two parsed values are the same: data, kinds of number and positions alike.
::testing::AssertionResult same_value(const Value& a, const Value& b, const std::string& where) {
  auto position = [](const Position& p) {
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  };
  // This check has to come first: the code below dereferences b's array or object, and gets b's
  // float, purely on the strength of what a holds.
  if (a.data.index() != b.data.index()) return ::testing::AssertionFailure() << where << ": kind";
  if (position(a.at) != position(b.at)) {
    return ::testing::AssertionFailure()
           << where << ": at " << position(a.at) << " and " << position(b.at);
  }
  if (const auto* items = a.array()) {
    const auto& others = *b.array();
    if (items->size() != others.size()) return ::testing::AssertionFailure() << where << ": size";
    for (std::size_t i = 0; i < items->size(); ++i) {
      // The path grows with each level, as in $.choices[0], and the first difference found is
      // passed up unchanged, so the message names the innermost place.
      auto same = same_value((*items)[i], others[i], where + "[" + std::to_string(i) + "]");
      if (!same) return same;
    }
    return ::testing::AssertionSuccess();
  }
  if (const auto* members = a.object()) {
    const auto& others = *b.object();
    if (members->size() != others.size()) return ::testing::AssertionFailure() << where << ": size";
    for (std::size_t i = 0; i < members->size(); ++i) {
      const Member& m = (*members)[i];
      const Member& o = others[i];
      // Members are compared by index, so the same keys in another order count as a difference,
      // and so does a repeated key kept by one side alone.
      if (m.key != o.key || position(m.at) != position(o.at)) {
        return ::testing::AssertionFailure() << where << ": key " << m.key << " and " << o.key;
      }
      if (auto same = same_value(m.value, o.value, where + "." + m.key); !same) return same;
    }
    return ::testing::AssertionSuccess();
  }
  // Only values that are neither arrays nor objects get this far, as both containers have returned
  // above.
  if (a.describe() != b.describe()) {
    return ::testing::AssertionFailure()
           << where << ": " << a.describe() << " and " << b.describe();
  }
  // A float also carries its text, and comparing it tells apart two spellings of one number, such
  // as 1e3 and 1000.0.
  if (const auto* f = std::get_if<Value::Float>(&a.data)) {
    if (f->text != std::get<Value::Float>(b.data).text) {
      return ::testing::AssertionFailure() << where << ": float text";
    }
  }
  return ::testing::AssertionSuccess();
}

// `parse` takes a faster road for common documents; it must give what the general parser gives,
// for well-formed documents and for broken ones (then the same error), which the mutations of
// each document below provide plenty of.
TEST(JsonStrictParse, FastRoadGivesWhatTheGeneralParserGives) {
  // The number row sits on the edges where the kind of a number may change: the largest unsigned
  // 64-bit value and one more, the smallest signed one and one less. The last two rows are broken
  // from the start, with invalid UTF-8 and malformed tokens, so error texts are compared even
  // before mutation.
  const std::vector<std::string> documents = {
      R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)"
      R"({"content":" quarterly — é\n"},"finish_reason":null}]})",
      R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)"
      R"({"content":"The \u00e9 — é"},"finish_reason":null}]})",
      "{\n  \"b\": 1,\n  \"a\": \"x\"\n}\n",
      "[1, -2, 0, -0, 123456789012345678, 1234567890123456789, 18446744073709551615, "
      "18446744073709551616, -9223372036854775808, -9223372036854775809, 3.5, 1e3, 2E-2]",
      R"(["esc \" \\ \/ \b \f \n \r \t", "\ud83d\ude00", "\ud800", "", "日本語 😀"])",
      " \r\n\t{ \"a\" : [ true , false , null ] , \"a\" : { } , \"c\" : [ ] }  \n",
      "12",
      "-7 ",
      "\"alone\"",
      "true",
      "null",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"n\":[0,10,{\"x\":[]}]}",
      "{\"bad\":\"\xED\xA0\x80\",\"over\":\"\xC0\xAF\",\"high\":\"\xF4\x90\x80\x80\"}",
      "[01, 1., .5, -, +1, tru, nul, falsey, \"tab\there\", [1,], {\"a\":1,}, {\"a\" 1}]",
  };
  // Three outcomes are told apart: if one parser refuses and the other accepts, that is a failure;
  // if both refuse, their error texts must match; if both accept, the values are compared from the
  // root.
  auto same_result = [](const std::string& text) -> ::testing::AssertionResult {
    Decoded<Value> fast = parse(text);
    Decoded<Value> general = parse_general(text);
    if (fast.has_value() != general.has_value()) {
      // Exactly one side holds an error here, so the choice falls on the side that refused.
      return ::testing::AssertionFailure()
             << "one refused: " << (fast ? general.error() : fast.error()).to_error().text();
    }
    if (!fast) {
      if (fast.error().to_error().text() == general.error().to_error().text()) {
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure()
             << fast.error().to_error().text() << " / " << general.error().to_error().text();
    }
    return same_value(*fast, *general, "$");
  };
  // The pieces are mostly characters with meaning in JSON, plus lone UTF-8 bytes and the start of
  // a unicode escape, so that edits tend to hit the grammar instead of plain text.
  const std::string pieces[] = {"{", "}", "[", "]",  ",",    ":",    "\"", "\\",  "1",    "-",
                                "e", ".", " ", "\n", "\x80", "\xC3", "x",  "\\u", "null", "0"};
  // The fixed seed makes the same mutations on each run, so a failure can be repeated. The
  // arithmetic is unsigned and wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat in short cycles, the lowest one merely
    // alternating, and the small remainders taken below would show that.
    return seed >> 8;
  };
  for (const std::string& document : documents) {
    EXPECT_TRUE(same_result(document)) << document;
    for (int round = 0; round < 400; ++round) {
      // Each round starts again from the intact document; its one to three edits then pile up on
      // this copy.
      std::string text = document;
      for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
        // Earlier edits may have erased everything, and a remainder by zero is undefined, hence
        // the fixed position 0. Inserting there still works on an empty string.
        const std::size_t at = text.empty() ? 0 : next() % text.size();
        switch (next() % 3) {
          case 0:
            // Erasing one to three bytes may run past the end, which std::string::erase clips. It
            // may also split a multi-byte character, giving invalid UTF-8.
            if (!text.empty()) text.erase(at, 1 + next() % 3);
            break;
          case 1:
            text.insert(at, pieces[next() % std::size(pieces)]);
            break;
          default:
            // Only the piece's first byte is used, so "null" contributes an n and the length of
            // the text stays the same.
            if (!text.empty()) text[at] = pieces[next() % std::size(pieces)][0];
        }
      }
      EXPECT_TRUE(same_result(text)) << text;
    }
  }
}

TEST(JsonStrictParse, KeepsMembersInDocumentOrderWithPositions) {
  Decoded<Value> value = parse("{\n  \"b\": 1,\n  \"a\": \"x\"\n}");
  ASSERT_TRUE(value);
  const Value::Object& members = *value->object();
  ASSERT_EQ(members.size(), 2u);
  // The keys are b then a, so a parser that sorted its members would fail here.
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[1].at.line, 3u);
  EXPECT_EQ(members[1].value.at.line, 3u);
  EXPECT_EQ(value->at.line, 4u) << "a container's position is where it closes";
}

// The flag defaults to true, so a test can tell a kept default from a value that was merely
// zeroed.
struct Inner {
  bool flag = true;
  std::vector<std::string> names;
};

struct Outer {
  std::string title = "untitled";
  float level = 0.5f;
  Inner inner;
  std::string code;  // required
};

Decoded<Inner> read_inner(const Value& value) {
  // The table is built on the first call and reused by later ones, so it must not depend on the
  // value being read.
  static const std::vector<Field<Inner>> fields = {
      field("flag", &Inner::flag, read_bool),
      field("names", &Inner::names, read_string_list),
  };
  return read_record<Inner>(value, {"struct Inner"}, fields, Inner{});
}

Decoded<Outer> read_outer(const Value& value) {
  // The order of the table is also the order of the array form: title, level, inner, code. The
  // reader for inner is itself a record reader, which is how errors get paths such as
  // inner.names[1].
  static const std::vector<Field<Outer>> fields = {
      field("title", &Outer::title, read_string),
      field("level", &Outer::level, read_f32),
      field("inner", &Outer::inner, read_inner),
      field("code", &Outer::code, read_string, true),
  };
  // The fresh Outer supplies the starting values, and a field whose key is absent keeps them.
  return read_record<Outer>(value, {"struct Outer"}, fields, Outer{});
}

struct RecordCase {
  std::string name;
  std::string text;
  std::string error;  // empty: reads
};

void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, ReadsByTheRecordRules) {
  const RecordCase& c = GetParam();
  // Parsing and reading happen in one call, so the error seen here may come from either step,
  // already turned into the general error type.
  auto outer = decode_text(c.text, read_outer);
  if (c.error.empty()) {
    EXPECT_TRUE(outer) << outer.error();
  } else {
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().text(), c.error);
    EXPECT_EQ(outer.error().code, ErrorCode::invalid_args);
  }
}

// Positions name the last character of what was read: "high" spans columns 21 to 26 and is
// reported at 26. An array may stop before optional fields, as [false] does for Inner, but ["t",
// 1] ends before the required code and is refused. Key matching respects letter case, so "Title"
// is unknown. A repeated unknown key is still an error, though not inside a skipped value such as
// zz.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTest,
    ::testing::Values(
        RecordCase{"only_required", R"({"code":"c"})", ""},
        RecordCase{"unknown_keys_skipped", R"({"code":"c","zz":{"a":1,"a":2},"Title":5})", ""},
        RecordCase{"array_form_prefix", R"(["t", 1])",
                   "invalid length 2, expected struct Outer with 4 elements at line 1 column 8"},
        RecordCase{"array_form_full", R"(["t", 1, [false], "c"])", ""},
        RecordCase{"array_form_too_long", R"(["t", 1, {}, "c", 5])",
                   "invalid length 5, expected struct Outer with 4 elements at line 1 column 20"},
        RecordCase{"missing_required", R"({"title":"t"})",
                   "missing field `code` at line 1 column 13"},
        RecordCase{"duplicate_known", "{\"code\":\"c\",\n\"code\":\"d\"}",
                   "duplicate field `code` at line 2 column 6"},
        RecordCase{"duplicate_unknown", R"({"code":"c","x":1,"x":1})",
                   "duplicate field `x` at line 1 column 21"},
        RecordCase{"wrong_type_names_field", R"({"code":"c","level":"high"})",
                   "level: invalid type: string \"high\", expected a number at line 1 column 26"},
        RecordCase{
            "nested_path", R"({"code":"c","inner":{"names":["a",2]}})",
            "inner.names[1]: invalid type: integer `2`, expected a string at line 1 column 36"},
        RecordCase{"null_for_text", R"({"code":null})",
                   "code: invalid type: null, expected a string at line 1 column 12"},
        RecordCase{"not_a_record", R"("text")",
                   "invalid type: string \"text\", expected struct Outer at line 1 column 6"},
        RecordCase{"f32_out_of_range", R"({"code":"c","level":1e39})",
                   "level: number out of range for a 32-bit float at line 1 column 25"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonStrictRaw, MemberTextIsTheValueAsWritten) {
  // The text keeps its digits, signs and escapes, so 18446744073709551616 survives though it
  // exceeds 64 bits, but blanks outside strings are dropped. Keys are compared after unescaping,
  // the later of two wins, and an id nested deeper, or in a top-level array, is not found.
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"id":18446744073709551616})", "18446744073709551616"},
      {R"({"id":1e2})", "1e2"},
      {R"({"id":-0})", "-0"},
      {R"({"id":-1.50E-3,"x":1})", "-1.50E-3"},
      {R"({"id":"a\"b\\\u00e9\n"})", R"("a\"b\\\u00e9\n")"},
      {R"({"id":"caf\u00e9 , } ]"})", R"("caf\u00e9 , } ]")"},
      {R"({"id":null})", "null"},
      {R"({ "method" : "x" , "id" : [ 1 , { "a" : "b c" } ] })", R"([1,{"a":"b c"}])"},
      {R"({"i\u0064":7})", "7"},
      {R"({"id":1,"id":2})", "2"},
      {R"({"params":{"id":5},"x":[{"id":6}]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"("id")", std::nullopt},
  };
  for (const auto& c : cases) {
    // This confirms that the row is well-formed JSON before its member is looked up, so a typo in
    // the table is not mistaken for a missing member.
    ASSERT_TRUE(parse(c.text)) << c.text;
    EXPECT_EQ(member_text(c.text, "id"), c.expected) << c.text;
  }
}

TEST(JsonStrictRecord, FieldsTakeValuesAndDefaultsStay) {
  // The level is written as the integer 1 and still fills a float. The inner object is given
  // without flag, so defaults are kept inside nested records too.
  auto outer = decode_text(R"({"inner":{"names":["x"]},"code":"c","level":1})", read_outer);
  ASSERT_TRUE(outer) << outer.error();
  EXPECT_EQ(outer->title, "untitled");
  EXPECT_EQ(outer->level, 1.0f);
  EXPECT_TRUE(outer->inner.flag);
  EXPECT_EQ(outer->inner.names, std::vector<std::string>{"x"});
}

TEST(JsonStrictRecord, ValuesWithoutTextHaveNoPosition) {
  // A value built from a JSON object in memory was not read from text, so the error below ends
  // without a line and column.
  auto value = Value::from_json(nlohmann::json{{"code", 5}});
  auto outer = read_outer(value);
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.error().to_error().text(), "code: invalid type: integer `5`, expected a string");
}

TEST(JsonStrictRead, MapTakesTheLaterOfRepeatedKeys) {
  auto value = parse(R"({"a": true, "b": true, "a": false})");
  ASSERT_TRUE(value);
  // The parser keeps both entries for a, and the map reader lets the second overwrite the first,
  // giving false.
  auto map = read_map<bool>(*value, read_bool);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
}

TEST(JsonStrictRead, EnumFromNameOrUnitObject) {
  // The reader returns the place in this array, so "clean" is 1, and the order of the names
  // decides the numbers.
  constexpr std::array<std::string_view, 2> names = {"verbatim", "clean"};
  struct Case {
    std::string text;
    bool allow_unit;
    std::optional<std::size_t> index;
  };
  // An object stands for a name only if units are allowed, it has a single key and that key's
  // value is null. One row breaks each of these conditions.
  std::vector<Case> cases = {
      {R"("clean")", true, 1},
      {R"({"clean": null})", true, 1},
      {R"({"clean": null})", false, {}},
      {R"("Clean")", true, {}},
      {R"({"clean": 1})", true, {}},
      {R"({"clean": null, "verbatim": null})", true, {}},
      {"3", true, {}},
  };
  for (const Case& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    auto index = read_enum(*value, names, c.allow_unit);
    // The result is turned into a plain optional, so that refused rows can be compared without
    // looking at their error.
    EXPECT_EQ(index ? std::optional(*index) : std::nullopt, c.index) << c.text;
  }
  auto unknown = read_enum(*parse(R"("Clean")"), names);
  EXPECT_EQ(unknown.error().to_error().text(),
            "unknown variant `Clean`, expected one of `verbatim`, `clean` at line 1 column 7");
}

TEST(JsonStrictRead, F32RoundsToNearestFloat) {
  EXPECT_EQ(*read_f32(*parse("0.6")), 0.6f);
  EXPECT_EQ(*read_f32(*parse("1")), 1.0f);
  EXPECT_EQ(*read_f32(*parse("-3")), -3.0f);
  // Too small is not an error: 1e-50 lies below the smallest float and rounds to zero, whereas
  // 3.5e38 lies above the largest and is refused.
  EXPECT_EQ(*read_f32(*parse("1e-50")), 0.0f);
  EXPECT_EQ(*read_f32(*parse("3.4028234e38")), std::numeric_limits<float>::max());
  EXPECT_FALSE(read_f32(*parse("3.5e38")));
}

TEST(JsonStrictRead, IntegersWithinTheirRange) {
  // Each expected column holds text, so one table covers both numbers read and refusals. A
  // fraction is refused by its kind, even when whole like 1.0, while an integer outside the range
  // is an invalid value.
  struct Case {
    const char* text;
    std::string i64;  // the value read, or the error text
    std::string u64;
    std::string u32;
  } cases[] = {
      {"0", "0", "0", "0"},
      {"-1", "-1", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u32"},
      {"4294967295", "4294967295", "4294967295", "4294967295"},
      {"4294967296", "4294967296", "4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807",
       "invalid value: integer `9223372036854775807`, expected u32"},
      {"-9223372036854775808", "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64",
       "18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected u64",
       "invalid type: floating point `1.0`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected i64",
       "invalid type: string \"7\", expected u64", "invalid type: string \"7\", expected u32"},
      {"null", "invalid type: null, expected i64", "invalid type: null, expected u64",
       "invalid type: null, expected u32"},
  };
  // The lambda is generic because the three readers return different number types. It shows the
  // bare message, which carries no position.
  auto shown = [](const auto& read) { return read ? std::to_string(*read) : read.error().message; };
  for (const auto& c : cases) {
    Decoded<Value> value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(shown(read_i64(*value)), c.i64) << c.text;
    EXPECT_EQ(shown(read_u64(*value)), c.u64) << c.text;
    EXPECT_EQ(shown(read_u32(*value)), c.u32) << c.text;
  }
  // Converting the error adds the position; for a list that is its closing bracket, here column 7.
  EXPECT_EQ(read_u32(*parse("[1, -2]")).error().to_error().text(),
            "invalid type: sequence, expected u32 at line 1 column 7");
}

TEST(JsonStrictWrite, F32NumberIsShortestDecimal) {
  // Widening 0.6f to a double and printing that would give 0.6000000238418579. The number written
  // is the shortest that still reads back as the same float, and infinity, which JSON cannot
  // express, becomes null.
  EXPECT_EQ(f32_number(0.6f).dump(), "0.6");
  EXPECT_EQ(f32_number(0.5f).dump(), "0.5");
  EXPECT_EQ(f32_number(0.1f).dump(), "0.1");
  EXPECT_EQ(f32_number(1.0f).dump(), "1.0");
  EXPECT_EQ(f32_number(std::numeric_limits<float>::infinity()).dump(), "null");
  float odd = 0.123456789f;
  EXPECT_EQ(*read_f32(*parse(f32_number(odd).dump())), odd);
}

TEST(JsonStrictWrite, PrettyLayoutAndEscapes) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // The control character 0x01 must be escaped, but 0x7f and é are written as they are.
  json["z"] = "tab\there \"q\" \\ \x01 \x7f é";
  json["empty_list"] = nlohmann::ordered_json::array();
  json["empty_map"] = nlohmann::ordered_json::object();
  // A braced list becomes an array here because its elements are not all pairs starting with a
  // string; the next assignment holds just such a pair and becomes an object.
  json["list"] = {1, "a"};
  json["map"] = {{"k", false}};
  EXPECT_EQ(pretty(json),
            "{\n"
            "  \"z\": \"tab\\there \\\"q\\\" \\\\ \\u0001 \x7f é\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"map\": {\n"
            "    \"k\": false\n"
            "  }\n"
            "}");
}

TEST(JsonStrictUtf8, ValidatesSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The refused rows cover a lead byte without its follower, overlong forms, a surrogate, a code
  // point past U+10FFFF, a stray continuation byte and a four-byte character missing its last
  // byte.
  std::vector<Case> cases = {
      {"plain", true},
      {"é€𝄞", true},
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\x80", false},
      {"a\xF0\x9F\x98", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tolvanmere::util::json_strict
