/*
 * Checks the driver's input and output functions against fixed texts: JSON and R dump data become
 * variable contexts, and CSV output is written, read back and compared exactly. The larger tests
 * walk a table of cases, where a non-null error field means the call has to throw with that
 * substring and the value checks are skipped. Tests that need real files name them through
 * temp_path, and a writer goes out of scope before read_file looks at its result.
 */
#include <driver/io.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// Names are fixed and the files stay behind after a run, so tests that may run at the same time
// need different names.
std::string temp_path(const std::string& name) {
  return std::string(LRM_BINARY_DIR) + "/tests/driver/io_test_" + name;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares without tolerance, but takes two NaNs as equal. The size check is an ASSERT because the
// loop indexes both vectors; it leaves only this function, so the caller goes on.
void expect_values(const std::vector<double>& expected, const std::vector<double>& actual,
                   const std::string& where) {
  ASSERT_EQ(expected.size(), actual.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i]))
      EXPECT_TRUE(std::isnan(actual[i])) << where << " [" << i << "]";
    else
      EXPECT_EQ(expected[i], actual[i]) << where << " [" << i << "]";
  }
}

// One variable as it reaches the model: integer or real, its dimensions and
// its values in column-major order; or the error the text gives.
struct reader_case {
  const char* text;
  bool json;
  const char* name;
  bool integer;
  // Empty for a scalar, {0} for an array without elements.
  std::vector<size_t> dims;
  std::vector<double> values;
  const char* error;  // substring of the message; nullptr when the text is valid
};

// The object's own brace is level one, so depth - 1 arrays go inside it: depth 3 gives {"x":
// [[1]]}. The depth must be at least 1, because the subtraction is unsigned and would wrap.
std::string nested(std::size_t depth) {
  return "{\"x\": " + std::string(depth - 1, '[') + "1" + std::string(depth - 1, ']') + "}";
}

// In JSON, 17 is an integer, but 1e3 is real because of its notation and 3000000000 because it
// doesn't fit an int. A single 3.5 makes the whole array real.
TEST(DriverVarContextTest, ReadersFollowTheirFormatRules) {
  // JSON nests by rows while values come out column-major: [[1, 2, 3], [4, 5, 6]] is expected as
  // 1, 4, 2, 5, 3, 6. R dump text is column-major already, so its values keep their order.
  const std::vector<reader_case> cases = {
      // JSON
      {R"({"i": 17})", true, "i", true, {}, {17}, nullptr},
      {R"({"x": 17.5})", true, "x", false, {}, {17.5}, nullptr},
      {R"({"x": 1e3})", true, "x", false, {}, {1000}, nullptr},
      {R"({"big": 3000000000})", true, "big", false, {}, {3000000000.0}, nullptr},
      {R"({"v": [1, 2, 3.5]})", true, "v", false, {3}, {1, 2, 3.5}, nullptr},
      {R"({"a": [1, 2, 3]})", true, "a", true, {3}, {1, 2, 3}, nullptr},
      {R"({"m": [[1, 2, 3], [4, 5, 6]]})", true, "m", true, {2, 3}, {1, 4, 2, 5, 3, 6}, nullptr},
      {R"({"c": [[[1, 2], [3, 4]], [[5, 6], [7, 8]]]})", true, "c", true, {2, 2, 2},
       {1, 5, 3, 7, 2, 6, 4, 8}, nullptr},
      {R"({"e": []})", true, "e", true, {0}, {}, nullptr},
      {R"({"s": ["Inf", "-Infinity", "NaN", 1]})", true, "s", false, {4},
       {inf, -inf, nan_value, 1}, nullptr},
      {R"({"t": [Infinity, -Infinity, NaN]})", true, "t", false, {3}, {inf, -inf, nan_value},
       nullptr},
      {R"({"ragged": [[1, 2], [3]]})", true, "", false, {}, {}, "ragged"},
      {R"([1, 2])", true, "", false, {}, {}, "Expecting JSON object, found array."},
      {R"({"x": [1, 2 3]})", true, "", false, {}, {},
       "at offset 12: \nMissing a comma or ']' after an array element."},
      {R"({"x": "hello"})", true, "", false, {}, {}, "x"},
      {"", true, "", false, {}, {}, "Error in JSON parsing"},
      // R dump
      {"y <- structure(c(1, 2, 3, 4, 5, 6), .Dim = c(2, 3))", false, "y", true, {2, 3},
       {1, 2, 3, 4, 5, 6}, nullptr},
      {"y <- structure(c(1.5, 2, 3, 4), .Dim = c(2, 2))", false, "y", false, {2, 2},
       {1.5, 2, 3, 4}, nullptr},
      {"n <- 3L", false, "n", true, {}, {3}, nullptr},
      {"z <- 2:-1", false, "z", true, {4}, {2, 1, 0, -1}, nullptr},
      {"\"q\" <- c(1, 2)\nr <- Inf", false, "q", true, {2}, {1, 2}, nullptr},
      {"w <- double(0)", false, "w", true, {0}, {}, nullptr},
      {"w <- structure(c(1, 2, 3), .Dim = c(2, 2))", false, "", false, {}, {},
       "variable w: dimensions call for 4 values, found 3"},
      {"y <- structure(1:6, .Dim = 2:3)", false, "y", true, {2, 3}, {1, 2, 3, 4, 5, 6}, nullptr},
      {"n <- 2147483645L:2147483646", false, "n", true, {2}, {2147483645, 2147483646}, nullptr},
      // Outside structure(...) the reader stops at the blank: 3 ends the range.
      {"n <- 1:3\n2147483647", false, "n", true, {3}, {1, 2, 3}, nullptr},
      // Ranges the reader would expand without end.
      {"n <- 2147483646:2147483647", false, "", false, {}, {},
       "at offset 5: the sequence \"2147483646:2147483647\" reaches the limit of the integer "
       "range"},
      {"n <- -5 : 2147483647L", false, "", false, {}, {}, "\"5 : 2147483647\" reaches the limit"},
      {"y <- structure(1:2147 483647, .Dim = c(1))", false, "", false, {}, {},
       "\"1:2147 483647\" reaches the limit"},
      {"y <- structure(c(1), .Dim = 1:0)", false, "", false, {}, {},
       "at offset 28: the sequence \"1:0\" counts dimensions down to 0"},
      {"y <- structure(c(1), .Dim = 1:18446744073709551615)", false, "", false, {}, {},
       "reaches the limit of the integer range"},
  };
  for (const reader_case& c : cases) {
    const std::string where = std::string(c.json ? "json: " : "dump: ") + c.text;
    if (c.error) {
      try {
        cmdstan::parse_var_context(c.text, c.json);
        ADD_FAILURE() << "no error for " << where;
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
            << where << "\n" << e.what();
      } catch (const std::exception& e) {
        // Makes the same check as the handler above, so a row fixes the message but accepts any
        // standard exception type.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
            << where << "\n" << e.what();
      }
      continue;
    }
    // Declared outside the macro, whose statement has a block of its own. A throw there ends the
    // whole test, since the checks below need a context.
    std::unique_ptr<stan::io::var_context> context;
    ASSERT_NO_THROW(context = cmdstan::parse_var_context(c.text, c.json)) << where;
    EXPECT_TRUE(context->contains_r(c.name)) << where;
    EXPECT_EQ(c.integer, context->contains_i(c.name)) << where;
    EXPECT_EQ(c.dims, context->dims_r(c.name)) << where;
    expect_values(c.values, context->vals_r(c.name), where);
    if (c.integer) {
      std::vector<int> ints = context->vals_i(c.name);
      expect_values(c.values, std::vector<double>(ints.begin(), ints.end()), where);
    }
  }
}

TEST(DriverVarContextTest, ModelChecksSeeTypeAndShape) {
  auto context = cmdstan::parse_var_context(R"({"N": 2, "y": [1.5, 2.5], "k": [1, 2]})", true);
  EXPECT_NO_THROW(context->validate_dims("data initialization", "y", "vector_d", {2}));
  EXPECT_NO_THROW(context->validate_dims("data initialization", "k", "int", {2}));
  EXPECT_THROW(context->validate_dims("data initialization", "y", "vector_d", {3}),
               std::exception);
  EXPECT_THROW(context->validate_dims("data initialization", "y", "int", {2}), std::exception);
  EXPECT_THROW(context->validate_dims("data initialization", "absent", "int", {}),
               std::exception);
}

TEST(DriverJsonDepthTest, DeepNestingIsRejected) {
  EXPECT_NO_THROW(cmdstan::parse_var_context(nested(cmdstan::max_json_depth), true));
  // The same offset is expected for both depths, so the error has to point at the first bracket
  // over the limit however deep the text goes.
  for (std::size_t depth : {cmdstan::max_json_depth + 1, std::size_t{200000}}) {
    try {
      cmdstan::parse_var_context(nested(depth), true);
      ADD_FAILURE() << "depth " << depth << " accepted";
    } catch (const std::invalid_argument& e) {
      // The opening bracket of level max_json_depth + 1 sits at offset 6 + 100 - 1.
      EXPECT_NE(std::string(e.what()).find("at offset 105"), std::string::npos) << e.what();
      // The 100 here and the offset above are written out, so both change with max_json_depth.
      EXPECT_NE(std::string(e.what()).find("nested more than 100 levels"), std::string::npos)
          << e.what();
    }
  }
  // Brackets inside strings, escaped quotes included, are not nesting.
  const std::string in_string = "{\"x\\\"" + std::string(500, '[') + "\": 1}";
  // The escaped quote comes before the 500 brackets, so a scan that took it for the end of the key
  // would count them as arrays.
  EXPECT_NO_THROW(cmdstan::parse_var_context(in_string, true));
}

// The suffix alone picks the reader: the .json and .txt files hold the same text, yet only the
// first yields n.
TEST(DriverVarContextTest, FilesAreReadByName) {
  const std::string json = temp_path("data.json");
  const std::string dump = temp_path("data.R");
  const std::string json_as_dump = temp_path("data.txt");
  write_file(json, R"({"n": 4})");
  write_file(dump, "n <- 5");
  write_file(json_as_dump, R"({"n": 4})");
  EXPECT_EQ(4, cmdstan::read_var_context(json)->vals_i("n")[0]);
  EXPECT_EQ(5, cmdstan::read_var_context(dump)->vals_i("n")[0]);
  // Any other suffix goes to the R dump reader, which finds no variable in JSON.
  EXPECT_FALSE(cmdstan::read_var_context(json_as_dump)->contains_r("n"));

  auto empty = cmdstan::read_var_context("");
  std::vector<std::string> names;
  empty->names_r(names);
  EXPECT_TRUE(names.empty());

  try {
    cmdstan::read_var_context(temp_path("missing.json"));
    ADD_FAILURE() << "missing file accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ("Can't open specified file, \"" + temp_path("missing.json") + "\"", e.what());
  }
  EXPECT_THROW(cmdstan::read_var_context(std::string(LRM_BINARY_DIR)), std::invalid_argument);
}

// With several chains the number goes before the last suffix, or at the end if there is none; the
// dot in dir.d/out belongs to the directory. The number is an id and not a position, so 6 with 4
// chains is valid.
TEST(DriverChainFileNameTest, OneFilePerChain) {
  struct name_case {
    const char* file;
    int chain;
    int chains;
    const char* expected;
  };
  const std::vector<name_case> cases = {
      {"output.csv", 1, 1, "output.csv"},   {"output.csv", 1, 4, "output_1.csv"},
      {"output.csv", 6, 4, "output_6.csv"}, {"out", 2, 2, "out_2"},
      {"dir.d/out", 2, 2, "dir.d/out_2"},   {"a.b.csv", 3, 2, "a.b_3.csv"},
  };
  for (const name_case& c : cases)
    EXPECT_EQ(c.expected, cmdstan::chain_file_name(c.file, c.chain, c.chains)) << c.file;
}

TEST(DriverCsvWriterTest, WritesCommentsNamesAndRows) {
  const std::string path = temp_path("writer.csv");
  {
    // -1 leaves the stream's default of six significant digits, so -6.8409712345 is written as
    // -6.84097.
    cmdstan::csv_writer writer(path, -1);
    writer("a comment");
    writer();
    writer(std::vector<std::string>{"lp__", "theta"});
    writer(std::vector<double>{-6.8409712345, 0.25});
    writer(std::vector<double>{nan_value, inf});
    // A negated NaN has to come out as plain nan, though streams may print its sign, while
    // infinity keeps its minus.
    writer(std::vector<double>{-nan_value, -inf});
    writer.finish();
  }
  EXPECT_EQ("# a comment\n# \nlp__,theta\n-6.84097,0.25\nnan,inf\nnan,-inf\n", read_file(path));
  {
    // Opening the same path again replaces the old content. Three significant digits turn 12345
    // into 1.23e+04.
    cmdstan::csv_writer writer(path, 3);
    writer(std::vector<double>{-6.8409712345, 12345.0});
    writer.finish();
  }
  EXPECT_EQ("-6.84,1.23e+04\n", read_file(path));

  cmdstan::csv_writer discard;
  discard("nothing");
  EXPECT_NO_THROW(discard.finish());

  EXPECT_THROW(cmdstan::csv_writer(temp_path("no/such/dir.csv"), -1), std::invalid_argument);
  // On Linux /dev/full opens normally but refuses the data once it is flushed. The short row may
  // still sit in a buffer, so the failure is expected from finish().
  cmdstan::csv_writer full("/dev/full", -1);
  full(std::vector<double>{1, 2, 3});
  EXPECT_THROW(full.finish(), std::runtime_error);
}

// Fixes the order of the header: version, model, start time, option tree, compile information. The
// library's version numbers are written out below, so an upgrade changes the expected text.
TEST(DriverHeaderTest, VersionModelTimeTreeAndCompileInfo) {
  const std::string path = temp_path("header.csv");
  {
    cmdstan::csv_writer writer(path, -1);
    // The option tree is split at line ends and each line gets its own comment mark, with its
    // indentation kept: "  sample" becomes "#   sample".
    cmdstan::write_header(writer, "normal_model", "2026-01-01 00:00:00 UTC",
                          "method = sample (Default)\n  sample\n",
                          {"stanc_version = stanc3 v2.30.0", "stancflags = "});
    cmdstan::write_header(writer, "normal_model", "", "id = 1 (Default)\n", {});
    writer.finish();
  }
  EXPECT_EQ(
      "# stan_version_major = 2\n# stan_version_minor = 32\n# stan_version_patch = 2\n"
      "# model = normal_model\n# start_datetime = 2026-01-01 00:00:00 UTC\n"
      "# method = sample (Default)\n#   sample\n"
      "# stanc_version = stanc3 v2.30.0\n# stancflags = \n"
      "# stan_version_major = 2\n# stan_version_minor = 32\n# stan_version_patch = 2\n"
      "# model = normal_model\n# id = 1 (Default)\n",
      read_file(path));
  // The value depends on the clock, so only its shape is checked: 19 characters of date and time,
  // then the 4 of " UTC".
  const std::string now = cmdstan::utc_datetime_now();
  EXPECT_EQ(23u, now.size()) << now;
  EXPECT_EQ(" UTC", now.substr(19));
}

struct fitted_case {
  const char* text;
  std::vector<std::string> names;
  std::vector<double> values;  // row-major
  const char* error;
};

// Comment lines and empty lines may stand between draws, and CR LF line ends are accepted. A
// header without draws is valid and gives no rows. 1e999 overflows a double and is refused, while
// nan is a value.
TEST(DriverFittedParamsTest, ReadsColumnsAndDraws) {
  const std::vector<fitted_case> cases = {
      {"# comment\nlp__,mu\n# Adaptation terminated\n-1,0.5\n\n-2,nan\n#  Elapsed\n",
       {"lp__", "mu"}, {-1, 0.5, -2, nan_value}, nullptr},
      {"a,b\r\n1,2\r\n", {"a", "b"}, {1, 2}, nullptr},
      {"a,b\n", {"a", "b"}, {}, nullptr},
      {"# only comments\n", {}, {}, "Error reading fitted param names from sample csv file"},
      {"a,b\n1,2,3\n", {}, {}, "line 2: expected 2 values, found 3"},
      {"a,b\n1,x\n", {}, {}, "line 2: \"x\" is not a number"},
      {"a,b\n1,1e999\n", {}, {}, "\"1e999\" is not a number"},
  };
  for (const fitted_case& c : cases) {
    // The text is read from memory; "fit.csv" is only the name that error messages have to quote.
    std::istringstream in(c.text);
    if (c.error) {
      try {
        cmdstan::read_fitted_params(in, "fit.csv");
        ADD_FAILURE() << "no error for " << c.text;
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"fit.csv\""), std::string::npos) << e.what();
      }
      continue;
    }
    cmdstan::fitted_draws draws = cmdstan::read_fitted_params(in, "fit.csv");
    EXPECT_EQ(c.names, draws.names) << c.text;
    // The flat list below can't tell 2 by 2 from 1 by 4, so the column count is checked
    // separately, even without draws.
    ASSERT_EQ(static_cast<Eigen::Index>(c.names.size()), draws.values.cols()) << c.text;
    std::vector<double> values;
    for (Eigen::Index r = 0; r < draws.values.rows(); ++r)
      for (Eigen::Index k = 0; k < draws.values.cols(); ++k)
        values.push_back(draws.values(r, k));
    expect_values(c.values, values, c.text);
  }
  EXPECT_THROW(cmdstan::read_fitted_params(temp_path("missing.csv")), std::invalid_argument);
}

TEST(DriverProfileTest, OneRowPerProfile) {
  stan::math::profile_map profiles;
  {
    // The timer records into the map when it is destroyed, so this block has to end before
    // write_profiling reads the map.
    stan::math::profile<double> timer("likelihood", profiles);
  }
  std::ostringstream out;
  cmdstan::write_profiling(out, profiles);
  const std::string text = out.str();
  // Only the start is compared, since the thread id and times after the name differ from run to
  // run.
  EXPECT_EQ(0u, text.find("name,thread_id,total_time,forward_time,reverse_time,chain_stack,"
                          "no_chain_stack,autodiff_calls,no_autodiff_calls\nlikelihood,"))
      << text;
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
}

}  // namespace
