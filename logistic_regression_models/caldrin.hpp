// The caldrin model: Bayesian logistic regression on raw training records, with
// a standard-normal prior on the coefficients, that also predicts the
// probability of a positive outcome for every test record.
#ifndef LRM_CALDRIN_HPP
#define LRM_CALDRIN_HPP

#include <logistic_regression_models/model_support.hpp>
#include <stan/model/model_header.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace caldrin_model_namespace {

// Statement ids: indices into locations_array__.
namespace stmt {
constexpr int prologue = 0;
// parameter
constexpr int theta_non_private = 1;
// generated quantities
constexpr int y_Test = 2;
constexpr int y_Test_element = 3;
constexpr int y_Test_loop = 4;
// model block
constexpr int prior = 5;
constexpr int likelihood = 6;
// data: declarations, and the size expressions checked before them
constexpr int N = 7;
constexpr int N_test = 8;
constexpr int d = 9;
constexpr int y_train_size = 10;
constexpr int y_train = 11;
constexpr int x_train_rows = 12;
constexpr int x_train_cols = 13;
constexpr int x_train = 14;
constexpr int x_test_rows = 15;
constexpr int x_test_cols = 16;
constexpr int x_test = 17;
// size expressions of the parameter and the generated quantity
constexpr int theta_non_private_size = 18;
constexpr int y_Test_size = 19;
}  // namespace stmt

// Source spans of statements 1..19, in id order.
inline constexpr std::array<lrm::source_span, 19> statement_spans{{
    // 1: parameter
    {14, 2, 30},
    // 2-4: generated quantities
    {27, 2, 24}, {29, 4, 68}, {28, 2, 68, 29},
    // 5-6: model block
    {20, 4, 37}, {21, 4, 58},
    // 7-17: data
    {2, 4, 10}, {3, 4, 15}, {4, 4, 10}, {6, 33, 34}, {6, 4, 36}, {7, 11, 12}, {7, 13, 14},
    {7, 4, 24}, {8, 11, 17}, {8, 18, 19}, {8, 4, 28},
    // 18-19: sizes of the parameter and the generated quantity
    {14, 9, 10}, {27, 9, 15},
}};

inline const std::vector<std::string> locations_array__
    = lrm::make_locations("logistic_regression_models/caldrin", statement_spans);

extern stan::math::profile_map profiles__;

// ln(2^-52): below it exp(v) / (1 + exp(v)) rounds to exp(v).
constexpr double log_epsilon = -36.04365338911715;

// Probability of a positive outcome for the linear predictor v.
inline double inverse_logit(double v) {
  if (v < 0) {
    const double e = std::exp(v);
    if (v < log_epsilon)
      return e;
    return e / (1 + e);
  }
  return 1 / (1 + std::exp(-v));
}

// Records the likelihood pass takes together: as many as keep a block of
// x_train's rows within pass_block_bytes, so that it stays in cache from its
// logits to its share of the gradient, and at most pass_block_rows.
constexpr Eigen::Index pass_block_rows = 2048;
constexpr Eigen::Index pass_block_bytes = 384 * 1024;

inline Eigen::Index rows_per_block(Eigen::Index d) {
  const Eigen::Index row_bytes = Eigen::Index(sizeof(double)) * std::max<Eigen::Index>(d, 1);
  return std::clamp<Eigen::Index>(pass_block_bytes / row_bytes, 64, pass_block_rows);
}

// The log mass of outcome n (0 or 1) at logit eta, and its derivative in
// eta, in the form bernoulli_logit_lpmf gives them: with s = 2n - 1 and
// t = s eta, the term is -exp(-t) above t = 20 (and so is the library's
// derivative), t below -20 (derivative s), and -log1p(exp(-t)) between
// (derivative s exp(-t) / (exp(-t) + 1)).
inline double bernoulli_logit_term(int n, double eta, double& partial) {
  constexpr double cutoff = 20.0;
  const double sign = 2.0 * n - 1;
  const double t = sign * eta;
  if (t < -cutoff) {
    partial = sign;
    return t;
  }
  const double e = std::exp(-t);
  if (t > cutoff) {
    partial = -e;
    return -e;
  }
  partial = sign * e / (e + 1);
  // log1p(e) in Kahan's form (as Eigen's log1p): within a few ulp of
  // std::log1p at a fraction of its cost.
  const double u = 1 + e;
  return u == 1 ? -e : -(std::log(u) * (e / (u - 1)));
}

// eta = B theta for the block B of `rows` rows and d columns of a
// column-major matrix whose columns start `stride` apart from data. Each
// logit adds its products in column order; a sweep over the block reads
// four columns.
inline void block_logits(const double* data, Eigen::Index stride, Eigen::Index rows,
                         Eigen::Index d, const double* theta, double* eta) {
  if (d == 0) {
    std::fill(eta, eta + rows, 0.0);
    return;
  }
  const double t0 = theta[0];
  for (Eigen::Index j = 0; j < rows; ++j)
    eta[j] = data[j] * t0;
  Eigen::Index k = 1;
  for (; k + 4 <= d; k += 4) {
    const double* c0 = data + k * stride;
    const double* c1 = c0 + stride;
    const double* c2 = c1 + stride;
    const double* c3 = c2 + stride;
    const double t1 = theta[k], t2 = theta[k + 1], t3 = theta[k + 2], t4 = theta[k + 3];
    for (Eigen::Index j = 0; j < rows; ++j)
      eta[j] = (((eta[j] + c0[j] * t1) + c1[j] * t2) + c2[j] * t3) + c3[j] * t4;
  }
  for (; k < d; ++k) {
    const double* c = data + k * stride;
    const double t = theta[k];
    for (Eigen::Index j = 0; j < rows; ++j)
      eta[j] += c[j] * t;
  }
}

// bernoulli_logit_lpmf(y | x * theta) in one pass over the rows of x, a
// block at a time: the block's logits, then (with_terms) their log mass
// terms, summed into value, and (with_gradient) x' times their derivatives,
// added into gradient while the block is still in cache. Returns false at
// the first record the library would refuse (an outcome outside {0, 1}, a NaN
// logit), leaving the library's expression to report it. The double and the
// autodiff evaluations share this pass, so their values agree bit for bit.
template <bool with_terms, bool with_gradient>
bool likelihood_pass(const Eigen::Map<Eigen::Matrix<double, -1, -1>>& x,
                     const std::vector<int>& y, const double* theta, double& value,
                     double* gradient) {
  using block_map = Eigen::Map<const Eigen::Matrix<double, -1, -1>, 0, Eigen::OuterStride<>>;
  using block_vector = Eigen::Matrix<double, -1, 1, 0, pass_block_rows, 1>;
  const Eigen::Index N = x.rows(), d = x.cols();
  Eigen::Map<Eigen::Matrix<double, -1, 1>> sums(gradient, with_gradient ? d : 0);
  block_vector eta, partials;
  value = 0;
  const Eigen::Index block_rows = rows_per_block(d);
  for (Eigen::Index start = 0; start < N; start += block_rows) {
    const Eigen::Index rows = std::min(block_rows, N - start);
    // With d = 0 there is no storage to point into: every logit is 0.
    const double* first = d == 0 ? nullptr : x.data() + start;
    eta.resize(rows);
    partials.resize(rows);
    block_logits(first, N, rows, d, theta, eta.data());
    double block_value = 0;
    for (Eigen::Index j = 0; j < rows; ++j) {
      const int n = y[static_cast<std::size_t>(start + j)];
      if ((n != 0 && n != 1) || std::isnan(eta(j)))
        return false;
      if (with_terms)
        block_value += bernoulli_logit_term(n, eta(j), partials(j));
    }
    value += block_value;
    if (with_gradient && d > 0)
      sums.noalias() += block_map(first, rows, d, Eigen::OuterStride<>(N)).transpose() * partials;
  }
  return true;
}

// The serializer forms the address of its next place even for an empty
// vector, past the end of its storage (or off a null one): empty vectors,
// which write nothing, are not passed to it.
inline void write_nonempty(stan::io::serializer<double>& out,
                           const Eigen::Matrix<double, -1, 1>& values) {
  if (values.size() > 0)
    out.write(values);
}

class caldrin_model final : public stan::model::model_base_crtp<caldrin_model> {
 public:
  // data
  int N = lrm::smallest_int;
  int N_test = lrm::smallest_int;
  int d = lrm::smallest_int;
  std::vector<int> y_train;
  Eigen::Matrix<double, -1, -1> x_train_storage;
  Eigen::Matrix<double, -1, -1> x_test_storage;
  // Views of the real data. x_train stays a Map: where an autodiff product
  // of the library takes it (the likelihood's own expression), the library
  // aliases a Map as arena memory instead of copying the matrix to the arena.
  Eigen::Map<Eigen::Matrix<double, -1, -1>> x_train{nullptr, 0, 0};
  Eigen::Map<Eigen::Matrix<double, -1, -1>> x_test{nullptr, 0, 0};

  // Reads and checks the six data variables.
  caldrin_model(stan::io::var_context& context, unsigned int random_seed = 0,
                std::ostream* msgs = nullptr);

  ~caldrin_model() override = default;

  std::string model_name() const override { return "caldrin_model"; }

  std::vector<std::string> model_compile_info() const override {
    return {"stanc_version = stanc3 v2.30.0", "stancflags = "};
  }

  // --- log density -----------------------------------------------------------

  // Prior and likelihood of one unconstrained point; the parameter has no
  // constraint, so jacobian__ adds nothing.
  template <bool propto__, bool jacobian__, typename VecR, typename VecI>
  stan::scalar_type_t<VecR> log_prob_impl(VecR& params_r, VecI& params_i,
                                          std::ostream* msgs = nullptr) const {
    using T = stan::scalar_type_t<VecR>;
    stan::math::accumulator<T> log_density_terms;
    T log_jacobian = 0;
    int statement_index = stmt::prologue;
    try {
      stan::io::deserializer<T> in(params_r, params_i);
      statement_index = stmt::theta_non_private;
      // A view of the first d values: the read copies nothing.
      const auto theta_non_private = in.template read<Eigen::Matrix<T, -1, 1>>(d);
      statement_index = stmt::prior;
      log_density_terms.add(stan::math::std_normal_lpdf<propto__>(theta_non_private));
      statement_index = stmt::likelihood;
      log_density_terms.add(likelihood<propto__>(theta_non_private));
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, locations_array__[statement_index]);
    }
    log_density_terms.add(log_jacobian);
    return log_density_terms.sum();
  }

  // bernoulli_logit_lpmf<propto>(y_train, multiply(x_train, theta)) with the
  // library's checks in its order. For double and var coefficients the terms
  // and the gradient come from one likelihood pass, on the tape as one node;
  // other scalars, and records the pass leaves to the library, take the
  // library's expression itself.
  template <bool propto, typename Theta>
  stan::return_type_t<Theta> likelihood(const Theta& theta) const {
    using T = stan::value_type_t<Theta>;
    using stan::math::var;
    stan::math::check_multiplicable("multiply", "A", x_train, "B", theta);
    if (N == 0)
      return 0.0;
    if constexpr (std::is_same_v<T, double>) {
      double value;
      if (likelihood_pass<!propto, false>(x_train, y_train, theta.data(), value, nullptr))
        return propto ? 0.0 : value;
    } else if constexpr (std::is_same_v<T, var>) {
      // Everything the node keeps lives in the arena.
      stan::arena_t<Eigen::Matrix<var, -1, 1>> operands = theta;
      const stan::arena_t<Eigen::Matrix<double, -1, 1>> values = operands.val();
      stan::arena_t<Eigen::Matrix<double, -1, 1>> gradient
          = Eigen::Matrix<double, -1, 1>::Zero(d);
      double value;
      if (likelihood_pass<true, true>(x_train, y_train, values.data(), value,
                                      gradient.data()))
        return stan::math::make_callback_var(value, [operands, gradient](auto& node) mutable {
          operands.adj() += node.adj() * gradient;
        });
    }
    return stan::math::bernoulli_logit_lpmf<propto>(y_train,
                                                    stan::math::multiply(x_train, theta));
  }

  template <bool propto__ = false, bool jacobian__ = false, typename VecR, typename VecI,
            stan::require_vector_like_t<VecR>* = nullptr,
            stan::require_vector_like_vt<std::is_integral, VecI>* = nullptr>
  stan::scalar_type_t<VecR> log_prob(VecR& params_r, VecI& params_i,
                                     std::ostream* msgs = nullptr) const {
    return log_prob_impl<propto__, jacobian__>(params_r, params_i, msgs);
  }

  template <bool propto__ = false, bool jacobian__ = false, typename T>
  T log_prob(Eigen::Matrix<T, -1, 1>& params_r, std::ostream* msgs = nullptr) const {
    Eigen::Matrix<int, -1, 1> params_i;
    return log_prob_impl<propto__, jacobian__>(params_r, params_i, msgs);
  }

  // --- output row ------------------------------------------------------------

  // Length of the output row: the coefficients, then the test probabilities.
  std::size_t output_size(bool with_generated) const {
    return static_cast<std::size_t>(d) + static_cast<std::size_t>(N_test) * with_generated;
  }

  template <typename RNG, typename VecR, typename VecI, typename VecVar>
  void write_array_impl(RNG& base_rng, VecR& params_r, VecI& params_i, VecVar& vars,
                        bool with_transformed = true, bool with_generated = true,
                        std::ostream* msgs = nullptr) const {
    stan::io::deserializer<double> in(params_r, params_i);
    stan::io::serializer<double> out(vars);
    int statement_index = stmt::prologue;
    try {
      Eigen::Matrix<double, -1, 1> theta_non_private
          = Eigen::Matrix<double, -1, 1>::Constant(d, lrm::quiet_nan);
      statement_index = stmt::theta_non_private;
      theta_non_private = in.read<Eigen::Matrix<double, -1, 1>>(d);
      write_nonempty(out, theta_non_private);
      if (!with_generated)
        return;
      Eigen::Matrix<double, -1, 1> y_Test
          = Eigen::Matrix<double, -1, 1>::Constant(N_test, lrm::quiet_nan);
      statement_index = stmt::y_Test_loop;
      // Counted from 0 so that N_test = INT_MAX cannot overflow the index.
      for (int pass = 0; pass < N_test; ++pass) {
        const int i = pass + 1;
        statement_index = stmt::y_Test_element;
        stan::math::check_range("matrix[uni] indexing", "x_test", x_test.rows(), i);
        // The row's entries are read in place: with d = 0 it has no storage
        // to point into.
        stan::math::check_size_match("dot_product", "size of ", "v1", x_test.cols(),
                                     "size of ", "v2", theta_non_private.size());
        double v = 0;
        for (Eigen::Index k = 0; k < d; ++k) {
          const double product = x_test(i - 1, k) * theta_non_private(k);
          v = k == 0 ? product : v + product;
        }
        stan::math::check_range("vector[uni] assign", "y_Test", y_Test.size(), i);
        y_Test(i - 1) = inverse_logit(v);
      }
      write_nonempty(out, y_Test);
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, locations_array__[statement_index]);
    }
  }

  template <typename RNG>
  void write_array(RNG& base_rng, Eigen::Matrix<double, -1, 1>& params_r,
                   Eigen::Matrix<double, -1, 1>& vars, bool with_transformed = true,
                   bool with_generated = true, std::ostream* msgs = nullptr) const {
    lrm::write_row(*this, base_rng, params_r, vars, output_size(with_generated),
                   with_transformed, with_generated, msgs);
  }

  template <typename RNG>
  void write_array(RNG& base_rng, std::vector<double>& params_r, std::vector<int>& params_i,
                   std::vector<double>& vars, bool with_transformed = true,
                   bool with_generated = true, std::ostream* msgs = nullptr) const {
    lrm::write_row(*this, base_rng, params_r, params_i, vars, output_size(with_generated),
                   with_transformed, with_generated, msgs);
  }

  // --- constrained to unconstrained ------------------------------------------

  // Frees theta_non_private, flat and constrained in params_r, into vars,
  // whose length is left as it is. The transform is the identity.
  template <typename VecR, typename VecI, typename VecVar>
  void transform_inits_impl(const VecR& params_r, VecI& params_i, VecVar& vars,
                            std::ostream* msgs = nullptr) const {
    try {
      stan::io::deserializer<double> in(params_r, params_i);
      stan::io::serializer<double> out(vars);
      Eigen::Matrix<double, -1, 1> theta_non_private
          = Eigen::Matrix<double, -1, 1>::Constant(d, lrm::quiet_nan);
      theta_non_private = in.read<Eigen::Matrix<double, -1, 1>>(d);
      write_nonempty(out, theta_non_private);
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, locations_array__[stmt::prologue]);
    }
  }

  void transform_inits(const stan::io::var_context& context, std::vector<int>& params_i,
                       std::vector<double>& vars, std::ostream* msgs = nullptr) const override;

  void transform_inits(const stan::io::var_context& context,
                       Eigen::Matrix<double, -1, 1>& params_r,
                       std::ostream* msgs = nullptr) const override;

  void unconstrain_array(const Eigen::Matrix<double, -1, 1>& params_constrained,
                         Eigen::Matrix<double, -1, 1>& params_r,
                         std::ostream* msgs = nullptr) const override;

  void unconstrain_array(const std::vector<double>& params_constrained,
                         std::vector<double>& params_r,
                         std::ostream* msgs = nullptr) const override;

  // --- names -----------------------------------------------------------------

  void get_param_names(std::vector<std::string>& names, bool with_transformed = true,
                       bool with_generated = true) const override;

  void get_dims(std::vector<std::vector<size_t>>& dims, bool with_transformed = true,
                bool with_generated = true) const override;

  void constrained_param_names(std::vector<std::string>& names,
                               bool with_transformed = true,
                               bool with_generated = true) const override;

  void unconstrained_param_names(std::vector<std::string>& names,
                                 bool with_transformed = true,
                                 bool with_generated = true) const override;
};

}  // namespace caldrin_model_namespace

#endif
