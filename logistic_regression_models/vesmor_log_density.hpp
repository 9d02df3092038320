// Log density of the vesmor model: priors, the moments of the monomial
// statistics under the Gaussian feature model, and one multivariate normal
// term per group.
#ifndef LRM_VESMOR_LOG_DENSITY_HPP
#define LRM_VESMOR_LOG_DENSITY_HPP

#include <logistic_regression_models/vesmor.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace vesmor_model_namespace {

// Statement ids of the model block.
namespace stmt {
// declarations of the block's locals
constexpr int EXP_size = 7;
constexpr int EXP = 8;
constexpr int theta_term_coef_prod3_size = 9;
constexpr int theta_term_coef_prod3 = 10;
constexpr int Sigma_rows = 11;
constexpr int Sigma_cols = 12;
constexpr int Sigma = 13;
constexpr int scalar_locals_first = 14;  // 14-28: the working scalars, which cannot fail
constexpr int scalar_locals_last = 28;
constexpr int COV_rows = 29;
constexpr int COV_cols = 30;
constexpr int COV = 31;
// priors
constexpr int truncation_upper = 32;  // also the normaliser of the truncation
constexpr int truncation_lower = 33;
constexpr int theta_norm_prior = 34;
constexpr int theta_prior = 35;
constexpr int tau_prior = 36;
constexpr int L_Omega_prior = 37;
// feature covariance and cubic-term products
constexpr int Sigma_assign = 38;
constexpr int cubic_product_reset = 39;
constexpr int cubic_nz_col = 40;
constexpr int cubic_leave = 41;
constexpr int cubic_leave_test = 42;
constexpr int cubic_product_update = 43;
constexpr int cubic_feature_loop_body = 44;
constexpr int cubic_feature_loop = 45;
constexpr int cubic_term_assign = 46;
constexpr int cubic_term_loop_body = 47;
constexpr int cubic_term_loop = 48;
// expected statistics
constexpr int exp_first_order_reset = 49;
constexpr int exp_third_order_reset = 50;
constexpr int exp_first_order_update = 51;
constexpr int exp_feature_loop_body = 52;
constexpr int exp_feature_loop = 53;
// 54-62: the pairing moment of the degree-one monomials (exp_pairing below)
constexpr int exp_third_order_update = 63;
constexpr int exp_row_advance = 64;
constexpr int exp_cubic_loop_body = 65;
constexpr int exp_cubic_loop = 66;
constexpr int exp_degree1_assign = 67;
constexpr int exp_degree1_block = 68;
constexpr int exp_degree1_test = 69;
constexpr int exp_degree2_assign = 70;
constexpr int exp_degree2_block = 71;
constexpr int exp_degree2_test = 72;
constexpr int exp_monomial_loop_body = 73;
constexpr int exp_monomial_loop = 74;
// covariance of the statistics
constexpr int cov_second_moment_reset = 75;
constexpr int cov_degree_sum = 76;
constexpr int cov_first_order_reset = 77;
constexpr int cov_third_order_reset = 78;
// 79-87: the pairing moment of degree sum 3, first order (cov_first_order_pairing)
constexpr int cov_first_order_update = 88;
constexpr int cov_first_order_row_advance = 89;
constexpr int cov_feature_loop_body = 90;
constexpr int cov_feature_loop = 91;
// 92-100: the pairing moment of degree sum 3, third order (cov_third_order_pairing)
constexpr int cov_third_order_update = 101;
constexpr int cov_third_order_row_advance = 102;
constexpr int cov_cubic_loop_body = 103;
constexpr int cov_cubic_loop = 104;
constexpr int cov_sum3_assign = 105;
constexpr int cov_sum3_block = 106;
constexpr int cov_sum3_branch = 107;
// 108-116: the pairing moment of degree sum 4 (cov_sum4_pairing)
constexpr int cov_sum4_assign = 117;
constexpr int cov_sum4_row_advance = 118;
constexpr int cov_sum4_block = 119;
constexpr int cov_sum4_branch = 120;
constexpr int cov_sum2_assign = 121;
constexpr int cov_sum2_block = 122;
constexpr int cov_degree_branch = 123;
constexpr int cov_lower_assign = 124;
constexpr int cov_upper_assign = 125;
constexpr int cov_column_loop_body = 126;
constexpr int cov_column_loop = 127;
constexpr int cov_row_loop_body = 128;
constexpr int cov_row_loop = 129;
// group likelihood
constexpr int group_term = 130;
constexpr int group_loop_body = 131;
constexpr int group_loop = 132;

// The statements of one place where a pairing moment is evaluated.
struct pairing_statements {
  int moment_reset;
  int pairing_loop;  // reports a row counter past the table's end
  int multiplicity_read;
  int leave;
  int leave_test;
  int product_reset;
  int pair_loop;
  int product_update;  // reports a Sigma index out of range
  int accumulate;
};
constexpr pairing_statements exp_pairing{54, 55, 56, 57, 58, 59, 60, 61, 62};
constexpr pairing_statements cov_first_order_pairing{79, 80, 81, 82, 83, 84, 85, 86, 87};
constexpr pairing_statements cov_third_order_pairing{92, 93, 94, 95, 96, 97, 98, 99, 100};
constexpr pairing_statements cov_sum4_pairing{108, 109, 110, 111, 112, 113, 114, 115, 116};
}  // namespace stmt

namespace density_internal {

constexpr const char* array_index = "array[uni, ...] index";
constexpr const char* row_indexing = "matrix[uni,uni] row indexing";
constexpr const char* column_indexing = "matrix[uni,uni] column indexing";

// Sigma[a, b] with both 1-based indices checked, the row first.
template <typename T>
inline const T& sigma_entry(const Eigen::Matrix<T, -1, -1>& Sigma, int a, int b) {
  stan::math::check_range(row_indexing, "Sigma", Sigma.rows(), a);
  stan::math::check_range(column_indexing, "Sigma", Sigma.cols(), b);
  return Sigma.coeffRef(a - 1, b - 1);
}

// The values of Sigma, column-major: its own storage in double, a copy in the
// autodiff arena otherwise.
inline const double* sigma_values(const Eigen::Matrix<double, -1, -1>& Sigma) {
  return Sigma.data();
}
inline const double* sigma_values(const Eigen::Matrix<stan::math::var, -1, -1>& Sigma) {
  double* values
      = stan::math::ChainableStack::instance_->memalloc_.alloc_array<double>(Sigma.size());
  for (Eigen::Index i = 0; i < Sigma.size(); ++i)
    values[i] = Sigma.data()[i].val();
  return values;
}

// The checks of walking row `row` (1-based) of a table, in walk order, for a
// row that the flat layout flags: one of its contributing pairs lies outside
// Sigma (d x d), so one of the checks throws.
inline void check_pairing_row(const pairing_table& table, int row, int d,
                              const stmt::pairing_statements& at, int& statement_index) {
  for (const auto& pairing : table[row - 1]) {
    statement_index = at.multiplicity_read;
    stan::math::check_range(array_index, "pairing", static_cast<int>(pairing.size()), 1);
    stan::math::check_range(array_index, "pair", static_cast<int>(pairing[0].size()), 3);
    if (pairing[0][2] <= 0)
      return;
    statement_index = at.product_update;
    for (const auto& pair : pairing) {
      stan::math::check_range(array_index, "pair", static_cast<int>(pair.size()), 2);
      stan::math::check_range(row_indexing, "Sigma", d, pair[0]);
      stan::math::check_range(column_indexing, "Sigma", d, pair[1]);
    }
  }
}

// Starts the use of row `row` (1-based) of a table: the row check, and the
// checked walk of a row that holds an index out of range. Returns the row's
// 0-based index into the flat layout.
template <int K>
inline std::size_t enter_row(const flat_pairing_table<K>& flat, const pairing_table& table,
                             int row, int d, const stmt::pairing_statements& at,
                             int& statement_index) {
  statement_index = at.pairing_loop;
  stan::math::check_range(array_index, "table", flat.rows(), row);
  const std::size_t r = static_cast<std::size_t>(row - 1);
  if (flat.row_flags[r] & flat_pairing_table<K>::has_index_out_of_range)
    check_pairing_row(table, row, d, at, statement_index);
  return r;
}

// Ends the use of a row: the statement in force is the one the walk of the
// row ended on.
template <int K>
inline void leave_row(const flat_pairing_table<K>& flat, std::size_t r,
                      const stmt::pairing_statements& at, int& statement_index) {
  statement_index = (flat.row_flags[r] & flat_pairing_table<K>::ends_at_non_positive)
                        ? at.multiplicity_read
                        : at.product_update;
}

// The moment of flat row r against the values of Sigma: the sum over its
// pairings of the multiplicity times the product of the pairs' Sigma entries.
// With_gradient, scale times the derivative of each pairing's term with
// respect to each of its Sigma entries is added to grad (Sigma's layout).
template <bool with_gradient, int K, typename Multiplicity, typename Offset>
inline double row_moment(const flat_pairing_table<K>& flat,
                         const pairing_rows<Multiplicity, Offset>& rows, std::size_t r,
                         const double* sigma, double scale, double* grad) {
  const std::size_t end = flat.row_start[r + 1];
  const Multiplicity* multiplicities = rows.multiplicity.data();
  const Offset* offsets = rows.sigma_offset.data();
  double moment_sum = 0;
  for (std::size_t q = flat.row_start[r]; q < end; ++q) {
    const double multiplicity = multiplicities[q];
    const Offset* pair = offsets + q * K;
    double factors[K];
    double pair_product = 1;
    for (int i = 0; i < K; ++i) {
      factors[i] = sigma[pair[i]];
      pair_product = pair_product * factors[i];
    }
    moment_sum = moment_sum + multiplicity * pair_product;
    if constexpr (with_gradient) {
      const double pairing_scale = scale * multiplicity;
      for (int i = 0; i < K; ++i) {
        double others = pairing_scale;
        for (int j = 0; j < K; ++j)
          if (j != i)
            others *= factors[j];
        grad[pair[i]] += others;
      }
    }
  }
  return moment_sum;
}

// f applied to the table's pairings in the layout that holds them.
template <int K, typename F>
inline auto with_stored_rows(const flat_pairing_table<K>& flat, F&& f) {
  using layout = typename flat_pairing_table<K>::layout;
  switch (flat.stored) {
    case layout::bytes:
      return f(flat.bytes);
    case layout::shorts:
      return f(flat.shorts);
    default:
      return f(flat.wide);
  }
}

// Arena storage for the gradient of one node: Sigma's entries (its layout)
// first, then `count` weights; zero-filled.
inline double* node_gradient(Eigen::Index sigma_size, int count) {
  double* grad
      = stan::math::ChainableStack::instance_->memalloc_.alloc_array<double>(sigma_size + count);
  std::fill(grad, grad + sigma_size + count, 0.0);
  return grad;
}

// One node on the autodiff tape for a value that depends on the entries of
// Sigma (or of another matrix: COV for the group terms) and on `count`
// weights, with the gradient from node_gradient.
inline stan::math::var sigma_node(double value, const Eigen::Matrix<stan::math::var, -1, -1>& Sigma,
                                  const Eigen::Matrix<stan::math::var, -1, 1>* weights, int count,
                                  double* grad) {
  const Eigen::Index n = Sigma.size();
  stan::math::vari** operands
      = stan::math::ChainableStack::instance_->memalloc_.alloc_array<stan::math::vari*>(n + count);
  for (Eigen::Index i = 0; i < n; ++i)
    operands[i] = Sigma.data()[i].vi_;
  for (int r = 0; r < count; ++r)
    operands[n + r] = weights->coeff(r).vi_;
  return stan::math::var(
      new stan::math::precomputed_gradients_vari(value, n + count, operands, grad));
}

}  // namespace density_internal

// The Gaussian product moment that row `row` (1-based) of a pairing table
// stands for: the sum over its pairings, up to the first whose multiplicity
// (the third int of its first pair) is not positive, of the multiplicity
// times the product of the pairs' Sigma entries. The flat layout is walked;
// the table as read serves the checks of a row with an index out of range.
template <int K>
inline double pairing_moment(const flat_pairing_table<K>& flat, const pairing_table& table,
                             int row, const Eigen::Matrix<double, -1, -1>& Sigma,
                             const double* sigma, const stmt::pairing_statements& at,
                             int& statement_index) {
  const int d = static_cast<int>(Sigma.rows());
  const std::size_t r = density_internal::enter_row(flat, table, row, d, at, statement_index);
  const double moment_sum = density_internal::with_stored_rows(flat, [&](const auto& rows) {
    return density_internal::row_moment<false>(flat, rows, r, sigma, 1.0, nullptr);
  });
  density_internal::leave_row(flat, r, at, statement_index);
  return moment_sum;
}

// With autodiff scalars the moment is one node whose gradient with respect to
// Sigma is accumulated while the row is walked.
template <int K>
inline stan::math::var pairing_moment(const flat_pairing_table<K>& flat,
                                      const pairing_table& table, int row,
                                      const Eigen::Matrix<stan::math::var, -1, -1>& Sigma,
                                      const double* sigma, const stmt::pairing_statements& at,
                                      int& statement_index) {
  const int d = static_cast<int>(Sigma.rows());
  double* grad = density_internal::node_gradient(Sigma.size(), 0);
  const std::size_t r = density_internal::enter_row(flat, table, row, d, at, statement_index);
  const double moment = density_internal::with_stored_rows(flat, [&](const auto& rows) {
    return density_internal::row_moment<true>(flat, rows, r, sigma, 1.0, grad);
  });
  density_internal::leave_row(flat, r, at, statement_index);
  return density_internal::sigma_node(moment, Sigma, nullptr, 0, grad);
}

// sum = sum + weights[r] * (pairing moment of row row_counter) for r = 1..count,
// from 0, advancing row_counter once per row.
template <int K>
inline double weighted_pairing_moments(const flat_pairing_table<K>& flat,
                                       const pairing_table& table, int& row_counter,
                                       const Eigen::Matrix<double, -1, 1>& weights, int count,
                                       const Eigen::Matrix<double, -1, -1>& Sigma,
                                       const double* sigma, const stmt::pairing_statements& at,
                                       int& statement_index) {
  const int d = static_cast<int>(Sigma.rows());
  return density_internal::with_stored_rows(flat, [&](const auto& rows) {
    double sum = 0;
    for (int r = 0; r < count; ++r) {
      const std::size_t row
          = density_internal::enter_row(flat, table, row_counter, d, at, statement_index);
      const double moment_sum
          = density_internal::row_moment<false>(flat, rows, row, sigma, 1.0, nullptr);
      density_internal::leave_row(flat, row, at, statement_index);
      sum = sum + weights.coeff(r) * moment_sum;
      ++row_counter;
    }
    return sum;
  });
}

// The same value as one autodiff node over Sigma and the weights.
template <int K>
inline stan::math::var weighted_pairing_moments(
    const flat_pairing_table<K>& flat, const pairing_table& table, int& row_counter,
    const Eigen::Matrix<stan::math::var, -1, 1>& weights, int count,
    const Eigen::Matrix<stan::math::var, -1, -1>& Sigma, const double* sigma,
    const stmt::pairing_statements& at, int& statement_index) {
  if (count == 0)
    return 0;
  const int d = static_cast<int>(Sigma.rows());
  double* sigma_grad = density_internal::node_gradient(Sigma.size(), count);
  double* weight_grad = sigma_grad + Sigma.size();
  const double sum = density_internal::with_stored_rows(flat, [&](const auto& rows) {
    double total = 0;
    for (int r = 0; r < count; ++r) {
      const std::size_t row
          = density_internal::enter_row(flat, table, row_counter, d, at, statement_index);
      const double w = weights.coeff(r).val();
      const double moment_sum
          = density_internal::row_moment<true>(flat, rows, row, sigma, w, sigma_grad);
      density_internal::leave_row(flat, row, at, statement_index);
      total = total + w * moment_sum;
      weight_grad[r] = moment_sum;
      ++row_counter;
    }
    return total;
  });
  return density_internal::sigma_node(sum, Sigma, &weights, count, sigma_grad);
}

namespace density_internal {

// Statements 38-129: Sigma, the cubic-term products, EXP and COV, into locals
// that the caller has sized (Sigma d x d, theta_term_coef_prod3 mult_terms3,
// EXP mon_terms - 1, COV square of mon_terms - 1).
template <typename T>
void monomial_moments(const vesmor_model& m, const parameter_values<T>& p,
                      Eigen::Matrix<T, -1, -1>& Sigma,
                      Eigen::Matrix<T, -1, 1>& theta_term_coef_prod3, Eigen::Matrix<T, -1, 1>& EXP,
                      Eigen::Matrix<T, -1, -1>& COV, int& statement_index) {
  using stan::math::check_range;
  using std::pow;
  const int d = m.d;

  // Feature covariance: diag(tau) L_Omega L_Omega' diag(tau).
  statement_index = stmt::Sigma_assign;
  stan::model::assign(Sigma,
                      stan::math::quad_form_diag(
                          stan::math::multiply(p.L_Omega, stan::math::transpose(p.L_Omega)), p.tau),
                      "assigning variable Sigma");
  const double* sigma = sigma_values(Sigma);

  // Cubic-term products: coefficient times the powers of theta_DP_scaled
  // over the features that the term's non_zeros3 row lists.
  for (int j = 1; j <= m.mult_terms3; ++j) {
    T pair_product = 1;
    const std::vector<int>& nz = m.non_zeros3[j - 1];
    for (int l = 1; l <= d; ++l) {
      const int nz_col = nz[l - 1];
      if (nz_col == -1)
        break;
      statement_index = stmt::cubic_product_update;
      check_range(column_indexing, "multinomial_exponents3",
                  static_cast<int>(m.multinomial_exponents3.cols()), nz_col);
      check_range("vector[uni] indexing", "theta_DP_scaled",
                  static_cast<int>(p.theta_DP_scaled.size()), nz_col);
      pair_product = pair_product
                     * pow(p.theta_DP_scaled.coeff(nz_col - 1),
                           m.multinomial_exponents3.coeff(j - 1, nz_col - 1));
    }
    theta_term_coef_prod3.coeffRef(j - 1) = m.multinomial_coefficients3.coeff(j - 1) * pair_product;
  }

  // Expected statistics, entry m - 1 for monomial m; a degree other than 1
  // or 2 leaves NaN.
  int idx_4_m_mu = 1;
  for (int mono = 2; mono <= m.mon_terms; ++mono) {
    const int degree = m.degrees_m[mono - 1];
    if (degree == 2) {
      statement_index = stmt::exp_degree2_assign;
      const std::vector<int>& ab = m.t_m[mono - 1];
      EXP.coeffRef(mono - 2) = sigma_entry(Sigma, ab[0], ab[1]);
    } else if (degree == 1) {
      T first_order = 0;
      statement_index = stmt::exp_first_order_update;
      for (int k = 1; k <= d; ++k) {
        const std::vector<int>& ab = m.t_m_I[mono - 1][k - 1];
        first_order
            = first_order + p.theta_DP_scaled.coeff(k - 1) * sigma_entry(Sigma, ab[0], ab[1]);
      }
      const T third_order
          = weighted_pairing_moments(m.i_partitions_4_m_mu_flat, m.i_partitions_4_m_mu, idx_4_m_mu,
                                     theta_term_coef_prod3, m.mult_terms3, Sigma, sigma,
                                     stmt::exp_pairing, statement_index);
      EXP.coeffRef(mono - 2) = -(third_order / 24.0 - first_order * 0.5);
    }
  }

  // Covariance of the statistics: second moment minus the product of the
  // expectations, over the lower triangle, mirrored.
  int idx_4_m_m = 1;
  int idx_4_m_m_I = 1;
  int idx_6_m_m_mu = 1;
  for (int i = 2; i <= m.mon_terms; ++i) {
    for (int j = 2; j <= i; ++j) {
      T second_moment = 0;
      // Summed wide: degrees near the int limits must not overflow.
      const long long degree_sum
          = static_cast<long long>(m.degrees_m[i - 1]) + m.degrees_m[j - 1];
      if (degree_sum == 2) {
        statement_index = stmt::cov_sum2_assign;
        const std::vector<int>& ab = m.t_m_m[i - 1][j - 1];
        second_moment = sigma_entry(Sigma, ab[0], ab[1]);
      } else if (degree_sum == 4) {
        second_moment = pairing_moment(m.i_partitions_4_m_m_flat, m.i_partitions_4_m_m, idx_4_m_m,
                                       Sigma, sigma, stmt::cov_sum4_pairing, statement_index);
        ++idx_4_m_m;
      } else if (degree_sum == 3) {
        const T first_order
            = weighted_pairing_moments(m.i_partitions_4_m_m_I_flat, m.i_partitions_4_m_m_I,
                                       idx_4_m_m_I, p.theta_DP_scaled, d, Sigma, sigma,
                                       stmt::cov_first_order_pairing, statement_index);
        const T third_order = weighted_pairing_moments(
            m.i_partitions_6_m_m_mu_flat, m.i_partitions_6_m_m_mu, idx_6_m_m_mu,
            theta_term_coef_prod3, m.mult_terms3, Sigma, sigma, stmt::cov_third_order_pairing,
            statement_index);
        second_moment = -(third_order / 24.0 - first_order * 0.5);
      }
      const T covariance = second_moment - EXP.coeff(i - 2) * EXP.coeff(j - 2);
      COV.coeffRef(i - 2, j - 2) = covariance;
      COV.coeffRef(j - 2, i - 2) = covariance;
    }
  }
}

}  // namespace density_internal

namespace density_internal {

// Statement 130 for each group in turn: row p of pert_ss is normal with mean
// N[p] EXP and covariance N[p] COV plus row p of DP_VAR on the diagonal.
template <bool propto__>
void add_group_terms(const vesmor_model& m, const Eigen::Matrix<double, -1, 1>& EXP,
                     const Eigen::Matrix<double, -1, -1>& COV,
                     stan::math::accumulator<double>& terms, int& statement_index) {
  for (int g = 1; g <= m.P; ++g) {
    statement_index = stmt::group_term;
    stan::math::check_range("matrix[uni] indexing", "DP_VAR", static_cast<int>(m.DP_VAR.rows()), g);
    stan::math::check_range("vector[uni] indexing", "N", static_cast<int>(m.N.size()), g);
    const double n = m.N.coeff(g - 1);
    const auto L = stan::math::cholesky_decompose(
        stan::math::add_diag(stan::math::multiply(n, COV), m.DP_VAR.row(g - 1)));
    stan::math::check_range("matrix[uni] indexing", "pert_ss", static_cast<int>(m.pert_ss.rows()),
                            g);
    terms.add(stan::math::multi_normal_cholesky_lpdf<propto__>(m.pert_ss.row(g - 1),
                                                                stan::math::multiply(n, EXP), L));
  }
}

// B = n COV + diag(noise), as multiply and add_diag compute it, factored in
// place into its lower Cholesky factor with the checks that cholesky_decompose
// makes of autodiff arguments (their names "A" and "m"); the strict upper
// triangle is then zeroed.
template <typename Noise>
void factor_group_covariance(const Eigen::Map<Eigen::MatrixXd>& COV, double n,
                             const Noise& noise, Eigen::Map<Eigen::MatrixXd>& B) {
  B = n * COV;
  for (Eigen::Index i = 0; i < B.rows(); ++i)
    B.coeffRef(i, i) = B.coeff(i, i) + noise.coeff(i);
  stan::math::check_symmetric("cholesky_decompose", "A", B);
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(B);
  stan::math::check_pos_definite("cholesky_decompose", "m", llt);
  B.triangularView<Eigen::StrictlyUpper>().setZero();
}

// Adds scale (alpha alpha' - B^-1) to the lower triangle of grad (k x k),
// with B = L L' (L lower, k x k) and X workspace for L^-1. All column-major.
inline void add_inverse_term(const double* L, const double* alpha, double scale, int k, double* X,
                             double* grad) {
  // X = L^-1, column by column (its strict upper triangle is never read).
  for (int j = 0; j < k; ++j) {
    double* x = X + static_cast<std::size_t>(j) * k;
    std::fill(x + j, x + k, 0.0);
    x[j] = 1.0;
    for (int r = j; r < k; ++r) {
      const double* l = L + static_cast<std::size_t>(r) * k;
      const double xr = x[r] / l[r];
      x[r] = xr;
      for (int s = r + 1; s < k; ++s)
        x[s] -= xr * l[s];
    }
  }
  // B^-1 = X' X: entry (i, j), i >= j, is the dot product of columns i and j
  // of X from row i on.
  for (int j = 0; j < k; ++j) {
    const double* xj = X + static_cast<std::size_t>(j) * k;
    double* gj = grad + static_cast<std::size_t>(j) * k;
    for (int i = j; i < k; ++i) {
      const double* xi = X + static_cast<std::size_t>(i) * k;
      double inverse = 0;
      for (int r = i; r < k; ++r)
        inverse += xi[r] * xj[r];
      gj[i] += scale * (alpha[i] * alpha[j] - inverse);
    }
  }
}

// The same terms with autodiff EXP and COV: computed on their values, with
// the same checks in the same order, and put on the tape as one node. With
// propto false each value comes from the same calls as on plain values;
// with it, a term is what the density keeps for an autodiff covariance (all
// but the -k/2 log(2 pi) constant). With B as above, r = row p of pert_ss
// minus N[p] EXP and alpha = B^-1 r, a group's derivatives are N[p] alpha
// with respect to EXP and N[p] (alpha alpha' - B^-1) / 2 with respect to COV.
// The first group's term carries the derivatives of all P and the others
// enter as constants, so that the sum adds the values that the plain form
// adds, in its order.
template <bool propto__>
void add_group_terms(const vesmor_model& m, const Eigen::Matrix<stan::math::var, -1, 1>& EXP,
                     const Eigen::Matrix<stan::math::var, -1, -1>& COV,
                     stan::math::accumulator<stan::math::var>& terms, int& statement_index) {
  using Eigen::Map;
  using Eigen::MatrixXd;
  using Eigen::VectorXd;
  auto& arena = stan::math::ChainableStack::instance_->memalloc_;
  const int k = static_cast<int>(EXP.size());
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  double* storage = arena.alloc_array<double>(3 * kk + 3 * k + m.P);
  Map<MatrixXd> cov_values(storage, k, k);
  Map<MatrixXd> B(storage + kk, k, k);
  double* inverse_workspace = storage + 2 * kk;
  Map<VectorXd> exp_values(storage + 3 * kk, k);
  Map<VectorXd> mu(storage + 3 * kk + k, k);
  Map<VectorXd> r(storage + 3 * kk + 2 * k, k);
  double* values = storage + 3 * kk + 3 * k;
  for (std::size_t i = 0; i < kk; ++i)
    cov_values.data()[i] = COV.data()[i].val();
  for (int i = 0; i < k; ++i)
    exp_values.coeffRef(i) = EXP.coeff(i).val();
  double* grad = node_gradient(COV.size(), k);  // COV's layout, then EXP
  double* grad_exp = grad + kk;

  for (int g = 1; g <= m.P; ++g) {
    statement_index = stmt::group_term;
    stan::math::check_range("matrix[uni] indexing", "DP_VAR", static_cast<int>(m.DP_VAR.rows()), g);
    stan::math::check_range("vector[uni] indexing", "N", static_cast<int>(m.N.size()), g);
    const double n = m.N.coeff(g - 1);
    factor_group_covariance(cov_values, n, m.DP_VAR.row(g - 1), B);
    stan::math::check_range("matrix[uni] indexing", "pert_ss", static_cast<int>(m.pert_ss.rows()),
                            g);
    const auto y = m.pert_ss.row(g - 1);
    mu = n * exp_values;
    // The density's checks, and with propto false the term.
    const double term = stan::math::multi_normal_cholesky_lpdf<propto__>(y, mu, B);
    // half = L^-1 r, then alpha = L'^-1 half.
    for (int i = 0; i < k; ++i)
      r.coeffRef(i) = y.coeff(i) - mu.coeff(i);
    B.triangularView<Eigen::Lower>().solveInPlace(r);
    if constexpr (propto__) {
      double kept = 0;
      kept -= stan::math::sum(stan::math::log(B.diagonal()));
      kept -= 0.5 * r.squaredNorm();
      values[g - 1] = kept;
    } else {
      values[g - 1] = term;
    }
    B.triangularView<Eigen::Lower>().transpose().solveInPlace(r);
    for (int i = 0; i < k; ++i)
      grad_exp[i] += n * r.coeff(i);
    add_inverse_term(B.data(), r.data(), 0.5 * n, k, inverse_workspace, grad);
  }
  for (int j = 0; j < k; ++j)
    for (int i = j + 1; i < k; ++i)
      grad[static_cast<std::size_t>(i) * k + j] = grad[static_cast<std::size_t>(j) * k + i];
  terms.add(sigma_node(values[0], COV, &EXP, k, grad));
  for (int g = 2; g <= m.P; ++g)
    terms.add(stan::math::var(values[g - 1]));
}

}  // namespace density_internal

template <typename T>
void vesmor_model::monomial_moments(const parameter_values<T>& p, Eigen::Matrix<T, -1, 1>& EXP,
                                    Eigen::Matrix<T, -1, -1>& COV, int& statement_index) const {
  const T fill = lrm::quiet_nan;
  const int stats = mon_terms - 1;
  EXP = Eigen::Matrix<T, -1, 1>::Constant(stats, fill);
  Eigen::Matrix<T, -1, 1> theta_term_coef_prod3
      = Eigen::Matrix<T, -1, 1>::Constant(mult_terms3, fill);
  Eigen::Matrix<T, -1, -1> Sigma = Eigen::Matrix<T, -1, -1>::Constant(d, d, fill);
  COV = Eigen::Matrix<T, -1, -1>::Constant(stats, stats, fill);
  density_internal::monomial_moments(*this, p, Sigma, theta_term_coef_prod3, EXP, COV,
                                     statement_index);
}

template <bool propto__, bool jacobian__, typename VecR, typename VecI>
stan::scalar_type_t<VecR> vesmor_model::log_prob_impl(VecR& params_r, VecI& params_i,
                                                      std::ostream* msgs) const {
  using T = stan::scalar_type_t<VecR>;
  using stan::math::validate_non_negative_index;
  T log_jacobian = 0;
  stan::math::accumulator<T> log_density_terms;
  stan::io::deserializer<T> in(params_r, params_i);
  int statement_index = stmt::prologue;
  const T fill = lrm::quiet_nan;
  try {
    const parameter_values<T> p = read_parameters<jacobian__>(in, log_jacobian, statement_index);

    // Locals of the model block.
    const int stats = mon_terms - 1;
    statement_index = stmt::EXP_size;
    validate_non_negative_index("EXP", "mon_terms - 1", stats);
    Eigen::Matrix<T, -1, 1> EXP = Eigen::Matrix<T, -1, 1>::Constant(stats, fill);
    statement_index = stmt::theta_term_coef_prod3_size;
    validate_non_negative_index("theta_term_coef_prod3", "mult_terms3", mult_terms3);
    Eigen::Matrix<T, -1, 1> theta_term_coef_prod3
        = Eigen::Matrix<T, -1, 1>::Constant(mult_terms3, fill);
    statement_index = stmt::Sigma_rows;
    validate_non_negative_index("Sigma", "d", d);
    statement_index = stmt::Sigma_cols;
    validate_non_negative_index("Sigma", "d", d);
    Eigen::Matrix<T, -1, -1> Sigma = Eigen::Matrix<T, -1, -1>::Constant(d, d, fill);
    statement_index = stmt::COV_rows;
    validate_non_negative_index("COV", "mon_terms - 1", stats);
    statement_index = stmt::COV_cols;
    validate_non_negative_index("COV", "mon_terms - 1", stats);
    Eigen::Matrix<T, -1, -1> COV = Eigen::Matrix<T, -1, -1>::Constant(stats, stats, fill);

    // theta_norm ~ chi_square(d) truncated to [0, s]; the normaliser depends
    // on data only and is added in every form.
    statement_index = stmt::truncation_lower;
    if (0 > p.theta_norm) {
      log_density_terms.add(stan::math::negative_infinity());
    } else {
      statement_index = stmt::truncation_upper;
      if (p.theta_norm > s) {
        log_density_terms.add(stan::math::negative_infinity());
      } else {
        const double lcdf_lower = stan::math::chi_square_lcdf(0, d);
        const double lcdf_upper = stan::math::chi_square_lcdf(s, d);
        log_density_terms.add(-stan::math::log_diff_exp(lcdf_upper, lcdf_lower));
      }
    }
    statement_index = stmt::theta_norm_prior;
    log_density_terms.add(stan::math::chi_square_lpdf<propto__>(p.theta_norm, d));
    statement_index = stmt::theta_prior;
    log_density_terms.add(stan::math::std_normal_lpdf<propto__>(p.theta));
    statement_index = stmt::tau_prior;
    log_density_terms.add(stan::math::normal_lpdf<propto__>(p.tau, 1.0, 1.0));
    statement_index = stmt::L_Omega_prior;
    log_density_terms.add(stan::math::lkj_corr_cholesky_lpdf<propto__>(p.L_Omega, lkj));

    density_internal::monomial_moments(*this, p, Sigma, theta_term_coef_prod3, EXP, COV,
                                       statement_index);

    density_internal::add_group_terms<propto__>(*this, EXP, COV, log_density_terms,
                                                statement_index);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, locations_array__[statement_index]);
  }
  log_density_terms.add(log_jacobian);
  return log_density_terms.sum();
}

}  // namespace vesmor_model_namespace

#endif
