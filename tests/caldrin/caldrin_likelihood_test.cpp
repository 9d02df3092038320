// The caldrin log density against the library's own expression,
// std_normal_lpdf(theta) + bernoulli_logit_lpmf(y_train | x_train * theta),
// on designs that span several row blocks of the likelihood pass, reach both
// cutoffs of the logit terms, and fail at records far into the data.
#include <logistic_regression_models/caldrin.hpp>

#include <gtest/gtest.h>
#include <stan/io/array_var_context.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using caldrin_model_namespace::caldrin_model;
using caldrin_model_namespace::locations_array__;
using caldrin_model_namespace::rows_per_block;
using stan::math::var;
using stan::model::model_base;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A model on the column-major N x d design x and outcomes y (no test records).
std::unique_ptr<caldrin_model> model_of(int N, int d, const std::vector<double>& x,
                                        const std::vector<int>& y) {
  std::vector<int> ints{N, 0, d};
  ints.insert(ints.end(), y.begin(), y.end());
  stan::io::array_var_context data(
      {"x_train", "x_test"}, x,
      {{static_cast<size_t>(N), static_cast<size_t>(d)}, {0, static_cast<size_t>(d)}},
      {"N", "N_test", "d", "y_train"}, ints, {{}, {}, {}, {static_cast<size_t>(N)}});
  return std::make_unique<caldrin_model>(data, 0, nullptr);
}

struct design {
  const char* what;
  int N;
  int d;
  double scale;  // of the design's entries: large values saturate the logits
};

// N records of d standard-normal features times scale, outcomes at random.
std::unique_ptr<caldrin_model> simulated(const design& c, unsigned seed = 3) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<double> x(static_cast<std::size_t>(c.N) * c.d);
  for (double& v : x)
    v = c.scale * normal(gen);
  std::vector<int> y(c.N);
  for (int& v : y)
    v = normal(gen) > 0;
  return model_of(c.N, c.d, x, y);
}

std::vector<design> designs() {
  return {
      {"the example records", 5, 3, 1.0},
      {"one feature", 300, 1, 1.0},
      {"four features", 300, 4, 1.0},
      {"several blocks and a part block", 3 * static_cast<int>(rows_per_block(7)) + 17, 7, 0.5},
      {"fifty features over blocks", 2 * static_cast<int>(rows_per_block(50)) + 1, 50, 0.3},
      {"logits beyond both cutoffs", 400, 3, 30.0},
      {"no features", 70, 0, 1.0},
  };
}

std::vector<double> coefficients(int d, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<double> theta(d);
  for (double& t : theta)
    t = normal(gen);
  return theta;
}

// The library's expression of the log density, on doubles or on the tape.
template <bool propto, typename T>
T library_log_density(const caldrin_model& m, const Eigen::Matrix<T, -1, 1>& theta) {
  return stan::math::std_normal_lpdf<propto>(theta)
         + stan::math::bernoulli_logit_lpmf<propto>(m.y_train,
                                                    stan::math::multiply(m.x_train, theta));
}

struct evaluated {
  double value;
  Eigen::VectorXd gradient;
};

template <bool propto>
evaluated library_gradient(const caldrin_model& m, const std::vector<double>& theta) {
  Eigen::Matrix<var, -1, 1> t(static_cast<Eigen::Index>(theta.size()));
  for (std::size_t k = 0; k < theta.size(); ++k)
    t(k) = theta[k];
  var lp = library_log_density<propto>(m, t);
  lp.grad();
  evaluated e{lp.val(), t.adj()};
  stan::math::recover_memory();
  return e;
}

// The model's autodiff form through model_base, the parameter vector
// followed by values it must not read.
evaluated model_gradient(const model_base& m, bool propto, const std::vector<double>& theta) {
  std::vector<var> params(theta.begin(), theta.end());
  params.push_back(nan);
  params.push_back(1e300);
  std::vector<int> params_i;
  var lp = propto ? m.log_prob_propto_jacobian(params, params_i, nullptr)
                  : m.log_prob_jacobian(params, params_i, nullptr);
  lp.grad();
  evaluated e{lp.val(), Eigen::VectorXd(static_cast<Eigen::Index>(theta.size()))};
  for (std::size_t k = 0; k < theta.size(); ++k)
    e.gradient(k) = params[k].adj();
  stan::math::recover_memory();
  return e;
}

double model_value(const model_base& m, bool propto, std::vector<double> theta) {
  theta.push_back(nan);
  std::vector<int> params_i;
  return propto ? m.log_prob_propto(theta, params_i, nullptr)
                : m.log_prob(theta, params_i, nullptr);
}

void expect_relative(double value, double reference, double tolerance) {
  if (std::isinf(reference))
    EXPECT_EQ(value, reference);
  else
    EXPECT_LE(std::abs(value - reference), tolerance * std::abs(reference))
        << value << " against " << reference;
}

TEST(CaldrinLikelihood, MatchesTheLibraryExpression) {
  for (const design& c : designs()) {
    const auto model = simulated(c);
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", coefficients " << seed);
      const std::vector<double> theta = coefficients(c.d, seed);
      const Eigen::Map<const Eigen::VectorXd> theta_map(theta.data(), c.d);
      const Eigen::VectorXd theta_vector = theta_map;

      // Every term kept: the double and the autodiff values are the same bits.
      const double value = model_value(*model, false, theta);
      const evaluated full = model_gradient(*model, false, theta);
      EXPECT_EQ(full.value, value);
      expect_relative(value, library_log_density<false>(*model, theta_vector), 1e-14);
      const evaluated library_full = library_gradient<false>(*model, theta);
      expect_relative(full.value, library_full.value, 1e-14);

      // propto: the double form keeps only the checks, the autodiff form every
      // term but the prior's constant.
      EXPECT_EQ(model_value(*model, true, theta), 0.0);
      const evaluated propto = model_gradient(*model, true, theta);
      const evaluated library_propto = library_gradient<true>(*model, theta);
      expect_relative(propto.value, library_propto.value, 1e-14);

      for (const auto& [ours, theirs] :
           {std::pair{full, library_full}, std::pair{propto, library_propto}}) {
        ASSERT_EQ(ours.gradient.size(), c.d);
        const double largest = std::max(1.0, theirs.gradient.lpNorm<Eigen::Infinity>());
        EXPECT_LE((ours.gradient - theirs.gradient).lpNorm<Eigen::Infinity>(), 1e-8 * largest)
            << ours.gradient.transpose() << "\n" << theirs.gradient.transpose();
      }
      EXPECT_EQ(full.gradient, propto.gradient);
    }
  }
}

TEST(CaldrinLikelihood, InfiniteLogitsTakeTheLibraryValues) {
  // One feature with coefficient 1: each record's logit is its entry.
  struct records {
    const char* what;
    std::vector<double> x;
    std::vector<int> y;
  };
  const std::vector<records> cases{
      {"infinite towards the outcomes", {inf, -inf, 0.5}, {1, 0, 1}},
      {"infinite against an outcome", {0.5, inf, -2}, {1, 0, 0}},
      {"both", {-inf, 0.5, inf, 3}, {1, 0, 1, 1}},
  };
  for (const records& c : cases) {
    const auto model = model_of(static_cast<int>(c.x.size()), 1, c.x, c.y);
    for (bool propto : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", propto " << propto);
      const evaluated ours = model_gradient(*model, propto, {1.0});
      const evaluated theirs = propto ? library_gradient<true>(*model, {1.0})
                                      : library_gradient<false>(*model, {1.0});
      // (The gradients are not compared: an infinite entry times the
      // derivative at an infinite logit is NaN or infinite by whether the
      // exponential of -inf rounds to 0, as in std::exp, or to a subnormal,
      // as in the library's vectorised form.)
      expect_relative(ours.value, theirs.value, 1e-14);
    }
  }
}

TEST(CaldrinLikelihood, TheTapeHoldsAFixedNumberOfNodes) {
  // The likelihood is one node, however many records there are.
  std::vector<std::size_t> sizes;
  for (int N : {3, 3000}) {
    const auto model = simulated({"", N, 4, 1.0});
    std::vector<var> params(4, var(0.5));
    std::vector<int> params_i;
    const std::size_t before = stan::math::ChainableStack::instance_->var_stack_.size();
    const model_base& base = *model;
    var lp = base.log_prob_propto_jacobian(params, params_i, nullptr);
    sizes.push_back(stan::math::ChainableStack::instance_->var_stack_.size() - before);
    stan::math::recover_memory();
  }
  EXPECT_EQ(sizes[0], sizes[1]);
}

// The located message of f's failure, or "" when it returns.
template <typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    stan::math::recover_memory();
    return e.what();
  }
  stan::math::recover_memory();
  return "";
}

TEST(CaldrinLikelihood, RecordsFarIntoTheDataFailAsTheLibraryFails) {
  const int late = static_cast<int>(rows_per_block(5)) + 4;  // in the second block
  const design c{"", 2 * static_cast<int>(rows_per_block(5)) + 9, 5, 1.0};
  struct entry {
    int record, feature;
    double value;
  };
  struct bad_data {
    const char* what;
    std::vector<entry> x;
    std::vector<std::pair<int, int>> y;  // (record, outcome)
  };
  const std::vector<bad_data> cases{
      {"a NaN entry", {{late, 3, nan}}, {}},
      {"infinite products of both signs", {{late, 2, inf}, {late, 3, inf}}, {}},
      {"an outcome of 2", {}, {{late, 2}}},
      {"an outcome of -1 after a NaN entry", {{5, 0, nan}}, {{late, -1}}},
  };
  // Coefficients 1 and -0.25 on features 2 and 3.
  const std::vector<double> theta{0.5, -0.25, 1, -0.25, -1};
  const Eigen::VectorXd t = Eigen::Map<const Eigen::VectorXd>(theta.data(), 5);
  for (const bad_data& b : cases) {
    SCOPED_TRACE(b.what);
    auto model = simulated(c);
    for (const entry& e : b.x)
      model->x_train_storage(e.record, e.feature) = e.value;
    for (const auto& [record, outcome] : b.y)
      model->y_train[static_cast<std::size_t>(record)] = outcome;
    const std::string inner = failure_of([&] { library_log_density<false>(*model, t); });
    ASSERT_NE(inner, "");
    const std::string expected = "Exception: " + inner + locations_array__[6];
    for (bool propto : {false, true}) {
      SCOPED_TRACE(propto);
      EXPECT_EQ(failure_of([&] { model_value(*model, propto, theta); }), expected);
      EXPECT_EQ(failure_of([&] { model_gradient(*model, propto, theta); }), expected);
    }
  }
}

}  // namespace
