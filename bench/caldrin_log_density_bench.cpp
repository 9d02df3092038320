// Log-density throughput of the caldrin model on simulated records,
// N = 10000, d = 10.
#include <logistic_regression_models/caldrin.hpp>

#include "bench_timing.hpp"

#include <stan/io/array_var_context.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

void bench_caldrin(int N, int d) {
  std::mt19937_64 engine(7);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  const int N_test = 100;
  std::vector<double> beta(d);
  for (double& b : beta)
    b = 0.5 * normal(engine);
  std::vector<double> x_train(static_cast<std::size_t>(N) * d), x_test(N_test * d);
  std::vector<int> y_train(N);
  std::vector<std::vector<double>> rows(N, std::vector<double>(d));
  for (int i = 0; i < N; ++i) {
    double eta = 0;
    for (int k = 0; k < d; ++k) {
      rows[i][k] = normal(engine);
      eta += beta[k] * rows[i][k];
    }
    y_train[i] = uniform(engine) < 1 / (1 + std::exp(-eta));
  }
  for (int k = 0; k < d; ++k)
    for (int i = 0; i < N; ++i)
      x_train[static_cast<std::size_t>(k) * N + i] = rows[i][k];
  for (double& v : x_test)
    v = normal(engine);
  std::vector<double> values_r(x_train);
  values_r.insert(values_r.end(), x_test.begin(), x_test.end());
  std::vector<int> values_i{N, N_test, d};
  values_i.insert(values_i.end(), y_train.begin(), y_train.end());
  stan::io::array_var_context data({"x_train", "x_test"}, values_r,
                                   {{static_cast<size_t>(N), static_cast<size_t>(d)},
                                    {static_cast<size_t>(N_test), static_cast<size_t>(d)}},
                                   {"N", "N_test", "d", "y_train"}, values_i,
                                   {{}, {}, {}, {static_cast<size_t>(N)}});
  caldrin_model_namespace::caldrin_model model(data, 0, nullptr);
  lrm_bench::report("caldrin N=" + std::to_string(N) + " d=" + std::to_string(d), model, beta);
}

}  // namespace

// Case: caldrin.
int main(int argc, char** argv) {
  const lrm_bench::selection cases(argc, argv);
  if (cases.header())
    lrm_bench::print_header();
  if (cases.wanted("caldrin"))
    bench_caldrin(10000, 10);
  return 0;
}
