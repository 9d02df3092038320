// Malformed data, initial-value and metric files through the real programs:
// each ends the run with status 1 and a message on stderr, never a crash, an
// abort or a wrong value.
#include "../program_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_run::read_file;
using program_run::run_result;

const std::string caldrin = CALDRIN_PROGRAM;
const std::string vesmor = VESMOR_PROGRAM;

const char* caldrin_data = R"({"N": 2, "N_test": 1, "d": 2, "y_train": [0, 1],
 "x_train": [[1, 0.5], [1, -0.5]], "x_test": [[1, 2]]})";

std::string replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

class ReaderProgramTest : public program_run::fixture {
 protected:
  ReaderProgramTest() : fixture("readers/runs") {}

  void SetUp() override {
    fixture::SetUp();
    write("good.json", caldrin_data);
  }
};

// How each kind of input file is given to caldrin.
std::string arguments(const std::string& role, const std::string& file) {
  if (role == "data")
    return "optimize iter=1 data file=" + file + " output file=out.csv";
  if (role == "init")
    return "optimize iter=1 data file=good.json init=" + file + " output file=out.csv";
  return "sample num_warmup=10 num_samples=10 algorithm=hmc metric=diag_e metric_file=" + file
         + " data file=good.json output file=out.csv";
}

struct file_case {
  const char* role;  // data, init or metric
  std::string text;
  int status;
  const char* first_line;  // of stderr; nullptr when the run succeeds
  const char* message;     // in stderr after it
};

TEST_F(ReaderProgramTest, MalformedNumbersEndTheRunWithAMessage) {
  const std::string parse_error = "Error in JSON parsing ";
  const std::vector<file_case> cases = {
      // Once a crash in RapidJSON's conversion of extreme exponents; it reads as -0.
      {"data", R"({"x": -0.0000000000000000000083681471e-325})", 1,
       "Exception: variable does not exist; processing stage=data initialization; variable "
       "name=N; base type=int (in 'logistic_regression_models/caldrin', line 2, column 4 to "
       "column 10)",
       ""},
      {"init", R"({"x": -0.0000000000000000000083681471e-325})", 0, nullptr, ""},
      {"init", R"({"theta_non_private": [-0.0000000000000000000083681471e-325, 1e-400]})", 0,
       nullptr, ""},
      {"metric", R"({"x": -0.0000000000000000000083681471e-325})", 1,
       "Cannot get inverse Euclidean metric from input file.", "variable name=inv_metric"},
      // Once aborts on a failed RapidJSON assertion.
      {"data", R"({"N":Infinitye1})", 1, parse_error.c_str(), "at offset 5: \nInvalid value."},
      {"data", R"({"N":NaNe5})", 1, parse_error.c_str(), "at offset 5: \nInvalid value."},
      {"data", R"({"N":-Infe-2})", 1, parse_error.c_str(), "at offset 5: \nInvalid value."},
      {"init", "[NaNe1,1]", 1, "Expecting JSON object, found array.", ""},
      {"init", R"({"theta_non_private": [NaNe1,1]})", 1, parse_error.c_str(),
       "at offset 23: \nInvalid value."},
      {"metric", R"({"inv_metric": [NaNe1,1]})", 1, parse_error.c_str(),
       "at offset 16: \nInvalid value."},
      {"data", R"({"x": -58.8880001491970519458355555552574e00310})", 1, parse_error.c_str(),
       "at offset 6: \nNumber too big to be stored in double."},
      {"init", R"({"x": -58.8880001491970519458355555552574e00310})", 1, parse_error.c_str(),
       "at offset 6: \nNumber too big to be stored in double."},
      {"metric", R"({"x": -58.8880001491970519458355555552574e00310})", 1, parse_error.c_str(),
       "at offset 6: \nNumber too big to be stored in double."},
      // Once read as -0.25.
      {"data", replace(caldrin_data, "[[1, 2]]", "[[-Infinity.25]]"), 1, parse_error.c_str(),
       "at offset 96: \nInvalid value."},
      // Zeros and underflows are the values they denote.
      {"data", replace(caldrin_data, "[[1, 0.5]", "[[0e400, 1e-400]"), 0, nullptr, ""},
      {"data", R"({"x": )" + std::string(101, '[') + std::string(101, ']') + "}", 1,
       parse_error.c_str(),
       "at offset 105: \nArrays and objects nested more than 100 levels deep"},
  };
  for (const file_case& c : cases) {
    write("case.json", c.text);
    const run_result result = run(caldrin, arguments(c.role, "case.json"));
    const std::string where = std::string(c.role) + ": " + c.text + "\n" + result.err;
    EXPECT_EQ(c.status, result.status) << where;
    if (c.first_line)
      EXPECT_EQ(c.first_line, result.first_err_line()) << where;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << where;
  }
}

// A data file that does not match the declared variables is refused by the
// model's validate_dims at the variable's declaration: existence first, then
// the shape, an empty array matching any shape without elements.
TEST_F(ReaderProgramTest, MisfitDataNamesTheVariableAndItsDeclaration) {
  struct misfit_case {
    const std::string& program;
    std::string data;
    const char* message;   // nullptr when the run succeeds
    const char* location;  // the declaration's span
  };
  const std::string located = " (in 'logistic_regression_models/";
  std::string vesmor_data = read_file(fs::path(LRM_SOURCE_DIR) / "examples" / "vesmor.data.json");
  const std::size_t degrees = vesmor_data.find("\"degrees_m\":");
  const std::string vesmor_without_degrees
      = vesmor_data.substr(0, degrees) + vesmor_data.substr(vesmor_data.find('\n', degrees) + 1);
  const std::vector<misfit_case> cases = {
      {caldrin, replace(caldrin_data, R"("N": 2, )", ""),
       "variable does not exist; processing stage=data initialization; variable name=N; "
       "base type=int",
       "caldrin', line 2, column 4 to column 10)"},
      {caldrin, replace(caldrin_data, R"("x_train": [[1, 0.5], [1, -0.5]], )", ""),
       "variable does not exist; processing stage=data initialization; variable name=x_train; "
       "base type=double",
       "caldrin', line 7, column 4 to column 24)"},
      {caldrin,
       replace(replace(caldrin_data, R"("N_test": 1)", R"("N_test": 0)"),
               R"(, "x_test": [[1, 2]])", ""),
       "variable does not exist; processing stage=data initialization; variable name=x_test; "
       "base type=double",
       "caldrin', line 8, column 4 to column 28)"},
      {caldrin, replace(caldrin_data, "[0, 1]", "[0, 1.5]"),
       "int variable contained non-int values; processing stage=data initialization; variable "
       "name=y_train; base type=int",
       "caldrin', line 6, column 4 to column 36)"},
      {caldrin, replace(caldrin_data, "[[1, 0.5], [1, -0.5]]", "[1, 0.5, 1, -0.5]"),
       "mismatch in number dimensions declared and found in context; processing stage=data "
       "initialization; variable name=x_train; dims declared=(2,2); dims found=(4)",
       "caldrin', line 7, column 4 to column 24)"},
      {caldrin, replace(caldrin_data, "[0, 1]", "[0, 1, 1]"),
       "mismatch in dimension declared and found in context; processing stage=data "
       "initialization; variable name=y_train; position=0; dims declared=(2); dims found=(3)",
       "caldrin', line 6, column 4 to column 36)"},
      {caldrin,
       replace(replace(caldrin_data, R"("N_test": 1)", R"("N_test": 0)"), "[[1, 2]]", "[]"),
       nullptr, nullptr},
      {vesmor, R"({"P": 4})",
       "variable does not exist; processing stage=data initialization; variable name=d; "
       "base type=int",
       "vesmor', line 5, column 4 to column 21)"},
      {vesmor, vesmor_without_degrees,
       "variable does not exist; processing stage=data initialization; variable name=degrees_m; "
       "base type=int",
       "vesmor', line 35, column 4 to column 31)"},
  };
  for (const misfit_case& c : cases) {
    write("data.json", c.data);
    const run_result result = run(c.program, "optimize iter=1 data file=data.json");
    const std::string where = c.data.substr(0, 300) + "\n" + result.err;
    if (!c.message) {
      EXPECT_EQ(0, result.status) << where;
      continue;
    }
    EXPECT_EQ(1, result.status) << where;
    EXPECT_EQ(std::string("Exception: ") + c.message + located + c.location,
              result.first_err_line())
        << where;
  }
}

// The library's check of a variable name recurses once per character: a
// long name once overflowed the stack. Such names are ignored like any other
// that is not a variable's.
TEST_F(ReaderProgramTest, LongNamesAreIgnored) {
  for (const std::string& name : {std::string(100000, 'x'), "x" + std::string(100000, '0') + "-"}) {
    write("data.json", replace(caldrin_data, "{", "{\"" + name + "\": 1, "));
    const run_result result = run(caldrin, "optimize iter=1 data file=data.json");
    EXPECT_EQ(0, result.status) << result.err;
  }
}

// A UTF-8 sequence cut off by the end of the file: the reader once read past
// the end of its buffer.
TEST_F(ReaderProgramTest, SequenceCutOffByTheEndOfTheFile) {
  for (const std::string& text :
       {std::string("{\"N\": \"\xf0"), std::string("{\"N\": 1, \"x\xf0\x9f")}) {
    write("data.json", text);
    const run_result result = run(caldrin, "optimize iter=1 data file=data.json");
    EXPECT_EQ(1, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Invalid encoding in string.")) << result.err;
  }
}

// Sizes the R dump reader would allocate, and files whose variables do not
// fit, under a limit on the data segment so that every machine refuses them.
TEST_F(ReaderProgramTest, InputBeyondMemoryIsRefusedNamingItsSource) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory exceeds any data segment limit";
#endif
  constexpr long limit_kb = 200000;
  // Twenty million zeros in 40 MB: their copies in the reader exceed the limit.
  std::string zeros = "{\"x\": [0";
  zeros.reserve(40000016);
  for (int i = 1; i < 20000000; ++i)
    zeros += ",0";
  zeros += "]}";
  struct memory_case {
    const char* file;
    std::string text;
    const char* first_line;  // its start
  };
  const std::vector<memory_case> cases = {
      {"data.R", "zz <- double(2147483647)\n",
       "Error in R dump data at offset 6: variable zz asks for 2147483647 values of 24 bytes, "
       "more than the "},
      {"data.R", "zz <- 1:2000000000\n",
       "Error in R dump data at offset 6: variable zz asks for 2000000000 values of 12 bytes, "
       "more than the "},
      // Found by fuzzing: 1.8e9 values, within a large machine's memory.
      {"data.R", "a <- 1777777777:5\n",
       "Error in R dump data at offset 5: variable a asks for 1777777773 values of 12 bytes"},
      {"big.json", zeros, "Not enough memory to read the variables of file \"big.json\""},
  };
  for (const memory_case& c : cases) {
    write(c.file, c.text);
    const run_result result
        = run(caldrin, "optimize iter=1 data file=" + std::string(c.file), limit_kb);
    EXPECT_EQ(1, result.status) << c.file << "\n" << result.err;
    EXPECT_EQ(0u, result.first_err_line().find(c.first_line)) << c.file << "\n" << result.err;
  }
}

}  // namespace
