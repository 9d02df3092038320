// Log-density throughput of the vesmor model on generated data, d = 3, 5, 8
// with P = 4 and P = 32 groups, each ratio next to the bound it should keep.
#include <logistic_regression_models/vesmor.hpp>

#include "bench_timing.hpp"

#include <stan/io/json/json_data.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The generating parameters of the data file, unconstrained.
std::vector<double> vesmor_point(const vesmor_model_namespace::vesmor_model& model,
                                 const stan::io::var_context& data) {
  const int d = model.d;
  const std::vector<double> omega = data.vals_r("true_Omega");  // column-major d x d
  const Eigen::MatrixXd L = Eigen::Map<const Eigen::MatrixXd>(omega.data(), d, d).llt().matrixL();
  std::vector<double> constrained = data.vals_r("true_theta");
  constrained.insert(constrained.end(), L.data(), L.data() + L.size());
  const std::vector<double> tau = data.vals_r("true_tau");
  constrained.insert(constrained.end(), tau.begin(), tau.end());
  constrained.push_back(data.vals_r("true_theta_norm")[0]);
  std::vector<double> x;
  model.unconstrain_array(constrained, x);
  return x;
}

struct vesmor_case {
  int d;
  int P;
  double bound;  // of double evaluations per gradient
};

const vesmor_case vesmor_cases[] = {
    {3, 4, 2.7}, {5, 4, 2.7}, {8, 4, 2.7}, {3, 32, 2.5}, {5, 32, 2.5}, {8, 32, 2.7},
};

// The case's selection name: vesmor3 for d = 3 with P = 4, vesmor3p32 for P = 32.
std::string case_name(const vesmor_case& c) {
  return "vesmor" + std::to_string(c.d) + (c.P == 4 ? "" : "p" + std::to_string(c.P));
}

// Returns false when the data file cannot be read.
bool bench_vesmor(const vesmor_case& c) {
  const std::string path = std::string(LRM_BENCH_DATA_DIR) + "/vesmor_d" + std::to_string(c.d)
                           + "_p" + std::to_string(c.P) + ".json";
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  stan::json::json_data data(in);
  vesmor_model_namespace::vesmor_model model(data, 0, nullptr);
  lrm_bench::report_against_bound(
      "vesmor d=" + std::to_string(c.d) + " P=" + std::to_string(c.P), model,
      vesmor_point(model, data), c.bound);
  return true;
}

}  // namespace

// Cases: vesmor3, vesmor5, vesmor8 (P = 4), vesmor3p32, vesmor5p32, vesmor8p32.
int main(int argc, char** argv) {
  const lrm_bench::selection cases(argc, argv);
  if (cases.header())
    lrm_bench::print_header();
  bool ok = true;
  for (const vesmor_case& c : vesmor_cases)
    if (cases.wanted(case_name(c)))
      ok = bench_vesmor(c) && ok;
  return ok ? 0 : 1;
}
