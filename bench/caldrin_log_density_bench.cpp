// Log-density throughput of the caldrin model on simulated records, and its
// gradient against the two matrix-vector products any gradient of the model
// needs (x_train * theta, then x_train' * r), timed on the same data.
#include <logistic_regression_models/caldrin.hpp>

#include "bench_timing.hpp"

#include <stan/io/array_var_context.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct simulated {
  std::vector<double> beta;
  std::vector<double> x_train;  // column-major, N by d
  std::vector<double> x_test;
  std::vector<int> y_train;
};

simulated simulate(int N, int d, int N_test) {
  std::mt19937_64 engine(7);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  simulated s;
  s.beta.resize(d);
  for (double& b : s.beta)
    b = 0.5 * normal(engine) / std::sqrt(d / 10.0);
  s.x_train.resize(static_cast<std::size_t>(N) * d);
  s.x_test.resize(static_cast<std::size_t>(N_test) * d);
  s.y_train.resize(N);
  std::vector<double> row(d);
  for (int i = 0; i < N; ++i) {
    double eta = 0;
    for (int k = 0; k < d; ++k) {
      row[k] = normal(engine);
      eta += s.beta[k] * row[k];
    }
    for (int k = 0; k < d; ++k)
      s.x_train[static_cast<std::size_t>(k) * N + i] = row[k];
    s.y_train[i] = uniform(engine) < 1 / (1 + std::exp(-eta));
  }
  for (double& v : s.x_test)
    v = normal(engine);
  return s;
}

caldrin_model_namespace::caldrin_model make_model(const simulated& s, int N, int d,
                                                  int N_test) {
  std::vector<double> values_r(s.x_train);
  values_r.insert(values_r.end(), s.x_test.begin(), s.x_test.end());
  std::vector<int> values_i{N, N_test, d};
  values_i.insert(values_i.end(), s.y_train.begin(), s.y_train.end());
  stan::io::array_var_context data({"x_train", "x_test"}, values_r,
                                   {{static_cast<size_t>(N), static_cast<size_t>(d)},
                                    {static_cast<size_t>(N_test), static_cast<size_t>(d)}},
                                   {"N", "N_test", "d", "y_train"}, values_i,
                                   {{}, {}, {}, {static_cast<size_t>(N)}});
  return caldrin_model_namespace::caldrin_model(data, 0, nullptr);
}

std::string case_name(int N, int d) {
  return "caldrin N=" + std::to_string(N) + " d=" + std::to_string(d);
}

void bench_caldrin(int N, int d) {
  const simulated s = simulate(N, d, 100);
  lrm_bench::report(case_name(N, d), make_model(s, N, d, 100), s.beta);
}

// Gradients per second over the rate of x_train * theta followed by
// x_train' * r in Eigen, on the model's own view of the design.
void bench_caldrin_products(int N, int d, double bound) {
  const simulated s = simulate(N, d, 100);
  const auto model = make_model(s, N, d, 100);
  const Eigen::VectorXd theta = Eigen::Map<const Eigen::VectorXd>(s.beta.data(), d);
  Eigen::VectorXd eta(N), products(d), grad;
  Eigen::VectorXd r(N);
  for (int i = 0; i < N; ++i)
    r(i) = s.y_train[i] - 0.5;
  const double per_second_products = lrm_bench::rate([&] {
    eta.noalias() = model.x_train * theta;
    products.noalias() = model.x_train.transpose() * r;
    return eta(0) + products(0);
  });
  Eigen::VectorXd point = theta;
  const double per_second_gradient = lrm_bench::rate(
      [&] { return stan::model::log_prob_grad<true, true>(model, point, grad, nullptr); });
  std::printf("%-40s %10.3f ms %10.3f ms %8.2f  (bound <= %.1f)\n",
              (case_name(N, d) + ": gradient / (X*theta, X'*r)").c_str(),
              1e3 / per_second_gradient, 1e3 / per_second_products,
              per_second_products / per_second_gradient, bound);
  std::fflush(stdout);
}

}  // namespace

// Cases: caldrin (the throughput row), caldrin-products (the ratio to the
// bare products at N = 100000, d = 50).
int main(int argc, char** argv) {
  const lrm_bench::selection cases(argc, argv);
  if (cases.header())
    lrm_bench::print_header();
  if (cases.wanted("caldrin")) {
    bench_caldrin(10000, 10);
    bench_caldrin(100000, 50);
  }
  if (cases.wanted("caldrin-products"))
    bench_caldrin_products(100000, 50, 1.0);
  return 0;
}
