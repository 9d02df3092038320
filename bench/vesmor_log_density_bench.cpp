// Log-density throughput of the vesmor model on generated data, d = 3, 5, 8.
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

// Returns false when the data file cannot be read.
bool bench_vesmor(int d) {
  const std::string path
      = std::string(LRM_BENCH_DATA_DIR) + "/vesmor_d" + std::to_string(d) + ".json";
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  stan::json::json_data data(in);
  vesmor_model_namespace::vesmor_model model(data, 0, nullptr);
  lrm_bench::report("vesmor d=" + std::to_string(d), model, vesmor_point(model, data));
  return true;
}

}  // namespace

// Cases: vesmor3, vesmor5, vesmor8.
int main(int argc, char** argv) {
  const lrm_bench::selection cases(argc, argv);
  if (cases.header())
    lrm_bench::print_header();
  bool ok = true;
  for (int d : {3, 5, 8})
    if (cases.wanted("vesmor" + std::to_string(d)))
      ok = bench_vesmor(d) && ok;
  return ok ? 0 : 1;
}
