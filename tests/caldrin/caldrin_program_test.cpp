// The caldrin program end to end: every driver method on records simulated
// from a known coefficient vector, checked against computations of the test's own.
#include "../program_run.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_run::run_result;

const std::string program = std::string(LRM_BINARY_DIR) + "/caldrin";

// --- the fixture data ----------------------------------------------------------

struct records {
  // Column 0 holds ones for the intercept. Outcomes are 0 or 1 kept as doubles, so vector
  // arithmetic such as y_train - p needs no conversion.
  Eigen::MatrixXd x_train;
  Eigen::VectorXd y_train;
  Eigen::MatrixXd x_test;
};

// Intercept and two standard-normal features; outcomes drawn from the model.
records simulate(int N, int N_test, unsigned seed) {
  // The order follows the columns: intercept, first feature, second feature. With both features at
  // 0 the probability of outcome 1 is 1 / (1 + exp(-0.4)), about 0.599.
  const Eigen::Vector3d coefficients(0.4, -1.1, 0.7);
  // The engine's sequence is fixed by the seed, but the standard leaves the distributions'
  // algorithms to the library, so records can differ between platforms. Expected values must
  // therefore be computed from the records, not stored as numbers.
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  records r{Eigen::MatrixXd(N, 3), Eigen::VectorXd(N), Eigen::MatrixXd(N_test, 3)};
  for (int i = 0; i < N; ++i) {
    r.x_train.row(i) << 1, normal(gen), normal(gen);
    const double p = 1 / (1 + std::exp(-r.x_train.row(i).dot(coefficients)));
    // uniform gives values in [0, 1), so the comparison is true with probability p.
    r.y_train(i) = uniform(gen) < p ? 1 : 0;
  }
  for (int i = 0; i < N_test; ++i)
    r.x_test.row(i) << 1, normal(gen), normal(gen);
  return r;
}

// Writes the matrix as an array of row arrays: a matrix with rows (1, 2) and (3, 4) becomes [[1,
// 2], [3, 4]]. With no rows the result is [].
std::string json_matrix(const Eigen::MatrixXd& m) {
  std::ostringstream s;
  // Seventeen significant digits bring a double back unchanged, so the program works on the same
  // records as the test's own computations. Fewer digits would add rounding error to comparisons
  // as tight as 1e-12.
  s.precision(17);
  s << "[";
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    s << (i ? ", [" : "[");
    for (Eigen::Index j = 0; j < m.cols(); ++j)
      s << (j ? ", " : "") << m(i, j);
    s << "]";
  }
  s << "]";
  return s.str();
}

// The stream closes when the function returns, so the file is complete before a test starts the
// program.
void write_data(const fs::path& file, const records& r) {
  std::ofstream out(file);
  out << "{\"N\": " << r.x_train.rows() << ", \"N_test\": " << r.x_test.rows()
      << ", \"d\": " << r.x_train.cols() << ", \"y_train\": [";
  // The outcomes are written as integers because the model reads y_train as int; a real number in
  // an int field is refused, as the bad data test shows for N.
  for (Eigen::Index i = 0; i < r.y_train.size(); ++i)
    out << (i ? ", " : "") << static_cast<int>(r.y_train(i));
  out << "], \"x_train\": " << json_matrix(r.x_train)
      << ", \"x_test\": " << json_matrix(r.x_test) << "}\n";
}

// --- the posterior mode, by Newton's method -----------------------------------------

Eigen::VectorXd inverse_logit(const Eigen::VectorXd& v) {
  // Works element by element: 0 gives exactly 0.5, and a very negative entry makes exp overflow to
  // infinity, whose inverse is 0.
  return (1 + (-v.array()).exp()).inverse().matrix();
}

// Maximises -|theta|^2/2 + sum y eta - log(1 + exp(eta)), eta = X theta.
Eigen::VectorXd newton_map(const records& r) {
  const Eigen::Index d = r.x_train.cols();
  // At the zero vector all fitted probabilities are 0.5, so the first Hessian has weights of 0.25.
  Eigen::VectorXd theta = Eigen::VectorXd::Zero(d);
  for (int iteration = 0; iteration < 100; ++iteration) {
    const Eigen::VectorXd p = inverse_logit(r.x_train * theta);
    // The prior contributes -theta and the likelihood X^T (y - p). Both vanish together only at
    // the mode.
    const Eigen::VectorXd gradient = -theta + r.x_train.transpose() * (r.y_train - p);
    const Eigen::VectorXd w = (p.array() * (1 - p.array())).matrix();
    // The weights p(1 - p) are never negative, so the Hessian is at most minus the identity. It
    // can always be inverted, even with collinear features, and the objective has a single
    // maximum.
    const Eigen::MatrixXd hessian = -Eigen::MatrixXd::Identity(d, d)
                                    - r.x_train.transpose() * w.asDiagonal() * r.x_train;
    // The step is the inverse Hessian times the gradient, and subtracting it moves uphill because
    // the Hessian is negative definite. With the prior alone, gradient -theta and Hessian -1 give
    // step = theta, so one iteration lands on 0.
    const Eigen::VectorXd step = hessian.ldlt().solve(gradient);
    theta -= step;
    // The bound is close to rounding error for coefficients near 1. If rounding keeps the step
    // above it, the limit of 100 iterations ends the loop and the latest theta is returned.
    if (step.norm() < 1e-15)
      break;
  }
  return theta;
}

// Log density without the prior's constant.
double log_density(const records& r, const Eigen::VectorXd& theta) {
  const Eigen::VectorXd eta = r.x_train * theta;
  // The standard normal prior's share. The term left out is -d/2 log(2 pi), about -2.757 for d =
  // 3; the variational test adds it back.
  double lp = -0.5 * theta.squaredNorm();
  // An outcome of 1 adds log p and an outcome of 0 adds log(1 - p). At eta = 0 both are -log 2,
  // about -0.693.
  for (Eigen::Index i = 0; i < eta.size(); ++i)
    lp += r.y_train(i) * eta(i) - std::log1p(std::exp(eta(i)));
  return lp;
}

// --- running the program and reading its output --------------------------------

run_result run(const fs::path& dir, const std::string& arguments) {
  // File names inside the arguments are relative to dir: the tests pass file=output.csv and then
  // read dir / "output.csv".
  return program_run::run_in(dir, program, arguments);
}

// An output file in three parts. Comment lines keep their leading '#', and the header stays empty
// when the file has nothing but comments, as after diagnose.
struct csv {
  std::vector<std::string> comments;
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;

  // Finds a column by its exact name. A missing name is recorded as a failure without stopping the
  // test, and index 0 is returned so that the caller can carry on.
  int column(const std::string& name) const {
    for (std::size_t k = 0; k < header.size(); ++k)
      if (header[k] == name)
        return static_cast<int>(k);
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  double value(std::size_t row, const std::string& name) const {
    // Both at calls check bounds, so a missing row or a row shorter than the header throws instead
    // of reading past the end.
    return rows.at(row).at(static_cast<std::size_t>(column(name)));
  }
};

// Cuts at commas: "a,,b" gives three fields with an empty one in the middle, and an empty line
// gives no fields. Quotes have no special meaning.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string field;
  while (std::getline(s, field, ','))
    fields.push_back(field);
  return fields;
}

csv read_csv(const fs::path& file) {
  csv result;
  // A file that can't be opened yields an empty csv, with no error of its own. Tests should
  // therefore check the number of rows before they use values.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // A blank line after the header would otherwise count as a row without fields and upset the
    // row counts.
    if (line.empty())
      continue;
    // Comment lines are collected wherever they stand, also between the header and the rows or
    // after the last row.
    if (line[0] == '#') {
      result.comments.push_back(line);
    } else if (result.header.empty()) {
      result.header = split(line);
    } else {
      std::vector<double> row;
      // strtod also reads nan and inf, which then fail the later comparisons, and it gives 0 for a
      // field without a number.
      for (const std::string& field : split(line))
        row.push_back(std::strtod(field.c_str(), nullptr));
      result.rows.push_back(row);
    }
  }
  return result;
}

// Names in the order of the output columns, numbered from 1, while the loops over vectors count
// from 0. model_columns(0, 3) gives only y_Test.1 to y_Test.3.
std::vector<std::string> model_columns(int d, int N_test) {
  std::vector<std::string> names;
  for (int k = 1; k <= d; ++k)
    names.push_back("theta_non_private." + std::to_string(k));
  for (int i = 1; i <= N_test; ++i)
    names.push_back("y_Test." + std::to_string(i));
  return names;
}

// The first list is taken by value, so the insertion changes a copy and callers can pass a braced
// list directly.
std::vector<std::string> with_leading(std::vector<std::string> leading,
                                      const std::vector<std::string>& rest) {
  leading.insert(leading.end(), rest.begin(), rest.end());
  return leading;
}

bool has_comment(const csv& c, const std::string& text) {
  for (const std::string& line : c.comments)
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

// --- the suite -------------------------------------------------------------------

class CaldrinProgram : public ::testing::Test {
 protected:
  static constexpr int N = 120;
  static constexpr int N_test = 5;
  static constexpr int d = 3;

  static void SetUpTestSuite() {
    // Built once per process before the suite's first test and then only read by the tests. The
    // records must come first, because the mode is computed from them.
    data_ = new records(simulate(N, N_test, 20261231));
    map_ = new Eigen::VectorXd(newton_map(*data_));
  }

  static void TearDownTestSuite() {
    delete data_;
    delete map_;
  }

  // A fresh folder for one run, holding the data file. Folders are named by
  // test, so the tests may run in parallel processes.
  static fs::path folder(const std::string& name) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path dir = fs::current_path() / "caldrin_program_runs" / test / name;
    // Clears what an earlier run left behind, so that an old output.csv can't pass for the result
    // of a program that wrote nothing. A folder that doesn't exist yet is no error here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_data(dir / "caldrin.data.json", *data_);
    return dir;
  }

  // A sampling run, for the test that reads it back.
  static fs::path sampling_run() {
    // Two tests call this, and the test's name in the path gives each its own copy of the run.
    fs::path dir = folder("sample");
    const run_result r = run(dir,
                             "sample num_samples=400 num_warmup=400 data file=caldrin.data.json "
                             "random seed=7 output file=output.csv sig_figs=12");
    // ASSERT macros return without a value and so can't be used in a function that returns a path.
    // The callers stop on the row count instead.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return dir;
  }

  // Every row's y_Test equals the inverse logit of the test records times its coefficients.
  static void expect_consistent_predictions(const csv& c, std::size_t first_row,
                                            double tolerance) {
    // The coefficients are taken from the same row as the predictions, so the tolerance has to
    // cover the digits lost in printing both. A failed ASSERT leaves this helper, not the test
    // that called it.
    for (std::size_t row = first_row; row < c.rows.size(); ++row) {
      Eigen::VectorXd theta(d);
      for (int k = 0; k < d; ++k)
        theta(k) = c.value(row, "theta_non_private." + std::to_string(k + 1));
      const Eigen::VectorXd p = inverse_logit(data_->x_test * theta);
      for (int i = 0; i < N_test; ++i)
        ASSERT_NEAR(c.value(row, "y_Test." + std::to_string(i + 1)), p(i), tolerance)
            << "row " << row << ", record " << i + 1;
    }
  }

  // Divides by the number of rows from first_row on, so at least one must remain; the caller
  // asserts the row count beforehand.
  static Eigen::VectorXd mean_coefficients(const csv& c, std::size_t first_row) {
    Eigen::VectorXd mean = Eigen::VectorXd::Zero(d);
    for (std::size_t row = first_row; row < c.rows.size(); ++row)
      for (int k = 0; k < d; ++k)
        mean(k) += c.value(row, "theta_non_private." + std::to_string(k + 1));
    return mean / static_cast<double>(c.rows.size() - first_row);
  }

  static records* data_;
  static Eigen::VectorXd* map_;
};

// Static members that aren't inline need a definition outside the class, or the program doesn't
// link.
records* CaldrinProgram::data_ = nullptr;
Eigen::VectorXd* CaldrinProgram::map_ = nullptr;

TEST_F(CaldrinProgram, SampleDrawsTheCoefficientsAndPredicts) {
  const csv c = read_csv(sampling_run() / "output.csv");
  EXPECT_TRUE(has_comment(c, "model = caldrin_model"));
  EXPECT_TRUE(has_comment(c, "stanc_version = stanc3 v2.30.0"));
  // The whole header is compared, names and order: seven sampler columns, three coefficients and
  // five predictions, fifteen in all.
  EXPECT_EQ(c.header, with_leading({"lp__", "accept_stat__", "stepsize__", "treedepth__",
                                    "n_leapfrog__", "divergent__", "energy__"},
                                   model_columns(d, N_test)));
  // Only the 400 kept draws are in the file; the warmup iterations are not.
  ASSERT_EQ(c.rows.size(), 400u);
  expect_consistent_predictions(c, 0, 1e-10);
  // lp__ of each draw is the log density without constants at its coefficients.
  for (std::size_t row = 0; row < c.rows.size(); row += 37) {
    // The step of 37 checks eleven draws spread over the run, rows 0, 37 and so on up to 370.
    Eigen::VectorXd theta(d);
    for (int k = 0; k < d; ++k)
      theta(k) = c.value(row, "theta_non_private." + std::to_string(k + 1));
    EXPECT_NEAR(c.value(row, "lp__"), log_density(*data_, theta), 1e-8) << row;
  }
  // The posterior of 120 records is close to normal around its mode.
  const Eigen::VectorXd mean = mean_coefficients(c, 0);
  // The bound of 0.1 covers both the random error of 400 draws and the gap between the posterior's
  // mean and its mode.
  for (int k = 0; k < d; ++k)
    EXPECT_NEAR(mean(k), (*map_)(k), 0.1) << k;
}

TEST_F(CaldrinProgram, OptimizeFindsTheMode) {
  struct optimizer {
    std::string name, settings;
    // Bound on the error of each coefficient. For lp__ the test uses 100 times its square, because
    // the gradient is zero at the mode and an error e in theta changes the density only in the
    // order of e squared: 1e-4 for newton gives 1e-6.
    double tolerance;
  };
  const std::vector<optimizer> optimizers{
      {"lbfgs",
       "algorithm=lbfgs tol_obj=1e-20 tol_rel_obj=1e-3 tol_grad=1e-12 tol_rel_grad=1 "
       "tol_param=1e-12",
       1e-6},
      {"bfgs",
       "algorithm=bfgs tol_obj=1e-20 tol_rel_obj=1e-3 tol_grad=1e-12 tol_rel_grad=1 "
       "tol_param=1e-12",
       1e-6},
      // Newton's method stops once an iteration gains at most 1e-8 in lp__.
      {"newton", "algorithm=newton", 1e-4},
  };
  for (const optimizer& o : optimizers) {
    SCOPED_TRACE(o.name);
    const fs::path dir = folder("optimize_" + o.name);
    const run_result r = run(dir, "optimize " + o.settings
                                      + " data file=caldrin.data.json random seed=3 "
                                        "output file=output.csv sig_figs=15");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const csv c = read_csv(dir / "output.csv");
    EXPECT_EQ(c.header, with_leading({"lp__"}, model_columns(d, N_test)));
    // Only the final point is written here; the test of initial values sets save_iterations=1 to
    // get the path as well.
    ASSERT_EQ(c.rows.size(), 1u);
    for (int k = 0; k < d; ++k)
      EXPECT_NEAR(c.value(0, "theta_non_private." + std::to_string(k + 1)), (*map_)(k),
                  o.tolerance)
          << k;
    // lp__ is the objective: the log density without the prior's constant.
    EXPECT_NEAR(c.value(0, "lp__"), log_density(*data_, *map_), o.tolerance * o.tolerance * 100);
    expect_consistent_predictions(c, 0, 1e-12);
  }
}

TEST_F(CaldrinProgram, VariationalApproximatesThePosterior) {
  const fs::path dir = folder("variational");
  const run_result r = run(dir,
                           "variational output_samples=300 data file=caldrin.data.json "
                           "random seed=5 output file=output.csv sig_figs=12");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const csv c = read_csv(dir / "output.csv");
  EXPECT_EQ(c.header, with_leading({"lp__", "log_p__", "log_g__"}, model_columns(d, N_test)));
  // One row for the mean, then the 300 draws asked for.
  ASSERT_EQ(c.rows.size(), 301u);
  // First row: the mean of the approximation.
  EXPECT_EQ(c.value(0, "lp__"), 0);
  EXPECT_EQ(c.value(0, "log_p__"), 0);
  EXPECT_EQ(c.value(0, "log_g__"), 0);
  for (int k = 0; k < d; ++k)
    EXPECT_NEAR(c.value(0, "theta_non_private." + std::to_string(k + 1)), (*map_)(k), 0.25)
        << k;
  // This includes row 0, whose predictions are computed from the mean coefficients and are not an
  // average over the draws.
  expect_consistent_predictions(c, 0, 1e-10);
  // log_p__ of each draw is the model's full log density.
  const double prior_constant = -0.5 * d * std::log(2 * 3.14159265358979323846);
  // Starts at 1 because the mean's row holds 0 in log_p__ instead of a density.
  for (std::size_t row = 1; row < c.rows.size(); row += 29) {
    Eigen::VectorXd theta(d);
    for (int k = 0; k < d; ++k)
      theta(k) = c.value(row, "theta_non_private." + std::to_string(k + 1));
    EXPECT_NEAR(c.value(row, "log_p__"), log_density(*data_, theta) + prior_constant, 1e-6)
        << row;
  }
}

TEST_F(CaldrinProgram, DiagnoseComparesTheGradientWithFiniteDifferences) {
  const fs::path dir = folder("diagnose");
  const run_result r =
      run(dir, "diagnose data file=caldrin.data.json random seed=9 output file=output.csv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const csv c = read_csv(dir / "output.csv");
  // diagnose writes its results as comment lines, so they are taken from c.comments below.
  EXPECT_TRUE(c.header.empty());
  EXPECT_TRUE(has_comment(c, "Log probability="));
  // "#  param idx  value  model  finite diff  error", then one line per coefficient.
  std::vector<std::vector<double>> table;
  bool in_table = false;
  for (const std::string& line : c.comments) {
    if (line.find("param idx") != std::string::npos) {
      in_table = true;
      continue;
    }
    // Drops the '#', which read_csv guarantees as the first character.
    std::istringstream s(line.substr(1));
    std::vector<double> fields;
    double v;
    // Reading stops at the first word that isn't a number, so lines of text yield few fields or
    // none, and only rows of the table reach five.
    while (s >> v)
      fields.push_back(v);
    if (in_table && fields.size() == 5)
      table.push_back(fields);
  }
  // Must stop the test on a wrong count, since the loops below index three rows.
  ASSERT_EQ(table.size(), 3u) << r.out;
  Eigen::VectorXd theta(d);
  for (int k = 0; k < d; ++k) {
    // The program numbers the parameters from 0 in this table, unlike the column names, which
    // start at 1.
    EXPECT_EQ(table[k][0], k);
    theta(k) = table[k][1];
  }
  // The gradient at the printed point, by the same formula as in newton_map.
  const Eigen::VectorXd gradient
      = -theta + data_->x_train.transpose() * (data_->y_train - inverse_logit(data_->x_train * theta));
  for (int k = 0; k < d; ++k) {
    // Six printed digits of the point and of the gradient.
    EXPECT_NEAR(table[k][2], gradient(k), 1e-3 * (1 + std::abs(gradient(k)))) << k;
    // The program's own gradient against its finite differences. The bound grows with the
    // gradient: for a value of 50 it is 1e-4 * 51, or 0.0051.
    EXPECT_NEAR(table[k][2], table[k][3], 1e-4 * (1 + std::abs(gradient(k)))) << k;
    EXPECT_LT(std::abs(table[k][4]), 1e-5) << k;
  }
}

TEST_F(CaldrinProgram, GenerateQuantitiesPredictsFromEveryFittedDraw) {
  const fs::path fit = sampling_run();
  const csv fitted = read_csv(fit / "output.csv");
  ASSERT_EQ(fitted.rows.size(), 400u);
  const fs::path dir = folder("generate_quantities");
  // The copy lets the run name the fitted draws relative to its own folder.
  fs::copy_file(fit / "output.csv", dir / "fitted.csv");
  const run_result r = run(dir,
                           "generate_quantities fitted_params=fitted.csv "
                           "data file=caldrin.data.json output file=output.csv sig_figs=12");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const csv c = read_csv(dir / "output.csv");
  ASSERT_EQ(c.rows.size(), fitted.rows.size());
  // Called only for its failure report when a prediction column is missing.
  for (int i = 1; i <= N_test; ++i)
    c.column("y_Test." + std::to_string(i));
  for (std::size_t row = 0; row < c.rows.size(); ++row) {
    // The coefficients come from the fitted file and the predictions from the new one, so row i of
    // both must belong to the same draw. expect_consistent_predictions reads both from one file
    // and doesn't fit here.
    Eigen::VectorXd theta(d);
    for (int k = 0; k < d; ++k)
      theta(k) = fitted.value(row, "theta_non_private." + std::to_string(k + 1));
    const Eigen::VectorXd p = inverse_logit(data_->x_test * theta);
    for (int i = 0; i < N_test; ++i)
      ASSERT_NEAR(c.value(row, "y_Test." + std::to_string(i + 1)), p(i), 1e-10)
          << "row " << row << ", record " << i + 1;
  }
}

TEST_F(CaldrinProgram, InitialValuesComeFromAFile) {
  const fs::path dir = folder("init");
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the program reads it.
  std::ofstream(dir / "init.json") << "{\"theta_non_private\": [0.125, -0.25, 2]}\n";
  std::ofstream(dir / "short.json") << "{\"theta_non_private\": [0.125, -0.25]}\n";
  // The saved iterations start with the initial point.
  run_result r = run(dir,
                     "optimize save_iterations=1 data file=caldrin.data.json init=init.json "
                     "output file=output.csv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const csv c = read_csv(dir / "output.csv");
  ASSERT_GE(c.rows.size(), 2u);
  // Exact comparison works because 0.125, -0.25 and 2 are exact in binary and short enough to be
  // printed in full.
  EXPECT_EQ(c.value(0, "theta_non_private.1"), 0.125);
  EXPECT_EQ(c.value(0, "theta_non_private.2"), -0.25);
  EXPECT_EQ(c.value(0, "theta_non_private.3"), 2);
  // Fewer values than coefficients end the run.
  r = run(dir, "sample data file=caldrin.data.json init=short.json output file=short.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("theta_non_private"), std::string::npos) << r.err;
}

TEST_F(CaldrinProgram, WithoutFeaturesEveryProbabilityIsOneHalf) {
  const fs::path dir = folder("no_features");
  std::ofstream(dir / "empty.data.json")
      << "{\"N\": 2, \"N_test\": 3, \"d\": 0, \"y_train\": [1, 0], "
         "\"x_train\": [[], []], \"x_test\": [[], [], []]}\n";
  const run_result r = run(dir, "sample num_samples=20 data file=empty.data.json "
                                "output file=output.csv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const csv c = read_csv(dir / "output.csv");
  // Without parameters the sampler's own columns, from stepsize__ to energy__, are absent.
  EXPECT_EQ(c.header, with_leading({"lp__", "accept_stat__"}, model_columns(0, 3)));
  ASSERT_EQ(c.rows.size(), 20u);
  // With d = 0 the linear predictor is an empty sum, exactly 0, and its inverse logit is exactly
  // 0.5, so no tolerance is needed.
  for (std::size_t row = 0; row < c.rows.size(); ++row)
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(c.value(row, "y_Test." + std::to_string(i)), 0.5);
}

TEST_F(CaldrinProgram, EmptySizesRunEveryMethod) {
  const fs::path dir = folder("empty_sizes");
  struct sizes {
    const char* name;
    std::string json;
  };
  const std::vector<sizes> files{
      {"no_features", "\"N\": 3, \"N_test\": 2, \"d\": 0, \"y_train\": [1, 0, 1], "
                      "\"x_train\": [[], [], []], \"x_test\": [[], []]"},
      {"no_tests", "\"N\": 3, \"N_test\": 0, \"d\": 2, \"y_train\": [1, 0, 1], "
                   "\"x_train\": [[1, 2], [3, 4], [5, 6]], \"x_test\": []"},
      {"no_records", "\"N\": 0, \"N_test\": 2, \"d\": 2, \"y_train\": [], "
                     "\"x_train\": [], \"x_test\": [[1, 2], [3, 4]]"},
      {"nothing", "\"N\": 0, \"N_test\": 0, \"d\": 0, \"y_train\": [], "
                  "\"x_train\": [], \"x_test\": []"},
  };
  for (const sizes& f : files)
    std::ofstream(dir / (std::string(f.name) + ".json")) << "{" << f.json << "}\n";
  // Ends with a comma so that the model's column names can be appended directly.
  const std::string sampler = "lp__,accept_stat__,stepsize__,treedepth__,n_leapfrog__,"
                              "divergent__,energy__,";
  struct run_case {
    const char* data;
    std::string arguments;
    int status;
    std::string first_line;  // of the output file's header, or of standard error
  };
  const std::string no_parameters = "Model contains no parameters, cannot run ";
  // Sizes decide the outcome: d = 0 leaves nothing to optimize or approximate, N_test = 0 leaves
  // nothing to generate, and N = 0 still runs because the prior alone defines the density.
  const std::vector<run_case> cases{
      {"no_features", "sample num_samples=5", 0, "lp__,accept_stat__,y_Test.1,y_Test.2"},
      {"no_features", "optimize", 1, no_parameters + "optimize."},
      {"no_features", "variational", 1, no_parameters + "variational."},
      {"no_tests", "sample num_samples=5 num_warmup=20", 0,
       sampler + "theta_non_private.1,theta_non_private.2"},
      {"no_tests", "optimize", 0, "lp__,theta_non_private.1,theta_non_private.2"},
      {"no_tests", "variational output_samples=5", 0,
       "lp__,log_p__,log_g__,theta_non_private.1,theta_non_private.2"},
      {"no_tests", "generate_quantities fitted_params=no_tests_fit.csv", 1,
       "Model doesn't generate any quantities of interest."},
      {"no_records", "sample num_samples=5 num_warmup=20", 0,
       sampler + "theta_non_private.1,theta_non_private.2,y_Test.1,y_Test.2"},
      {"no_records", "optimize", 0,
       "lp__,theta_non_private.1,theta_non_private.2,y_Test.1,y_Test.2"},
      {"no_records", "generate_quantities fitted_params=no_records_fit.csv", 0,
       "y_Test.1,y_Test.2"},
      {"nothing", "sample num_samples=5", 0, "lp__,accept_stat__"},
      {"nothing", "diagnose", 0, ""},
      {"no_features", "diagnose", 0, ""},
  };
  // The two generate_quantities cases below read no_tests_fit.csv and no_records_fit.csv, so these
  // fits have to come first.
  for (const char* fitted : {"no_tests", "no_records"}) {
    const run_result r = run(dir, std::string("sample num_samples=5 num_warmup=20 data file=")
                                      + fitted + ".json output file=" + fitted + "_fit.csv");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const run_case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + ": " + c.arguments);
    // All cases share one output name. Without the removal, a run that wrote no file would be
    // judged by the header of the case before it.
    fs::remove(dir / "output.csv");
    const run_result r = run(dir, c.arguments + " data file=" + c.data
                                      + ".json output file=output.csv");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      // If standard error has no line break, find returns npos and substr takes the whole text.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
      continue;
    }
    EXPECT_EQ(r.err, "");
    const csv output = read_csv(dir / "output.csv");
    std::string header;
    // Joins the header again with commas for comparison with one string. A file with only comments
    // gives "", as the diagnose cases expect.
    for (const std::string& name : output.header)
      header += (header.empty() ? "" : ",") + name;
    EXPECT_EQ(header, c.first_line);
  }
}

TEST_F(CaldrinProgram, BadDataEndsTheRunWithTheLocatedMessage) {
  const fs::path dir = folder("bad_data");
  const std::string at = " (in 'logistic_regression_models/caldrin', line ";
  struct bad_file {
    const char* what;
    std::string json;     // the data file, without braces
    std::string message;  // the end of the first line on standard error
  };
  // Matches N = 3, N_test = 2 and d = 1, so in the cases that use it the fault lies in the sizes
  // or the outcomes.
  const std::string good_x = "\"x_train\": [[1], [2], [3]], \"x_test\": [[1], [0]]";
  // Each message is the end of the expected line and closes with the place in the model. Indices
  // there count from 1: the outcome 2 in second position is y_train[2].
  const std::vector<bad_file> files{
      {"outcome above one",
       "\"N\": 3, \"N_test\": 2, \"d\": 1, \"y_train\": [1, 2, 0], " + good_x,
       "Exception: caldrin_model_namespace::caldrin_model: y_train[2] is 2, but must be less "
       "than or equal to 1.000000" + at + "6, column 4 to column 36)"},
      {"real size", "\"N\": 3.5, \"N_test\": 2, \"d\": 1, \"y_train\": [1, 0, 0], " + good_x,
       "base type=int" + at + "2, column 4 to column 10)"},
      {"NaN size",
       "\"N\": 3, \"N_test\": \"NaN\", \"d\": 1, \"y_train\": [1, 0, 0], " + good_x,
       "base type=int" + at + "3, column 4 to column 15)"},
      {"negative size", "\"N\": 3, \"N_test\": 2, \"d\": -1, \"y_train\": [1, 0, 0], " + good_x,
       "expression value=-1" + at + "7, column 13 to column 14)"},
      {"largest int as size",
       "\"N\": 2147483647, \"N_test\": 2, \"d\": 1, \"y_train\": [1, 0, 0], " + good_x,
       "dims found=(3)" + at + "6, column 4 to column 36)"},
      {"NaN outcome",
       "\"N\": 3, \"N_test\": 2, \"d\": 1, \"y_train\": [1, \"NaN\", 0], " + good_x,
       "base type=int" + at + "6, column 4 to column 36)"},
      {"empty design",
       "\"N\": 3, \"N_test\": 2, \"d\": 1, \"y_train\": [1, 0, 0], \"x_train\": [], "
       "\"x_test\": [[1], [0]]",
       "dims found=(0)" + at + "7, column 4 to column 24)"},
      {"test design as a vector",
       "\"N\": 3, \"N_test\": 2, \"d\": 1, \"y_train\": [1, 0, 0], "
       "\"x_train\": [[1], [2], [3]], \"x_test\": [1, 0]",
       "dims found=(2)" + at + "8, column 4 to column 28)"},
  };
  for (const bad_file& f : files) {
    SCOPED_TRACE(f.what);
    // Opening the stream truncates the file, so nothing of the previous case remains.
    std::ofstream(dir / "bad.data.json") << "{" << f.json << "}\n";
    const run_result r = run(dir, "sample data file=bad.data.json output file=output.csv");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string first_line = r.err.substr(0, r.err.find('\n'));
    // Guards the subtraction below: with a shorter line the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GE(first_line.size(), f.message.size()) << r.err;
    EXPECT_EQ(first_line.substr(first_line.size() - f.message.size()), f.message) << r.err;
  }
}

}  // namespace
