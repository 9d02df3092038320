// The vesmor program end to end on data from the example generator: sampling
// recovers the regression that generated the records, the other methods run
// on the same data, and generate_quantities refuses a model without
// generated quantities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string program = std::string(LRM_BINARY_DIR) + "/vesmor";
const std::string generator = std::string(LRM_SOURCE_DIR) + "/examples/generate_data.py";

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Columns of a CSV output file by name, comment lines skipped.
std::map<std::string, std::vector<double>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> columns;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::stringstream fields(line);
    std::string field;
    if (names.empty()) {
      while (std::getline(fields, field, ','))
        names.push_back(field);
      continue;
    }
    for (std::size_t i = 0; std::getline(fields, field, ','); ++i)
      columns[names.at(i)].push_back(std::stod(field));
  }
  return columns;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

// JSON numbers of one flat array variable of the generator's file.
std::vector<double> json_array(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\"" + name + "\"");
  const std::size_t open = text.find('[', at);
  const std::size_t close = text.find(']', open);
  std::stringstream s(text.substr(open + 1, close - open - 1));
  std::vector<double> values;
  std::string field;
  while (std::getline(s, field, ','))
    values.push_back(std::stod(field));
  return values;
}

// Every test process works in a folder of its own (ctest may run them at once).
std::string folder;

class VesmorProgram : public ::testing::Test {
 protected:
  // d = 3, six groups of 500 records, noise variance 0.1; a squared norm of
  // 0.3 keeps x'theta where its cubic approximation holds.
  static void SetUpTestSuite() {
    char pattern[] = "vesmor_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_EQ(run("python3 " + generator
                  + " --d 3 --groups 6 --records-per-group 500 --noise-variance 0.1"
                    " --seed 3 --theta-norm 0.3 --vesmor-out vesmor_e2e.json"),
              0);
    ASSERT_EQ(run(program
                  + " sample num_samples=1000 num_warmup=500 data file=vesmor_e2e.json"
                    " random seed=11 output file=vesmor_e2e_sample.csv refresh=0"
                    " > vesmor_e2e_sample.log 2>&1"),
              0);
  }
  static void TearDownTestSuite() {
    if (!folder.empty() && chdir("..") == 0)
      run("rm -rf " + folder);
  }
};

TEST_F(VesmorProgram, SamplingPutsTheTrueRegressionInsideItsPosteriorBulk) {
  const std::vector<double> truth = json_array(slurp("vesmor_e2e.json"), "true_theta_DP_scaled");
  ASSERT_EQ(truth.size(), 3u);
  auto draws = read_csv("vesmor_e2e_sample.csv");
  for (int k = 1; k <= 3; ++k) {
    const std::vector<double>& v = draws["theta_DP_scaled." + std::to_string(k)];
    ASSERT_EQ(v.size(), 1000u);
    EXPECT_LT(quantile(v, 0.025), truth[k - 1]) << "theta_DP_scaled." << k;
    EXPECT_GT(quantile(v, 0.975), truth[k - 1]) << "theta_DP_scaled." << k;
    // and the bulk is informative: narrower than the truth's own size
    EXPECT_LT(quantile(v, 0.975) - quantile(v, 0.025), std::abs(truth[k - 1]));
  }
}

TEST_F(VesmorProgram, OtherMethodsRunOnTheSameData) {
  // Started from the true point, whose gradients are moderate (the
  // gradient test of diagnose compares absolute errors).
  std::ofstream("vesmor_e2e_init.json")
      << R"({"theta": [0.4242640687119285, -0.565685424949238, 0.7071067811865475],)"
         R"( "L_Omega": [[1.0, 0.0, 0.0], [0.3, 0.9539392014169457, 0.0],)"
         R"( [0.09, 0.28618176042508364, 0.9539392014169457]],)"
         R"( "tau": [0.7, 1.0, 1.3], "theta_norm": 0.3})";
  for (const std::string method : {"optimize", "variational", "diagnose"}) {
    SCOPED_TRACE(method);
    const std::string out = "vesmor_e2e_" + method + ".csv";
    EXPECT_EQ(run(program + " " + method
                  + " data file=vesmor_e2e.json init=vesmor_e2e_init.json random seed=4"
                    " output file="
                  + out + " > vesmor_e2e_" + method + ".log 2>&1"),
              0)
        << slurp("vesmor_e2e_" + method + ".log");
  }
  auto mode = read_csv("vesmor_e2e_optimize.csv");
  ASSERT_EQ(mode["theta_norm"].size(), 1u);
  EXPECT_NEAR(mode["theta_norm"][0], 0.3, 0.15);
}

TEST_F(VesmorProgram, GenerateQuantitiesStopsWithoutQuantities) {
  EXPECT_NE(run(program
                + " generate_quantities fitted_params=vesmor_e2e_sample.csv"
                  " data file=vesmor_e2e.json output file=vesmor_e2e_gq.csv"
                  " > vesmor_e2e_gq.out 2> vesmor_e2e_gq.err"),
            0);
  EXPECT_NE(slurp("vesmor_e2e_gq.err").find("Model doesn't generate any quantities of interest."),
            std::string::npos)
      << slurp("vesmor_e2e_gq.err");
}

}  // namespace
