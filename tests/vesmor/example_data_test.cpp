// The bundled example data file read through the JSON reader, and initial
// values at the truth it was generated from.
#include "vesmor_data.hpp"

#include <boost/random/additive_combine.hpp>
#include <stan/io/json/json_data.hpp>

#include <fstream>
#include <sstream>

namespace {

using namespace vesmor_test;

// A file that cannot be opened is reported by EXPECT_TRUE, which does not stop the function, so
// control still goes on to the JSON reader. The JSON context ends with this call, while the model
// built from it is used afterwards.
std::unique_ptr<vesmor_model> example_model() {
  std::ifstream file(std::string(LRM_SOURCE_DIR) + "/examples/vesmor.data.json");
  EXPECT_TRUE(file.good());
  stan::json::json_data data(file);
  return std::make_unique<vesmor_model>(data, 0, nullptr);
}

// pert_ss is P x (mon_terms - 1), here 4 x 9, so the file describes 10 monomials. A row of
// non_zeros3 lists the 1-based positions of the nonzero exponents, padded with -1 to d entries:
// (2,0,1) gives {1, 3, -1}.
TEST(VesmorExampleData, ReadsEveryVariableInItsLayout) {
  auto model = example_model();
  EXPECT_EQ(model->d, 3);
  EXPECT_EQ(model->P, 4);
  EXPECT_EQ(model->num_params_r(), 10u);
  EXPECT_EQ(model->pert_ss.rows(), 4);
  EXPECT_EQ(model->pert_ss.cols(), 9);
  EXPECT_DOUBLE_EQ(model->pert_ss(0, 1), -64.4193428301587);
  EXPECT_DOUBLE_EQ(model->pert_ss(3, 8), 473.9586627891618);
  EXPECT_EQ(model->t_m[5], (std::vector<int>{1, 2}));
  EXPECT_EQ(model->t_m_I[2][1], (std::vector<int>{2, 2}));
  EXPECT_EQ(model->i_partitions_6_m_m_mu.size(), 180u);
  EXPECT_EQ(model->i_partitions_6_m_m_mu[0][0],
            (std::vector<std::vector<int>>{{1, 1, 15}, {1, 1, 0}, {1, 1, 0}}));
  // Exponent rows (3,0,0), (2,1,0), (2,0,1), (1,2,0), (1,1,1), (1,0,2), (0,3,0), ...
  EXPECT_EQ(model->non_zeros3, (std::vector<std::vector<int>>{{1, -1, -1},
                                                              {1, 2, -1},
                                                              {1, 3, -1},
                                                              {1, 2, -1},
                                                              {1, 2, 3},
                                                              {1, 3, -1},
                                                              {2, -1, -1},
                                                              {2, 3, -1},
                                                              {2, 3, -1},
                                                              {3, -1, -1}}));
}

TEST(VesmorExampleData, InitialValuesAtTheTruthComeBackUnchanged) {
  auto model = example_model();
  Eigen::Matrix3d Omega;
  Omega << 1.0, 0.3, 0.09, 0.3, 1.0, 0.3, 0.09, 0.3, 1.0;
  // Omega has a unit diagonal, so the rows of its lower Cholesky factor have length 1, as L_Omega
  // requires. Assigning matrixL to a dense matrix fills the part above the diagonal with zeros.
  const Eigen::Matrix3d L = Omega.llt().matrixL();
  std::ostringstream json;
  // 17 significant digits let a double survive the trip through text unchanged.
  json.precision(17);
  json << R"({"theta": [0.4242640687119285, -0.565685424949238, 0.7071067811865475],)"
       << R"( "tau": [0.7, 1.0, 1.3], "theta_norm": 1.0, "L_Omega": [)";
  // JSON nests the matrix row by row, whereas the output row stores it column by column, hence the
  // index 3 + i + 3 * j below.
  for (int i = 0; i < 3; ++i)
    json << (i ? ", " : "") << "[" << L(i, 0) << ", " << L(i, 1) << ", " << L(i, 2) << "]";
  json << "]}";
  std::istringstream in(json.str());
  stan::json::json_data inits(in);

  std::vector<int> params_i;
  std::vector<double> x;
  model->transform_inits(inits, params_i, x, nullptr);
  ASSERT_EQ(x.size(), 10u);
  boost::ecuyer1988 rng(5);
  std::vector<double> out;
  model->write_array(rng, x, params_i, out, true, true, nullptr);
  // 3 for theta, 9 for L_Omega, 3 for tau and 1 for theta_norm make 16; sqrt_norm and the 3 of
  // theta_DP_scaled bring it to 20. tau therefore starts at 12.
  ASSERT_EQ(out.size(), 20u);
  const std::vector<double> theta{0.4242640687119285, -0.565685424949238, 0.7071067811865475};
  const std::vector<double> tau{0.7, 1.0, 1.3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[i], theta[i], 1e-12);
    EXPECT_NEAR(out[12 + i], tau[i], 1e-12);
    EXPECT_NEAR(out[17 + i], theta[i], 1e-12);  // theta_DP_scaled, theta_norm = 1
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(out[3 + i + 3 * j], L(i, j), 1e-12) << i << "," << j;
  }
  EXPECT_NEAR(out[15], 1.0, 1e-12);
  EXPECT_NEAR(out[16], 1.0, 1e-12);
}

}  // namespace
