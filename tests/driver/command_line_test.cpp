// Command lines as a user types them, run through the test programs: exit
// status, the two streams, and what reaches the run.
#include "../program_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_run::read_file;
using program_run::run_result;

const std::string normal_program = NORMAL_MODEL_PROGRAM;
const std::string constant_program = CONSTANT_MODEL_PROGRAM;
#ifdef CALDRIN_PROGRAM
const std::string caldrin_program = CALDRIN_PROGRAM;
#endif

const std::string failure_line = "Failed to parse command arguments, cannot run model.\n";
const std::string usage_end = " <arg1> [ help | help-all ] for details on individual "
                              "arguments.\n\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size()
         && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CommandLineTest : public program_run::fixture {
 protected:
  CommandLineTest() : fixture("driver/command_line") {}

  void SetUp() override {
    fixture::SetUp();
    write("data.json", R"({"N": 5, "y": [1.2, 0.8, 1.9, 1.4, 0.7]})");
  }

  // The files in the run directory other than the captured streams.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout.txt" && name != "stderr.txt")
        names.insert(name);
    }
    return names;
  }
};

// Command lines that end before anything runs: refused ones with status 1,
// help with status 0. Neither reads nor writes a file.
TEST_F(CommandLineTest, RefusedAndHelpCommandLines) {
  struct invocation {
    const std::string* program;
    std::string args;
    int status;
    std::string out_start;  // the start of standard output; "" for none at all
    std::string err;        // the whole of standard error
  };
  const std::string misplaced_adapt = "adapt=0 is either mistyped or misplaced.\n"
                                      "Perhaps you meant one of the following valid "
                                      "configurations?\n"
                                      "  method=sample sample adapt\n"
                                      "  method=variational variational adapt\n";
  const std::string not_a_radius
      = " is not a valid value for \"init\"\n"
        "  Valid values: a radius x >= 0, or the name of a file of initial values\n"
        "  A negative radius leaves no interval (-x, x) to draw initial values from.\n";
  std::vector<invocation> cases = {
      // No arguments: the usage, then the failure.
      {&normal_program, "", 1, "Usage: " + normal_program + " <arg1> <subarg1_1> ",
       failure_line},
      // No method: nothing runs, not even the data file is read.
      {&normal_program, "data file=data.json", 1, "",
       "A method must be specified!\n" + failure_line},
      {&normal_program, "data file=missing.json id=2 output file=out.csv", 1, "",
       "A method must be specified!\n" + failure_line},
      {&normal_program, "sample adapt=0 data file=data.json", 1, "",
       misplaced_adapt + failure_line},
      {&normal_program, "sample data file=data.json data file=data.json", 1, "",
       "data is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  data\n"
           + failure_line},
      {&normal_program, "sample data file=data.json engine=nuts", 1, "",
       "engine=nuts is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample algorithm=hmc hmc engine=<list_element>\n"
           + failure_line},
      {&normal_program, "sample output sig_figs=19 data file=data.json", 1, "",
       "19 is not a valid value for \"sig_figs\"\n"
       "  Valid values: -1 (the stream default of 6), or 0 <= sig_figs <= 18 (an integer)\n"
           + failure_line},
      {&normal_program, "sample init=-1 data file=data.json", 1, "",
       "-1" + not_a_radius + failure_line},
      {&normal_program, "optimize init=-0.25 data file=data.json", 1, "",
       "-0.25" + not_a_radius + failure_line},
      {&normal_program, "help", 0, "Usage: " + normal_program + " <arg1> ", ""},
      {&normal_program, "help-all", 0, "  method=<list element>\n", ""},
      {&normal_program, "data help", 0, "data\n  ", ""},
      {&normal_program, "sample adapt help-all", 0, "adapt\n  ", ""},
      {&normal_program, "sample num_samples help", 0, "num_samples=<int>\n  ", ""},
      {&constant_program, "variational algorithm=help", 0, "algorithm=<list element>\n  ", ""},
  };
#ifdef CALDRIN_PROGRAM
  cases.push_back({&caldrin_program, "data file=d.json", 1, "",
                   "A method must be specified!\n" + failure_line});
  cases.push_back({&caldrin_program, "", 1, "Usage: " + caldrin_program + " ", failure_line});
#endif
  for (const invocation& c : cases) {
    const run_result r = run(*c.program, c.args);
    EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.err;
    EXPECT_EQ(c.err, r.err) << c.args;
    if (c.out_start.empty())
      EXPECT_EQ("", r.out) << c.args;
    else
      EXPECT_EQ(0u, r.out.rfind(c.out_start, 0)) << c.args << "\n" << r.out;
    // Help and the usage close with the usage block and its empty line.
    if (c.status == 0 || c.args.empty())
      EXPECT_TRUE(ends_with(r.out, *c.program + usage_end)) << c.args << "\n" << r.out;
    EXPECT_EQ(std::set<std::string>{"data.json"}, files()) << c.args;
  }
}

// Values that reach the sampler as given, and the echo of the options chosen.
TEST_F(CommandLineTest, ValuesReachTheRun) {
  // int_time's default is 6.28318530717959, and the static sampler runs on it.
  run_result r = run(normal_program, "sample num_samples=20 num_warmup=20 algorithm=hmc "
                                     "engine=static data file=data.json output sig_figs=17");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contains(r.out, "\n            int_time = 6.2831853071795898 (Default)\n"))
      << r.out;
  std::istringstream csv(read_file(dir_ / "output.csv"));
  std::size_t rows = 0;
  for (std::string line; std::getline(csv, line);) {
    if (line.empty() || line[0] == '#' || line[0] == 'l')
      continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 4; ++i)  // lp__, accept_stat__, stepsize__, int_time__
      std::getline(fields, field, ',');
    EXPECT_EQ(6.28318530717959, std::strtod(field.c_str(), nullptr)) << line;
    ++rows;
  }
  EXPECT_EQ(20u, rows);

  // sig_figs=0 is one significant digit.
  write("a.json", R"({"a": 1.2345678912})");
  r = run(constant_program, "sample num_samples=2 data file=a.json output sig_figs=0");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contains(r.out, "\n  sig_figs = 0\n")) << r.out;
  EXPECT_TRUE(contains(read_file(dir_ / "output.csv"), "\n0,0,2,")) << read_file(dir_ / "output.csv");

  // fixed_param shows on the algorithm's line only.
  r = run(normal_program, "sample num_samples=3 algorithm=fixed_param data file=data.json");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contains(r.out, "\n    algorithm = fixed_param\n    num_chains = 1 (Default)\n"))
      << r.out;

  // init: a non-negative number is a radius, anything else a file name.
  r = run(normal_program, "sample num_samples=10 num_warmup=10 init=0 data file=data.json");
  EXPECT_EQ(0, r.status) << r.err;
  r = run(normal_program, "sample num_samples=10 num_warmup=10 init=1e data file=data.json");
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(contains(r.err, "Can't open specified file, \"1e\"")) << r.err;
}

}  // namespace
