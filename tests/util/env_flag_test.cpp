/*
 * Checks the readers that turn one environment variable into a switch, a number or text, and what
 * each gives for unset or unusable values. A scoped helper sets the variable for a case and the
 * readers then look it up by the same name.
 */
#include "util/env_flag.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace tolvanmere::util {
namespace {

constexpr const char* kName = "TOLVANMERE_ENV_READER_TEST";

// Sets the variable for one case and removes it afterwards; nullptr leaves it unset.
class Variable {
 public:
  explicit Variable(const char* value) {
    // A null value clears the name instead of leaving it alone, so a value inherited from the
    // process's surroundings cannot pass for the unset case.
    if (value) {
      ::setenv(kName, value, 1);
    } else {
      ::unsetenv(kName);
    }
  }
  ~Variable() { ::unsetenv(kName); }
};

TEST(EnvReaders, SwitchRule) {
  struct Case {
    const char* value;
    std::optional<bool> on;
  };
  // Just "0" and "false", in whatever letter case, mean off. An empty value, "no" and " false"
  // with its leading blank all mean on, while the invalid UTF-8 byte gives no answer, like an
  // unset name.
  for (const Case& c : {Case{nullptr, std::nullopt}, Case{"0", false}, Case{"false", false},
                        Case{"FaLsE", false}, Case{"1", true}, Case{"", true}, Case{"no", true},
                        Case{" false", true}, Case{"00", true}, Case{"\xff", std::nullopt}}) {
    Variable variable(c.value);
    EXPECT_EQ(env_flag(kName), c.on) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(env_flag(kName, true), c.on.value_or(true));
    EXPECT_EQ(env_flag(kName, false), c.on.value_or(false));
  }
}

TEST(EnvReaders, NumbersAreWrittenExactly) {
  struct Case {
    const char* value;
    std::optional<double> decimal;
    std::optional<float> real;
    std::optional<std::uint32_t> count;
  };
  // One leading plus is accepted, a blank on either side is not. 4294967296 is one past the 32-bit
  // maximum, so the count is refused while both floating-point readers hold it exactly.
  const Case cases[] = {
      {"12", 12.0, 12.0f, 12u},
      {"+7", 7.0, 7.0f, 7u},
      {"-2.5", -2.5, -2.5f, std::nullopt},
      {"0.25", 0.25, 0.25f, std::nullopt},
      {"++1", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt, std::nullopt},
      {"3 ", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"4294967296", 4294967296.0, 4294967296.0f, std::nullopt},
      {nullptr, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Variable variable(c.value);
    const char* label = c.value ? c.value : "(unset)";
    EXPECT_EQ(env_decimal(kName), c.decimal) << label;
    EXPECT_EQ(env_float(kName), c.real) << label;
    EXPECT_EQ(env_unsigned(kName), c.count) << label;
  }
}

TEST(EnvReaders, NotFiniteIsANumberButNoThreshold) {
  for (const char* value : {"inf", "nan", "-inf", "1e999"}) {
    Variable variable(value);
    EXPECT_FALSE(env_float(kName).has_value()) << value;
  }
  Variable variable("inf");
  ASSERT_TRUE(env_decimal(kName).has_value());
  EXPECT_TRUE(std::isinf(*env_decimal(kName)));
}

TEST(EnvReaders, TextMustBeUtf8) {
  {
    Variable variable("caf\xc3\xa9");
    EXPECT_EQ(env_text(kName), std::optional<std::string>("caf\xc3\xa9"));
  }
  // The sequence stops after its lead byte, so the whole text is refused, not just its tail.
  Variable broken("caf\xc3");
  EXPECT_FALSE(env_text(kName).has_value());
}

}  // namespace
}  // namespace tolvanmere::util
