// The autodiff forms of the vesmor log density against plain values and
// against the density as the program states it, written with the library's
// functions on autodiff scalars: values bit for bit (propto false) or to
// rounding (propto true), gradients to rounding; on the example data and on
// tables whose never-read places hold values that would change the result.
#include <logistic_regression_models/vesmor.hpp>

#include "../vesmor_density/vesmor_fixture.hpp"

#include <gtest/gtest.h>
#include <stan/io/json/json_data.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fx = vesmor_fixture;
using stan::math::var;
using vesmor_model_namespace::pairing_table;
using vesmor_model_namespace::vesmor_model;
using var_vector = Eigen::Matrix<var, -1, 1>;
using var_matrix = Eigen::Matrix<var, -1, -1>;

// --- the density as stated, on autodiff scalars -------------------------------------

var table_moment(const pairing_table& table, int row, const var_matrix& Sigma) {
  // Gaussian moment as a sum over pairings, each giving its multiplicity times the product of the
  // Sigma entries of its pairs. One pairing (1,1),(1,1) of multiplicity 3 gives 3 * Sigma(1,1)^2,
  // which is E[x1^4]. Rows and indices are 1-based; at() throws when a row counter runs past the
  // table.
  var moment = 0;
  for (const auto& pairing : table.at(row - 1)) {
    // Only the first pair of a pairing carries a multiplicity that is read. The first value of 0
    // or less ends the row, so whatever follows it has no effect.
    const int multiplicity = pairing[0][2];
    if (multiplicity <= 0)
      break;
    var product = 1;
    for (const auto& pair : pairing)
      product = product * Sigma(pair[0] - 1, pair[1] - 1);
    moment = moment + multiplicity * product;
  }
  return moment;
}

// Fills EXP and COV for monomials 2 to M. A table row has no key, its position alone says what it
// belongs to, so the loops must visit the monomials in the order in which the tables were written.
void stated_moments(const vesmor_model& m, const vesmor_model_namespace::parameter_values<var>& p,
                    var_vector& EXP, var_matrix& COV) {
  const int d = m.d;
  const int M = m.mon_terms;
  const var_matrix Sigma = stan::math::quad_form_diag(
      stan::math::multiply(p.L_Omega, stan::math::transpose(p.L_Omega)), p.tau);
  var_vector cubic(m.mult_terms3);
  for (int j = 0; j < m.mult_terms3; ++j) {
    var product = 1;
    for (int l = 0; l < d; ++l)
      if (m.multinomial_exponents3(j, l) > 0)
        product = product * stan::math::pow(p.theta_DP_scaled[l], m.multinomial_exponents3(j, l));
    cubic[j] = m.multinomial_coefficients3[j] * product;
  }
  // Takes one table row per weight and moves the caller's counter past them, so the next call
  // starts where this one stopped. With 3 weights and row at 4 it reads rows 4, 5 and 6 and leaves
  // 7.
  auto weighted = [&](const pairing_table& table, int& row, const var_vector& w) {
    var sum = 0;
    for (int r = 0; r < w.size(); ++r)
      sum = sum + w[r] * table_moment(table, row++, Sigma);
    return sum;
  };
  EXP = var_vector::Constant(M - 1, std::numeric_limits<double>::quiet_NaN());
  int row_mu = 1;
  for (int mono = 2; mono <= M; ++mono) {
    if (m.degrees_m[mono - 1] == 2) {
      EXP[mono - 2] = Sigma(m.t_m[mono - 1][0] - 1, m.t_m[mono - 1][1] - 1);
    } else if (m.degrees_m[mono - 1] == 1) {
      var first = 0;
      for (int k = 0; k < d; ++k)
        first = first
                + p.theta_DP_scaled[k]
                      * Sigma(m.t_m_I[mono - 1][k][0] - 1, m.t_m_I[mono - 1][k][1] - 1);
      const var third = weighted(m.i_partitions_4_m_mu, row_mu, cubic);
      // With u for the linear predictor this is the mean of x * (u/2 - u^3/24), the start of the
      // series of tanh(u/2). At u = 1 that is 0.5 - 0.0417 = 0.4583, against tanh(0.5) = 0.4621.
      EXP[mono - 2] = -(third / 24.0 - first * 0.5);
    }
  }
  COV = var_matrix(M - 1, M - 1);
  // One counter per table, as they move at different speeds: for each pair of monomials that uses
  // them, row_4 moves by 1, row_4_I by the d entries of theta_DP_scaled and row_6 by mult_terms3.
  int row_4 = 1, row_4_I = 1, row_6 = 1;
  for (int i = 2; i <= M; ++i)
    for (int j = 2; j <= i; ++j) {
      var second = 0;
      const int sum = m.degrees_m[i - 1] + m.degrees_m[j - 1];
      // With degrees 1 and 2 the sum tells the case: 2 is linear by linear, 4 quadratic by
      // quadratic, 3 mixed. Only the mixed products have odd degree and take the series in theta.
      if (sum == 2) {
        second = Sigma(m.t_m_m[i - 1][j - 1][0] - 1, m.t_m_m[i - 1][j - 1][1] - 1);
      } else if (sum == 4) {
        second = table_moment(m.i_partitions_4_m_m, row_4++, Sigma);
      } else if (sum == 3) {
        const var first = weighted(m.i_partitions_4_m_m_I, row_4_I, p.theta_DP_scaled);
        const var third = weighted(m.i_partitions_6_m_m_mu, row_6, cubic);
        second = -(third / 24.0 - first * 0.5);
      }
      // Second moment minus the product of the means, which is why EXP must be complete before
      // this loop. Only j <= i is computed and then mirrored.
      COV(i - 2, j - 2) = COV(j - 2, i - 2) = second - EXP[i - 2] * EXP[j - 2];
    }
}

template <bool propto, bool jacobian>
var stated_log_density(const vesmor_model& m, std::vector<var>& x) {
  using namespace stan::math;
  std::vector<int> ints;
  stan::io::deserializer<var> in(x, ints);
  var log_jacobian = 0;
  int statement = 0;
  // The constrained parameters and their Jacobian come from the model's own reader, so both sides
  // of a comparison share them; the density terms below are what is stated independently.
  const auto p = m.read_parameters<jacobian>(in, log_jacobian, statement);
  accumulator<var> terms;
  // Normaliser of the chi-square cut off at s. The log cdf at 0 is minus infinity, so the
  // difference is the log cdf at s. It is constant in the parameters, yet it is added for propto
  // true as well.
  terms.add(-log_diff_exp(chi_square_lcdf(m.s, m.d), chi_square_lcdf(0, m.d)));
  terms.add(chi_square_lpdf<propto>(p.theta_norm, m.d));
  terms.add(std_normal_lpdf<propto>(p.theta));
  terms.add(normal_lpdf<propto>(p.tau, 1.0, 1.0));
  terms.add(lkj_corr_cholesky_lpdf<propto>(p.L_Omega, m.lkj));
  var_vector EXP;
  var_matrix COV;
  stated_moments(m, p, EXP, COV);
  for (int g = 0; g < m.P; ++g) {
    // A group's statistic is a sum over n records, so its mean and covariance are n times those of
    // one record; DP_VAR adds variance on the diagonal only.
    const double n = m.N[g];
    terms.add(multi_normal_cholesky_lpdf<propto>(
        m.pert_ss.row(g), multiply(n, EXP),
        cholesky_decompose(add_diag(multiply(n, COV), m.DP_VAR.row(g)))));
  }
  terms.add(log_jacobian);
  return terms.sum();
}

// --- evaluation ----------------------------------------------------------------------

struct evaluation {
  double value;
  std::vector<double> gradient;
};

evaluation with_gradient(const std::function<var(std::vector<var>&)>& f,
                         const std::vector<double>& x) {
  std::vector<var> xv(x.begin(), x.end());
  const var lp = f(xv);
  evaluation e{lp.val(), {}};
  stan::math::grad(lp.vi_);
  // The adjoints must be copied out before recover_memory, which gives back the arena that the
  // vars point into.
  for (const var& v : xv)
    e.gradient.push_back(v.adj());
  stan::math::recover_memory();
  return e;
}

template <bool propto, bool jacobian>
evaluation model_evaluation(const vesmor_model& m, const std::vector<double>& x) {
  return with_gradient(
      [&](std::vector<var>& xv) {
        std::vector<int> ints;
        return m.log_prob<propto, jacobian>(xv, ints);
      },
      x);
}

template <bool propto, bool jacobian>
evaluation stated_evaluation(const vesmor_model& m, const std::vector<double>& x) {
  return with_gradient(
      [&](std::vector<var>& xv) { return stated_log_density<propto, jacobian>(m, xv); }, x);
}

template <bool jacobian>
double plain_value(const vesmor_model& m, std::vector<double> x) {
  std::vector<int> ints;
  // propto stays false: in the library a propto density of plain doubles drops all its terms,
  // which would leave little to compare.
  return m.log_prob<false, jacobian>(x, ints);
}

// --- data sets -------------------------------------------------------------------------

std::unique_ptr<vesmor_model> example_model() {
  std::ifstream file(std::string(LRM_SOURCE_DIR) + "/examples/vesmor.data.json");
  stan::json::json_data data(file);
  return std::make_unique<vesmor_model>(data, 0, nullptr);
}

std::unique_ptr<vesmor_model> build(const fx::data& D) {
  auto context = D.context();
  return std::make_unique<vesmor_model>(*context, 0, nullptr);
}

// Grouped tables for d = 3 and groups that differ in size and noise.
fx::data clean_data() {
  fx::data D = fx::make_data(3, 3, 200, 0.2, 41, true);
  for (int g = 0; g < D.P; ++g) {
    D.N[g] = 120 + 60 * g;
    for (int i = 0; i < D.stats(); ++i)
      D.DP_VAR[g][i] = 0.1 + 0.07 * g + 0.01 * i;
  }
  return D;
}

// Every place of a pairing table that is never read, given indices in range
// and positive multiplicities, and a row past the last used one.
void fill_unread_pairings(fx::table& table, int d) {
  for (fx::table_row& row : table) {
    bool ended = false;
    for (fx::pairing& pairing : row) {
      // A row with multiplicities 3, 0, 0 becomes 3, 0, 5: the first 0 must stay because it stops
      // the reader, while the 5 behind it would add to the moment if the reader went on.
      const bool ends = !ended && pairing[0][2] <= 0;  // read: it ends the row
      for (std::size_t q = 0; q < pairing.size(); ++q) {
        if (ended || ends) {
          pairing[q][0] = 1 + static_cast<int>(q) % d;
          pairing[q][1] = d;
        }
        if (q > 0 || ended)
          pairing[q][2] = 5;
      }
      ended = ended || ends;
    }
  }
  table.push_back(table.front());
}

fx::data junk_filled(fx::data D) {
  const int d = D.d;
  for (fx::table* t : {&D.p4_m_m, &D.p4_m_m_I, &D.p4_m_mu, &D.p6_m_m_mu})
    fill_unread_pairings(*t, d);
  const int M = static_cast<int>(D.monomials.size());
  for (int m = 0; m < M; ++m) {
    // These conditions mirror the reads in stated_moments: t_m for degree 2, t_m_I for degree 1,
    // t_m_m on and below the diagonal for two monomials of degree 1. Code that reads more places
    // needs them narrowed.
    if (m == 0 || D.degrees[m] != 2)
      D.t_m[m] = {1, d};
    if (m == 0 || D.degrees[m] != 1)
      for (auto& ab : D.t_m_I[m])
        ab = {d, 1};
    for (int j = 0; j < M; ++j)
      if (m == 0 || j == 0 || j > m || D.degrees[m] + D.degrees[j] != 2)
        D.t_m_m[m][j] = {2, d};
  }
  return D;
}

// The moment E[x1^4] (the first row of the fourth-moment table, of
// multiplicity 3) taken with another multiplicity, which decides the layout
// of that table's flat copy.
fx::data with_first_multiplicity(int multiplicity) {
  fx::data D = clean_data();
  // This row belongs to a diagonal entry of COV, so a value above 3 raises a variance and the
  // matrix stays positive definite. It is no true Gaussian moment then, but both forms read the
  // same table and must still agree.
  D.p4_m_m[0][0][0][2] = multiplicity;
  return D;
}

struct data_case {
  const char* name;
  // A function rather than a model, so that files are read and models built inside the running
  // test, not while the program's statics are set up.
  std::function<std::unique_ptr<vesmor_model>()> model;
};

void PrintTo(const data_case& c, std::ostream* out) { *out << c.name; }

std::string case_name(const ::testing::TestParamInfo<data_case>& info) {
  return info.param.name;
}

const data_case data_cases[] = {
    {"example", example_model},
    {"junk_filled", [] { return build(junk_filled(clean_data())); }},
    {"two_byte_multiplicities", [] { return build(with_first_multiplicity(300)); }},
    {"wide_multiplicities", [] { return build(with_first_multiplicity(70000)); }},
};

// Points of the unconstrained space: near the generating parameters and
// farther off.
std::vector<std::vector<double>> points(const vesmor_model& m) {
  std::vector<std::vector<double>> xs;
  std::vector<double> x;
  m.unconstrain_array(fx::make_point(m.d, 1.2, 0.2).constrained(), x);
  x[0] += 0.1;
  xs.push_back(x);
  for (double scale : {0.4, 1.5}) {
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = scale * std::sin(1.0 + 2.0 * i);
    xs.push_back(x);
  }
  return xs;
}

// max |a - b| over max |b|.
double relative_difference(const std::vector<double>& a, const std::vector<double>& b) {
  // Errors are measured against the largest entry of b, so an entry near zero does not blow up the
  // ratio: a = (2, 0.001) against b = (2, 0) gives 0.0005.
  double difference = 0, largest = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    difference = std::max(difference, std::abs(a[i] - b[i]));
    largest = std::max(largest, std::abs(b[i]));
  }
  return difference / largest;
}

class VesmorAutodiff : public ::testing::TestWithParam<data_case> {};

TEST_P(VesmorAutodiff, ValueWithEveryTermEqualsThePlainFormBitForBit) {
  const auto m = GetParam().model();
  for (const auto& x : points(*m)) {
    EXPECT_EQ((model_evaluation<false, true>(*m, x).value), plain_value<true>(*m, x));
    EXPECT_EQ((model_evaluation<false, false>(*m, x).value), plain_value<false>(*m, x));
  }
}

TEST_P(VesmorAutodiff, ValuesAndGradientsMatchTheStatedDensity) {
  const auto m = GetParam().model();
  for (const auto& x : points(*m)) {
    const std::pair<const char*, std::pair<evaluation, evaluation>> forms[] = {
        {"propto, jacobian",
         {model_evaluation<true, true>(*m, x), stated_evaluation<true, true>(*m, x)}},
        {"propto", {model_evaluation<true, false>(*m, x), stated_evaluation<true, false>(*m, x)}},
        {"jacobian",
         {model_evaluation<false, true>(*m, x), stated_evaluation<false, true>(*m, x)}},
        {"every term",
         {model_evaluation<false, false>(*m, x), stated_evaluation<false, false>(*m, x)}},
    };
    for (const auto& [name, pair] : forms) {
      SCOPED_TRACE(name);
      const auto& [got, stated] = pair;
      EXPECT_LE(std::abs(got.value - stated.value), 1e-14 * std::abs(stated.value))
          << got.value << " vs " << stated.value;
      // Must be fatal, since relative_difference indexes its first vector by the length of the
      // second.
      ASSERT_EQ(got.gradient.size(), x.size());
      EXPECT_LE(relative_difference(got.gradient, stated.gradient), 1e-8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Data, VesmorAutodiff, ::testing::ValuesIn(data_cases), case_name);

TEST(VesmorAutodiff, EachTableTakesTheNarrowestLayoutThatHoldsIt) {
  using layout = vesmor_model_namespace::flat_pairing_table<2>::layout;
  // Values on both sides of each limit: 255 is the last to fit one unsigned byte and 65535 the
  // last to fit two.
  const std::pair<int, layout> cases[] = {
      {3, layout::bytes}, {255, layout::bytes}, {256, layout::shorts},
      {65535, layout::shorts}, {65536, layout::wide}};
  for (const auto& [multiplicity, expected] : cases) {
    SCOPED_TRACE(multiplicity);
    const auto m = build(with_first_multiplicity(multiplicity));
    EXPECT_EQ(m->i_partitions_4_m_m_flat.stored, expected);
    EXPECT_EQ(m->i_partitions_4_m_m_I_flat.stored, layout::bytes);
    EXPECT_EQ(m->i_partitions_6_m_m_mu_flat.stored,
              vesmor_model_namespace::flat_pairing_table<3>::layout::bytes);
  }
}

TEST(VesmorAutodiff, PlacesNeverReadChangeNothing) {
  const auto clean = build(clean_data());
  const auto junk = build(junk_filled(clean_data()));
  for (const auto& x : points(*clean)) {
    // Exact equality is right here because both models must do the same arithmetic on the same
    // numbers; a tolerance could hide a small stray read.
    EXPECT_EQ(plain_value<true>(*junk, x), plain_value<true>(*clean, x));
    const evaluation a = model_evaluation<true, true>(*junk, x);
    const evaluation b = model_evaluation<true, true>(*clean, x);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.gradient, b.gradient);
  }
}

}  // namespace
