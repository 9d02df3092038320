// Timing of one model's log density for the benchmark programs: evaluations
// per second in double (log_prob_jacobian), gradient evaluations per second
// (the samplers' form, log_prob_propto_jacobian on autodiff scalars) and their
// ratio, one table row per case.
#ifndef LRM_BENCH_TIMING_HPP
#define LRM_BENCH_TIMING_HPP

#include <stan/model/log_prob_grad.hpp>
#include <stan/model/model_base.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lrm_bench {

using clock_type = std::chrono::steady_clock;

// Calls per second of f, run for at least min_seconds after one warm-up call.
inline double rate(const std::function<double()>& f, double min_seconds = 1.0) {
  volatile double sink = f();
  long calls = 0;
  const auto start = clock_type::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 10; ++i)
      sink = sink + f();
    calls += 10;
    elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  } while (elapsed < min_seconds);
  return calls / elapsed;
}

inline void print_header() {
  std::printf("%-22s %10s %14s %16s %16s %10s\n", "model", "params", "log density",
              "evals/s double", "gradients/s", "ratio");
}

// One row: the case's name, the number of unconstrained parameters, the log
// density at x and the two rates.
inline void report(const std::string& name, const stan::model::model_base& model,
                   const std::vector<double>& x) {
  std::vector<double> xs(x);
  std::vector<int> ints;
  Eigen::VectorXd xe = Eigen::Map<const Eigen::VectorXd>(x.data(), x.size());
  Eigen::VectorXd grad;
  const double value = model.log_prob_jacobian(xs, ints, nullptr);
  const double per_second_value = rate([&] { return model.log_prob_jacobian(xs, ints, nullptr); });
  const double per_second_gradient
      = rate([&] { return stan::model::log_prob_grad<true, true>(model, xe, grad, nullptr); });
  std::printf("%-22s %10zu %14.6g %16.1f %16.1f %10.2f\n", name.c_str(), x.size(), value,
              per_second_value, per_second_gradient, per_second_value / per_second_gradient);
  std::fflush(stdout);
}

// The rates of one case at x, each the best of `rounds` runs taken in turn,
// so that load from elsewhere on the machine weighs on both alike.
struct interleaved_rates {
  double value;  // the log density in double
  double per_second_value;
  double per_second_gradient;
};

inline interleaved_rates measure_interleaved(const stan::model::model_base& model,
                                             const std::vector<double>& x, int rounds = 5,
                                             double seconds_each = 0.3) {
  std::vector<double> xs(x);
  std::vector<int> ints;
  Eigen::VectorXd xe = Eigen::Map<const Eigen::VectorXd>(x.data(), x.size());
  Eigen::VectorXd grad;
  interleaved_rates r{model.log_prob_jacobian(xs, ints, nullptr), 0, 0};
  for (int i = 0; i < rounds; ++i) {
    r.per_second_value = std::max(
        r.per_second_value,
        rate([&] { return model.log_prob_jacobian(xs, ints, nullptr); }, seconds_each));
    r.per_second_gradient = std::max(
        r.per_second_gradient,
        rate([&] { return stan::model::log_prob_grad<true, true>(model, xe, grad, nullptr); },
             seconds_each));
  }
  return r;
}

// One row as report prints it, the rates from measure_interleaved, followed
// by the bound that the ratio (double evaluations per gradient) should keep
// and whether it does.
inline void report_against_bound(const std::string& name, const stan::model::model_base& model,
                                 const std::vector<double>& x, double bound) {
  const interleaved_rates r = measure_interleaved(model, x);
  const double ratio = r.per_second_value / r.per_second_gradient;
  std::printf("%-22s %10zu %14.6g %16.1f %16.1f %10.2f  <= %.2f %s\n", name.c_str(), x.size(),
              r.value, r.per_second_value, r.per_second_gradient, ratio, bound,
              ratio <= bound ? "met" : "NOT met");
  std::fflush(stdout);
}

// The command line of a benchmark program: case names select cases (none:
// every case), and --no-header leaves out the table's header line.
class selection {
 public:
  selection(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--no-header") == 0)
        header_ = false;
      else
        names_.emplace_back(argv[i]);
    }
  }
  bool header() const { return header_; }
  bool wanted(const std::string& name) const {
    if (names_.empty())
      return true;
    for (const std::string& n : names_)
      if (n == name)
        return true;
    return false;
  }

 private:
  bool header_ = true;
  std::vector<std::string> names_;
};

}  // namespace lrm_bench

#endif
