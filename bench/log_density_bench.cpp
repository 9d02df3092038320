// Log-density throughput of both models: evaluations per second in double
// (log_prob_jacobian), gradient evaluations per second (the samplers' form,
// log_prob_propto_jacobian on autodiff scalars) and their ratio.
#include <logistic_regression_models/caldrin.hpp>
#include <logistic_regression_models/vesmor.hpp>

#include <stan/io/array_var_context.hpp>
#include <stan/io/json/json_data.hpp>
#include <stan/model/log_prob_grad.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Calls per second of f, run for at least min_seconds after one warm-up call.
double rate(const std::function<double()>& f, double min_seconds = 1.0) {
  // Adding each result to a volatile variable keeps the compiler from dropping calls whose value
  // nothing else uses. The first call comes before the clock starts, so one-time costs such as
  // sizing the gradient vector stay out of the rate.
  volatile double sink = f();
  long calls = 0;
  const auto start = clock_type::now();
  double elapsed = 0;
  do {
    // The clock is read once per ten calls, which spreads its cost over them. A slow f therefore
    // still runs at least ten times, even if that takes far longer than min_seconds.
    for (int i = 0; i < 10; ++i)
      sink = sink + f();
    calls += 10;
    elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  } while (elapsed < min_seconds);
  return calls / elapsed;
}

void report(const std::string& name, const stan::model::model_base& model,
            const std::vector<double>& x) {
  // The model's std::vector interface takes its arguments by non-const reference, so the const x
  // is copied, and an empty integer vector stands in for the integer parameters.
  std::vector<double> xs(x);
  std::vector<int> ints;
  Eigen::VectorXd xe = Eigen::Map<const Eigen::VectorXd>(x.data(), x.size());
  Eigen::VectorXd grad;
  const double value = model.log_prob_jacobian(xs, ints, nullptr);
  const double per_second_value = rate([&] { return model.log_prob_jacobian(xs, ints, nullptr); });
  // The template arguments select propto and jacobian: constant terms may be dropped here, while
  // the printed log density keeps them.
  const double per_second_gradient
      = rate([&] { return stan::model::log_prob_grad<true, true>(model, xe, grad, nullptr); });
  std::printf("%-22s %10zu %14.6g %16.1f %16.1f %10.2f\n", name.c_str(), x.size(), value,
              per_second_value, per_second_gradient, per_second_value / per_second_gradient);
}

// Builds the constrained parameters as one flat array in the order theta, Cholesky factor, tau,
// theta_norm, then maps them to the unconstrained scale. unconstrain_array reads by position, so
// this order must match the model's parameter block.
std::vector<double> vesmor_point(const vesmor_model_namespace::vesmor_model& model,
                                 const stan::io::var_context& data) {
  const int d = model.d;
  const std::vector<double> omega = data.vals_r("true_Omega");  // column-major d x d
  // Assigning matrixL() to a dense matrix fills the upper triangle with zeros, so L.data() yields
  // all d * d entries in column-major order: 9 values for d = 3, 3 of them zero.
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

void bench_vesmor(int d) {
  const std::string path
      = std::string(LRM_BENCH_DATA_DIR) + "/vesmor_d" + std::to_string(d) + ".json";
  // A data file that cannot be opened skips this case with a message, and the remaining cases
  // still run.
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return;
  }
  stan::json::json_data data(in);
  vesmor_model_namespace::vesmor_model model(data, 0, nullptr);
  report("vesmor d=" + std::to_string(d), model, vesmor_point(model, data));
}

void bench_caldrin(int N, int d) {
  // The fixed seed makes each run draw the same data, so rates from different runs refer to the
  // same problem.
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
    // The outcome is 1 with probability 1 / (1 + exp(-eta)), so eta = 0 gives an even chance.
    y_train[i] = uniform(engine) < 1 / (1 + std::exp(-eta));
  }
  // The draws were made record by record, but the context expects column-major order. With N =
  // 10000, record 5 of column 2 lands at 2 * 10000 + 5 = 20005; the cast keeps the product from
  // being computed in int.
  for (int k = 0; k < d; ++k)
    for (int i = 0; i < N; ++i)
      x_train[static_cast<std::size_t>(k) * N + i] = rows[i][k];
  for (double& v : x_test)
    v = normal(engine);
  // The context reads one flat array per type, cut up by the names and dimensions below, so values
  // must be appended in the order of the names. An empty dimension list marks a scalar, which
  // takes one value.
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
  report("caldrin N=" + std::to_string(N) + " d=" + std::to_string(d), model, beta);
}

}  // namespace

// Without arguments every case runs; otherwise only the named ones
// (vesmor3, vesmor5, vesmor8, caldrin).
int main(int argc, char** argv) {
  auto wanted = [&](const std::string& name) {
    if (argc < 2)
      return true;
    // Names must match exactly; an unknown name selects nothing and leaves only the header line.
    for (int i = 1; i < argc; ++i)
      if (name == argv[i])
        return true;
    return false;
  };
  std::printf("%-22s %10s %14s %16s %16s %10s\n", "model", "params", "log density",
              "evals/s double", "gradients/s", "ratio");
  for (int d : {3, 5, 8})
    if (wanted("vesmor" + std::to_string(d)))
      bench_vesmor(d);
  if (wanted("caldrin"))
    bench_caldrin(10000, 10);
  return 0;
}
