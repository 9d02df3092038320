// The caldrin model: Bayesian logistic regression on raw training records, with
// a standard-normal prior on the coefficients, that also predicts the
// probability of a positive outcome for every test record.
#ifndef LRM_CALDRIN_HPP
#define LRM_CALDRIN_HPP

#include <logistic_regression_models/model_support.hpp>
#include <stan/model/model_header.hpp>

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

class caldrin_model final : public stan::model::model_base_crtp<caldrin_model> {
 public:
  // data
  int N = lrm::smallest_int;
  int N_test = lrm::smallest_int;
  int d = lrm::smallest_int;
  std::vector<int> y_train;
  Eigen::Matrix<double, -1, -1> x_train_storage;
  Eigen::Matrix<double, -1, -1> x_test_storage;
  // views of the real data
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
      log_density_terms.add(stan::math::bernoulli_logit_lpmf<propto__>(
          y_train, stan::math::multiply(x_train, theta_non_private)));
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, locations_array__[statement_index]);
    }
    log_density_terms.add(log_jacobian);
    return log_density_terms.sum();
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
      out.write(theta_non_private);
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
        const auto row = x_test.row(i - 1);
        stan::math::check_size_match("dot_product", "size of ", "v1", row.size(), "size of ",
                                     "v2", theta_non_private.size());
        double v = 0;
        for (Eigen::Index k = 0; k < d; ++k)
          v = k == 0 ? row(0) * theta_non_private(0) : v + row(k) * theta_non_private(k);
        stan::math::check_range("vector[uni] assign", "y_Test", y_Test.size(), i);
        y_Test(i - 1) = inverse_logit(v);
      }
      out.write(y_Test);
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
      out.write(theta_non_private);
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
