// The index tables written by examples/generate_data.py, seen through the model:
// EXP and COV against Monte Carlo and closed-form moments of the approximated
// model, grouped against ungrouped pairing tables, and the log density of
// generated data at the true parameters.
#include <logistic_regression_models/vesmor.hpp>
#include <stan/io/json/json_data.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using vesmor_model_namespace::parameter_values;
using vesmor_model_namespace::vesmor_model;
using Vec = Eigen::Matrix<double, -1, 1>;
using Mat = Eigen::Matrix<double, -1, -1>;

const std::string generator = std::string(LRM_SOURCE_DIR) + "/examples/generate_data.py";
const std::string fixture_dir = std::string(LRM_BINARY_DIR) + "/tests/vesmor_tables";

std::string run(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  // Reads to the end of the output before pclose, since closing early would cut off a child still
  // writing. The exit status is known only then, so the output of a failed command is dropped with
  // the exception.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  if (pclose(pipe) != 0)
    throw std::runtime_error("failed: " + command);
  return out;
}

std::string python(const std::string& args) {
  return run(std::string(LRM_PYTHON) + " -B " + generator + " " + args);
}

std::unique_ptr<stan::json::json_data> read_json(std::istream& in) {
  return std::make_unique<stan::json::json_data>(in);
}

std::unique_ptr<stan::json::json_data> read_json_file(const std::string& path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot open " + path);
  return read_json(in);
}

// A vesmor data file for d features with the given pairing layout.
std::string generated_file(int d, const std::string& pairing) {
  // The dimension and the layout are in the name, so tests with different settings do not
  // overwrite each other's files.
  const std::string path
      = fixture_dir + "/vesmor_d" + std::to_string(d) + "_" + pairing + ".json";
  // Written under a private name and renamed, so tests running at once never
  // read a half-written file.
  const std::string partial = path + "." + std::to_string(getpid());
  python("--d " + std::to_string(d) + " --groups 3 --records-per-group 400"
         " --noise-variance 0.5 --seed 11 --pairing " + pairing + " --vesmor-out " + partial);
  if (std::rename(partial.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot rename " + partial);
  return path;
}

Mat matrix(const stan::io::var_context& c, const std::string& name) {
  const std::vector<size_t> dims = c.dims_r(name);
  const std::vector<double> v = c.vals_r(name);
  // The context lists values column by column, as Eigen stores them, so no transpose is needed.
  // The returned Mat is a copy, made before v goes out of scope.
  return Eigen::Map<const Mat>(v.data(), dims.at(0), dims.at(1));
}

Vec vector(const stan::io::var_context& c, const std::string& name) {
  const std::vector<double> v = c.vals_r(name);
  return Eigen::Map<const Vec>(v.data(), v.size());
}

std::string join(const double* v, std::size_t n) {
  std::ostringstream out;
  // 17 significant digits bring a double back unchanged from its text, so the generator and the
  // model work on the same numbers.
  out.precision(17);
  for (std::size_t i = 0; i < n; ++i)
    out << (i ? "," : "") << v[i];
  return out.str();
}

// Parameter values with distinct entries and a squared norm large enough that
// the cubic part of the link is far above the Monte Carlo error.
parameter_values<double> chosen_parameters(int d) {
  // The arrays below hold three entries, so d may be 2 or 3. R must stay positive definite for its
  // Cholesky factor to exist; for d = 3 its determinant is 0.6275.
  Mat R = Mat::Identity(d, d);
  const double off[] = {0.4, -0.25, 0.3};
  R(1, 0) = R(0, 1) = off[0];
  if (d == 3) {
    R(2, 0) = R(0, 2) = off[1];
    R(2, 1) = R(1, 2) = off[2];
  }
  const double tau[] = {1.3, 0.7, 1.1};
  const double direction[] = {0.48, -0.6, 0.64};
  parameter_values<double> p;
  p.L_Omega = R.llt().matrixL();
  p.tau = Eigen::Map<const Vec>(tau, d);
  // For d = 3 the direction is already a unit vector (0.2304 + 0.36 + 0.4096 = 1); for d = 2 the
  // first two entries have length 0.768 and need normalising.
  p.theta = Eigen::Map<const Vec>(direction, d).normalized();
  // theta_norm is the squared length, so theta_DP_scaled has length sqrt(2). The derived fields
  // are filled by hand because these values do not pass through the model's parameter reader, and
  // they must agree with each other.
  p.theta_norm = 2.0;
  p.sqrt_norm = std::sqrt(p.theta_norm);
  p.theta_DP_scaled = p.sqrt_norm * p.theta;
  return p;
}

Mat sigma_of(const parameter_values<double>& p) {
  // For the chosen parameters entry (0, 0) is 1.3^2 = 1.69 and entry (0, 1) is 1.3 * 0.4 * 0.7 =
  // 0.364.
  return p.tau.asDiagonal() * (p.L_Omega * p.L_Omega.transpose()) * p.tau.asDiagonal();
}

struct moments {
  Vec EXP;
  Mat COV;
};

moments model_moments(const std::string& data_file, const parameter_values<double>& p) {
  std::unique_ptr<stan::json::json_data> data = read_json_file(data_file);
  vesmor_model model(*data);
  moments m;
  int statement_index = 0;
  model.monomial_moments(p, m.EXP, m.COV, statement_index);
  return m;
}

class MomentsOfTheTables : public ::testing::TestWithParam<int> {};

TEST_P(MomentsOfTheTables, MatchMonteCarloAndClosedForm) {
  const int d = GetParam();
  const parameter_values<double> p = chosen_parameters(d);
  const moments model = model_moments(generated_file(d, "grouped"), p);

  const Mat sigma = sigma_of(p);
  // The script gets the same theta and Sigma as the model and returns sampled and exact moments.
  // Sigma is symmetric, so it does not matter that join walks it column by column.
  std::istringstream out(python("--moments --samples 200000 --batches 20 --seed 3"
                                " --theta-dp-scaled " + join(p.theta_DP_scaled.data(), d)
                                + " --sigma " + join(sigma.data(), d * d)));
  std::unique_ptr<stan::json::json_data> mc = read_json(out);
  const Vec mean = vector(*mc, "mean"), mean_se = vector(*mc, "mean_se");
  const Vec exact_mean = vector(*mc, "exact_mean");
  const Mat cov = matrix(*mc, "cov"), cov_se = matrix(*mc, "cov_se");
  const Mat exact_cov = matrix(*mc, "exact_cov");

  const int stats = d + d * (d + 1) / 2;
  // Five statistics for d = 2 and nine for d = 3. These checks must be fatal, as the loops below
  // index by stats.
  ASSERT_EQ(model.EXP.size(), stats);
  ASSERT_EQ(model.COV.rows(), stats);
  ASSERT_EQ(model.COV.cols(), stats);
  for (int i = 0; i < stats; ++i) {
    // The sampled value may be off by five standard errors; the seed is fixed, so the draw is not
    // a fresh one in each run. The 1e-12 leaves room for rounding where the standard error is zero
    // or tiny.
    EXPECT_NEAR(model.EXP(i), mean(i), 5 * mean_se(i) + 1e-12) << "EXP entry " << i;
    // The sharper check: its bound is absolute near zero and relative for large values.
    EXPECT_NEAR(model.EXP(i), exact_mean(i), 1e-10 * (1 + std::abs(exact_mean(i))))
        << "EXP entry " << i;
    for (int j = 0; j < stats; ++j) {
      EXPECT_NEAR(model.COV(i, j), cov(i, j), 5 * cov_se(i, j) + 1e-12)
          << "COV entry " << i << ", " << j;
      EXPECT_NEAR(model.COV(i, j), exact_cov(i, j), 1e-10 * (1 + std::abs(exact_cov(i, j))))
          << "COV entry " << i << ", " << j;
    }
  }
}

TEST_P(MomentsOfTheTables, GroupedAndUngroupedPairingsAgree) {
  const int d = GetParam();
  const parameter_values<double> p = chosen_parameters(d);
  const moments grouped = model_moments(generated_file(d, "grouped"), p);
  const moments ungrouped = model_moments(generated_file(d, "ungrouped"), p);
  ASSERT_EQ(grouped.EXP.size(), ungrouped.EXP.size());
  ASSERT_EQ(grouped.COV.size(), ungrouped.COV.size());
  for (int i = 0; i < grouped.EXP.size(); ++i)
    EXPECT_NEAR(grouped.EXP(i), ungrouped.EXP(i), 1e-12 * (1 + std::abs(grouped.EXP(i))));
  // The two layouts may add up the same moment from different numbers of terms, so agreement is to
  // rounding, not exact. The single index walks the whole matrix in storage order.
  for (int i = 0; i < grouped.COV.size(); ++i)
    EXPECT_NEAR(grouped.COV(i), ungrouped.COV(i), 1e-12 * (1 + std::abs(grouped.COV(i))));
}

INSTANTIATE_TEST_SUITE_P(VesmorTables, MomentsOfTheTables, ::testing::Values(2, 3));

// Unconstrained values of the parameters {theta, theta_norm} with the file's
// true L_Omega and tau.
std::vector<double> unconstrained(const vesmor_model& model, const stan::io::var_context& data,
                                  const Vec& theta, double theta_norm) {
  // The point is written as JSON and passed through transform_inits, so the model itself does the
  // mapping to the unconstrained space and the order of its parameters need not be known here.
  const Mat omega = matrix(data, "true_Omega");
  const Mat L = omega.llt().matrixL();
  const Vec tau = vector(data, "true_tau");
  std::ostringstream init;
  init.precision(17);
  init << "{\"theta\":[" << join(theta.data(), theta.size()) << "],\"L_Omega\":[";
  for (int i = 0; i < L.rows(); ++i) {
    // A row of a column-major matrix is not contiguous, and join reads through a plain pointer, so
    // the row is copied first.
    const Vec row = L.row(i).transpose();
    init << (i ? "," : "") << "[" << join(row.data(), row.size()) << "]";
  }
  init << "],\"tau\":[" << join(tau.data(), tau.size()) << "],\"theta_norm\":" << theta_norm
       << "}";
  std::istringstream in(init.str());
  stan::json::json_data inits(in);
  std::vector<int> params_i;
  std::vector<double> params_r;
  model.transform_inits(inits, params_i, params_r, nullptr);
  return params_r;
}

class GeneratedData : public ::testing::TestWithParam<const char*> {};

// The data carry the truth: the log density is finite there and well above
// its value at the reflected regression vector.
TEST_P(GeneratedData, LogDensityFavoursTheTruth) {
  std::string path = GetParam();
  path = path == "example" ? std::string(LRM_SOURCE_DIR) + "/examples/vesmor.data.json"
                           : generated_file(2, "ungrouped");
  std::unique_ptr<stan::json::json_data> data = read_json_file(path);
  vesmor_model model(*data);
  const Vec theta = vector(*data, "true_theta");
  const double theta_norm = data->vals_r("true_theta_norm").at(0);
  std::vector<int> params_i;

  std::vector<double> truth = unconstrained(model, *data, theta, theta_norm);
  // Only theta changes sign. Its standard normal prior is the same at both points, while the means
  // of the degree 1 statistics are odd in theta and flip; those of degree 2 do not depend on it.
  std::vector<double> reflected = unconstrained(model, *data, -theta, theta_norm);
  const double at_truth = model.log_prob<false, true>(truth, params_i, nullptr);
  const double at_reflected = model.log_prob<false, true>(reflected, params_i, nullptr);
  EXPECT_TRUE(std::isfinite(at_truth));
  EXPECT_GT(at_truth, at_reflected + 10);
}

INSTANTIATE_TEST_SUITE_P(VesmorTables, GeneratedData, ::testing::Values("example", "generated"));

}  // namespace
