// The files of a run, end to end through the test programs and caldrin:
// outputs never replace inputs, every input and check comes before the first
// output file, per-chain init and metric files, sizes refused before they
// are allocated, and the digits of each output file.
#include "../program_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_run::read_file;
using program_run::run_result;
using program_run::sanitized;

// The build has to define these three macros, as there is no fallback for them; CALDRIN_PROGRAM
// below may be left out.
const std::string normal_program = NORMAL_MODEL_PROGRAM;
const std::string constant_program = CONSTANT_MODEL_PROGRAM;
const std::string replicate_program = REPLICATE_MODEL_PROGRAM;
#ifdef CALDRIN_PROGRAM
const std::string caldrin_program = CALDRIN_PROGRAM;
#else
// Default constructed, so that the name exists in either build; SizesBeyondMemoryAreRefused asks
// empty() and leaves out its caldrin cases.
const std::string caldrin_program;
#endif

// The data segment limit of every run (in KiB) where the build allows one:
// a size check that failed to refuse would then end in an allocation
// failure, not in gigabytes taken from the machine.
constexpr long default_data_limit = 4L * 1024 * 1024;

// Splits at newlines. A final newline adds no empty part: "a\nb\n" gives "a" and "b", so back() is
// the last printed line. Empty text gives an empty vector, which callers must rule out before they
// call back().
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part))
    parts.push_back(part);
  return parts;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// N has to equal the number of values in y, here 5.
const char* normal_data = R"({"N": 5, "y": [1.2, 0.8, 1.9, 1.4, 0.7]})";

class RunFilesTest : public program_run::fixture {
 protected:
  RunFilesTest() : fixture("driver/runs") {}

  // Each test starts with data.json in place, which is why the argument strings can name it
  // without the test writing it.
  void SetUp() override {
    fixture::SetUp();
    write("data.json", normal_data);
  }

  // Runs program in the test's folder under default_data_limit unless told
  // otherwise (0 leaves it unbounded), then removes the captured streams so
  // that the folder holds only the run's own files.
  run_result run(const std::string& program, const std::string& args,
                 long data_limit = default_data_limit) const {
    // The texts are read from the result later, through r.out and r.err, so the two files can go.
    // If they stayed, the snapshot comparisons would see them as files the run had created.
    run_result result = fixture::run(program, args, data_limit);
    fs::remove(path("stdout.txt"));
    fs::remove(path("stderr.txt"));
    return result;
  }

  // Every file of the folder with its bytes.
  std::map<std::string, std::string> snapshot() const {
    // A map sorted by file name, so two snapshots compare equal whatever order the directory
    // iterator returns. Subfolders are not entered.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (!fs::is_symlink(entry.path()) && entry.is_regular_file())
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  }
};

// A refused run: status 1, the first line of the stream, and no file of the
// folder created, changed or removed.
struct refusal {
  // Points at one of the program constants above, which outlive the case lists.
  const std::string* program;
  std::string args;
  std::string first_line;  // exact, or a prefix when it ends in "..."
  bool on_stdout = false;  // the line is the last of standard output; stderr stays empty
};

// Checks the status and the message; the caller compares the folder. The function returns void
// because ASSERT_FALSE needs that, and a failed assertion leaves this function but not the test
// that called it.
void expect_refusal(const refusal& c, const run_result& r) {
  EXPECT_EQ(1, r.status) << c.args << "\n" << r.err;
  if (c.on_stdout) {
    // These refusals follow other text on standard output, so the last line is compared and not
    // the first.
    const std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty()) << c.args;
    EXPECT_EQ(c.first_line, out.back()) << c.args;
    EXPECT_EQ("", r.err) << c.args;
    return;
  }
  const std::string line = r.first_err_line();
  const std::string dots = "...";
  // An expected text of n characters that ends in the dots is compared over its first n - 3
  // characters, and what follows in the message is free. A text of just "..." is compared exactly.
  // If the printed line is shorter than the prefix, substr returns what there is and the
  // comparison fails without throwing.
  if (c.first_line.size() > dots.size()
      && c.first_line.compare(c.first_line.size() - dots.size(), dots.size(), dots) == 0)
    EXPECT_EQ(c.first_line.substr(0, c.first_line.size() - dots.size()),
              line.substr(0, c.first_line.size() - dots.size()))
        << c.args << "\n" << r.err;
  else
    EXPECT_EQ(c.first_line, line) << c.args << "\n" << r.err;
  // The refusal has to come from the run itself: the parser's failure text may not appear anywhere
  // in the stream, not just in its first line.
  EXPECT_FALSE(contains(r.err, "Failed to parse")) << c.args << "\n" << r.err;
}

// Writes all inputs first, takes one snapshot, then runs each case against it. The cases share one
// folder, and a single snapshot is enough because each of them has to leave the folder as it found
// it.
TEST_F(RunFilesTest, RefusedBeforeAnyOutputIsOpened) {
  write("init.json", R"({"mu": 1, "sigma": 1})");
  write("metric.json", R"({"inv_metric": [1, 1]})");
  // One value for a model with two parameters, mu and sigma, so the file parses but its size is
  // wrong.
  write("short_metric.json", R"({"inv_metric": [0.5]})");
  // A fitted sample with a single draw: seven sampler columns and then mu, which is 1.5 in the
  // only row.
  write("fit.csv", "lp__,accept_stat__,stepsize__,treedepth__,n_leapfrog__,divergent__,"
                   "energy__,mu\n0,1,1,1,1,0,0,1.5\n");
  write("chain_1.json", R"({"mu": 1, "sigma": 1})");
  write("chain_2.json", R"({"mu": 2, "sigma": 1})");
  // A negative sigma lies outside the support, so this file can be read but the chain cannot start
  // from it. The second bad_chain file below does the same to chain 2 alone.
  write("bad_init.json", R"({"mu": 1, "sigma": -1})");
  write("bad_chain_1.json", R"({"mu": 1, "sigma": 1})");
  write("bad_chain_2.json", R"({"mu": 1, "sigma": -1})");
  // These stand where outputs would go: kept.csv for one chain, kept_1.csv for the first of
  // several. Their text makes a truncated or rewritten file show up in the snapshot, even if the
  // run then fails.
  write("kept.csv", "not to be replaced\n");
  write("kept_1.csv", "not to be replaced\n");
  write("a.json", R"({"a": 1})");
  // The hard link and the symbolic link give one file two names, so a comparison of the spelled
  // paths would miss the conflict. The link's target is relative and is resolved from the folder
  // that holds the link.
  fs::create_hard_link(path("data.json"), path("data_link.json"));
  fs::create_symlink("init.json", path("init_link.json"));
  const std::string conflict = "Filename conflict, ";
  const std::string chains_adapt
      = "Argument 'num_chains' can currently only be used for HMC with adaptation engaged";
  const std::string chains_nuts
      = "Argument 'num_chains' can currently only be used for NUTS with adaptation and dense_e "
        "or diag_e metric";
  // With num_chains=2, chain.json stands for chain_1.json on both the init and the output side, so
  // the message carries the numbered name. For fitted_params, an equal spelling and a second
  // spelling of the same path give two different messages, hence a case for each. The two
  // num_warmup=0 cases set the last field because their message goes to standard output.
  const std::vector<refusal> cases = {
      {&normal_program, "sample data file=data.json output file=data.json",
       conflict + "output file \"data.json\" and data file \"data.json\" name the same file, "
                  "must be different."},
      {&normal_program, "sample data file=data.json output file=data_link.json",
       conflict + "output file \"data_link.json\" and data file \"data.json\" name the same "
                  "file, must be different."},
      {&normal_program, "sample data file=data.json init=init.json output file=./init.json",
       conflict + "output file \"./init.json\" and init file \"init.json\" name the same file, "
                  "must be different."},
      {&normal_program, "sample data file=data.json init=init.json output file=init_link.json",
       conflict + "output file \"init_link.json\" and init file \"init.json\" name the same "
                  "file, must be different."},
      {&normal_program, "optimize data file=data.json init=init.json output file=init.json",
       conflict + "output file \"init.json\" and init file \"init.json\" name the same file, "
                  "must be different."},
      {&normal_program,
       "sample algorithm=hmc metric_file=metric.json data file=data.json output "
       "file=metric.json",
       conflict + "output file \"metric.json\" and metric_file \"metric.json\" name the same "
                  "file, must be different."},
      {&normal_program,
       "sample algorithm=hmc metric_file=metric.json data file=data.json output file=kept.csv "
       "diagnostic_file=metric.json",
       conflict + "diagnostic_file \"metric.json\" and metric_file \"metric.json\" name the "
                  "same file, must be different."},
      {&normal_program, "sample data file=data.json output profile_file=data.json",
       conflict + "profile_file \"data.json\" and data file \"data.json\" name the same file, "
                  "must be different."},
      {&normal_program,
       "sample num_chains=2 data file=data.json init=chain.json output file=chain.json",
       conflict + "output file \"chain_1.json\" and init file \"chain_1.json\" name the same "
                  "file, must be different."},
      {&replicate_program,
       "generate_quantities fitted_params=fit.csv data file=data.json output file=fit.csv",
       "Filename conflict, fitted_params file fit.csv and output file have same name, must be "
       "different."},
      {&replicate_program,
       "generate_quantities fitted_params=fit.csv data file=data.json output file=./fit.csv",
       conflict + "output file \"./fit.csv\" and fitted_params file \"fit.csv\" name the same "
                  "file, must be different."},
      {&normal_program, "sample data file=data.json output file=", "File output name must not "
                                                                   "be blank"},
      {&normal_program, "sample num_chains=2 adapt engaged=0 data file=data.json",
       chains_adapt},
      {&normal_program, "sample num_chains=2 algorithm=fixed_param data file=data.json",
       chains_adapt},
      {&normal_program, "sample num_chains=2 algorithm=hmc engine=static data file=data.json",
       chains_nuts},
      {&normal_program,
       "sample num_chains=2 algorithm=hmc engine=static metric=dense_e data file=data.json",
       chains_nuts},
      {&normal_program, "sample num_chains=2 algorithm=hmc metric=unit_e data file=data.json",
       chains_nuts},
      {&constant_program, "sample num_chains=2 data file=a.json output file=kept.csv",
       chains_adapt
           + ". This model has no parameters, which currently means only the fixed_param "
             "algorithm can be used"},
      {&normal_program, "sample num_warmup=0 data file=data.json output file=kept.csv",
       "The number of warmup samples (num_warmup) must be greater than zero if adaptation is "
       "enabled.",
       true},
      {&normal_program,
       "sample algorithm=hmc engine=static num_warmup=0 data file=data.json output "
       "file=kept.csv",
       "The number of warmup samples (num_warmup) must be greater than zero if adaptation is "
       "enabled.",
       true},
      {&normal_program,
       "sample algorithm=hmc metric_file=short_metric.json data file=data.json output "
       "file=kept.csv",
       "Cannot get inverse Euclidean metric from input file."},
      {&normal_program,
       "sample num_chains=2 algorithm=hmc metric_file=short_metric.json data file=data.json "
       "output file=kept.csv",
       "Cannot get inverse Euclidean metric from input file."},
      {&replicate_program,
       "generate_quantities fitted_params=missing.csv data file=data.json output file=kept.csv",
       "Can't open specified file, \"missing.csv\""},
      {&normal_program, "sample data file=data.json init=missing.json output file=kept.csv",
       "Can't open specified file, \"missing.json\""},
      {&normal_program, "sample data file=data.json init=bad_init.json output file=kept.csv",
       "Initialization failed."},
      {&normal_program, "optimize data file=data.json init=bad_init.json output file=kept.csv",
       "Initialization failed."},
      {&normal_program,
       "sample num_chains=2 data file=data.json init=bad_chain.json output file=kept.csv",
       "Initialization failed."},
  };
  const std::map<std::string, std::string> before = snapshot();
  for (const refusal& c : cases) {
    const run_result r = run(*c.program, c.args);
    expect_refusal(c, r);
    // Compared inside the loop, so a changed file is reported with the arguments of the case that
    // changed it.
    EXPECT_EQ(before, snapshot()) << c.args;
  }
  // A model without parameters names the sampler it switches to first.
  const run_result r = run(constant_program, "sample num_chains=2 data file=a.json");
  EXPECT_TRUE(contains(r.out, "\n\nModel contains no parameters, running fixed_param sampler, "
                              "no updates to Markov chain\n"))
      << r.out;
}

// The run itself cannot tell what a model profiles: the default profile
// file name is checked against the inputs when the file is written.
TEST_F(RunFilesTest, ProfileFileIsNotWrittenOverAnInput) {
  // The data are in R dump form under the default profile name. No profile_file argument is given,
  // so the conflict arises from the default alone.
  const std::string data = "N <- 5\ny <- c(1.2, 0.8, 1.9, 1.4, 0.7)\n";
  write("profile.csv", data);
  const run_result r = run(normal_program, "sample num_samples=10 num_warmup=10 data "
                                           "file=profile.csv");
  // Sampling may be finished by the time the conflict is found, but the run must still report
  // failure.
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("Filename conflict, profile_file \"profile.csv\" and data file \"profile.csv\" name "
            "the same file, must be different.",
            r.first_err_line());
  EXPECT_EQ(data, read_file(path("profile.csv")));
}

// Left out or empty, fitted_params is refused by the run, without the
// parser's failure line.
TEST_F(RunFilesTest, GenerateQuantitiesWithoutFittedParams) {
  // The first form leaves the argument out, the second gives it without a value; both must end in
  // the same message.
  for (const char* fitted : {"", " fitted_params="}) {
    const run_result r = run(replicate_program, std::string("generate_quantities") + fitted
                                                    + " data file=data.json");
    EXPECT_EQ(1, r.status) << fitted;
    // The whole stream is compared and not just its first line, so an added parser line would fail
    // here.
    EXPECT_EQ("Missing fitted_params argument, cannot run generate_quantities without fitted "
              "sample.\n",
              r.err)
        << fitted;
    // output.csv is the name used when no output file is given.
    EXPECT_FALSE(fs::exists(path("output.csv"))) << fitted;
  }
}

// With two chains, a name such as own.json stands for own_1.json and own_2.json, and the plain
// name is used when the first numbered file is missing. The test runs a table of such names, then
// checks the order of metric reading and output opening, the dense metric, and a single chain.
TEST_F(RunFilesTest, PerChainInitAndMetricFiles) {
  const char* good_init = R"({"mu": 1, "sigma": 1})";
  const char* bad_init = R"({"mu": 1, "sigma": -1})";  // outside sigma's support
  // Has no numbered companions, so both chains start from this one file.
  write("base.json", good_init);
  write("own_1.json", good_init);
  write("own_2.json", good_init);
  write("own.json", bad_init);  // shadowed by the per-chain files
  write("first_bad_1.json", bad_init);
  write("first_bad_2.json", good_init);
  write("second_bad_1.json", good_init);
  write("second_bad_2.json", bad_init);
  // gap_2.json is left out on purpose: once the first numbered file is found, a missing second one
  // is an error and not a reason to look for the plain name.
  write("gap_1.json", good_init);
  write("init.txt", good_init);
  write("noending", good_init);
  // The chain number goes before the ending, so rdump.R becomes rdump_1.R and rdump_2.R.
  write("rdump_1.R", "mu <- 1\nsigma <- 1\n");
  write("rdump_2.R", "mu <- 2\nsigma <- 2\n");
  write("metric_1.json", R"({"inv_metric": [1, 2]})");
  write("metric_2.json", R"({"inv_metric": [0.5]})");  // too short
  // This pair has two entries in each file, one per parameter, and so fits a diagonal metric.
  write("metrics_1.json", R"({"inv_metric": [1, 2]})");
  write("metrics_2.json", R"({"inv_metric": [2, 1]})");
  const std::string run_args = "sample num_chains=2 num_samples=20 num_warmup=20 ";
  const std::string data_args = " data file=data.json random seed=11";
  // An empty err means that the stream is not compared, not that it must be empty.
  struct chain_case {
    std::string args;
    int status;
    std::string err;  // the whole of standard error, where given
  };
  const std::vector<chain_case> cases = {
      {"init=base.json", 0, ""},
      {"init=own.json", 0, ""},
      {"init=rdump.R", 0, ""},
      {"algorithm=hmc metric_file=metrics.json", 0, ""},
      // Each chain reads its own file: a bad one fails the run wherever it is.
      {"init=first_bad.json", 1, "Initialization failed.\n"},
      {"init=second_bad.json", 1, "Initialization failed.\n"},
      {"algorithm=hmc metric_file=metric.json", 1, ""},
      {"init=gap.json", 1, "Found \"gap_1.json\" but cannot open \"gap_2.json\"\n\n"},
      {"init=none.json", 1,
       "Searching for  \"\"none_1.json\" and base file \"none.json\"\nCan't open either of "
       "specified files,\"none_1.json\" and base file \"none.json\"\n\n"},
      {"algorithm=hmc metric_file=none.R", 1,
       "Searching for  \"\"none_1.R\" and base file \"none.R\"\nCan't open either of "
       "specified files,\"none_1.R\" and base file \"none.R\"\n\n"},
      {"init=init.txt", 1, "file ending of .txt is not supported by cmdstan\n"},
      {"init=noending", 1,
       "Found: \"noending\" but user specied files must end in .json or .R\n"},
  };
  for (const chain_case& c : cases) {
    // run_args ends in a space and data_args begins with one, so the case's own arguments need
    // neither. The fixed seed keeps the random draws the same from run to run.
    const run_result r = run(normal_program, run_args + c.args + data_args);
    EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.err;
    // Successful runs may print warnings, so their stream is left alone; the message of the short
    // metric case is checked after the loop.
    if (!c.err.empty())
      EXPECT_EQ(c.err, r.err) << c.args;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(path("output_1.csv"))) << c.args;
      EXPECT_TRUE(fs::exists(path("output_2.csv"))) << c.args;
    }
  }
  // The metric files are read before the outputs are opened.
  fs::remove_all(path("output_1.csv"));
  // The successful cases above have left both output files in the folder. Without their removal
  // the exists check below would find an old file and say nothing about this run.
  fs::remove_all(path("output_2.csv"));
  run_result r
      = run(normal_program, run_args + "algorithm=hmc metric_file=metric.json" + data_args);
  // Chain 1 has a metric of the right size; the short file belongs to chain 2. The failure must
  // still come before chain 1's output is opened.
  EXPECT_EQ("Cannot get inverse Euclidean metric from input file.", r.first_err_line());
  EXPECT_FALSE(fs::exists(path("output_1.csv")));
  // A dense metric needs a matrix: the vector files are refused.
  r = run(normal_program,
          run_args + "algorithm=hmc metric=dense_e metric_file=metrics.json" + data_args);
  EXPECT_EQ(1, r.status);
  // The dense metric's message lacks the word "Euclidean" that the diagonal one has, so the two
  // texts are not interchangeable.
  EXPECT_EQ("Cannot get inverse metric from input file.", r.first_err_line());
  // One chain reads the file as given, whatever its ending.
  r = run(normal_program, "sample num_samples=20 num_warmup=20 data file=data.json "
                          "init=init.txt");
  EXPECT_EQ(0, r.status) << r.err;
}

// Sizes the input asks for are refused before they are allocated, naming
// what they come from.
TEST_F(RunFilesTest, SizesBeyondMemoryAreRefused) {
  // Not const, since the caldrin cases are appended below. The first case asks for 2147483647
  // times 32768 bytes, about 64 TiB, far beyond the data limit of 4 GiB that run() sets by
  // default.
  std::vector<refusal> cases = {
      {&normal_program, "sample num_chains=2147483647 data file=data.json",
       "num_chains asks for 2147483647 values of 32768 bytes, more than the ..."},
  };
  // The remaining cases need a model whose sizes come from its data, so they run just where the
  // build supplies that program.
  if (!caldrin_program.empty()) {
    // The arrays are empty and N is 0, so the file itself is tiny and the size comes from d alone.
    // The value is the largest 32-bit int; at 512 bytes each it makes about 1 TiB.
    write("d.json", R"({"N":0,"N_test":0,"d":2147483647,"y_train":[],"x_train":[],"x_test":[]})");
    write("n_test.json",
          R"({"N":0,"N_test":2000000000,"d":0,"y_train":[],"x_train":[],"x_test":[]})");
    // A million parameters pass as a vector but not as a matrix: 1000000 squared is 10^12 entries,
    // and at 48 bytes each that makes 48 TB. This is why each case that uses this file picks a
    // method with a full matrix.
    write("dense.json", R"({"N":0,"N_test":0,"d":1000000,"y_train":[],"x_train":[],"x_test":[]})");
    // Has the sampler columns and no parameter column, which fits n_test.json, where d is 0.
    write("fit.csv", "lp__,accept_stat__,stepsize__,treedepth__,n_leapfrog__,divergent__,"
                     "energy__\n0,1,1,1,1,0,0\n");
    // The same text is expected from four methods, so the parameter count has to be checked in a
    // way that does not depend on the method.
    const std::string parameters
        = "The model's parameter count, 2147483647 (theta_non_private[2147483647] from data "
          "variable d), asks for 2147483647 values of 512 bytes, more than the ...";
    const std::string columns
        = "The model's output column count, 2000000000 (y_Test[2000000000] from data variable "
          "N_test), asks for 2000000000 values of 128 bytes, more than the ...";
    // Begins with a space because each case puts the name of its own matrix in front.
    const std::string matrix = " of the model's 1000000 parameters (theta_non_private[1000000] "
                               "from data variable d) asks for 1000000000000 values of 48 "
                               "bytes, more than the ...";
    const std::vector<refusal> caldrin_cases = {
        {&caldrin_program, "sample data file=d.json", parameters},
        {&caldrin_program, "optimize data file=d.json", parameters},
        {&caldrin_program, "variational data file=d.json", parameters},
        {&caldrin_program, "diagnose data file=d.json", parameters},
        {&caldrin_program, "sample data file=n_test.json", columns},
        {&caldrin_program, "generate_quantities fitted_params=fit.csv data file=n_test.json",
         columns},
        {&caldrin_program, "sample algorithm=hmc metric=dense_e data file=dense.json",
         "The dense_e metric" + matrix},
        {&caldrin_program, "optimize algorithm=newton data file=dense.json",
         "The Hessian" + matrix},
        {&caldrin_program, "variational algorithm=fullrank data file=dense.json",
         "The fullrank approximation" + matrix},
    };
    cases.insert(cases.end(), caldrin_cases.begin(), caldrin_cases.end());
  }
  // Taken after the last input is written; an earlier snapshot would differ from the later ones by
  // the test's own files.
  const std::map<std::string, std::string> before = snapshot();
  for (const refusal& c : cases) {
    expect_refusal(c, run(*c.program, c.args));
    EXPECT_EQ(before, snapshot()) << c.args;
  }
}

// An allocation that still fails is reported with the stage and file it
// failed in: the data segment is bounded at sizes from where reading the
// data fails to where the run succeeds.
TEST_F(RunFilesTest, AllocationFailureNamesItsStage) {
  if (sanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unbounded data segment";
  // The string opens with the first value and the loop adds 999999 more, which matches N =
  // 1000000. As doubles the values take 8 MB, so the smallest limits below leave little room
  // beyond one copy.
  std::string data = "{\"N\": 1000000, \"y\": [1";
  for (int i = 1; i < 1000000; ++i)
    data += ",1";
  write("big.json", data + "]}");
  int failures = 0;
  // The limits are in KiB, from about 16 MB to about 200 MB. Where a given limit makes the run
  // fail depends on the platform, so the loop checks whichever runs do fail.
  for (long limit : {16000L, 20000L, 24000L, 28000L, 40000L, 200000L}) {
    const run_result r = run(normal_program,
                             "sample num_samples=10 num_warmup=10 data file=big.json random "
                             "seed=5 output refresh=0",
                             limit);
    if (r.status == 0)
      continue;
    ++failures;
    EXPECT_EQ(1, r.status) << limit << "\n" << r.err;
    // The sampler may have warned before: the failure is the last line.
    const std::vector<std::string> err = lines(r.err);
    // Calling back() on an empty vector is undefined, so a silent failure becomes an empty line,
    // which the checks below then reject.
    const std::string line = err.empty() ? "" : err.back();
    EXPECT_TRUE(contains(line, " memory ")) << limit << "\n" << r.err;
    // The file named depends on the stage: the input while the data are read, the output later on.
    EXPECT_TRUE(contains(line, "\"big.json\"") || contains(line, "\"output.csv\""))
        << limit << "\n" << line;
  }
  // Of the six limits at least one must fail and at least one must succeed. If either check
  // breaks, the limits no longer span the range between the two, and the loop has shown nothing
  // about one of them.
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, 6);
}

// sig_figs sets the digits of the output and profile files; the diagnostic
// file keeps the stream's 6.
TEST_F(RunFilesTest, SignificantFiguresPerFile) {
  // The significant digits of a number as printed.
  auto digits = [](const std::string& field) {
    // Zeros before the first other digit do not count, later ones do: "0.00120" gives 3, "10.05"
    // gives 4 and "0" gives 0.
    std::size_t count = 0;
    bool leading = true;
    // An exponent is cut off first, so "1.5e-05" gives 2. Without an 'e', find returns npos and
    // substr keeps the whole field.
    for (char c : field.substr(0, field.find('e'))) {
      // Skips the sign and the decimal point. The cast is needed because isdigit is undefined for
      // negative char values.
      if (!std::isdigit(static_cast<unsigned char>(c)))
        continue;
      // Once false, leading stays false, so zeros inside or at the end of the number are counted.
      leading = leading && c == '0';
      count += leading ? 0 : 1;
    }
    return count;
  };
  // The most of any value in the rows after the column row, or in their
  // columns first to last.
  auto most_digits = [&](const std::string& text, std::size_t first = 0,
                         std::size_t last = std::string::npos) {
    // The maximum is taken because a value such as 0.5 prints fewer digits than the precision
    // allows. The result is 0 when there are no rows of values.
    std::size_t most = 0;
    bool column_row = true;
    for (const std::string& line : lines(text)) {
      if (line.empty() || line[0] == '#')
        continue;
      // The first line that is neither empty nor a comment holds the column names, whose digits
      // must not count.
      if (column_row) {
        column_row = false;
        continue;
      }
      std::istringstream fields(line);
      std::string field;
      // Columns are counted from 0 and both bounds are included; the default for last is the
      // largest size_t, so it sets no upper bound.
      for (std::size_t column = 0; std::getline(fields, field, ','); ++column)
        if (column >= first && column <= last)
          most = std::max(most, digits(field));
    }
    return most;
  };
  const std::string args = "sample num_samples=20 num_warmup=20 data file=data.json output "
                           "diagnostic_file=diag.csv sig_figs=";
  // args ends in "sig_figs=", so the number is appended directly to it.
  run_result r = run(normal_program, args + "12");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(12u, most_digits(read_file(path("output.csv"))));
  EXPECT_EQ(6u, most_digits(read_file(path("diag.csv"))));
  // Writes the same file names again, so the reads below see the run with 2 digits.
  r = run(normal_program, args + "2");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(2u, most_digits(read_file(path("output.csv"))));
  EXPECT_EQ(6u, most_digits(read_file(path("diag.csv"))));
  // The profile's times (its integer counts print whole in any case).
  const std::string profile = read_file(path("profile.csv"));
  // Columns 2 to 4 are the third to the fifth. The file comes from the second run, so the limit is
  // 2.
  const std::size_t profile_digits = most_digits(profile, 2, 4);
  // A range and not an exact 2, since a time may print with a single digit. The lower bound also
  // shows that a value was found at all, as a file without rows would give 0.
  EXPECT_GE(profile_digits, 1u) << profile;
  EXPECT_LE(profile_digits, 2u) << profile;
}

}  // namespace
