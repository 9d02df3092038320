// The vesmor model: Bayesian logistic regression from sufficient statistics
// released under local differential privacy, matched by their first two moments.
#ifndef LRM_VESMOR_HPP
#define LRM_VESMOR_HPP

#include <logistic_regression_models/model_support.hpp>
#include <stan/model/model_header.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesmor_model_namespace {

// Statement ids: indices into locations_array__. The model block (7-132)
// names its own alongside the log density.
namespace stmt {
constexpr int prologue = 0;
// parameters and transformed parameters
constexpr int theta = 1;
constexpr int L_Omega = 2;
constexpr int tau = 3;
constexpr int theta_norm = 4;
constexpr int sqrt_norm = 5;
constexpr int theta_DP_scaled = 6;
// data: declarations, and the size expressions checked before them
constexpr int d = 133;
constexpr int P = 134;
constexpr int N_size = 135;
constexpr int N = 136;
constexpr int s = 137;
constexpr int mon_terms = 138;
constexpr int mult_terms3 = 139;
constexpr int i_4_terms_m_m = 140;
constexpr int i_4_terms_m_m_I = 141;
constexpr int i_4_terms_m_mu = 142;
constexpr int i_6_terms_m_m_mu = 143;
constexpr int multinomial_coefficients3_size = 144;
constexpr int multinomial_coefficients3 = 145;
constexpr int multinomial_exponents3_rows = 146;
constexpr int multinomial_exponents3_cols = 147;
constexpr int multinomial_exponents3 = 148;
constexpr int t_m_size = 149;
constexpr int t_m = 150;
constexpr int t_m_I_size1 = 151;
constexpr int t_m_I_size2 = 152;
constexpr int t_m_I = 153;
constexpr int t_m_m_size1 = 154;
constexpr int t_m_m_size2 = 155;
constexpr int t_m_m = 156;
constexpr int i_partitions_4_m_m_size = 157;
constexpr int i_partitions_4_m_m = 158;
constexpr int i_partitions_4_m_m_I_size = 159;
constexpr int i_partitions_4_m_m_I = 160;
constexpr int i_partitions_4_m_mu_size = 161;
constexpr int i_partitions_4_m_mu = 162;
constexpr int i_partitions_6_m_m_mu_size = 163;
constexpr int i_partitions_6_m_m_mu = 164;
constexpr int degrees_m_size = 165;
constexpr int degrees_m = 166;
constexpr int lkj = 167;
constexpr int pert_ss_rows = 168;
constexpr int pert_ss_cols = 169;
constexpr int pert_ss = 170;
constexpr int DP_VAR_rows = 171;
constexpr int DP_VAR_cols = 172;
constexpr int DP_VAR = 173;
// transformed data
constexpr int nz_pos = 174;
constexpr int non_zeros3_rows = 175;
constexpr int non_zeros3_cols = 176;
constexpr int non_zeros3 = 177;
constexpr int nz_pos_reset = 178;
constexpr int non_zeros3_store = 179;
constexpr int nz_pos_advance = 180;
constexpr int positive_exponent_block = 181;
constexpr int positive_exponent_test = 182;
constexpr int column_loop_body = 183;
constexpr int column_loop = 184;
constexpr int non_zeros3_pad = 185;
constexpr int pad_loop = 186;
constexpr int term_loop_body = 187;
constexpr int term_loop = 188;
// size expressions of the parameter declarations
constexpr int theta_size = 189;
constexpr int L_Omega_size = 190;
constexpr int tau_size = 191;
constexpr int theta_DP_scaled_size = 192;
}  // namespace stmt

// Source spans of statements 1..192, in id order.
inline constexpr std::array<lrm::source_span, 192> statement_spans{{
    // 1-4: parameters
    {67, 2, 25}, {69, 2, 34}, {72, 2, 34}, {74, 2, 44},
    // 5-6: transformed parameters
    {80, 2, 36}, {82, 2, 47},
    // 7-132: model block
    {88, 10, 21}, {88, 2, 27}, {89, 10, 21}, {89, 2, 45}, {91, 10, 11}, {91, 12, 13},
    {91, 2, 21}, {94, 2, 12}, {95, 2, 18}, {96, 2, 17}, {97, 2, 18}, {98, 2, 18}, {99, 2, 19},
    {101, 2, 25}, {102, 2, 25}, {104, 2, 19}, {106, 2, 24}, {107, 2, 14}, {109, 2, 17},
    {111, 2, 18}, {112, 2, 18}, {113, 2, 14}, {117, 9, 20}, {117, 22, 33}, {117, 2, 39},
    {119, 32, 33}, {119, 30, 31}, {119, 2, 35}, {120, 2, 23}, {123, 2, 25}, {125, 2, 35},
    {127, 2, 48}, {133, 6, 17}, {135, 14, 37}, {136, 30, 36}, {136, 14, 36}, {137, 14, 78},
    {134, 21, 8, 138}, {134, 6, 8, 138}, {139, 7, 66}, {132, 29, 3, 141}, {132, 2, 3, 141},
    {152, 14, 32}, {153, 14, 32}, {155, 18, 86}, {154, 28, 15, 156}, {154, 14, 15, 156},
    {158, 20, 31}, {159, 20, 21, 169}, {160, 28, 56}, {162, 46, 52}, {162, 28, 52},
    {164, 28, 39}, {165, 28, 29, 167}, {166, 30, 64}, {168, 28, 51}, {171, 18, 67},
    {172, 18, 31}, {157, 38, 15, 173}, {157, 14, 15, 173}, {176, 14, 66}, {151, 37, 9, 177},
    {151, 15, 9, 177}, {149, 12, 48}, {148, 31, 9, 151}, {148, 8, 9, 177}, {147, 27, 5, 178},
    {147, 2, 5, 178}, {186, 10, 21}, {188, 10, 50}, {210, 14, 32}, {211, 14, 32}, {214, 20, 31},
    {215, 20, 20, 225}, {216, 28, 56}, {218, 46, 52}, {218, 28, 52}, {220, 28, 39},
    {221, 28, 29, 223}, {222, 30, 64}, {224, 28, 51}, {226, 18, 60}, {227, 18, 31},
    {213, 28, 15, 229}, {213, 14, 15, 229}, {231, 20, 31}, {232, 20, 21, 241}, {233, 28, 56},
    {234, 46, 52}, {234, 28, 52}, {236, 28, 39}, {237, 28, 29, 239}, {238, 30, 64},
    {240, 28, 51}, {243, 18, 67}, {244, 18, 27}, {230, 38, 15, 245}, {230, 14, 15, 245},
    {248, 14, 62}, {208, 42, 13, 250}, {208, 19, 13, 250}, {194, 14, 25}, {195, 14, 15, 205},
    {196, 20, 48}, {198, 38, 44}, {198, 20, 44}, {200, 20, 31}, {201, 20, 21, 203},
    {202, 24, 58}, {204, 20, 43}, {206, 14, 28}, {207, 13, 25}, {193, 40, 13, 208},
    {193, 17, 13, 250}, {191, 16, 56}, {190, 33, 11, 193}, {190, 10, 13, 250}, {252, 8, 49},
    {255, 6, 35}, {184, 22, 6, 256}, {184, 5, 6, 256}, {182, 29, 5, 257}, {182, 4, 5, 257},
    {260, 6, 101}, {259, 20, 5, 261}, {259, 4, 5, 261},
    // 133-173: data
    {5, 4, 21}, {6, 4, 21}, {7, 21, 22}, {7, 4, 26}, {8, 4, 11}, {10, 4, 18}, {11, 4, 20},
    {13, 4, 22}, {14, 4, 24}, {15, 4, 23}, {16, 4, 25}, {19, 12, 23}, {19, 4, 51}, {21, 12, 23},
    {21, 25, 26}, {21, 4, 51}, {24, 17, 26}, {24, 4, 30}, {25, 17, 26}, {25, 27, 28},
    {25, 4, 32}, {26, 17, 26}, {26, 27, 36}, {26, 4, 40}, {29, 31, 44}, {29, 4, 57},
    {30, 31, 46}, {30, 4, 57}, {31, 31, 45}, {31, 4, 57}, {33, 33, 49}, {33, 4, 62},
    {35, 20, 29}, {35, 4, 31}, {37, 4, 12}, {42, 11, 12}, {42, 14, 25}, {42, 4, 35},
    {43, 11, 12}, {43, 14, 25}, {43, 4, 34},
    // 174-188: transformed data
    {47, 2, 10}, {49, 20, 31}, {49, 33, 34}, {49, 2, 36}, {51, 6, 10}, {54, 14, 34},
    {55, 14, 19}, {53, 48, 12, 56}, {53, 10, 12, 56}, {52, 21, 8, 57}, {52, 6, 8, 57},
    {59, 7, 26}, {58, 7, 26, 59}, {50, 29, 3, 60}, {50, 2, 3, 60},
    // 189-192: parameter sizes
    {67, 15, 16}, {69, 23, 24}, {72, 27, 28}, {82, 9, 10},
}};

inline const std::vector<std::string> locations_array__
    = lrm::make_locations("logistic_regression_models/vesmor", statement_spans);

extern stan::math::profile_map profiles__;

// Bounds of the constrained parameters (tau's are integers, as declared).
constexpr int tau_lower = 0;
constexpr int tau_upper = 2;
constexpr double theta_norm_lower = 0.001;

// The constrained parameters and the transformed parameters of one point.
// The vectors take their storage from the reads that set them; the scalars
// start as NaN.
template <typename T>
struct parameter_values {
  Eigen::Matrix<T, -1, 1> theta;
  Eigen::Matrix<T, -1, -1> L_Omega;
  Eigen::Matrix<T, -1, 1> tau;
  T theta_norm = lrm::quiet_nan;
  T sqrt_norm = lrm::quiet_nan;
  Eigen::Matrix<T, -1, 1> theta_DP_scaled;
};

// A pairing table as read: rows of pairings, a pairing a list of (row,
// column, multiplicity) triples of Sigma.
using pairing_table = std::vector<std::vector<std::vector<std::vector<int>>>>;

// The multiplicities and Sigma offsets of a table's contributing pairings,
// stored as Multiplicity and Offset.
template <typename Multiplicity, typename Offset>
struct pairing_rows {
  std::vector<Multiplicity> multiplicity;  // one per contributing pairing
  std::vector<Offset> sigma_offset;        // K per contributing pairing
};

// The same table laid out for the log density's walk. Each row keeps only the
// pairings that contribute (those before the first non-positive
// multiplicity), each as its multiplicity and its K pairs as column-major
// offsets into Sigma. A row holding a contributing pair outside 1..d is left
// empty and flagged, so that its use walks the original row with every check.
// The pairings are kept in the narrowest layout that holds every
// multiplicity and offset of the table: one byte each, two bytes each, or
// else a double and an int; the other layouts stay empty.
template <int K>
struct flat_pairing_table {
  static constexpr int pairs = K;
  // Row flags.
  static constexpr unsigned char has_index_out_of_range = 1;
  static constexpr unsigned char ends_at_non_positive = 2;  // else every pairing contributes

  enum class layout : unsigned char { bytes, shorts, wide };

  std::vector<std::size_t> row_start;  // rows + 1 offsets into the pairings
  std::vector<unsigned char> row_flags;
  layout stored = layout::wide;
  pairing_rows<std::uint8_t, std::uint8_t> bytes;
  pairing_rows<std::uint16_t, std::uint16_t> shorts;
  pairing_rows<double, int> wide;

  int rows() const { return static_cast<int>(row_flags.size()); }
};

// Builds the flat layout of a table of K pairs per pairing for a d x d Sigma.
template <int K>
flat_pairing_table<K> flatten_pairing_table(const pairing_table& table, int d);

class vesmor_model final : public stan::model::model_base_crtp<vesmor_model> {
 public:
  // data
  int d;
  int P;
  Eigen::Matrix<double, -1, 1> N_storage;
  double s;
  int mon_terms;
  int mult_terms3;
  int i_4_terms_m_m;
  int i_4_terms_m_m_I;
  int i_4_terms_m_mu;
  int i_6_terms_m_m_mu;
  Eigen::Matrix<double, -1, 1> multinomial_coefficients3_storage;
  Eigen::Matrix<double, -1, -1> multinomial_exponents3_storage;
  std::vector<std::vector<int>> t_m;
  std::vector<std::vector<std::vector<int>>> t_m_I;
  std::vector<std::vector<std::vector<int>>> t_m_m;
  pairing_table i_partitions_4_m_m;
  pairing_table i_partitions_4_m_m_I;
  pairing_table i_partitions_4_m_mu;
  pairing_table i_partitions_6_m_m_mu;
  std::vector<int> degrees_m;
  int lkj;
  Eigen::Matrix<double, -1, -1> pert_ss_storage;
  Eigen::Matrix<double, -1, -1> DP_VAR_storage;
  // transformed data
  int nz_pos;
  std::vector<std::vector<int>> non_zeros3;
  // views of the real data
  Eigen::Map<Eigen::Matrix<double, -1, 1>> N{nullptr, 0};
  Eigen::Map<Eigen::Matrix<double, -1, 1>> multinomial_coefficients3{nullptr, 0};
  Eigen::Map<Eigen::Matrix<double, -1, -1>> multinomial_exponents3{nullptr, 0, 0};
  Eigen::Map<Eigen::Matrix<double, -1, -1>> pert_ss{nullptr, 0, 0};
  Eigen::Map<Eigen::Matrix<double, -1, -1>> DP_VAR{nullptr, 0, 0};
  // flat copies of the pairing tables, walked by the log density
  flat_pairing_table<2> i_partitions_4_m_m_flat;
  flat_pairing_table<2> i_partitions_4_m_m_I_flat;
  flat_pairing_table<2> i_partitions_4_m_mu_flat;
  flat_pairing_table<3> i_partitions_6_m_m_mu_flat;

  // Reads and checks the data, then builds the transformed data.
  vesmor_model(stan::io::var_context& context, unsigned int random_seed = 0,
               std::ostream* msgs = nullptr);

  // The views point into this object's own storage, so it is never copied.
  vesmor_model(const vesmor_model&) = delete;
  vesmor_model& operator=(const vesmor_model&) = delete;

  ~vesmor_model() override = default;

  std::string model_name() const override { return "vesmor_model"; }

  std::vector<std::string> model_compile_info() const override {
    return {"stanc_version = stanc3 v2.30.0", "stancflags = "};
  }

  // --- parameters ------------------------------------------------------------

  // Statements 1-4: the four parameters from the unconstrained reader, with
  // the log-Jacobian of their transforms added to log_jacobian when asked;
  // then, when with_transformed, statements 5-6.
  template <bool jacobian__, typename T>
  parameter_values<T> read_parameters(stan::io::deserializer<T>& in, T& log_jacobian,
                                      int& statement_index,
                                      bool with_transformed = true) const {
    parameter_values<T> p;
    statement_index = stmt::theta;
    p.theta = in.template read_constrain_unit_vector<Eigen::Matrix<T, -1, 1>, jacobian__>(
        log_jacobian, d);
    statement_index = stmt::L_Omega;
    p.L_Omega = in.template read_constrain_cholesky_factor_corr<Eigen::Matrix<T, -1, -1>,
                                                                jacobian__>(log_jacobian, d);
    statement_index = stmt::tau;
    p.tau = in.template read_constrain_lub<Eigen::Matrix<T, -1, 1>, jacobian__>(
        tau_lower, tau_upper, log_jacobian, d);
    statement_index = stmt::theta_norm;
    p.theta_norm = in.template read_constrain_lub<T, jacobian__>(theta_norm_lower, s,
                                                                 log_jacobian);
    if (with_transformed)
      compute_transformed_parameters(p, statement_index);
    return p;
  }

  // Statements 5-6: sqrt_norm and theta_DP_scaled, whose squared length is theta_norm.
  template <typename T>
  void compute_transformed_parameters(parameter_values<T>& p, int& statement_index) const {
    statement_index = stmt::sqrt_norm;
    p.sqrt_norm = stan::math::sqrt(p.theta_norm);
    statement_index = stmt::theta_DP_scaled;
    p.theta_DP_scaled = stan::math::multiply(p.sqrt_norm, p.theta);
  }

  // --- log density -----------------------------------------------------------

  // Defined in vesmor_log_density.hpp.
  template <bool propto__, bool jacobian__, typename VecR, typename VecI>
  stan::scalar_type_t<VecR> log_prob_impl(VecR& params_r, VecI& params_i,
                                          std::ostream* msgs) const;

  // Statements 38-129 on their own: EXP and COV at the point p (sized here).
  template <typename T>
  void monomial_moments(const parameter_values<T>& p, Eigen::Matrix<T, -1, 1>& EXP,
                        Eigen::Matrix<T, -1, -1>& COV, int& statement_index) const;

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

  // Length of the output row: the parameters, then the transformed parameters.
  std::size_t output_size(bool with_transformed) const {
    return static_cast<std::size_t>((d * d + 2 * d + 1) + (d + 1) * with_transformed);
  }

  template <typename RNG, typename VecR, typename VecI, typename VecVar>
  void write_array_impl(RNG& base_rng, VecR& params_r, VecI& params_i, VecVar& vars,
                        bool with_transformed = true, bool with_generated = true,
                        std::ostream* msgs = nullptr) const {
    stan::io::deserializer<double> in(params_r, params_i);
    stan::io::serializer<double> out(vars);
    double no_jacobian = 0;
    int statement_index = 0;
    try {
      parameter_values<double> p
          = read_parameters<false>(in, no_jacobian, statement_index, false);
      out.write(p.theta);
      out.write(p.L_Omega);
      out.write(p.tau);
      out.write(p.theta_norm);
      if (!with_transformed && !with_generated)
        return;
      compute_transformed_parameters(p, statement_index);
      if (with_transformed) {
        out.write(p.sqrt_norm);
        out.write(p.theta_DP_scaled);
      }
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, locations_array__[statement_index]);
    }
  }

  template <typename RNG>
  void write_array(RNG& base_rng, Eigen::Matrix<double, -1, 1>& params_r,
                   Eigen::Matrix<double, -1, 1>& vars, bool with_transformed = true,
                   bool with_generated = true, std::ostream* msgs = nullptr) const {
    lrm::write_row(*this, base_rng, params_r, vars, output_size(with_transformed),
                   with_transformed, with_generated, msgs);
  }

  template <typename RNG>
  void write_array(RNG& base_rng, std::vector<double>& params_r, std::vector<int>& params_i,
                   std::vector<double>& vars, bool with_transformed = true,
                   bool with_generated = true, std::ostream* msgs = nullptr) const {
    lrm::write_row(*this, base_rng, params_r, params_i, vars, output_size(with_transformed),
                   with_transformed, with_generated, msgs);
  }

  // --- constrained to unconstrained ------------------------------------------

  // Frees theta, L_Omega, tau and theta_norm, flat and constrained in
  // params_r, into vars, whose length is left as it is.
  template <typename VecVar, typename VecI>
  void transform_inits_impl(const VecVar& params_r, VecI& params_i, VecVar& vars,
                            std::ostream* msgs = nullptr) const {
    try {
      stan::io::deserializer<double> in(params_r, params_i);
      stan::io::serializer<double> out(vars);
      out.write_free_unit_vector(in.read<Eigen::Matrix<double, -1, 1>>(d));
      out.write_free_cholesky_factor_corr(in.read<Eigen::Matrix<double, -1, -1>>(d, d));
      out.write_free_lub(tau_lower, tau_upper, in.read<Eigen::Matrix<double, -1, 1>>(d));
      out.write_free_lub(theta_norm_lower, s, in.read<double>());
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

}  // namespace vesmor_model_namespace

#include <logistic_regression_models/vesmor_log_density.hpp>

#endif
