// Parameter names, dimensions and the values written for each draw.
#include "vesmor_data.hpp"

#include <boost/random/additive_combine.hpp>

#include <cmath>

namespace {

using namespace vesmor_test;
using names = std::vector<std::string>;

// The model appends to the vector it is given, so the listing starts from an empty one; the test
// that calls it twice on one vector checks that behaviour.
names constrained(const vesmor_model& model, bool with_transformed, bool with_generated) {
  names out;
  model.constrained_param_names(out, with_transformed, with_generated);
  return out;
}

names unconstrained_names(const vesmor_model& model, bool with_transformed) {
  names out;
  model.unconstrained_param_names(out, with_transformed, false);
  return out;
}

// Matrix entries run down the columns, so L_Omega.2.1 comes before L_Omega.1.2, and the zero above
// the diagonal has a name too. The order must match the values written by write_array.
const names parameters2{"theta.1",     "theta.2",     "L_Omega.1.1", "L_Omega.2.1", "L_Omega.1.2",
                        "L_Omega.2.2", "tau.1",       "tau.2",       "theta_norm"};
const names transformed2{"sqrt_norm", "theta_DP_scaled.1", "theta_DP_scaled.2"};

names concat(names a, const names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(VesmorNames, ParameterNamesAndDims) {
  auto model = data_set::minimal(3).model();
  // Both lists start with old contents: get_param_names and get_dims replace them, unlike the two
  // functions for constrained and unconstrained names, which append.
  names list{"left over"};
  model->get_param_names(list);
  EXPECT_EQ(list, (names{"theta", "L_Omega", "tau", "theta_norm", "sqrt_norm",
                         "theta_DP_scaled"}));
  std::vector<std::vector<size_t>> dims{{7, 7}};
  model->get_dims(dims);
  EXPECT_EQ(dims, (std::vector<std::vector<size_t>>{{3}, {3, 3}, {3}, {}, {}, {3}}));

  // Without transformed parameters (the services' initialisation asks so).
  model->get_param_names(list, false, false);
  EXPECT_EQ(list, (names{"theta", "L_Omega", "tau", "theta_norm"}));
  model->get_dims(dims, false, false);
  EXPECT_EQ(dims, (std::vector<std::vector<size_t>>{{3}, {3, 3}, {3}, {}}));
}

TEST(VesmorNames, ConstrainedNamesForTwoFeatures) {
  auto model = data_set::minimal(2).model();
  EXPECT_EQ(constrained(*model, false, false), parameters2);
  EXPECT_EQ(constrained(*model, false, true), parameters2);
  EXPECT_EQ(constrained(*model, true, false), concat(parameters2, transformed2));
  EXPECT_EQ(constrained(*model, true, true), concat(parameters2, transformed2));

  names twice;
  model->constrained_param_names(twice, false, false);
  model->constrained_param_names(twice, false, false);
  EXPECT_EQ(twice, concat(parameters2, parameters2));
}

TEST(VesmorNames, ConstrainedNamesForThreeFeatures) {
  auto model = data_set::minimal(3).model();
  EXPECT_EQ(constrained(*model, true, false),
            (names{"theta.1",     "theta.2",     "theta.3",     "L_Omega.1.1", "L_Omega.2.1",
                   "L_Omega.3.1", "L_Omega.1.2", "L_Omega.2.2", "L_Omega.3.2", "L_Omega.1.3",
                   "L_Omega.2.3", "L_Omega.3.3", "tau.1",       "tau.2",       "tau.3",
                   "theta_norm",  "sqrt_norm",   "theta_DP_scaled.1", "theta_DP_scaled.2",
                   "theta_DP_scaled.3"}));
}

// L_Omega has d(d-1)/2 free values, named with one running index: 1 for d = 2 and 3 for d = 3. The
// transformed parameters have no free values of their own; when asked for, they keep their
// constrained names.
TEST(VesmorNames, UnconstrainedNames) {
  auto two = data_set::minimal(2).model();
  const names free2{"theta.1", "theta.2", "L_Omega.1", "tau.1", "tau.2", "theta_norm"};
  EXPECT_EQ(unconstrained_names(*two, false), free2);
  EXPECT_EQ(unconstrained_names(*two, true), concat(free2, transformed2));
  names appended{"x"};
  two->unconstrained_param_names(appended, false, false);
  EXPECT_EQ(appended, concat({"x"}, free2));

  auto three = data_set::minimal(3).model();
  const names free3 = unconstrained_names(*three, false);
  EXPECT_EQ(free3, (names{"theta.1", "theta.2", "theta.3", "L_Omega.1", "L_Omega.2",
                          "L_Omega.3", "tau.1", "tau.2", "tau.3", "theta_norm"}));
  EXPECT_EQ(free3.size(), three->num_params_r());
}

// --- the output row ------------------------------------------------------------------

std::vector<double> write(const vesmor_model& model, std::vector<double> x,
                          bool with_transformed, bool with_generated) {
  boost::ecuyer1988 rng(3);
  std::vector<int> params_i;
  // The output starts with 50 old values, so a correct size and content show that write_array
  // resizes and overwrites it, and does not append.
  std::vector<double> out(50, 7.0);
  model.write_array(rng, x, params_i, out, with_transformed, with_generated, nullptr);
  return out;
}

TEST(VesmorOutputRow, LayoutForTwoFeatures) {
  auto model = data_set::minimal(2).model();
  // The free values (3, -4) have length 5, which gives theta = (0.6, -0.8).
  const std::vector<double> x = unconstrained({3, -4}, {0.4}, {0, 1}, 0.25);
  const std::vector<double> base = write(*model, x, false, false);
  ASSERT_EQ(base.size(), 9u);
  EXPECT_DOUBLE_EQ(base[0], 0.6);
  EXPECT_DOUBLE_EQ(base[1], -0.8);
  EXPECT_EQ(base[2], 1);  // L_Omega.1.1
  // The second row of L_Omega is (tanh(y), sqrt(1 - tanh(y)^2)) with y = 0.4, a row of length 1.
  EXPECT_DOUBLE_EQ(base[3], std::tanh(0.4));
  EXPECT_EQ(base[4], 0);  // L_Omega.1.2, above the diagonal
  EXPECT_DOUBLE_EQ(base[3] * base[3] + base[5] * base[5], 1);
  EXPECT_DOUBLE_EQ(base[6], 1);
  EXPECT_DOUBLE_EQ(base[7], 2 / (1 + std::exp(-1.0)));
  // s is 5 in the minimal set, so theta_norm lies between 0.001 and 5, a width of 4.999.
  EXPECT_DOUBLE_EQ(base[8], 0.001 + 4.999 / (1 + std::exp(-0.25)));

  EXPECT_EQ(write(*model, x, false, true), base);

  const std::vector<double> full = write(*model, x, true, false);
  ASSERT_EQ(full.size(), 12u);
  EXPECT_EQ(std::vector<double>(full.begin(), full.begin() + 9), base);
  EXPECT_DOUBLE_EQ(full[9], std::sqrt(base[8]));
  EXPECT_DOUBLE_EQ(full[10], full[9] * base[0]);
  EXPECT_DOUBLE_EQ(full[11], full[9] * base[1]);
  // theta has length 1, so scaling it by sqrt(theta_norm) gives a vector whose squared length is
  // theta_norm.
  EXPECT_DOUBLE_EQ(full[10] * full[10] + full[11] * full[11], base[8]);
  EXPECT_EQ(write(*model, x, true, true), full);
}

TEST(VesmorOutputRow, LayoutForThreeFeatures) {
  auto model = data_set::minimal(3).model();
  const std::vector<double> x = unconstrained({1, 2, 2}, {0.5, -0.2, 1.1}, {-1, 0, 3}, -2);
  const std::vector<double> full = write(*model, x, true, false);
  ASSERT_EQ(full.size(), 20u);
  // L_Omega takes positions 3 to 11, column by column, which is the default storage order of an
  // Eigen matrix. tau follows at 12 to 14, theta_norm at 15 and sqrt_norm at 16.
  Eigen::Map<const Eigen::MatrixXd> L(full.data() + 3, 3, 3);
  EXPECT_EQ(L(0, 0), 1);
  EXPECT_EQ(L(0, 1), 0);
  EXPECT_EQ(L(0, 2), 0);
  EXPECT_EQ(L(1, 2), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(L.row(i).squaredNorm(), 1, 1e-12);
  EXPECT_NEAR(full[0], 1.0 / 3, 1e-15);
  EXPECT_NEAR(full[2], 2.0 / 3, 1e-15);
  const double theta_norm = full[15];
  EXPECT_DOUBLE_EQ(full[16], std::sqrt(theta_norm));
  double squared = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(full[17 + i], full[16] * full[i]);
    squared += full[17 + i] * full[17 + i];
  }
  EXPECT_NEAR(squared, theta_norm, 1e-14);
  EXPECT_EQ(write(*model, x, false, false).size(), 16u);
}

TEST(VesmorOutputRow, EigenFormWritesTheSameRow) {
  auto model = data_set::minimal(2).model();
  const std::vector<double> x = unconstrained({3, -4}, {0.4}, {0, 1}, 0.25);
  const std::vector<double> expected = write(*model, x, true, false);
  Eigen::VectorXd x_eigen = Eigen::Map<const Eigen::VectorXd>(x.data(), x.size());
  boost::ecuyer1988 rng(3);
  // The starting lengths are shorter than, equal to and longer than the 12 values of the row.
  for (Eigen::Index start : {0, 12, 30}) {
    Eigen::VectorXd out = Eigen::VectorXd::Constant(start, 5.0);
    // The call goes through model_base to exercise the virtual Eigen overload as well.
    const stan::model::model_base& base = *model;
    base.write_array(rng, x_eigen, out, true, false, nullptr);
    EXPECT_EQ(std::vector<double>(out.data(), out.data() + out.size()), expected);
  }
}

// write_array_impl works with the length it finds. Ten places take the 9 parameter values and
// sqrt_norm; the two values of theta_DP_scaled do not fit, so the write fails there with a located
// error.
TEST(VesmorOutputRow, ImplRefusesAnOutputTooShort) {
  auto model = data_set::minimal(2).model();
  std::vector<double> x = unconstrained({3, -4}, {0.4}, {0, 1}, 0.25);
  std::vector<int> params_i;
  std::vector<double> out(10, 0.0);
  boost::ecuyer1988 rng(3);
  try {
    model->write_array_impl(rng, x, params_i, out, true, false, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("Exception: ", 0), 0u) << what;
    EXPECT_NE(what.find(located(82, 2, 47)), std::string::npos) << what;
  }
  // The row is filled in order, so the values before the failing write are already in place,
  // sqrt_norm being the last of them.
  EXPECT_EQ(out[9], std::sqrt(out[8]));
}

}  // namespace
