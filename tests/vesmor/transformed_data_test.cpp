// The non-zero-exponent table and the number of unconstrained parameters.
#include "vesmor_data.hpp"

#include <limits>

namespace {

using namespace vesmor_test;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A data set of three features whose cubic terms have the given exponent rows.
data_set with_exponents(const std::vector<std::vector<double>>& rows) {
  // The exponents are handed over as one flat list in column-major order, so term i and feature j
  // land at i + j * terms. With six terms, the exponent of the second term for the third feature
  // goes to 1 + 2 * 6 = 13.
  const std::size_t terms = rows.size(), d = 3;
  std::vector<double> column_major(terms * d);
  for (std::size_t i = 0; i < terms; ++i)
    for (std::size_t j = 0; j < d; ++j)
      column_major[i + j * terms] = rows[i][j];
  // The three cubic entries are replaced together because their dimensions all depend on the
  // number of terms.
  data_set data = data_set::minimal(3);
  data.set_int("mult_terms3", static_cast<int>(terms))
      .set_real("multinomial_coefficients3", std::vector<double>(terms, 1.0), {terms})
      .set_real("multinomial_exponents3", column_major, {terms, d});
  return data;
}

// Each row lists the one-based features whose exponent is above zero, packed to the left. The row
// -1, 0.5, NaN keeps only feature 2, since neither a negative value nor NaN compares greater than
// zero, while 1e-300 still counts because there is no tolerance.
TEST(VesmorNonZeros, ListsPositiveExponentsThenPadsWithMinusOne) {
  auto model = with_exponents({{0, 2, 1},
                               {1, 1, 1},
                               {0, 0, 0},
                               {-1, 0.5, nan},
                               {3, 0, 0},
                               {0, 0, 1e-300}})
                   .model();
  EXPECT_EQ(model->non_zeros3, (std::vector<std::vector<int>>{{2, 3, -1},
                                                              {1, 2, 3},
                                                              {-1, -1, -1},
                                                              {2, -1, -1},
                                                              {1, -1, -1},
                                                              {3, -1, -1}}));
}

TEST(VesmorNonZeros, NoCubicTermsGiveAnEmptyTable) {
  auto model = data_set::minimal(3).model();
  EXPECT_TRUE(model->non_zeros3.empty());
  EXPECT_EQ(model->nz_pos, 0);
  EXPECT_EQ(model->num_params_r(), 10u);
}

// The count is d for theta, d(d-1)/2 for L_Omega, d for tau and one for theta_norm. For d = 5 that
// is 5 + 10 + 5 + 1 = 21.
TEST(VesmorParameterSizes, UnconstrainedCountFollowsTheFeatureCount) {
  for (const auto& [d, count] : std::vector<std::pair<int, std::size_t>>{
           {2, 6}, {3, 10}, {5, 21}, {10, 66},
           // the largest d whose output row, d*d + 3d + 2 values, is counted in int
           {46339, 1073720970}}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(data_set::minimal(d).model()->num_params_r(), count);
  }
}

}  // namespace
