/*
 * Checks that a struct's listed members become JSON text with the right keys, order and values.
 * Each struct is paired with a macro list, whose entries may add a writer, an omission rule or
 * another key. The parameterised test calls a case's builder and compares the dumped text, so key
 * order counts as much as the values.
 */
#include "util/json_record.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tolvanmere::util {
namespace {

enum class Colour { red, green };

std::string_view colour_name(Colour colour) {
  return colour == Colour::red ? "red" : "green";
}

// A rule of the kind replies give numbers: not finite becomes null.
nlohmann::ordered_json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// A writer that takes the optional itself, so an empty one is not simply null.
std::string_view said_or_silent(const std::optional<std::string>& text) {
  // The view points into the caller's string, so it must be used while that optional is still
  // alive and unchanged.
  return text ? std::string_view(*text) : std::string_view("silent");
}

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
};
TOLVANMERE_JSON_RECORD(Point, x, y)

// Listed in another order than declared: the list decides the keys' order.
struct Ordered {
  int first = 0;
  std::string second;
  bool third = false;
};
TOLVANMERE_JSON_RECORD(Ordered, third, first, second)

struct Optionals {
  // This member has no omission rule in the list below, so when empty it is written as null,
  // unlike the others here.
  std::optional<std::string> as_null;
  std::optional<std::int64_t> left_out;
  std::vector<std::string> tags;
  std::string note;
};
// The same omission rule covers an empty optional, list and string. An optional holding 0 is not
// empty, so left_out is still written then.
TOLVANMERE_JSON_RECORD(Optionals, as_null, (left_out, json_omit_empty), (tags, json_omit_empty),
                       (note, json_omit_empty))

struct Shape {
  std::uint64_t id = 0;
  Colour colour = Colour::red;
  // Two members of one type show the difference the list makes: an empty fill becomes null, an
  // empty edge disappears.
  std::optional<Colour> fill;
  std::optional<Colour> edge;
  std::optional<Point> centre;
  std::vector<Point> corners;
  double area = 0;
  std::optional<double> weight;
  std::optional<std::string> sound;
  // The JSON key is "class", a C++ keyword that no member can be named, so the list supplies the
  // key as a string.
  std::int64_t edit_class = 0;
  std::uint64_t segments_before = 0;
};
// For fill and weight the writer takes the bare value, and an empty optional becomes null without
// it. For sound the writer takes the optional itself, so it decides what an empty one says.
TOLVANMERE_JSON_RECORD(Shape, id, (colour, colour_name), (fill, colour_name),
                       (edge, json_omit_empty, colour_name), centre, corners,
                       (area, finite_or_null), (weight, finite_or_null), (sound, said_or_silent),
                       (edit_class, "class"), (segments_before, "segmentsBefore"))

struct Drawing {
  std::string title;
  std::vector<Shape> shapes;
  std::optional<Ordered> legend;
};
TOLVANMERE_JSON_RECORD(Drawing, title, shapes, legend)

// The writers the header offers: a flag written only when set, a number null when not finite.
struct Marks {
  bool chosen = false;
  double seconds = 0;
};
TOLVANMERE_JSON_RECORD(Marks, (chosen, json_omit_empty, json_flag_if_set), (seconds, json_finite))

struct Case {
  // The record is built inside a function, so building and converting it happen when the test
  // runs, not when the cases are registered.
  std::string name;
  std::function<nlohmann::ordered_json()> write;
  std::string expected;
};

// GoogleTest finds this by argument type when it prints a parameter; without it a failing case
// would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class JsonRecordTest : public ::testing::TestWithParam<Case> {};

TEST_P(JsonRecordTest, WritesTheListedMembers) {
  EXPECT_EQ(GetParam().write().dump(), GetParam().expected);
}

Shape full_shape() {
  Shape s;
  s.id = std::numeric_limits<std::uint64_t>::max();
  s.colour = Colour::green;
  s.fill = Colour::red;
  s.edge = Colour::green;
  s.centre = Point{1, -2};
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through floating point
  // would print a last digit of 2.
  s.corners = {{0, 0}, {std::numeric_limits<std::int64_t>::min(), 9007199254740993}};
  s.area = 2.5;
  s.weight = 0.25;
  s.sound = "ping";
  s.edit_class = 7;
  s.segments_before = 3;
  return s;
}

// The closing lambda makes the case name part of the test name, so names must be unique and use
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, JsonRecordTest,
    ::testing::Values(
        Case{"keys_in_listed_order",
             [] {
               // The braces fill members in declared order, first, second, third, while the
               // expected text starts with third, as listed.
               return nlohmann::ordered_json(Ordered{4, "b", true});
             },
             R"({"third":true,"first":4,"second":"b"})"},
        Case{"empty_optional_is_null_or_left_out",
             [] { return nlohmann::ordered_json(Optionals{}); }, R"({"as_null":null})"},
        Case{"present_values_are_written",
             [] {
               return nlohmann::ordered_json(Optionals{"a", 0, {"x", "y"}, "n"});
             },
             R"({"as_null":"a","left_out":0,"tags":["x","y"],"note":"n"})"},
        Case{"enums_nested_lists_renames_and_64_bit_integers",
             [] { return nlohmann::ordered_json(full_shape()); },
             R"({"id":18446744073709551615,"colour":"green","fill":"red","edge":"green",)"
             R"("centre":{"x":1,"y":-2},"corners":[{"x":0,"y":0},)"
             R"({"x":-9223372036854775808,"y":9007199254740993}],"area":2.5,"weight":0.25,)"
             R"("sound":"ping","class":7,"segmentsBefore":3})"},
        Case{"writers_on_empty_values",
             [] {
               // A default Shape has four empty optionals, of which edge alone leaves no key. The
               // infinite area goes through finite_or_null and comes out as null.
               Shape s;
               s.area = std::numeric_limits<double>::infinity();
               return nlohmann::ordered_json(s);
             },
             R"({"id":0,"colour":"red","fill":null,"centre":null,"corners":[],"area":null,)"
             R"("weight":null,"sound":"silent","class":0,"segmentsBefore":0})"},
        Case{"flag_left_out_when_unset_and_nan_as_null",
             [] {
               return to_json(Marks{false, std::nan("")});
             },
             R"({"seconds":null})"},
        Case{"flag_written_when_set",
             [] {
               return to_json(Marks{true, -0.5});
             },
             R"({"chosen":true,"seconds":-0.5})"},
        Case{"list_of_nested_records_and_the_shorthand_form",
             [] {
               // Nested records are written by their own lists. The zero area is a double and so
               // prints as 0.0, while the integer members print as 0.
               Drawing d{"plan", {Shape{}}, Ordered{}};
               d.shapes[0].segments_before = 1;
               return to_json(d);
             },
             R"({"title":"plan","shapes":[{"id":0,"colour":"red","fill":null,"centre":null,)"
             R"("corners":[],"area":0.0,"weight":null,"sound":"silent","class":0,)"
             R"("segmentsBefore":1}],"legend":{"third":false,"first":0,"second":""}})"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvanmere::util
