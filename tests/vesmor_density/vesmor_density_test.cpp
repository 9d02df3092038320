// The vesmor log density: its value against a direct computation of the
// moments, the sixteen forms and their flags, gradients against finite
// differences, and the statement each failure reports.
#include <logistic_regression_models/vesmor.hpp>

#include "vesmor_fixture.hpp"

#include <gtest/gtest.h>
#include <boost/math/special_functions/gamma.hpp>
#include <stan/model/log_prob_grad.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vesmor_model_namespace::locations_array__;
using vesmor_model_namespace::vesmor_model;
namespace fx = vesmor_fixture;
using stan::math::var;

std::unique_ptr<vesmor_model> build(const fx::data& D) {
  auto context = D.context();
  return std::make_unique<vesmor_model>(*context, 0, nullptr);
}

// Maps a constrained point to the free scale that log_prob reads. The result depends on the
// parameters and their bounds, not on the moment tables, so the failure tests can call it on a
// model with a broken table.
std::vector<double> unconstrained(const vesmor_model& model, const fx::point& p) {
  std::vector<double> x;
  model.unconstrain_array(p.constrained(), x);
  return x;
}

// Decodes a free vector into the constrained parameter values that monomial_moments takes. The
// vector is taken by value because the deserializer needs a mutable one that stays alive while it
// reads.
vesmor_model_namespace::parameter_values<double> read(const vesmor_model& model,
                                                      std::vector<double> x) {
  std::vector<int> ints;
  stan::io::deserializer<double> in(x, ints);
  // The Jacobian flag is off and this sum is discarded; it exists only because read_parameters
  // needs somewhere to accumulate.
  double lj = 0;
  int statement_index = 0;
  return model.read_parameters<false>(in, lj, statement_index);
}

// The log density straight from its definition, with the moments of the
// monomials computed without the tables.
double direct_log_density(const fx::data& D, const fx::point& p) {
  const int d = D.d;
  // The chi-square distribution with d degrees of freedom has the CDF gamma_p(d/2, x/2), so
  // subtracting its log at s renormalises the density to the part below s. For an infinite s the
  // CDF is 1 and the term vanishes.
  double total = -std::log(boost::math::gamma_p(d / 2.0, D.s / 2.0));  // truncation to [0, s]
  total += stan::math::chi_square_lpdf(p.theta_norm, d);
  // Standard normal for theta and, below, normal around 1 for tau. All constants are kept and no
  // correction is made for the bounds of tau, so the sum matches the model only when propto is
  // false.
  for (double t : p.theta)
    total += -0.5 * t * t - 0.5 * std::log(2 * M_PI);
  for (double t : p.tau)
    total += -0.5 * (t - 1) * (t - 1) - 0.5 * std::log(2 * M_PI);
  total += stan::math::lkj_corr_cholesky_lpdf(p.L_Omega, D.lkj);
  Eigen::VectorXd EXP;
  Eigen::MatrixXd COV;
  fx::direct_moments(D, p, EXP, COV);
  const int k = D.stats();
  for (int g = 0; g < D.P; ++g) {
    // The statistics of a group are normal with mean N * EXP and covariance N * COV plus the noise
    // variances on the diagonal.
    Eigen::MatrixXd B = D.N[g] * COV;
    for (int i = 0; i < k; ++i)
      B(i, i) += D.DP_VAR[g][i];
    Eigen::LLT<Eigen::MatrixXd> llt(B);
    Eigen::VectorXd r(k);
    for (int i = 0; i < k; ++i)
      r[i] = D.pert_ss[g][i] - D.N[g] * EXP[i];
    // Solving with the lower factor L gives z with squared norm r' B^-1 r, and the sum of the logs
    // of the diagonal of L is half the log determinant. This avoids forming an inverse.
    const Eigen::VectorXd z = llt.matrixL().solve(r);
    total += -0.5 * k * std::log(2 * M_PI) - llt.matrixLLT().diagonal().array().log().sum()
             - 0.5 * z.squaredNorm();
  }
  return total;
}

// Sum of the log-Jacobian terms of the four constraining transforms.
double log_jacobian(const vesmor_model& model, const std::vector<double>& x) {
  // The index pos walks through x in storage order: d values of theta, d(d-1)/2 of L_Omega, d of
  // tau, then theta_norm. The blocks below must stay in that order.
  const int d = model.d;
  double lj = 0;
  int pos = 0;
  for (int k = 0; k < d; ++k, ++pos)
    lj += -0.5 * x[pos] * x[pos];
  const int K = d * (d - 1) / 2;
  Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(x.data() + pos, K);
  double lj_corr = 0;
  // The constrained matrix itself is not needed; the call is made for the log Jacobian it adds to
  // its last argument.
  stan::math::cholesky_corr_constrain(y, d, lj_corr);
  lj += lj_corr;
  pos += K;
  // Log derivative of width * inv_logit(u). The derivative is symmetric in u, so using the
  // absolute value keeps exp from overflowing. At u = 0 it gives log(width) - 2 log 2, a slope of
  // width / 4.
  auto lub = [](double u, double width) {
    return std::log(width) - std::abs(u) - 2 * std::log1p(std::exp(-std::abs(u)));
  };
  for (int k = 0; k < d; ++k, ++pos)
    lj += lub(x[pos], 2.0);
  // theta_norm lies between 0.001 and s. This form needs a finite s, as an infinite width would
  // make the term infinite.
  lj += lub(x[pos], model.s - 0.001);
  return lj;
}

struct density_case {
  int d;
  bool grouped;
};

// Test names may hold only letters, digits and underscores and must be unique within the suite,
// for example d2_grouped.
std::string case_name(const ::testing::TestParamInfo<density_case>& info) {
  return "d" + std::to_string(info.param.d) + (info.param.grouped ? "_grouped" : "_listed");
}

class VesmorDensityValue : public ::testing::TestWithParam<density_case> {};

// The moments are compared before the density, so a wrong table entry is reported by its position
// and not just as a shifted total.
TEST_P(VesmorDensityValue, MomentsAndValueMatchDirectComputation) {
  const auto [d, grouped] = GetParam();
  const fx::data D = fx::make_data(d, 3, 200, 0.1, 11, grouped);
  const auto model = build(D);
  const fx::point at = fx::make_point(d, 1.3, -0.2);
  std::vector<double> x = unconstrained(*model, at);

  Eigen::VectorXd EXP, EXP_direct;
  Eigen::MatrixXd COV, COV_direct;
  int statement_index = 0;
  model->monomial_moments(read(*model, x), EXP, COV, statement_index);
  fx::direct_moments(D, at, EXP_direct, COV_direct);
  ASSERT_EQ(EXP.size(), D.stats());
  for (int i = 0; i < EXP.size(); ++i)
    EXPECT_NEAR(EXP[i], EXP_direct[i], 1e-12) << "EXP entry " << i;
  for (int i = 0; i < COV.rows(); ++i)
    for (int j = 0; j < COV.cols(); ++j) {
      EXPECT_NEAR(COV(i, j), COV_direct(i, j), 1e-12) << "COV entry " << i << "," << j;
      // Exact equality on purpose: mirrored entries must hold the same double, not two separately
      // rounded results.
      EXPECT_EQ(COV(i, j), COV(j, i));
    }

  std::vector<int> ints;
  const double value = model->log_prob<false, false>(x, ints);
  EXPECT_NEAR(value, direct_log_density(D, at), 1e-8 * std::abs(value));
}

INSTANTIATE_TEST_SUITE_P(Tables, VesmorDensityValue,
                         ::testing::Values(density_case{2, false}, density_case{2, true},
                                           density_case{3, false}, density_case{3, true}),
                         case_name);

TEST(VesmorDensityValue, WithoutCubicTermsOnlyTheLinearPartRemains) {
  // Coefficients and exponents go together, as both have one row per cubic term. The two tables
  // cleared with them are then not needed by any covariance entry, so the model has to work with
  // them empty.
  fx::data D = fx::make_data(3, 2, 200, 0.1, 17);
  D.coefficients.clear();
  D.exponents.clear();
  D.p4_m_mu.clear();
  D.p6_m_m_mu.clear();
  const auto model = build(D);
  const fx::point at = fx::make_point(3, 0.3);
  std::vector<double> x = unconstrained(*model, at);
  std::vector<int> ints;
  // The extra parentheses keep the comma between the template arguments from splitting the macro
  // arguments. The tolerance is a fixed 3e-6.
  EXPECT_NEAR((model->log_prob<false, false>(x, ints)), direct_log_density(D, at), 1e-8 * 300);
  std::vector<double> grad;
  // The gradient is taken with constants dropped, which leaves derivatives unchanged.
  stan::model::log_prob_grad<true, true>(*model, x, ints, grad);
  const double h = 1e-6;
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::vector<double> up(x), down(x);
    up[i] += h;
    down[i] -= h;
    // The differences use propto false: on plain doubles propto true would drop the densities
    // altogether, and the quotient would miss their slopes.
    const double fd
        = (model->log_prob<false, true>(up, ints) - model->log_prob<false, true>(down, ints))
          / (2 * h);
    EXPECT_NEAR(grad[i], fd, 1e-5 * std::max(1.0, std::abs(fd))) << "coordinate " << i;
  }
}

TEST(VesmorDensityValue, RowsBeyondTheLastUsedAreNotRead) {
  fx::data D = fx::make_data(2, 2, 100, 0.1, 6);
  const auto reference = build(D);
  // Each triple holds a row, a column and a multiplicity. Indices start at 1, so the pair (0, 0)
  // with multiplicity 1 would raise an index error if it were ever read.
  const fx::pairing bad4{{0, 0, 1}, {0, 0, 1}};
  const fx::pairing bad6{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  // The bad rows go at the end, so the rows in use keep their positions and both models must give
  // exactly the same value.
  D.p4_m_m.push_back(fx::table_row(3, bad4));
  D.p4_m_m_I.push_back(fx::table_row(3, bad4));
  D.p4_m_mu.push_back(fx::table_row(3, bad4));
  D.p6_m_m_mu.push_back(fx::table_row(15, bad6));
  const auto padded = build(D);
  std::vector<double> x = unconstrained(*reference, fx::make_point(2));
  std::vector<int> ints;
  EXPECT_EQ((padded->log_prob<false, true>(x, ints)), (reference->log_prob<false, true>(x, ints)));
}

// --- the sixteen forms -------------------------------------------------------------

struct form {
  const char* name;
  bool propto;
  bool jacobian;
  bool autodiff;
  bool eigen;
};

// Tests pick entries by position, so the order matters: the Eigen forms come first, then the
// std::vector forms in the same sequence. Entry 8 is plain log_prob on a std::vector, and each odd
// entry is the autodiff twin of the one before it.
const form all_forms[] = {
    {"log_prob", false, false, false, true},
    {"log_prob var", false, false, true, true},
    {"log_prob_jacobian", false, true, false, true},
    {"log_prob_jacobian var", false, true, true, true},
    {"log_prob_propto", true, false, false, true},
    {"log_prob_propto var", true, false, true, true},
    {"log_prob_propto_jacobian", true, true, false, true},
    {"log_prob_propto_jacobian var", true, true, true, true},
    {"log_prob std", false, false, false, false},
    {"log_prob var std", false, false, true, false},
    {"log_prob_jacobian std", false, true, false, false},
    {"log_prob_jacobian var std", false, true, true, false},
    {"log_prob_propto std", true, false, false, false},
    {"log_prob_propto var std", true, false, true, false},
    {"log_prob_propto_jacobian std", true, true, false, false},
    {"log_prob_propto_jacobian var std", true, true, true, false},
};

// One of the sixteen virtual operations, reached through model_base.
double evaluate(const stan::model::model_base& model, const form& f, const std::vector<double>& x,
                std::vector<int> ints = {}) {
  // The inputs are copied because the model functions take mutable references, while callers reuse
  // the same x for many forms.
  if (!f.autodiff) {
    Eigen::VectorXd xe = Eigen::Map<const Eigen::VectorXd>(x.data(), x.size());
    std::vector<double> xs(x);
    if (f.eigen) {
      if (f.propto)
        return f.jacobian ? model.log_prob_propto_jacobian(xe, nullptr)
                          : model.log_prob_propto(xe, nullptr);
      return f.jacobian ? model.log_prob_jacobian(xe, nullptr) : model.log_prob(xe, nullptr);
    }
    if (f.propto)
      return f.jacobian ? model.log_prob_propto_jacobian(xs, ints, nullptr)
                        : model.log_prob_propto(xs, ints, nullptr);
    return f.jacobian ? model.log_prob_jacobian(xs, ints, nullptr)
                      : model.log_prob(xs, ints, nullptr);
  }
  // The value is copied out as a double inside the block, so no var is in scope when the autodiff
  // memory is released.
  double value;
  {
    Eigen::Matrix<var, -1, 1> xe(x.size());
    std::vector<var> xs(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      xe[i] = xs[i] = x[i];
    var lp;
    if (f.eigen) {
      if (f.propto)
        lp = f.jacobian ? model.log_prob_propto_jacobian(xe, nullptr)
                        : model.log_prob_propto(xe, nullptr);
      else
        lp = f.jacobian ? model.log_prob_jacobian(xe, nullptr) : model.log_prob(xe, nullptr);
    } else {
      if (f.propto)
        lp = f.jacobian ? model.log_prob_propto_jacobian(xs, ints, nullptr)
                        : model.log_prob_propto(xs, ints, nullptr);
      else
        lp = f.jacobian ? model.log_prob_jacobian(xs, ints, nullptr)
                        : model.log_prob(xs, ints, nullptr);
    }
    value = lp.val();
  }
  // An exception skips this line, so a test that expects failures must release the autodiff memory
  // itself after each call.
  stan::math::recover_memory();
  return value;
}

// Two points are needed because the constants dropped with autodiff scalars are unknown to the
// test; they cancel in the difference of the two values.
TEST(VesmorDensityForms, FlagsChangeOnlyTheirTerms) {
  const fx::data D = fx::make_data(3, 2, 150, 0.1, 5);
  const auto model = build(D);
  const std::vector<double> x1 = unconstrained(*model, fx::make_point(3, 1.1, 0.25));
  fx::point other = fx::make_point(3, 2.4, -0.1);
  // The third entry makes theta a unit vector: 0.04 + 0.81 + 0.15 = 1.
  other.theta = {0.2, 0.9, std::sqrt(1 - 0.04 - 0.81)};
  other.tau = {1.4, 0.3, 1.9};
  const std::vector<double> x2 = unconstrained(*model, other);

  // The first argument is d/2 for d = 3. This is the same term that opens direct_log_density.
  const double truncation = -std::log(boost::math::gamma_p(1.5, D.s / 2.0));
  const double full1 = direct_log_density(D, fx::make_point(3, 1.1, 0.25));
  const double full2 = direct_log_density(D, other);
  const double jac1 = log_jacobian(*model, x1);
  const double jac2 = log_jacobian(*model, x2);
  for (const form& f : all_forms) {
    SCOPED_TRACE(f.name);
    const double v1 = evaluate(*model, f, x1);
    const double v2 = evaluate(*model, f, x2);
    const double jacobian1 = f.jacobian ? jac1 : 0, jacobian2 = f.jacobian ? jac2 : 0;
    const double tol = 1e-8 * std::abs(full1);
    if (!f.propto) {
      EXPECT_NEAR(v1, full1 + jacobian1, tol);
      EXPECT_NEAR(v2, full2 + jacobian2, tol);
    } else if (!f.autodiff) {
      // Every density only checks its arguments: the truncation term stays.
      EXPECT_NEAR(v1, truncation + jacobian1, 1e-12);
      EXPECT_NEAR(v2, truncation + jacobian2, 1e-12);
    } else {
      // Only constants are dropped.
      EXPECT_NEAR(v1 - v2, (full1 + jacobian1) - (full2 + jacobian2), tol);
      // Guards the comparison above, which would also pass if nothing were dropped: the value
      // itself must be well away from the full density.
      EXPECT_GT(std::abs(v1 - (full1 + jacobian1)), 1.0);
    }
  }
  // The integer vector is never read.
  EXPECT_EQ(evaluate(*model, all_forms[8], x1, {5, -3}), evaluate(*model, all_forms[8], x1));
}

TEST(VesmorDensityForms, UnboundedNormHasNoTruncationTerm) {
  fx::data D = fx::make_data(2, 2, 100, 0.1, 8);
  D.s = std::numeric_limits<double>::infinity();
  const auto model = build(D);
  std::vector<double> x = unconstrained(*model, fx::make_point(2, 0.7));
  // With no truncation term and no Jacobian nothing is added at all, so the result is exactly
  // zero.
  EXPECT_EQ(evaluate(*model, all_forms[4], x), 0.0);  // log_prob_propto on plain values
  EXPECT_NEAR(evaluate(*model, all_forms[0], x), direct_log_density(D, fx::make_point(2, 0.7)),
              1e-8);
}

// --- gradients ----------------------------------------------------------------------

class VesmorDensityGradient : public ::testing::TestWithParam<density_case> {};

TEST_P(VesmorDensityGradient, MatchesCentralDifferences) {
  const auto [d, grouped] = GetParam();
  const fx::data D = fx::make_data(d, 3, 200, 0.2, 21 + d, grouped);
  const auto model = build(D);
  std::vector<double> x = unconstrained(*model, fx::make_point(d, 1.2, 0.2));
  // Without the shift theta would have length 1 and normalising it would divide by 1, so a
  // gradient that left out the length would go unnoticed.
  x[0] += 0.1;  // theta off the unit sphere in the free space
  std::vector<int> ints;
  const double h = 1e-6;
  for (bool jacobian : {false, true}) {
    SCOPED_TRACE(jacobian ? "with Jacobian" : "without Jacobian");
    std::vector<double> grad;
    // The flags are propto, then Jacobian. Both are switched together, so the two passes also
    // cover the gradient with and without constants.
    const double value = jacobian ? stan::model::log_prob_grad<true, true>(*model, x, ints, grad)
                                  : stan::model::log_prob_grad<false, false>(*model, x, ints, grad);
    EXPECT_TRUE(std::isfinite(value));
    ASSERT_EQ(grad.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      std::vector<double> up(x), down(x);
      up[i] += h;
      down[i] -= h;
      // Takes a mutable reference because log_prob does, and keeps constants so that plain doubles
      // still evaluate each density.
      auto f = [&](std::vector<double>& v) {
        return jacobian ? model->log_prob<false, true>(v, ints)
                        : model->log_prob<false, false>(v, ints);
      };
      const double fd = (f(up) - f(down)) / (2 * h);
      // The tolerance is relative for large slopes and absolute below 1, where rounding in the
      // difference quotient would dominate.
      EXPECT_NEAR(grad[i], fd, 1e-5 * std::max(1.0, std::abs(fd))) << "coordinate " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, VesmorDensityGradient,
                         ::testing::Values(density_case{2, false}, density_case{2, true},
                                           density_case{3, false}, density_case{3, true}),
                         case_name);

// --- failures -----------------------------------------------------------------------

enum class kind { domain, out_of_range };

// The change is applied to valid data before the model is built. The statement is an index into
// locations_array__, and the fragment need only occur somewhere in the message.
struct failure_case {
  const char* name;
  std::function<void(fx::data&)> change;
  int statement;
  kind type;
  std::string fragment;
};

// The edits count from zero while messages count from one: removing the last of eight rows is
// reported as index 8 with a range of 1 to 7. In t_m and degrees entry 4 is x1x2; in pert_ss and
// DP_VAR, which leave out the constant monomial, entry 3 is.
std::vector<failure_case> failure_cases() {
  // d = 2: monomials 1, y x1, y x2, x1x1, x1x2, x2x2.
  return {
      {"lkj zero", [](fx::data& D) { D.lkj = 0; }, 37, kind::domain, "Shape parameter"},
      {"lkj negative", [](fx::data& D) { D.lkj = -2; }, 37, kind::domain, "Shape parameter"},
      {"i_partitions_4_m_mu one row short", [](fx::data& D) { D.p4_m_mu.pop_back(); }, 55,
       kind::out_of_range, "index 8 out of range; expecting index to be between 1 and 7"},
      {"i_partitions_4_m_m one row short", [](fx::data& D) { D.p4_m_m.pop_back(); }, 109,
       kind::out_of_range, "index 6 out of range; expecting index to be between 1 and 5"},
      {"i_partitions_4_m_m empty", [](fx::data& D) { D.p4_m_m.clear(); }, 109, kind::out_of_range,
       "index 1 out of range; container is empty and cannot be indexed"},
      {"i_partitions_4_m_m_I one row short", [](fx::data& D) { D.p4_m_m_I.pop_back(); }, 80,
       kind::out_of_range, "index 12 out of range; expecting index to be between 1 and 11"},
      {"i_partitions_6_m_m_mu one row short", [](fx::data& D) { D.p6_m_m_mu.pop_back(); }, 93,
       kind::out_of_range, "index 24 out of range; expecting index to be between 1 and 23"},
      {"t_m row out of range",
       [](fx::data& D) {
         // Entries are one-based positions in a 2 by 2 matrix, so 3 is the first row past the end.
         D.t_m[4] = {3, 1};
       },
       70, kind::out_of_range,
       "matrix[uni,uni] row indexing: accessing element out of range. index 3"},
      {"t_m column out of range",
       [](fx::data& D) {
         D.t_m[3] = {1, 0};
       },
       70, kind::out_of_range,
       "matrix[uni,uni] column indexing: accessing element out of range. index 0"},
      {"t_m_I row out of range",
       [](fx::data& D) {
         D.t_m_I[2][1] = {0, 2};
       },
       51, kind::out_of_range, "matrix[uni,uni] row indexing"},
      {"t_m_m column out of range",
       [](fx::data& D) {
         D.t_m_m[2][1] = {1, 3};
       },
       121, kind::out_of_range, "matrix[uni,uni] column indexing"},
      {"i_partitions_4_m_mu pair out of range", [](fx::data& D) { D.p4_m_mu[5][1][1][0] = 3; }, 61,
       kind::out_of_range, "matrix[uni,uni] row indexing"},
      {"i_partitions_4_m_m pair out of range", [](fx::data& D) { D.p4_m_m[2][2][0][1] = -1; }, 115,
       kind::out_of_range,
       "matrix[uni,uni] column indexing: accessing element out of range. index -1"},
      {"i_partitions_4_m_m_I pair out of range", [](fx::data& D) { D.p4_m_m_I[7][0][1][0] = 0; },
       86, kind::out_of_range, "matrix[uni,uni] row indexing"},
      {"i_partitions_6_m_m_mu pair out of range", [](fx::data& D) { D.p6_m_m_mu[3][14][2][1] = 3; },
       99, kind::out_of_range, "matrix[uni,uni] column indexing"},
      {"NaN statistic", [](fx::data& D) { D.pert_ss[1][3] = std::nan(""); }, 130, kind::domain,
       "Random variable"},
      {"degree 3 leaves NaN", [](fx::data& D) { D.degrees[4] = 3; }, 130, kind::domain,
       "cholesky_decompose"},
      {"degrees at the int limits",
       [](fx::data& D) {
         // The two degrees add up to -2^32 + 2, which would wrap to 2 in 32-bit arithmetic and
         // look like an ordinary degree sum. The expected result is the same failure as for the
         // odd degree above.
         D.degrees[4] = std::numeric_limits<int>::min();
         D.degrees[5] = std::numeric_limits<int>::min() + 2;
       },
       130, kind::domain, "cholesky_decompose"},
      {"group covariance not positive definite", [](fx::data& D) { D.DP_VAR[1][2] = -1e6; }, 130,
       kind::domain, "not positive definite"},
      {"empty group with a zero noise variance",
       [](fx::data& D) {
         // With N = 0 the group covariance is just the diagonal of noise variances, so a single
         // zero there gives a zero pivot.
         D.N[2] = 0;
         D.DP_VAR[2][0] = 0;
       },
       130, kind::domain, "not positive definite"},
  };
}

TEST(VesmorDensityFailures, ReportTheFailingStatementInEveryForm) {
  for (const failure_case& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    // Two features and three groups: the edits index fixed rows and groups, up to the third group,
    // so these sizes must not shrink.
    fx::data D = fx::make_data(2, 3, 100, 0.1, 3);
    c.change(D);
    // Building and unconstraining stay outside the try block: bad table entries must be accepted
    // here and fail only when the density is evaluated.
    const auto model = build(D);
    const std::vector<double> x = unconstrained(*model, fx::make_point(2));
    for (const form& f : all_forms) {
      SCOPED_TRACE(f.name);
      try {
        // Only the exception matters. The two caught types are siblings under std::logic_error, so
        // neither handler hides the other, and any other type escapes and fails the test.
        evaluate(*model, f, x);
        ADD_FAILURE() << "no exception";
      } catch (const std::domain_error& e) {
        EXPECT_EQ(c.type, kind::domain);
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Exception: ", 0), 0u) << what;
        EXPECT_NE(what.find(c.fragment), std::string::npos) << what;
        // The message must end with the location text. The size test comes first because the
        // unsigned subtraction would wrap for a shorter message.
        EXPECT_TRUE(what.size() >= locations_array__[c.statement].size()
                    && what.compare(what.size() - locations_array__[c.statement].size(),
                                    std::string::npos, locations_array__[c.statement])
                           == 0)
            << what;
      } catch (const std::out_of_range& e) {
        EXPECT_EQ(c.type, kind::out_of_range);
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Exception: ", 0), 0u) << what;
        EXPECT_NE(what.find(c.fragment), std::string::npos) << what;
        // Here the location has to occur in the message but not necessarily at its end; the exact
        // wording is compared in the next test.
        EXPECT_NE(what.find(locations_array__[c.statement]), std::string::npos) << what;
      }
      // Needed after each form, because evaluate does not reach its own release when the model
      // throws.
      stan::math::recover_memory();
    }
  }
}

// The whole message of a table failure, with plain and autodiff scalars: the
// first row with a bad index that the loops reach is the one reported, with
// the first bad index of its walk, wherever in the row it lies.
TEST(VesmorDensityFailures, TableIndexMessagesAreExact) {
  const std::string out_of_range = ": accessing element out of range. ";
  const std::string in_sigma = " out of range; expecting index to be between 1 and 2";
  struct exact_case {
    const char* name;
    std::function<void(fx::data&)> change;
    int statement;
    std::string message;
  };
  // d = 2, every pairing listed once with multiplicity 1.
  const std::vector<exact_case> cases = {
      {"i_partitions_4_m_mu one row short", [](fx::data& D) { D.p4_m_mu.pop_back(); }, 55,
       "array[uni, ...] index" + out_of_range
           + "index 8 out of range; expecting index to be between 1 and 7"},
      {"i_partitions_4_m_mu: second pair of the second pairing",
       [](fx::data& D) { D.p4_m_mu[3][1][1][1] = 5; }, 61,
       "matrix[uni,uni] column indexing" + out_of_range + "index 5" + in_sigma},
      {"i_partitions_4_m_m: row before column in the last pairing",
       [](fx::data& D) {
         // Both indices of the pair are bad. The expected message names row 0 and not column 7, so
         // the row has to be checked first.
         D.p4_m_m[4][2][0][0] = 0;
         D.p4_m_m[4][2][0][1] = 7;
       },
       115, "matrix[uni,uni] row indexing" + out_of_range + "index 0" + in_sigma},
      {"i_partitions_4_m_m_I: last row", [](fx::data& D) { D.p4_m_m_I[11][2][1][0] = 3; }, 86,
       "matrix[uni,uni] row indexing" + out_of_range + "index 3" + in_sigma},
      {"i_partitions_6_m_m_mu: third pair of the last pairing",
       [](fx::data& D) { D.p6_m_m_mu[13][14][2][1] = -4; }, 99,
       "matrix[uni,uni] column indexing" + out_of_range + "index -4" + in_sigma},
      {"the row used first of two bad rows",
       [](fx::data& D) {
         // The bad entry in the first row of its own table is not the one reported: the expected
         // message carries index 8 from the other table, which pins the order in which the loops
         // visit the entries.
         D.p4_m_m[0][0][0][0] = 9;     // used by (x1x1, x1x1)
         D.p4_m_m_I[2][0][0][1] = 8;   // used by (x1x1, y x2), visited before it
       },
       86, "matrix[uni,uni] column indexing" + out_of_range + "index 8" + in_sigma},
  };
  // The selection covers both containers and both scalar types. Entry 6 drops all densities on
  // plain values, yet the moments are still computed and must still raise the index error.
  const form* checked_forms[] = {&all_forms[8], &all_forms[6], &all_forms[7], &all_forms[9]};
  for (const exact_case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::data D = fx::make_data(2, 2, 100, 0.1, 9);
    c.change(D);
    const auto model = build(D);
    const std::vector<double> x = unconstrained(*model, fx::make_point(2));
    for (const form* f : checked_forms) {
      SCOPED_TRACE(f->name);
      try {
        evaluate(*model, *f, x);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: " + c.message + locations_array__[c.statement]);
      }
      stan::math::recover_memory();
    }
  }
}

TEST(VesmorDensityFailures, LaterPairingsAfterANonPositiveMultiplicityAreNotRead) {
  // A pairing of multiplicity 0 ends its row: what follows it is never read,
  // even with a positive multiplicity and indices out of range.
  fx::data D = fx::make_data(2, 2, 100, 0.1, 4);
  // The edits touch only table rows, so one free vector from the reference model serves all three
  // models.
  const auto reference = build(D);
  const std::vector<double> x = unconstrained(*reference, fx::make_point(2));
  std::vector<int> ints;
  fx::data changed = D;
  // Row 1 of the sixth-moment table: keep the first pairing, end the row.
  changed.p6_m_m_mu[0][1][0][2] = 0;
  // The remaining pairings have positive multiplicity and index 9 in a 2 by 2 matrix, so reading
  // any of them would throw. Of the 15 pairings only the first is left.
  for (int q = 2; q < 15; ++q)
    changed.p6_m_m_mu[0][q] = {{9, 9, 1}, {9, 9, 0}, {9, 9, 0}};
  const auto model = build(changed);
  Eigen::VectorXd EXP_a, EXP_b;
  Eigen::MatrixXd COV_a, COV_b;
  int statement_index = 0;
  reference->monomial_moments(read(*reference, x), EXP_a, COV_a, statement_index);
  model->monomial_moments(read(*model, x), EXP_b, COV_b, statement_index);
  // Only the entry (x1x1, y x1) of COV uses that row: it loses 14 pairings' worth.
  EXPECT_NE(COV_a(2, 0), COV_b(2, 0));
  // The two mirrored entries that are meant to differ are overwritten, so the exact comparison
  // below covers all the others.
  COV_b(2, 0) = COV_a(2, 0);
  COV_b(0, 2) = COV_a(0, 2);
  EXPECT_TRUE(COV_a == COV_b);
  EXPECT_TRUE(EXP_a == EXP_b);
  // A first multiplicity of 0 or below gives a moment of 0 and still uses its row.
  changed = D;
  // The moment becomes 0, so the covariance entry is 0 minus the squared mean.
  changed.p4_m_m[0][0][0][2] = -1;
  const auto zeroed = build(changed);
  zeroed->monomial_moments(read(*zeroed, x), EXP_b, COV_b, statement_index);
  EXPECT_NEAR(COV_b(2, 2), -EXP_b(2) * EXP_b(2), 1e-15);  // (x1x1, x1x1): its 4th moment is 0
  // The entries among x1x2 and x2x2 read later rows of the same table. They would change if the
  // zeroed entry failed to use up its row and shifted the rows after it.
  EXPECT_TRUE(COV_a.block(3, 3, 2, 2) == COV_b.block(3, 3, 2, 2));
}

}  // namespace
