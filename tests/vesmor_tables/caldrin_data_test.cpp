// The caldrin data files written by examples/generate_data.py, read by the model:
// the records carry the regression they were drawn from.
#include <logistic_regression_models/caldrin.hpp>
#include <stan/io/json/json_data.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using caldrin_model_namespace::caldrin_model;

std::string data_file(const std::string& which) {
  if (which == "example")
    return std::string(LRM_SOURCE_DIR) + "/examples/caldrin.data.json";
  // Any name but "example" is generated anew. The output is written under a name with the process
  // id and then renamed, so a test process running beside this one does not open a half-written
  // file.
  const std::string base = std::string(LRM_BINARY_DIR) + "/tests/vesmor_tables/caldrin_d4";
  const std::string partial = base + "." + std::to_string(getpid());
  const std::string command = std::string(LRM_PYTHON) + " -B " + LRM_SOURCE_DIR
                              + "/examples/generate_data.py --d 4 --groups 5"
                                " --records-per-group 100 --seed 8 --test-records 30"
                                " --vesmor-out " + partial + ".v.json --caldrin-out "
                              + partial + ".c.json";
  // A generator that exits with an error throws here, which fails the test instead of letting it
  // read an older file.
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
  std::rename((partial + ".c.json").c_str(), (base + ".json").c_str());
  std::remove((partial + ".v.json").c_str());
  return base + ".json";
}

class CaldrinData : public ::testing::TestWithParam<const char*> {};

TEST_P(CaldrinData, LogDensityFavoursTheTruth) {
  std::ifstream in(data_file(GetParam()));
  ASSERT_TRUE(in.good());
  stan::json::json_data data(in);
  caldrin_model model(data);
  std::vector<double> truth = data.vals_r("true_theta_non_private");
  ASSERT_EQ(static_cast<int>(truth.size()), data.vals_i("d").at(0));
  EXPECT_EQ(data.vals_i("true_y_test").size(),
            static_cast<std::size_t>(data.vals_i("N_test").at(0)));
  std::vector<double> reflected;
  for (double v : truth)
    reflected.push_back(-v);
  std::vector<int> params_i;
  // The file's theta goes into log_prob as it stands, with no unconstraining step, which requires
  // that the model's parameters are just these d unbounded coefficients. The size check above
  // stops a vector of another length.
  const double at_truth = model.log_prob<false, false>(truth, params_i, nullptr);
  const double at_reflected = model.log_prob<false, false>(reflected, params_i, nullptr);
  EXPECT_TRUE(std::isfinite(at_truth));
  // A gap of 10 in log density is a density ratio of about 22000, so the check does not hang on
  // rounding.
  EXPECT_GT(at_truth, at_reflected + 10) << at_truth << " vs " << at_reflected;
}

INSTANTIATE_TEST_SUITE_P(VesmorTables, CaldrinData, ::testing::Values("example", "generated"));

}  // namespace
