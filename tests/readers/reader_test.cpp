// The JSON and R dump readers on text in memory: how numbers read, how
// validate_dims answers the model, and the R dump sizes refused before the
// reader allocates them.
#include <driver/io.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Parses the text and throws the result away, keeping just the outcome: the exception's message,
// or an empty string when the text was accepted. The flag picks the format, true for JSON and
// false for R dump. An empty result can't satisfy a check for an expected message, so text
// accepted by mistake still fails its test.
std::string error_of(const std::string& text, bool json) {
  try {
    cmdstan::parse_var_context(text, json);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each token is read as the sole element of an array named x, then checked for three things:
// whether it counts as an integer, its value, and its sign.
TEST(JsonNumberTest, ValidNumbersReadAsTheValueTheyDenote) {
  struct number_case {
    const char* token;
    // Decided by spelling as well as range: 2147483647 is an integer, while 2147483648 and 1.0 are
    // held as reals only.
    bool integer;
    // Compared exactly, with no tolerance, so a result one rounding step off fails. The integer
    // token -0 expects plain 0, as an int has no negative zero, but the real tokens that underflow
    // from below expect -0.0.
    double value;
  };
  // The rows sit on edges: both ends of the int range and one step past each, 2 to the 64th, the
  // smallest and largest doubles, then zeros with huge exponents. 0e400 must read as 0 although
  // its exponent alone is beyond a double's range.
  const std::vector<number_case> cases = {
      {"0", true, 0},
      {"-0", true, 0},
      {"2147483647", true, 2147483647.0},
      {"-2147483648", true, -2147483648.0},
      {"2147483648", false, 2147483648.0},
      {"-2147483649", false, -2147483649.0},
      {"18446744073709551616", false, 18446744073709551616.0},
      {"1.0", false, 1},
      {"0.1", false, 0.1},
      {"-1.5E+2", false, -150},
      {"2.2250738585072011e-308", false, 2.2250738585072011e-308},
      {"4.9406564584124654e-324", false, 4.9406564584124654e-324},
      {"1.7976931348623157e308", false, 1.7976931348623157e308},
      // Halfway between two doubles: rounds to even.
      {"9007199254740993", false, 9007199254740992.0},
      // Next to and at the midpoint between 0.3 and the double above it.
      {"0.30000000000000001665334536937734810635447502136230468749", false, 0.3},
      {"0.3000000000000000166533453693773481063544750213623046875", false, 0.30000000000000004},
      {"0e400", false, 0},
      {"0.000e+99999", false, 0},
      {"1e-400", false, 0},
      {"-0.0000000000000000000083681471e-325", false, -0.0},
      {"0e50", false, 0},
      {"-0.000000000000000000000000000000", false, -0.0},
      {"0.00000000000000000000000000000000000000000000000000000000001e-300", false, 0},
      {"NaN", false, std::numeric_limits<double>::quiet_NaN()},
      {"Infinity", false, inf},
      {"-Infinity", false, -inf},
      {"Inf", false, inf},
      {"-Inf", false, -inf},
  };
  for (const number_case& c : cases) {
    // For the token 0.1 this builds {"x": [0.1]}.
    const std::string text = std::string(R"({"x": [)") + c.token + "]}";
    std::unique_ptr<stan::io::var_context> context;
    // Asserted rather than expected, because after a throw the context would still be null and the
    // lines below dereference it.
    ASSERT_NO_THROW(context = cmdstan::parse_var_context(text, true)) << c.token;
    EXPECT_EQ(c.integer, context->contains_i("x")) << c.token;
    // Integers are fetched through the real-valued accessor too, so one comparison serves every
    // row. An empty result makes at() throw instead of reading out of bounds.
    const double value = context->vals_r("x").at(0);
    // NaN compares unequal even to itself, so it needs its own test; its sign is not checked.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value)) << c.token;
    } else {
      EXPECT_EQ(c.value, value) << c.token;
      // -0.0 == 0.0 holds, so the equality above can't tell a lost minus sign.
      EXPECT_EQ(std::signbit(c.value), std::signbit(value)) << c.token;
    }
  }
}

// Offsets count bytes from 0. A bad literal followed by more characters, or a number too big, is
// reported at its start: in {"N":NaNe5} the N of NaN is byte 5. A number that breaks off is
// reported where the missing part should be: in {"x": 1.} that is the brace at byte 8.
TEST(JsonNumberTest, MalformedNumbersAreRefusedWithTheirOffset) {
  struct malformed_case {
    const char* text;
    // Searched for anywhere after the common prefix, so a row may leave out the offset.
    const char* message;
  };
  const std::vector<malformed_case> cases = {
      {R"({"N":Infinitye1})", "at offset 5: \nInvalid value."},
      {R"({"N":NaNe5})", "at offset 5: \nInvalid value."},
      {R"({"N":-Infe-2})", "at offset 5: \nInvalid value."},
      {R"({"N":[NaNe1,1]})", "at offset 6: \nInvalid value."},
      {R"({"x":[[-Infinity.25]]})", "at offset 7: \nInvalid value."},
      {R"({"x": Infin})", "at offset 11: \nInvalid value."},
      {R"({"x": -NaN})", "at offset 6: \nInvalid value."},
      {R"({"x": -58.8880001491970519458355555552574e00310})",
       "at offset 6: \nNumber too big to be stored in double."},
      {R"({"x": [1, 1e309]})", "at offset 10: \nNumber too big to be stored in double."},
      {R"({"x": [1, 0e400, 1e400]})", "at offset 17: \nNumber too big to be stored in double."},
      {R"({"x": -18446744073709551616e300})", "Number too big to be stored in double."},
      {R"({"x": 01})", "at offset 7: \nMissing a comma or '}' after an object member."},
      {R"({"x": 1.})", "at offset 8: \nMiss fraction part in number."},
      {R"({"x": [1e]})", "at offset 9: \nMiss exponent in number."},
  };
  for (const malformed_case& c : cases) {
    const std::string error = error_of(c.text, true);
    // Position 0 means the message starts with this prefix; an empty message gives npos and fails.
    EXPECT_EQ(0u, error.find("Error in JSON parsing \n")) << c.text << "\n" << error;
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.text << "\n" << error;
  }
}

// The text is parsed in place, up to a NUL byte: what follows one is refused,
// not dropped.
TEST(JsonReaderTest, NothingFollowsTheDocumentEvenBehindANulByte) {
  // The explicit lengths keep the NUL bytes, at which a plain conversion from the literal would
  // stop. The first text is 17 characters plus the literal's own terminator, the second ends in a
  // single NUL with nothing behind it.
  for (const std::string& text : {std::string("{\"x\": 1}\0{\"y\": 2}", 18),
                                  std::string("{\"x\": 1}\0", 9)}) {
    const std::string error = error_of(text, true);
    // The object takes bytes 0 to 7, so offset 8 is the NUL itself.
    EXPECT_NE(std::string::npos,
              error.find("at offset 8: \nThe document root must not be followed by other values."))
        << error;
  }
}

// The checks a model makes on its data, in the order the Stan 2.30 JSON
// reader makes them: the variable and its base type first, then its shape.
TEST(ValidateDimsTest, ExistenceThenShape) {
  struct dims_case {
    // The data as JSON, or nullptr for a row that applies to R dump alone.
    const char* json;
    const char* dump;  // the same data in R dump form, or nullptr
    const char* base_type;
    // Empty for a scalar.
    std::vector<size_t> declared;
    const char* error;  // start of the message; nullptr when accepted
  };
  // Some rows are wrong in two ways to pin the order of checks: [1.5, 2] declared as int with size
  // 0 must report the type, not the shape. The formats differ on empty data: JSON's [] fits (0,3),
  // but double(0) has the one dimension 0 and is refused.
  const std::vector<dims_case> cases = {
      {R"({"y": [1, 2]})", "y <- c(1, 2)", "int", {2}, nullptr},
      {R"({"y": [1, 2]})", "y <- c(1, 2)", "double", {2}, nullptr},
      {R"({"y": [1.5, 2]})", "y <- c(1.5, 2)", "int", {2},
       "int variable contained non-int values; processing stage=data initialization; "
       "variable name=y; base type=int"},
      {R"({"y": [1, 3000000000]})", nullptr, "int", {2}, "int variable contained non-int values"},
      {R"({"z": 1})", "z <- 1", "int", {},
       "variable does not exist; processing stage=data initialization; variable name=y; "
       "base type=int"},
      {R"({"z": 1})", "z <- 1", "double", {2, 3},
       "variable does not exist; processing stage=data initialization; variable name=y; "
       "base type=double"},
      // Left out although it has no elements.
      {R"({"z": 1})", "z <- 1", "double", {0, 3}, "variable does not exist"},
      {R"({"y": [1.5, 2]})", "y <- c(1.5, 2)", "int", {0}, "int variable contained non-int values"},
      // "[]" in JSON stands for every shape without elements.
      {R"({"y": []})", nullptr, "double", {0, 3}, nullptr},
      {R"({"y": [[]]})", nullptr, "int", {3, 0}, nullptr},
      {R"({"y": []})", "y <- integer(0)", "int", {0}, nullptr},
      {nullptr, "y <- double(0)", "double", {0, 3},
       "mismatch in number dimensions declared and found in context; processing stage=data "
       "initialization; variable name=y; dims declared=(0,3); dims found=(0)"},
      {R"({"y": 2})", "y <- 2", "double", {0},
       "mismatch in number dimensions declared and found in context; processing stage=data "
       "initialization; variable name=y; dims declared=(0); dims found=()"},
      {R"({"y": [1, 2]})", "y <- c(1, 2)", "double", {1, 2},
       "mismatch in number dimensions declared and found in context; processing stage=data "
       "initialization; variable name=y; dims declared=(1,2); dims found=(2)"},
      {R"({"y": [1, 2, 3]})", "y <- c(1, 2, 3)", "int", {2},
       "mismatch in dimension declared and found in context; processing stage=data "
       "initialization; variable name=y; position=0; dims declared=(2); dims found=(3)"},
      {R"({"y": [[1, 2, 3], [4, 5, 6]]})", "y <- structure(1:6, .Dim = c(2, 3))", "double",
       {2, 2},
       "mismatch in dimension declared and found in context; processing stage=data "
       "initialization; variable name=y; position=1; dims declared=(2,2); dims found=(2,3)"},
  };
  for (const dims_case& c : cases) {
    for (bool json : {true, false}) {
      const char* text = json ? c.json : c.dump;
      if (!text)
        continue;
      // Kept outside the try block, so that a parse error fails the test instead of being compared
      // with the message expected from validate_dims.
      auto context = cmdstan::parse_var_context(text, json);
      try {
        context->validate_dims("data initialization", "y", c.base_type, c.declared);
        // Reached only when validate_dims returned normally, which is right just for rows without
        // an expected error.
        EXPECT_FALSE(c.error) << text;
      } catch (const std::runtime_error& e) {
        // Must stop here on an unexpected error, since the search below can't be given a null
        // pointer.
        ASSERT_TRUE(c.error) << text << "\n" << e.what();
        EXPECT_EQ(0u, std::string(e.what()).find(c.error)) << text << "\n" << e.what();
      }
    }
  }
}

// Sizes of "double(n)", "integer(n)" and ranges that no machine's memory
// holds are refused before the reader allocates them, naming the variable.
TEST(DumpSizeTest, SizesBeyondMemoryAreRefusedBeforeReading) {
  struct size_case {
    const char* text;
    const char* message;  // nullptr when read
  };
  // Offsets run from the start of the whole text, not of the line: integer on the second line is
  // at 13. A range counts both ends, so -2147483646:2147483646 is 2 * 2147483646 + 1 = 4294967293
  // values, more than an int holds. The row without a message shows that small sizes, a size of 0
  // and the descending range 2:-3 still read. The last two rows expect a different refusal, about
  // the int range.
  const std::vector<size_case> cases = {
      {"zz <- double(2147483647)",
       "Error in R dump data at offset 6: variable zz asks for 2147483647 values of 24 bytes"},
      {"a <- 1\nzz <- integer( 2147 483647 )",
       "offset 13: variable zz asks for 2147483647 values of 12"},
      {"zz <- d o u b l e (2147483647)", "variable zz asks for 2147483647 values"},
      {"zz <- structure(double(2147483647), .Dim = c(2147483647))",
       "offset 16: variable zz asks for 2147483647 values of 24 bytes"},
      {"'zz' <- -2147483646:2147483646",
       "offset 9: variable zz asks for 4294967293 values of 12 bytes"},
      {"zz <- 2147483646:-2147483646", "variable zz asks for 4294967293 values"},
      {"zz <- structure(c(1), .Dim = 1:2000000000)",
       "variable zz asks for 2000000000 values of 24 bytes"},
      {"zz <- double(5)\nw <- integer(0)\nv <- 2:-3", nullptr},
      {"zz <- double(21474836470)", "data zz value 21474836470 beyond int range"},
      {"zz <- rep(0, 2147483647)", "data zz value  beyond int range"},
  };
  for (const size_case& c : cases) {
    const std::string error = error_of(c.text, false);
    if (!c.message)
      EXPECT_EQ("", error) << c.text;
    else
      EXPECT_NE(std::string::npos, error.find(c.message)) << c.text << "\n" << error;
  }
}

}  // namespace
