// End-to-end runs of the test programs: exit status, console text and the
// files they write.
#include "../program_run.hpp"

#include <gtest/gtest.h>
#include <stan/io/stan_csv_reader.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_run::read_file;
using program_run::run_result;

// The three program macros must be defined before this point as something a std::string can be
// built from. The strings are globals, so the error tables further down can hold pointers to them.
const std::string normal_program = NORMAL_MODEL_PROGRAM;
const std::string constant_program = CONSTANT_MODEL_PROGRAM;
const std::string replicate_program = REPLICATE_MODEL_PROGRAM;

// The values add up to 6.0, so the mean is 6.0 / 5 = 1.2, the centre used in the checks on mu
// below. Changing y means changing those expectations too.
const char* normal_data = R"({"N": 5, "y": [1.2, 0.8, 1.9, 1.4, 0.7]})";

// Built on std::getline, so a separator at the end adds no empty part: "a,b," gives two parts,
// while "a,,b" gives three with an empty one in the middle. Empty text gives an empty vector.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    parts.push_back(part);
  return parts;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A CSV file split into its comment lines, column row and data rows.
struct csv_file {
  std::vector<std::string> comments;  // before the column row
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;
  // For a sampling run these are the adaptation block followed by the timing block. Tests index
  // into this list, so the order of lines in the file matters.
  std::vector<std::string> body_comments;  // after the column row
  // The raw file, for checks that need exact line breaks or positions.
  std::string text;
};

// The first line that doesn't start with '#' is taken as the column row, whatever it holds, and
// the later ones are parsed as numbers. A file whose column names are themselves a comment
// therefore gets its first data row in columns, and a blank first line leaves columns empty.
csv_file read_csv(const fs::path& path) {
  csv_file csv;
  csv.text = read_file(path);
  bool have_columns = false;
  for (const std::string& line : split(csv.text, '\n')) {
    if (!line.empty() && line[0] == '#') {
      (have_columns ? csv.body_comments : csv.comments).push_back(line);
    } else if (!have_columns) {
      csv.columns = split(line, ',');
      have_columns = true;
    } else {
      // strtod gets no end pointer, so a field that isn't a number is stored as 0 instead of
      // stopping the parse. Rows may differ in length, which is why tests check the size before
      // they index.
      std::vector<double> row;
      for (const std::string& field : split(line, ','))
        row.push_back(std::strtod(field.c_str(), nullptr));  // subnormals too
      csv.rows.push_back(row);
    }
  }
  return csv;
}

// Turns a column row back into one string, so that a single comparison covers names, count and
// order and a failure prints the entire row.
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : ",") + part;
  return text;
}

// Mean over the data rows of the column with the given name. A missing column is reported here,
// and both that case and a file without rows return NAN, which makes the caller's EXPECT_NEAR or
// EXPECT_GT fail as well. ASSERT_NE can't be used because the function returns a value.
double column_mean(const csv_file& csv, const std::string& name) {
  auto it = std::find(csv.columns.begin(), csv.columns.end(), name);
  EXPECT_NE(it, csv.columns.end()) << name;
  if (it == csv.columns.end() || csv.rows.empty())
    return NAN;
  // The position of the name in the column row is also the index into a data row.
  const std::size_t k = static_cast<std::size_t>(it - csv.columns.begin());
  double sum = 0;
  for (const auto& row : csv.rows)
    sum += row[k];
  return sum / static_cast<double>(csv.rows.size());
}

// Seven sampler columns, at indexes 0 to 6, so the model's first parameter is at index 7 of a NUTS
// row.
const std::string nuts_columns = "lp__,accept_stat__,stepsize__,treedepth__,n_leapfrog__,"
                                 "divergent__,energy__";

// Tests name files without a directory on the command line and reach the same files through
// path(), so the programs have to run in the directory that path() and write() refer to.
class DriverRunTest : public program_run::fixture {
 protected:
  DriverRunTest() : fixture("driver/runs") {}

  // The base set-up comes first, then data.json is written, so a test body can pass data
  // file=data.json without creating it.
  void SetUp() override {
    fixture::SetUp();
    write("data.json", normal_data);
  }

  // A run that must succeed.
  run_result run_ok(const std::string& program, const std::string& args) {
    // The check is an EXPECT, not an ASSERT: a failed run is reported with its arguments and error
    // text, and the caller still gets the result and continues.
    run_result result = run(program, args);
    EXPECT_EQ(0, result.status) << args << "\n" << result.err;
    return result;
  }
};

// Ends inside the arguments of sample, so a test can append more of them (adapt, algorithm,
// num_chains) before it goes on to data or output. Warm-up isn't saved by default, hence the 100
// rows expected from it.
const std::string small_sample = "sample num_samples=100 num_warmup=100";

TEST_F(DriverRunTest, SampleDefaultLayout) {
  // Checks one default run from end to end. The 600 in the progress lines below is 300 warm-up
  // plus 300 sampling iterations, while the file holds the 300 sampling rows.
  run_result r = run_ok(normal_program,
                        "sample num_samples=300 num_warmup=300 data file=data.json random "
                        "seed=1234 output refresh=100");
  // Console: the tree, an empty line, then the sampler's own text.
  EXPECT_EQ(0u, r.out.find("method = sample (Default)\n  sample\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "num_threads = 1 (Default)\n\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Gradient evaluation took")) << r.out;
  EXPECT_TRUE(contains(r.out, "Iteration:   1 / 600 [  0%]  (Warmup)")) << r.out;
  EXPECT_TRUE(contains(r.out, "Iteration: 600 / 600 [100%]  (Sampling)")) << r.out;
  EXPECT_TRUE(contains(r.out, " Elapsed Time: ")) << r.out;
  EXPECT_EQ("", r.err);

  csv_file csv = read_csv(path("output.csv"));
  // Fatal, because the checks after it index the header from the front and from the back.
  ASSERT_GE(csv.comments.size(), 10u);
  EXPECT_EQ("# stan_version_major = 2", csv.comments[0]);
  EXPECT_EQ("# stan_version_minor = 32", csv.comments[1]);
  EXPECT_EQ("# stan_version_patch = 2", csv.comments[2]);
  EXPECT_EQ("# model = normal_model", csv.comments[3]);
  // The time itself varies between runs, so just the start of the line and its last four
  // characters, " UTC", are compared.
  EXPECT_EQ(0u, csv.comments[4].find("# start_datetime = ")) << csv.comments[4];
  EXPECT_EQ(" UTC", csv.comments[4].substr(csv.comments[4].size() - 4));
  EXPECT_EQ("# method = sample (Default)", csv.comments[5]);
  EXPECT_EQ("#   sample", csv.comments[6]);
  EXPECT_EQ("#     num_samples = 300", csv.comments[7]);
  EXPECT_TRUE(contains(csv.text, "\n#   file = data.json\n"));
  EXPECT_TRUE(contains(csv.text, "\n#   seed = 1234\n"));
  // The last two header lines carry the same strings that tiny_model::model_compile_info returns,
  // each behind "# ". The second ends in a space because no flags follow the equals sign.
  EXPECT_EQ("# stanc_version = stanc3 v2.30.0", csv.comments[csv.comments.size() - 2]);
  EXPECT_EQ("# stancflags = ", csv.comments.back());
  // The tree in the header is the console's, line for line.
  const std::string tree = r.out.substr(0, r.out.find("\n\n") + 1);
  // The tree was cut just after the newline of its last line, so split gives the tree's lines with
  // no empty one at the end. The check on num_threads above has already established that an empty
  // line follows the tree.
  std::string prefixed;
  for (const std::string& line : split(tree, '\n'))
    prefixed += "# " + line + "\n";
  EXPECT_TRUE(contains(csv.text, prefixed));

  EXPECT_EQ(nuts_columns + ",mu,sigma", join(csv.columns));
  // Each row must then have nine fields: seven from the sampler, then mu and sigma.
  EXPECT_EQ(300u, csv.rows.size());
  for (const auto& row : csv.rows)
    ASSERT_EQ(9u, row.size());
  // Four adaptation lines (the end marker, the step size, a label and the metric) and five timing
  // lines (an empty one, three times and another empty one) make nine.
  ASSERT_GE(csv.body_comments.size(), 9u);
  EXPECT_EQ("# Adaptation terminated", csv.body_comments[0]);
  EXPECT_EQ(0u, csv.body_comments[1].find("# Step size = "));
  EXPECT_EQ("# Diagonal elements of inverse mass matrix:", csv.body_comments[2]);
  // A diagonal metric has one element per unconstrained parameter, here two.
  EXPECT_EQ(2u, split(csv.body_comments[3], ',').size()) << csv.body_comments[3];
  EXPECT_TRUE(contains(csv.text, "\n# \n#  Elapsed Time: "));
  EXPECT_TRUE(contains(csv.text, " seconds (Total)\n# \n"));
  // The posterior of mu sits near the mean of y (1.2).
  EXPECT_NEAR(1.2, column_mean(csv, "mu"), 0.4);
  EXPECT_GT(column_mean(csv, "sigma"), 0);

  // The model profiles its likelihood.
  const std::string profile = read_file(path("profile.csv"));
  // Matching from position 0 covers the column row and the start of the first data row. The fields
  // after the name are thread, times and counts that differ between runs, so they are left out.
  EXPECT_EQ(0u, profile.find("name,thread_id,total_time,forward_time,reverse_time,chain_stack,"
                             "no_chain_stack,autodiff_calls,no_autodiff_calls\nlikelihood,"))
      << profile;
}

// The Stan library's own CSV reader takes the file as CmdStan's: settings
// from the header, the adaptation block, every draw and the timing.
TEST_F(DriverRunTest, SampleFileReadsWithTheStanCsvReader) {
  // thin=2 keeps every second of the 200 sampling draws, so the reader must find 100 rows,
  // although num_samples in the header remains 200.
  run_ok(normal_program, "sample num_samples=200 num_warmup=150 thin=2 data file=data.json "
                         "random seed=77 output sig_figs=9");
  std::ifstream in(path("output.csv"));
  std::ostringstream messages;
  // The reader gets a stream for its messages, and the last check requires it to stay empty: a
  // complaint about the file fails the test even if the values were read.
  const stan::io::stan_csv csv = stan::io::stan_csv_reader::parse(in, &messages);
  EXPECT_EQ(2, csv.metadata.stan_version_major);
  EXPECT_EQ(32, csv.metadata.stan_version_minor);
  EXPECT_EQ("normal_model", csv.metadata.model);
  EXPECT_EQ("data.json", csv.metadata.data);
  EXPECT_EQ(77u, csv.metadata.seed);
  EXPECT_EQ(200u, csv.metadata.num_samples);
  EXPECT_EQ(150u, csv.metadata.num_warmup);
  EXPECT_EQ(2u, csv.metadata.thin);
  EXPECT_EQ("hmc", csv.metadata.algorithm);
  EXPECT_EQ("nuts", csv.metadata.engine);
  EXPECT_EQ(10, csv.metadata.max_depth);
  EXPECT_EQ(nuts_columns + ",mu,sigma", join(csv.header));
  EXPECT_GT(csv.adaptation.step_size, 0);
  EXPECT_EQ(2, csv.adaptation.metric.size());
  // 200 / 2 = 100 draws, with the seven sampler columns and two parameters making up the 9
  // columns.
  EXPECT_EQ(100, csv.samples.rows());
  EXPECT_EQ(9, csv.samples.cols());
  EXPECT_TRUE(csv.samples.allFinite());
  EXPECT_GE(csv.timing.warmup, 0);
  EXPECT_GE(csv.timing.sampling, 0);
  EXPECT_EQ("", messages.str());
}

// Runs both engines with the three metrics, with and without adaptation, which makes 2 * 3 * 2 =
// 12 cases. The engine settles the columns and the metric settles the label in the adaptation
// block.
TEST_F(DriverRunTest, SamplerVariants) {
  struct variant {
    const char* args;
    const char* columns;
    const char* metric_line;  // the line after "# Step size = ..."
  };
  // The library's unit metric writes no line of its own: the timing block follows.
  const char* unit_metric = "# ";
  // The variants keep c_str() pointers into nuts and hmc, so both strings have to outlive the
  // table and must not be modified after it is built.
  const std::string nuts = nuts_columns + ",mu,sigma";
  // The static engine has int_time__ where NUTS has treedepth__, n_leapfrog__ and divergent__, so
  // these rows have seven columns instead of nine.
  const std::string hmc = "lp__,accept_stat__,stepsize__,int_time__,energy__,mu,sigma";
  // Entries without algorithm=hmc rely on the defaults, which are NUTS with a diagonal metric. An
  // entry that names just engine=static still gets the diagonal metric.
  const std::vector<variant> variants = {
      {"", nuts.c_str(), "# Diagonal elements of inverse mass matrix:"},
      {"adapt engaged=0", nuts.c_str(), "# Diagonal elements of inverse mass matrix:"},
      {"algorithm=hmc metric=unit_e", nuts.c_str(), unit_metric},
      {"adapt engaged=0 algorithm=hmc metric=unit_e", nuts.c_str(),
       unit_metric},
      {"algorithm=hmc metric=dense_e", nuts.c_str(), "# Elements of inverse mass matrix:"},
      {"adapt engaged=0 algorithm=hmc metric=dense_e", nuts.c_str(),
       "# Elements of inverse mass matrix:"},
      {"algorithm=hmc engine=static", hmc.c_str(), "# Diagonal elements of inverse mass matrix:"},
      {"adapt engaged=0 algorithm=hmc engine=static", hmc.c_str(),
       "# Diagonal elements of inverse mass matrix:"},
      {"algorithm=hmc engine=static metric=unit_e", hmc.c_str(),
       unit_metric},
      {"adapt engaged=0 algorithm=hmc engine=static metric=unit_e", hmc.c_str(),
       unit_metric},
      {"algorithm=hmc engine=static metric=dense_e", hmc.c_str(),
       "# Elements of inverse mass matrix:"},
      {"adapt engaged=0 algorithm=hmc engine=static metric=dense_e", hmc.c_str(),
       "# Elements of inverse mass matrix:"},
  };
  for (const variant& v : variants) {
    // v.args has to stand between the sample settings and data, since its words are arguments of
    // sample.
    const std::string args = small_sample + " " + v.args + " data file=data.json";
    run_result r = run_ok(normal_program, args);
    // The variants share the name output.csv, so the file must be read before the next run
    // replaces it.
    csv_file csv = read_csv(path("output.csv"));
    EXPECT_EQ(v.columns, join(csv.columns)) << args;
    EXPECT_EQ(100u, csv.rows.size()) << args;
    ASSERT_GE(csv.body_comments.size(), 3u) << args;
    // This marker is expected with engaged=0 as well: the block is written even though nothing was
    // adapted.
    EXPECT_EQ("# Adaptation terminated", csv.body_comments[0]) << args;
    EXPECT_EQ(v.metric_line, csv.body_comments[2]) << args;
    // With adaptation off the step size stays at its starting value of 1, so the line can be
    // compared exactly. An adapted step size depends on the run.
    if (contains(v.args, "engaged=0"))
      EXPECT_EQ("# Step size = 1", csv.body_comments[1]) << args;
    // The mean is checked for adapted runs alone, and with 0.8 instead of the 0.4 used for 300
    // draws, because 100 draws give a rougher estimate.
    if (!contains(v.args, "engaged=0"))
      EXPECT_NEAR(1.2, column_mean(csv, "mu"), 0.8) << args;
  }
}

TEST_F(DriverRunTest, ThinningAndSavedWarmup) {
  run_result r = run_ok(normal_program, "sample num_warmup=10 num_samples=20 thin=3 "
                                        "save_warmup=1 data file=data.json output refresh=5");
  // The sampling phase counts its own iterations for refresh: its fifth one is 10 + 5 = 15 of 30,
  // which is 50%. Number 16 is the sixth and isn't a multiple of 5, so it must not be printed.
  EXPECT_TRUE(contains(r.out, "Iteration: 15 / 30 [ 50%]  (Sampling)")) << r.out;
  EXPECT_FALSE(contains(r.out, "Iteration: 16 / 30")) << r.out;
  csv_file csv = read_csv(path("output.csv"));
  // Thinning restarts in each phase and keeps iterations 0, 3, 6 and so on. Warm-up keeps 0, 3, 6
  // and 9 of its 10, which is 4 rows, and sampling keeps 0 to 18 of its 20, which is 7.
  EXPECT_EQ(4u + 7u, csv.rows.size());
  // The warm-up rows come before the adaptation block.
  const std::size_t adaptation = csv.text.find("# Adaptation terminated");
  // Starts at the column row and steps over five line ends, those of the column row and of the
  // four warm-up rows. pos is then the end of the last warm-up row, which has to lie before the
  // adaptation block.
  std::size_t pos = csv.text.find(join(csv.columns));
  for (int i = 0; i < 5; ++i)
    pos = csv.text.find('\n', pos + 1);
  EXPECT_LT(pos, adaptation);

  // refresh=0 switches the progress lines off altogether.
  r = run_ok(normal_program, "sample num_warmup=10 num_samples=20 data file=data.json output "
                             "refresh=0");
  EXPECT_FALSE(contains(r.out, "Iteration:")) << r.out;
}

TEST_F(DriverRunTest, SeedSettlesTheDraws) {
  // Ends in "file=", so each run completes it with its own file name and adds the random settings
  // behind it.
  const std::string args = small_sample + " data file=data.json output file=";
  run_ok(normal_program, args + "a.csv random seed=7");
  run_ok(normal_program, args + "b.csv random seed=7");
  run_ok(normal_program, args + "c.csv random seed=8");
  run_ok(normal_program, args + "e.csv random seed=7 id=2");
  // Compares the parsed rows and not the text, because the headers differ at least in the file
  // name.
  auto rows = [&](const char* file) { return read_csv(path(file)).rows; };
  EXPECT_EQ(rows("a.csv"), rows("b.csv"));
  EXPECT_NE(rows("a.csv"), rows("c.csv"));
  EXPECT_NE(rows("a.csv"), rows("e.csv"));  // the chain id moves the generator on

  // Without a seed one comes from the clock and is echoed as the default.
  run_result r = run_ok(normal_program, args + "d.csv");
  // Cuts the seed's line out of the console tree, without its newline. The ASSERT has to come
  // before the substr, which would throw if the line weren't there.
  const std::size_t at = r.out.find("  seed = ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE("  seed = -1 (Default)", line);
  EXPECT_EQ(" (Default)", line.substr(line.size() - 10)) << line;
  // "  seed = " is 9 characters long, so the number starts at index 9. stoul stops at the space
  // before "(Default)" and throws, which fails the test, if there are no digits.
  std::stoul(line.substr(9));
  // The header of the file must show the same seed as the console, so that a run without a given
  // seed can be repeated from its output.
  EXPECT_TRUE(contains(read_file(path("d.csv")), "# " + line + "\n"));
}

TEST_F(DriverRunTest, SeveralChains) {
  // Chains are numbered from id upwards, so id=2 with three chains gives 2, 3 and 4. Each chain
  // has its own output and diagnostic file, with the number put before the extension: fit.csv
  // becomes fit_2.csv.
  run_result r = run_ok(normal_program, small_sample
                                            + " num_chains=3 id=2 data file=data.json output "
                                              "file=fit.csv diagnostic_file=diag.csv");
  EXPECT_TRUE(contains(r.out, "Chain [2] Iteration:")) << r.out;
  EXPECT_TRUE(contains(r.out, "Chain [4] Iteration:")) << r.out;
  std::vector<std::vector<double>> first_rows;
  for (int id : {2, 3, 4}) {
    const std::string name = "fit_" + std::to_string(id) + ".csv";
    csv_file csv = read_csv(path(name));
    EXPECT_EQ(nuts_columns + ",mu,sigma", join(csv.columns)) << name;
    EXPECT_EQ(100u, csv.rows.size()) << name;
    EXPECT_TRUE(contains(csv.text, "\n#     num_chains = 3\n")) << name;
    // The headers repeat the settings as given: id = 2 and file = fit.csv appear in the files of
    // chains 3 and 4 too. The chain's number is found in the file name.
    EXPECT_TRUE(contains(csv.text, "\n# id = 2\n")) << name;
    EXPECT_TRUE(contains(csv.text, "\n#   file = fit.csv\n")) << name;
    // at(0) throws when a chain wrote no rows, which ends the test before the comparison below
    // could read past the end.
    first_rows.push_back(csv.rows.at(0));
    EXPECT_TRUE(fs::exists(path("diag_" + std::to_string(id) + ".csv")));
  }
  // Chains started from one seed must still draw different values.
  EXPECT_NE(first_rows[0], first_rows[1]);
  // The name without a number isn't used when there are several chains.
  EXPECT_FALSE(fs::exists(path("fit.csv")));
}

TEST_F(DriverRunTest, DiagnosticFile) {
  run_ok(normal_program, small_sample + " data file=data.json output diagnostic_file=diag.csv");
  csv_file diag = read_csv(path("diag.csv"));
  // After the columns of the output file come a momentum (p_) and a gradient (g_) for each
  // parameter, which makes 7 + 2 + 2 + 2 = 13.
  EXPECT_EQ(nuts_columns + ",mu,sigma,p_mu,p_sigma,g_mu,g_sigma", join(diag.columns));
  EXPECT_EQ(100u, diag.rows.size());
  EXPECT_EQ("# model = normal_model", diag.comments.at(3));
  // The header of this file has no start time and no compile information, unlike that of
  // output.csv. The version, model and settings lines are the same, so the model is again at index
  // 3.
  EXPECT_FALSE(contains(diag.text, "start_datetime"));
  EXPECT_FALSE(contains(diag.text, "stanc_version"));
  EXPECT_TRUE(contains(diag.text, "\n#   diagnostic_file = diag.csv\n"));
  EXPECT_TRUE(contains(diag.text, "#  Elapsed Time: "));
}

TEST_F(DriverRunTest, MetricFile) {
  // The model has two unconstrained parameters, so a diagonal metric needs two elements and a
  // dense one a 2 by 2 matrix. short_metric.json has a single element and must be refused.
  write("diag_metric.json", R"({"inv_metric": [0.5, 2]})");
  write("dense_metric.R", "inv_metric <- structure(c(1, 0.25, 0.25, 2), .Dim = c(2, 2))");
  write("short_metric.json", R"({"inv_metric": [0.5]})");
  // engaged=0 keeps the metric as it was read, so the adaptation block has to repeat the numbers
  // from the file. With adaptation on they would be replaced by estimates.
  run_ok(normal_program, small_sample
                             + " adapt engaged=0 algorithm=hmc metric_file=diag_metric.json "
                               "data file=data.json");
  csv_file csv = read_csv(path("output.csv"));
  EXPECT_EQ("# 0.5, 2", csv.body_comments.at(3));

  run_ok(normal_program, small_sample
                             + " adapt engaged=0 algorithm=hmc metric=dense_e "
                               "metric_file=dense_metric.R data file=data.json");
  csv = read_csv(path("output.csv"));
  // A dense metric is written one matrix row to a line, at indexes 3 and 4 after the end marker,
  // the step size and the label.
  EXPECT_EQ("# 1, 0.25", csv.body_comments.at(3));
  EXPECT_EQ("# 0.25, 2", csv.body_comments.at(4));

  // The three settings cover adapted, not adapted and several chains. A metric of the wrong size
  // must end the run with status 1 and the same message in each case.
  for (const char* settings : {"adapt engaged=1", "adapt engaged=0", "num_chains=2"}) {
    run_result r = run(normal_program, small_sample + " " + settings
                                           + " algorithm=hmc metric_file=short_metric.json "
                                             "data file=data.json");
    EXPECT_EQ(1, r.status) << settings;
    EXPECT_TRUE(contains(r.err, "Cannot get inverse Euclidean metric from input file."))
        << settings << "\n" << r.err;
  }
}

TEST_F(DriverRunTest, FixedParameterSampler) {
  // twice_a is 2 * 1.2345678912 = 2.4691357824. The default output shows it as 2.46914, and
  // sig_figs=10 shows it as 2.469135782.
  write("a.json", R"({"a": 1.2345678912})");
  run_result r = run_ok(constant_program, "sample num_samples=20 data file=a.json");
  EXPECT_TRUE(contains(r.out, "Model contains no parameters, running fixed_param sampler, no "
                              "updates to Markov chain"))
      << r.out;
  csv_file csv = read_csv(path("output.csv"));
  // The header still names the default algorithm, although the console says that the fixed_param
  // sampler was used instead.
  EXPECT_TRUE(contains(csv.text, "\n#     algorithm = hmc (Default)\n"));
  EXPECT_EQ("lp__,accept_stat__,twice_a,draw", join(csv.columns));
  ASSERT_EQ(20u, csv.rows.size());
  for (const auto& row : csv.rows) {
    EXPECT_EQ(0, row[0]);
    EXPECT_EQ(0, row[1]);
    // An exact comparison of doubles works here because the field and the literal are the same
    // decimal text and convert to the same double.
    EXPECT_EQ(2.46914, row[2]);
  }
  // The draw column comes from the random generator, so it changes from row to row while the other
  // columns stay constant.
  EXPECT_NE(csv.rows[0][3], csv.rows[1][3]);
  EXPECT_FALSE(contains(csv.text, "Adaptation terminated"));
  EXPECT_FALSE(fs::exists(path("profile.csv")));

  // sig_figs sets the digits of the rows.
  run_ok(constant_program, "sample num_samples=2 data file=a.json output sig_figs=10");
  EXPECT_TRUE(contains(read_file(path("output.csv")), "\n0,0,2.469135782,"));

  // Chosen explicitly, it also runs on a model with parameters.
  run_ok(normal_program, "sample num_samples=5 algorithm=fixed_param data file=data.json");
  csv = read_csv(path("output.csv"));
  EXPECT_EQ("lp__,accept_stat__,mu,sigma", join(csv.columns));
  EXPECT_EQ(5u, csv.rows.size());
  // The parameters don't move under fixed_param and this model generates no quantities, so the
  // first and last rows must be equal.
  EXPECT_EQ(csv.rows[0], csv.rows[4]);
}

TEST_F(DriverRunTest, Optimize) {
  for (const char* algorithm : {"lbfgs", "bfgs", "newton"}) {
    // Starts with a space so that it can follow either "optimize" or "optimize save_iterations=1".
    // The fixed seed gives both runs the same starting point, which the comparison of their last
    // rows depends on.
    const std::string algorithm_args = std::string(" algorithm=") + algorithm
                                       + " data file=data.json output file=opt.csv random seed=5";
    const std::string args = "optimize" + algorithm_args;
    run_result r = run_ok(normal_program, args);
    EXPECT_TRUE(contains(r.out, "Initial log joint probability = ")) << r.out;
    csv_file csv = read_csv(path("opt.csv"));
    // No newline is matched after the name because the default algorithm has " (Default)" behind
    // it.
    EXPECT_TRUE(contains(csv.text, std::string("\n#     algorithm = ") + algorithm));
    EXPECT_EQ("lp__,mu,sigma", join(csv.columns)) << algorithm;
    ASSERT_EQ(1u, csv.rows.size()) << algorithm;
    // The mode: mu a little below mean(y) = 1.2 (its prior pulls it to 0).
    EXPECT_NEAR(1.2, csv.rows[0][1], 0.05) << algorithm;
    // The squared distances of y from 1.2 are 0, 0.16, 0.49, 0.04 and 0.25, together 0.94, and
    // sqrt(0.94 / 5) is about 0.43, close to the value expected for sigma.
    EXPECT_NEAR(0.42, csv.rows[0][2], 0.03) << algorithm;
    // Unlike sampling, optimizing writes neither an adaptation block nor timing after the column
    // row.
    EXPECT_TRUE(csv.body_comments.empty()) << algorithm;

    // With save_iterations: the initial point, one row per iteration, the optimum last.
    run_ok(normal_program, "optimize save_iterations=1" + algorithm_args);
    // The second run has replaced opt.csv. The single row of the first run is still held in csv
    // for the comparison.
    csv_file iterations = read_csv(path("opt.csv"));
    ASSERT_GT(iterations.rows.size(), 2u) << algorithm;
    EXPECT_EQ(csv.rows[0], iterations.rows.back()) << algorithm;
    EXPECT_NE(csv.rows[0], iterations.rows.front()) << algorithm;
  }
}

TEST_F(DriverRunTest, Variational) {
  for (const char* algorithm : {"meanfield", "fullrank"}) {
    const std::string args = std::string("variational algorithm=") + algorithm
                             + " output_samples=50 data file=data.json output "
                               "diagnostic_file=elbo.csv random seed=3";
    run_result r = run_ok(normal_program, args);
    EXPECT_TRUE(contains(r.out, "Begin stochastic gradient ascent.")) << r.out;
    csv_file csv = read_csv(path("output.csv"));
    // The chosen algorithm also has a line of its own in the tree, indented further than the
    // "algorithm = ..." line.
    EXPECT_TRUE(contains(csv.text, std::string("\n#       ") + algorithm + "\n"));
    EXPECT_EQ("lp__,log_p__,log_g__,mu,sigma", join(csv.columns)) << algorithm;
    // One row for the mean of the approximation and then the 50 output samples. The first row has
    // 0 in its three leading columns because it isn't a draw, and its mu is at index 3.
    ASSERT_EQ(51u, csv.rows.size()) << algorithm;
    EXPECT_EQ(0, csv.rows[0][0]);
    EXPECT_EQ(0, csv.rows[0][1]);
    EXPECT_EQ(0, csv.rows[0][2]);
    EXPECT_EQ("# Stepsize adaptation complete.", csv.body_comments.at(0));
    EXPECT_NEAR(1.2, csv.rows[0][3], 0.5) << algorithm;
    // The library writes the column names of the ELBO trace as a comment line.
    csv_file elbo = read_csv(path("elbo.csv"));
    EXPECT_EQ("# iter,time_in_seconds,ELBO", elbo.comments.back());
    // Since the names are in a comment, read_csv has put the first data row into columns. Its size
    // of 3 is therefore the number of fields in a row, and rows is non-empty just when the trace
    // has at least two entries.
    EXPECT_EQ(3u, elbo.columns.size());
    EXPECT_FALSE(elbo.rows.empty());
  }
}

TEST_F(DriverRunTest, DiagnoseAndInitialValues) {
  // The same values as JSON and as R dump text, so both readers must lead to the same
  // unconstrained start.
  write("init.json", R"({"mu": 3, "sigma": 2})");
  write("init.R", "mu <- 3\nsigma <- 2");
  struct init_case {
    const char* init;
    const char* mu_value;
    const char* sigma_value;  // unconstrained: log(sigma)
  };
  // diagnose prints unconstrained values. mu is unbounded and stays 3, while sigma = 2 becomes
  // log(2) = 0.693147. init=0 sets the unconstrained values themselves to 0, which corresponds to
  // sigma = exp(0) = 1.
  const std::vector<init_case> cases = {
      {"init=0", "0", "0"},
      {"init=init.json", "3", "0.693147"},
      {"init=init.R", "3", "0.693147"},
  };
  for (const init_case& c : cases) {
    run_result r = run_ok(normal_program, std::string("diagnose data file=data.json ") + c.init);
    EXPECT_TRUE(contains(r.out, "TEST GRADIENT MODE")) << r.out;
    csv_file csv = read_csv(path("output.csv"));
    // This method has no table to write. columns stays empty whether the file has no uncommented
    // line or a blank one.
    EXPECT_TRUE(csv.columns.empty() || (csv.columns.size() == 1 && csv.columns[0].empty()));
    EXPECT_TRUE(contains(csv.text, "\n#  Log probability=")) << csv.text;
    EXPECT_TRUE(contains(csv.text, "#  param idx           value           model     finite diff"
                                   "           error\n"));
    // The index is padded with blanks to a fixed width, so the pattern can find a row of the
    // gradient table by its exact text. Row 0 is mu and row 1 is sigma, in the model's order of
    // parameters.
    const std::size_t row0 = csv.text.find("\n#          0 ");
    const std::size_t row1 = csv.text.find("\n#          1 ");
    ASSERT_NE(row0, std::string::npos) << csv.text;
    ASSERT_NE(row1, std::string::npos) << csv.text;
    // Skips the newline and the '#', so that the first two words read are the index and the value.
    std::istringstream first(csv.text.substr(row0 + 2));
    std::istringstream second(csv.text.substr(row1 + 2));
    std::string index, value;
    first >> index >> value;
    EXPECT_EQ(c.mu_value, value) << c.init;
    second >> index >> value;
    EXPECT_EQ(c.sigma_value, value) << c.init;
  }
  // A radius bounds the random unconstrained values.
  run_ok(normal_program, "diagnose data file=data.json init=0.001");
  // The value is random here, so only the start of the row for parameter 0 is matched.
  EXPECT_TRUE(contains(read_file(path("output.csv")), "\n#          0    "));
}

TEST_F(DriverRunTest, GenerateQuantities) {
  // save_warmup=1 puts 50 + 40 = 90 rows into the fit, and the second run has to produce one row
  // for each of them.
  run_ok(replicate_program, "sample num_samples=40 num_warmup=50 save_warmup=1 data "
                            "file=data.json output file=fit.csv");
  run_result r = run_ok(replicate_program, "generate_quantities fitted_params=fit.csv data "
                                           "file=data.json output file=gq.csv");
  csv_file fit = read_csv(path("fit.csv"));
  csv_file gq = read_csv(path("gq.csv"));
  EXPECT_TRUE(contains(gq.text, "\n#     fitted_params = fit.csv\n"));
  EXPECT_EQ("y_rep,mu_sq", join(gq.columns));
  // Every draw of the file, warm-up included.
  ASSERT_EQ(90u, gq.rows.size());
  ASSERT_EQ(90u, fit.rows.size());
  // Index 7 in the fit is mu, the first column after the sampler's seven, and index 1 in the
  // result is mu_sq. Both files are rounded to six digits: for mu near 1.2 an error of 5e-6 grows
  // to about 2 * 1.2 * 5e-6 = 1.2e-5 in the square, well within the tolerance.
  for (std::size_t i = 0; i < gq.rows.size(); ++i)
    EXPECT_NEAR(fit.rows[i][7] * fit.rows[i][7], gq.rows[i][1], 1e-4 + 1e-5 * gq.rows[i][1]);
  EXPECT_FALSE(contains(gq.text, "Elapsed"));

  // The fitted parameters must be the model's, after the sampler's seven columns.
  run_ok(normal_program, "sample num_samples=10 num_warmup=10 data file=data.json output "
                         "file=normal_fit.csv");
  // An optimize file has just lp__ before mu and sigma, so its parameters aren't where a sampler
  // file has them, and it must be refused as a mismatch.
  run_ok(normal_program, "optimize data file=data.json output file=normal_opt.csv");
  // The other refused inputs: a file with no column row, one with nu in the place of a model
  // parameter, and one with too few columns.
  write("empty_fit.csv", "# nothing\n");
  write("other_fit.csv", nuts_columns + ",nu\n1,1,1,1,1,1,1,0.5\n");
  write("short_fit.csv", "lp__,mu\n1,0.5\n");
  struct gq_error {
    const std::string* program;
    const char* fitted;
    std::string message;
  };
  // The normal model generates nothing, yet with normal_opt.csv the expected message is the
  // mismatch. The columns are therefore checked before the question of whether there is anything
  // to generate, and normal_fit.csv has to pass that check to reach the first message.
  const std::vector<gq_error> errors = {
      {&normal_program, "normal_fit.csv", "Model doesn't generate any quantities of interest."},
      {&replicate_program, "other_fit.csv",
       "Mismatch between model and fitted_parameters csv file \"other_fit.csv\""},
      {&replicate_program, "short_fit.csv",
       "Mismatch between model and fitted_parameters csv file \"short_fit.csv\""},
      {&normal_program, "normal_opt.csv",
       "Mismatch between model and fitted_parameters csv file \"normal_opt.csv\""},
      {&replicate_program, "missing.csv", "Can't open specified file, \"missing.csv\""},
      {&replicate_program, "empty_fit.csv",
       "Error reading fitted param names from sample csv file \"empty_fit.csv\""},
  };
  // Columns after the model's parameters (here sigma) are not looked at.
  run_ok(replicate_program, "generate_quantities fitted_params=normal_fit.csv data "
                            "file=data.json output file=gq.csv");
  // normal_fit.csv was written without its warm-up, so it has 10 draws.
  EXPECT_EQ(10u, read_csv(path("gq.csv")).rows.size());
  for (const gq_error& e : errors) {
    // Failing runs write to another file name than the successful ones.
    r = run(*e.program, std::string("generate_quantities fitted_params=") + e.fitted
                            + " data file=data.json output file=gq_error.csv");
    EXPECT_EQ(1, r.status) << e.fitted;
    EXPECT_TRUE(contains(r.err, e.message)) << e.fitted << "\n" << r.err;
  }
}

TEST_F(DriverRunTest, BadInputFailsWithMessage) {
  // Counted from 0, the second of the two commas after the 2 is character 20, the offset expected
  // in the message.
  write("broken.json", R"({"N": 5, "y": [1, 2,, 3]})");
  write("real_n.json", R"({"N": 2.5, "y": [1, 2]})");
  // N says 3 but y has two elements, which gives "dims declared=(3); dims found=(2)".
  write("short_y.json", R"({"N": 3, "y": [1, 2]})");
  // 200000 nested arrays: the run has to end with a message about the depth limit and status 1,
  // not by using up the stack.
  write("deep.json", "{\"N\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
  write("bad_init.json", R"({"mu": 0, "sigma": -1})");
  // Valid data, so that the cases with a bad init get past reading the data and fail at the
  // initial values.
  write("data.R", "N <- 2\ny <- c(1.5, 2.5)");
  // 2:0 is a descending sequence in R, and it must be refused as a list of dimensions.
  write("endless.R", "N <- 2\ny <- structure(c(1.5, 2.5), .Dim = 2:0)");
  write("a.json", R"({"a": 1})");
  // A directory with a data file's name. The expected message is "Can't read" and not the "Can't
  // open" of a missing file.
  fs::create_directories(path("folder.json"));
  struct bad_case {
    const std::string* program;
    std::string args;
    std::string message;  // in standard error
  };
  // /dev/full can be opened but fails on writing, as on a full disk, so that case covers errors
  // after the file was opened; it needs a system with that device. The num_chains=2 cases show
  // what several chains can't be combined with: the static engine, the unit metric, adaptation
  // switched off and fixed_param. The constant model has no parameters: sample falls back to
  // fixed_param for it, but optimize and variational must refuse.
  const std::vector<bad_case> cases = {
      {&normal_program, "sample", "variable does not exist"},
      {&normal_program, "sample data file=missing.json",
       "Can't open specified file, \"missing.json\""},
      {&normal_program, "sample data file=folder.json",
       "Can't read specified file, \"folder.json\""},
      {&normal_program, "sample data file=broken.json", "Error in JSON parsing \nat offset 20: "},
      {&normal_program, "sample data file=real_n.json",
       "int variable contained non-int values; processing stage=data initialization; variable "
       "name=N"},
      {&normal_program, "sample data file=short_y.json",
       "variable name=y; position=0; dims declared=(3); dims found=(2)"},
      {&normal_program, "sample data file=deep.json", "nested more than 100 levels"},
      {&normal_program, "sample data file=endless.R",
       "the sequence \"2:0\" counts dimensions down to 0"},
      {&normal_program, "sample data file=data.R init=missing.R",
       "Can't open specified file, \"missing.R\""},
      {&normal_program, "sample data file=data.R init=bad_init.json", "Initialization failed"},
      {&normal_program, "sample num_chains=2 data file=data.R init=bad_init.json",
       "Initialization failed"},
      {&normal_program, "sample data file=data.json output file=no/such/dir/out.csv",
       "Can't open output file \"no/such/dir/out.csv\""},
      {&normal_program, "optimize data file=data.json output file=/dev/full",
       "Error writing output file \"/dev/full\""},
      {&normal_program, "sample data file=data.json output diagnostic_file=no/such/diag.csv",
       "no/such/diag.csv"},
      {&normal_program, "sample data file=data.json output profile_file=no/such/profile.csv",
       "no/such/profile.csv"},
      {&normal_program, "sample num_chains=2 algorithm=hmc engine=static data file=data.json",
       "num_chains"},
      {&normal_program, "sample num_chains=2 algorithm=hmc metric=unit_e data file=data.json",
       "num_chains"},
      {&normal_program, "sample num_chains=2 adapt engaged=0 data file=data.json",
       "num_chains"},
      {&normal_program, "sample num_chains=2 algorithm=fixed_param data file=data.json",
       "num_chains"},
      {&normal_program, "sample num_samples=-1 data file=data.json", "num_samples"},
      {&normal_program, "sample no_such_argument=1 data file=data.json", "no_such_argument"},
      {&normal_program, "", "Failed to parse command arguments, cannot run model."},
      {&constant_program, "optimize algorithm=newton data file=a.json",
       "Model contains no parameters, cannot run optimize."},
      {&constant_program, "optimize data file=a.json",
       "Model contains no parameters, cannot run optimize."},
      {&constant_program, "variational data file=a.json",
       "Model contains no parameters, cannot run variational."},
  };
  for (const bad_case& c : cases) {
    run_result r = run(*c.program, c.args);
    // Status 1 exactly: a program ended by a signal or with another code fails here even if it
    // printed the expected message.
    EXPECT_EQ(1, r.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << c.args << "\n" << r.err;
  }
  // Without adaptation no warm-up is needed; the R dump data work the same way.
  run_ok(normal_program, "sample num_warmup=0 num_samples=10 adapt engaged=0 data file=data.R");
}

TEST_F(DriverRunTest, HelpEndsWithSuccess) {
  for (const char* args : {"help", "help-all", "info", "sample help"}) {
    // The four requests must print something, end with 0 and start no sampling. They share one
    // directory, so an output.csv from one of them would also show up in the checks after the
    // later ones.
    run_result r = run(normal_program, args);
    EXPECT_EQ(0, r.status) << args << "\n" << r.err;
    EXPECT_FALSE(r.out.empty()) << args;
    EXPECT_FALSE(fs::exists(path("output.csv"))) << args;
  }
}

}  // namespace
