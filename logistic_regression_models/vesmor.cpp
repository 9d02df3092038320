/*
 * Reads and checks the data of the model, builds the derived tables the log density walks, and
 * converts parameters between named, constrained and unconstrained form. The constructor does all
 * the data work in a fixed order: sizes come before the arrays that use them, and d before the
 * pairing tables that are flattened with it. It ends by setting num_params_r__, which
 * transform_inits later uses to size its result. The name and dimension methods depend on d alone
 * and keep the order theta, L_Omega, tau, theta_norm, then the transformed parameters, which is
 * also the order in which the header writes the output row. The two functions at the end give the
 * caller a new model and the shared profile map.
 */
#include <logistic_regression_models/vesmor.hpp>

#include <driver/model_factory.hpp>

#include <climits>
#include <limits>
#include <type_traits>

namespace vesmor_model_namespace {

stan::math::profile_map profiles__;

namespace {

// Prefix of the messages raised by the range checks on d, P and N in the constructor.
constexpr const char* function__ = "vesmor_model_namespace::vesmor_model";

// Fills a nested int array, first index outermost, from values stored with the
// first index varying fastest; stride is the distance between neighbours at level.
template <typename Nested>
void fill_nested(Nested& out, const std::vector<std::size_t>& dims, std::size_t level,
                 const std::vector<int>& values, std::size_t offset, std::size_t stride) {
  // The recursion ends when the nested type has been peeled down to int. The test must be made at
  // compile time, since an int has no resize or subscript and the other branch would not compile
  // for it.
  if constexpr (std::is_same_v<Nested, int>) {
    out = values[offset];
  } else {
    out.resize(dims[level]);
    // Each level adds i * stride to the offset and passes down a stride multiplied by its own
    // size. With dims {2, 3}, out[1][2] takes offset 1 at the first level with stride 2 for the
    // next, so it reads values[1 + 2 * 2], the sixth value. A zero size leaves an empty vector and
    // reads nothing.
    for (std::size_t i = 0; i < dims[level]; ++i)
      fill_nested(out[i], dims, level + 1, values, offset + i * stride,
                  stride * dims[level]);
  }
}

// An int array of the given sizes, read after its shape has been validated.
template <typename Nested>
void read_int_array(const stan::io::var_context& context, const char* name,
                    Nested& member, const std::vector<std::size_t>& dims) {
  context.validate_dims(lrm::data_stage, name, "int", dims);
  std::vector<int> values = context.vals_i(name);
  // The product of the sizes is the number of values fill_nested will index without any bounds
  // test of its own, so the count is required before the fill. One zero size makes it 0.
  std::size_t count = 1;
  for (std::size_t n : dims)
    count *= n;
  lrm::require_count(values, count, name);
  fill_nested(member, dims, 0, values, 0, 1);
}

// A negative n would wrap to a huge size, so callers check their sizes first.
std::size_t size(int n) { return static_cast<std::size_t>(n); }

// The pairings of `wide` in the narrower types, when every value fits them.
template <typename Multiplicity, typename Offset>
bool narrow_into(const pairing_rows<double, int>& wide, pairing_rows<Multiplicity, Offset>& out) {
  // Only the upper limit is tested, because flatten_pairing_table stores multiplicities above zero
  // and offsets of zero or more. Any int converts to double exactly, so the comparison loses
  // nothing. With d = 16 the largest offset is 255 and still fits a byte; with d = 17 it can reach
  // 288 and needs two.
  const auto fits = [](double v, auto limit) { return v <= static_cast<double>(limit); };
  for (double m : wide.multiplicity)
    if (!fits(m, std::numeric_limits<Multiplicity>::max()))
      return false;
  for (int o : wide.sigma_offset)
    if (!fits(o, std::numeric_limits<Offset>::max()))
      return false;
  // Nothing is copied until both lists have passed, so a false return leaves out as it was.
  out.multiplicity.assign(wide.multiplicity.begin(), wide.multiplicity.end());
  out.sigma_offset.assign(wide.sigma_offset.begin(), wide.sigma_offset.end());
  return true;
}

}  // namespace

// Works row by row into the wide layout, then moves the whole table to a narrower one if it fits.
// The table must already have K triples of three ints in each pairing, which the constructor
// ensures by validating the dimensions first.
template <int K>
flat_pairing_table<K> flatten_pairing_table(const pairing_table& table, int d) {
  using flat = flat_pairing_table<K>;
  flat out;
  pairing_rows<double, int>& wide = out.wide;
  out.row_start.reserve(table.size() + 1);
  out.row_flags.reserve(table.size());
  // Row r covers the pairings from row_start[r] up to row_start[r + 1], so the leading 0 lets the
  // first row be read like the others. The positions count pairings; multiply by K to index
  // sigma_offset.
  out.row_start.push_back(0);
  for (const auto& row : table) {
    unsigned char flags = 0;
    for (const auto& pairing : row) {
      // The multiplicity of the whole pairing is taken from its first triple. The first one that
      // is zero or negative ends the row, and later pairings are not looked at, not even for bad
      // indices.
      const int multiplicity = pairing[0][2];
      if (multiplicity <= 0) {
        flags |= flat::ends_at_non_positive;
        break;
      }
      wide.multiplicity.push_back(multiplicity);
      // Turns 1-based row a and column b into a zero-based column-major offset. With d = 3, the
      // pair (2, 3) becomes 1 + 2 * 3 = 7. A pair out of range stores a placeholder 0, which keeps
      // K offsets per pairing until the row is dropped below.
      for (int k = 0; k < K; ++k) {
        const int a = pairing[k][0];
        const int b = pairing[k][1];
        if (a < 1 || a > d || b < 1 || b > d) {
          flags |= flat::has_index_out_of_range;
          wide.sigma_offset.push_back(0);
        } else {
          // In range of int whenever d * d is, which the parameter sizes require.
          wide.sigma_offset.push_back(
              static_cast<int>((a - 1) + static_cast<long long>(b - 1) * d));
        }
      }
    }
    // Drops everything this row has added. row_start.back() is still the start of the row here,
    // because its end is pushed only afterwards; swapping the two steps would keep the bad
    // entries. The row then has equal start and end, and its values have no say in the choice of
    // layout.
    if (flags & flat::has_index_out_of_range) {
      wide.multiplicity.resize(out.row_start.back());
      wide.sigma_offset.resize(out.row_start.back() * K);
    }
    out.row_start.push_back(wide.multiplicity.size());
    out.row_flags.push_back(flags);
  }
  // The narrowest layout is tried first, and stored keeps its default of wide if neither fits. One
  // value too large decides for the whole table: a single multiplicity of 300 moves all pairings
  // to two bytes. A table without contributing pairings ends up in bytes.
  if (narrow_into(wide, out.bytes))
    out.stored = flat::layout::bytes;
  else if (narrow_into(wide, out.shorts))
    out.stored = flat::layout::shorts;
  if (out.stored == flat::layout::wide) {
    wide.multiplicity.shrink_to_fit();
    wide.sigma_offset.shrink_to_fit();
  } else {
    // The values now live in the narrow layout, so the wide copy gives up its memory.
    wide = {};
  }
  return out;
}

// The header only declares the template, so the two pairing sizes its members use are instantiated
// here for other translation units to link against.
template flat_pairing_table<2> flatten_pairing_table<2>(const pairing_table&, int);
template flat_pairing_table<3> flatten_pairing_table<3>(const pairing_table&, int);

vesmor_model::vesmor_model(stan::io::var_context& context, unsigned int /*random_seed*/,
                           std::ostream* /*msgs*/)
    : model_base_crtp(0) {
  using stan::math::check_greater_or_equal;
  using stan::math::validate_non_negative_index;
  using stan::model::assign;
  using stan::model::index_uni;
  using stan::model::rvalue;
  // Set before each step so that the handler at the end can name the model statement that failed.
  // A new step needs its own assignment ahead of it, or its error is reported at the previous
  // statement.
  int statement_index = stmt::prologue;
  try {
    // --- data ------------------------------------------------------------------
    statement_index = stmt::d;
    d = lrm::read_int(context, "d");
    check_greater_or_equal(function__, "d", d, 0);

    statement_index = stmt::P;
    P = lrm::read_int(context, "P");
    check_greater_or_equal(function__, "P", P, 1);

    statement_index = stmt::N_size;
    validate_non_negative_index("N", "P", P);
    statement_index = stmt::N;
    lrm::read_real_array(context, "N", N_storage, P, 1);
    // Assigning to an Eigen::Map copies coefficients into the memory it already views, so the view
    // is constructed anew in place to point at the storage. This must follow the read, which sets
    // the storage; resizing the storage later would leave the view dangling. The other real arrays
    // below are handled the same way.
    new (&N) Eigen::Map<Eigen::Matrix<double, -1, 1>>(N_storage.data(), P);
    check_greater_or_equal(function__, "N", N, 0);

    statement_index = stmt::s;
    s = lrm::read_real(context, "s");

    // The six counts are read without a range check of their own. A negative one is rejected
    // further down, where it is first used as a size.
    statement_index = stmt::mon_terms;
    mon_terms = lrm::read_int(context, "mon_terms");
    statement_index = stmt::mult_terms3;
    mult_terms3 = lrm::read_int(context, "mult_terms3");
    statement_index = stmt::i_4_terms_m_m;
    i_4_terms_m_m = lrm::read_int(context, "i_4_terms_m_m");
    statement_index = stmt::i_4_terms_m_m_I;
    i_4_terms_m_m_I = lrm::read_int(context, "i_4_terms_m_m_I");
    statement_index = stmt::i_4_terms_m_mu;
    i_4_terms_m_mu = lrm::read_int(context, "i_4_terms_m_mu");
    statement_index = stmt::i_6_terms_m_m_mu;
    i_6_terms_m_m_mu = lrm::read_int(context, "i_6_terms_m_m_mu");

    statement_index = stmt::multinomial_coefficients3_size;
    validate_non_negative_index("multinomial_coefficients3", "mult_terms3", mult_terms3);
    statement_index = stmt::multinomial_coefficients3;
    lrm::read_real_array(context, "multinomial_coefficients3",
                         multinomial_coefficients3_storage, mult_terms3, 1);
    new (&multinomial_coefficients3) Eigen::Map<Eigen::Matrix<double, -1, 1>>(
        multinomial_coefficients3_storage.data(), mult_terms3);

    statement_index = stmt::multinomial_exponents3_rows;
    validate_non_negative_index("multinomial_exponents3", "mult_terms3", mult_terms3);
    statement_index = stmt::multinomial_exponents3_cols;
    validate_non_negative_index("multinomial_exponents3", "d", d);
    statement_index = stmt::multinomial_exponents3;
    lrm::read_real_array(context, "multinomial_exponents3", multinomial_exponents3_storage,
                         mult_terms3, d);
    new (&multinomial_exponents3) Eigen::Map<Eigen::Matrix<double, -1, -1>>(
        multinomial_exponents3_storage.data(), mult_terms3, d);

    statement_index = stmt::t_m_size;
    validate_non_negative_index("t_m", "mon_terms", mon_terms);
    statement_index = stmt::t_m;
    read_int_array(context, "t_m", t_m, {size(mon_terms), 2});

    statement_index = stmt::t_m_I_size1;
    validate_non_negative_index("t_m_I", "mon_terms", mon_terms);
    statement_index = stmt::t_m_I_size2;
    validate_non_negative_index("t_m_I", "d", d);
    statement_index = stmt::t_m_I;
    read_int_array(context, "t_m_I", t_m_I, {size(mon_terms), size(d), 2});

    statement_index = stmt::t_m_m_size1;
    validate_non_negative_index("t_m_m", "mon_terms", mon_terms);
    statement_index = stmt::t_m_m_size2;
    validate_non_negative_index("t_m_m", "mon_terms", mon_terms);
    statement_index = stmt::t_m_m;
    read_int_array(context, "t_m_m", t_m_m, {size(mon_terms), size(mon_terms), 2});

    statement_index = stmt::i_partitions_4_m_m_size;
    validate_non_negative_index("i_partitions_4_m_m", "i_4_terms_m_m", i_4_terms_m_m);
    statement_index = stmt::i_partitions_4_m_m;
    // Each row holds 3 pairings of 2 triples. The nested table is kept next to its flat copy,
    // because a row flagged for an index out of range has to be walked in the original.
    read_int_array(context, "i_partitions_4_m_m", i_partitions_4_m_m,
                   {size(i_4_terms_m_m), 3, 2, 3});
    i_partitions_4_m_m_flat = flatten_pairing_table<2>(i_partitions_4_m_m, d);

    statement_index = stmt::i_partitions_4_m_m_I_size;
    validate_non_negative_index("i_partitions_4_m_m_I", "i_4_terms_m_m_I", i_4_terms_m_m_I);
    statement_index = stmt::i_partitions_4_m_m_I;
    read_int_array(context, "i_partitions_4_m_m_I", i_partitions_4_m_m_I,
                   {size(i_4_terms_m_m_I), 3, 2, 3});
    i_partitions_4_m_m_I_flat = flatten_pairing_table<2>(i_partitions_4_m_m_I, d);

    statement_index = stmt::i_partitions_4_m_mu_size;
    validate_non_negative_index("i_partitions_4_m_mu", "i_4_terms_m_mu", i_4_terms_m_mu);
    statement_index = stmt::i_partitions_4_m_mu;
    read_int_array(context, "i_partitions_4_m_mu", i_partitions_4_m_mu,
                   {size(i_4_terms_m_mu), 3, 2, 3});
    i_partitions_4_m_mu_flat = flatten_pairing_table<2>(i_partitions_4_m_mu, d);

    statement_index = stmt::i_partitions_6_m_m_mu_size;
    validate_non_negative_index("i_partitions_6_m_m_mu", "i_6_terms_m_m_mu",
                                i_6_terms_m_m_mu);
    statement_index = stmt::i_partitions_6_m_m_mu;
    // Here a pairing has 3 triples, hence K = 3: a full row of 15 pairings contributes 15
    // multiplicities and 45 offsets.
    read_int_array(context, "i_partitions_6_m_m_mu", i_partitions_6_m_m_mu,
                   {size(i_6_terms_m_m_mu), 15, 3, 3});
    i_partitions_6_m_m_mu_flat = flatten_pairing_table<3>(i_partitions_6_m_m_mu, d);

    statement_index = stmt::degrees_m_size;
    validate_non_negative_index("degrees_m", "mon_terms", mon_terms);
    statement_index = stmt::degrees_m;
    read_int_array(context, "degrees_m", degrees_m, {size(mon_terms)});

    statement_index = stmt::lkj;
    lkj = lrm::read_int(context, "lkj");

    statement_index = stmt::pert_ss_rows;
    validate_non_negative_index("pert_ss", "P", P);
    statement_index = stmt::pert_ss_cols;
    // The column count is one less than mon_terms, so this check also rules out mon_terms = 0,
    // which the earlier size checks accept.
    validate_non_negative_index("pert_ss", "mon_terms - 1", mon_terms - 1);
    statement_index = stmt::pert_ss;
    lrm::read_real_array(context, "pert_ss", pert_ss_storage, P, mon_terms - 1);
    new (&pert_ss) Eigen::Map<Eigen::Matrix<double, -1, -1>>(pert_ss_storage.data(), P,
                                                              mon_terms - 1);

    statement_index = stmt::DP_VAR_rows;
    validate_non_negative_index("DP_VAR", "P", P);
    statement_index = stmt::DP_VAR_cols;
    validate_non_negative_index("DP_VAR", "mon_terms - 1", mon_terms - 1);
    statement_index = stmt::DP_VAR;
    lrm::read_real_array(context, "DP_VAR", DP_VAR_storage, P, mon_terms - 1);
    new (&DP_VAR) Eigen::Map<Eigen::Matrix<double, -1, -1>>(DP_VAR_storage.data(), P,
                                                             mon_terms - 1);

    // --- transformed data: the features with a positive exponent in each term --
    statement_index = stmt::nz_pos;
    nz_pos = 0;
    statement_index = stmt::non_zeros3_rows;
    validate_non_negative_index("non_zeros3", "mult_terms3", mult_terms3);
    statement_index = stmt::non_zeros3_cols;
    validate_non_negative_index("non_zeros3", "d", d);
    statement_index = stmt::non_zeros3;
    // The fill value is a placeholder; the loops below overwrite all d cells of each row.
    non_zeros3 = std::vector<std::vector<int>>(size(mult_terms3),
                                               std::vector<int>(size(d), lrm::smallest_int));
    // Packs the 1-based columns with a positive exponent to the left of the row and pads with -1.
    // For d = 3 and exponents 2, 0, 1 the row becomes 1, 3, -1. nz_pos is the next free position,
    // so it ends at 3 here and the padding starts there; with no zero exponent it ends at d + 1
    // and nothing is padded.
    for (int i = 1; i <= mult_terms3; ++i) {
      statement_index = stmt::nz_pos_reset;
      nz_pos = 1;
      for (int j = 1; j <= d; ++j) {
        statement_index = stmt::positive_exponent_test;
        if (rvalue(multinomial_exponents3, "multinomial_exponents3", index_uni(i),
                   index_uni(j))
            > 0) {
          statement_index = stmt::non_zeros3_store;
          assign(non_zeros3, j, "assigning variable non_zeros3", index_uni(i),
                 index_uni(nz_pos));
          statement_index = stmt::nz_pos_advance;
          nz_pos = nz_pos + 1;
        }
      }
      for (int j = nz_pos; j <= d; ++j) {
        statement_index = stmt::non_zeros3_pad;
        assign(non_zeros3, -1, "assigning variable non_zeros3", index_uni(i), index_uni(j));
      }
    }

    // --- parameter sizes -------------------------------------------------------
    statement_index = stmt::theta_size;
    // Stricter than the first test on d, which lets 0 through. The limit after it is computed in
    // long long so that the test itself can't overflow: d = 46339 gives 2147441940 and passes,
    // while 46340 gives 2147534622 and is refused. Later int products such as d * d rely on this.
    stan::math::validate_unit_vector_index("theta", "d", d);
    // The output row, d*d + 3d + 2 values with the transformed parameters, is
    // counted in int.
    if (static_cast<long long>(d) * d + 3LL * d + 2 > INT_MAX)
      throw std::invalid_argument(
          "Found dimension size too large for the parameter declarations; variable=theta"
          "; dimension size expression=d; expression value="
          + std::to_string(d));
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, locations_array__[statement_index]);
  }
  // Free values: d for theta, d(d - 1)/2 for L_Omega, d for tau and 1 for theta_norm. For d = 3
  // that is 3 + 3 + 3 + 1 = 10, against 16 constrained values, since L_Omega is written out there
  // as a full matrix.
  num_params_r__ = static_cast<std::size_t>(((d - 1) * d) / 2 + 2 * d + 1);
}

void vesmor_model::transform_inits(const stan::io::var_context& context,
                                   std::vector<int>& params_i, std::vector<double>& vars,
                                   std::ostream* msgs) const {
  // The order must match the reads in transform_inits_impl, which takes the values from one flat
  // vector by position and not by name.
  const std::array<std::pair<const char*, int>, 4> declared{
      {{"theta", d}, {"L_Omega", d * d}, {"tau", d}, {"theta_norm", 1}}};
  std::vector<double> constrained;
  constrained.reserve(size(d + d * d + d + 1));
  for (const auto& [name, count] : declared) {
    std::vector<double> values = context.vals_r(name);
    lrm::require_count(values, size(count), name);
    constrained.insert(constrained.end(), values.begin(), values.begin() + count);
  }
  // transform_inits_impl writes into vars without changing its length, so the size has to be set
  // first.
  vars.resize(num_params_r__);
  transform_inits_impl(constrained, params_i, vars, msgs);
}

void vesmor_model::transform_inits(const stan::io::var_context& context,
                                   Eigen::Matrix<double, -1, 1>& params_r,
                                   std::ostream* msgs) const {
  lrm::transform_inits_eigen(*this, context, params_r, msgs);
}

// The inverse of write_array without transformed parameters: the constrained
// row back to unconstrained values (written to a local first, so the two
// arguments may be the same vector).
void vesmor_model::unconstrain_array(const Eigen::Matrix<double, -1, 1>& params_constrained,
                                     Eigen::Matrix<double, -1, 1>& params_r,
                                     std::ostream* msgs) const {
  lrm::unconstrain_row(*this, params_constrained, params_r, msgs);
}

void vesmor_model::unconstrain_array(const std::vector<double>& params_constrained,
                                     std::vector<double>& params_r,
                                     std::ostream* msgs) const {
  lrm::unconstrain_row(*this, params_constrained, params_r, msgs);
}

void vesmor_model::get_param_names(std::vector<std::string>& names, bool with_transformed,
                                   bool /*with_generated*/) const {
  // Replaces the contents of names, whereas the two methods that list names per element append to
  // what is already there.
  names = {"theta", "L_Omega", "tau", "theta_norm"};
  if (with_transformed) {
    names.emplace_back("sqrt_norm");
    names.emplace_back("theta_DP_scaled");
  }
}

void vesmor_model::get_dims(std::vector<std::vector<size_t>>& dims, bool with_transformed,
                            bool /*with_generated*/) const {
  // An empty list of dimensions marks a scalar, as for theta_norm here and sqrt_norm below.
  dims = {{size(d)}, {size(d), size(d)}, {size(d)}, {}};
  if (with_transformed) {
    dims.emplace_back();
    dims.push_back({size(d)});
  }
}

namespace {

// Numbers the names from 1, as in tau.1, tau.2; a count of 0 adds nothing.
void append_indexed(std::vector<std::string>& names, const std::string& name, int count) {
  for (int i = 1; i <= count; ++i)
    names.emplace_back(name + '.' + std::to_string(i));
}

}  // namespace

void vesmor_model::constrained_param_names(std::vector<std::string>& names,
                                           bool with_transformed,
                                           bool /*with_generated*/) const {
  append_indexed(names, "theta", d);
  // The column loop is the outer one, to match the column-major order of the output row. For d = 2
  // the names run L_Omega.1.1, L_Omega.2.1, L_Omega.1.2, L_Omega.2.2.
  for (int j = 1; j <= d; ++j)
    for (int i = 1; i <= d; ++i)
      names.emplace_back("L_Omega." + std::to_string(i) + '.' + std::to_string(j));
  append_indexed(names, "tau", d);
  names.emplace_back("theta_norm");
  if (with_transformed) {
    names.emplace_back("sqrt_norm");
    append_indexed(names, "theta_DP_scaled", d);
  }
}

void vesmor_model::unconstrained_param_names(std::vector<std::string>& names,
                                             bool with_transformed,
                                             bool /*with_generated*/) const {
  append_indexed(names, "theta", d);
  // The free values of the Cholesky factor don't map one to one to matrix cells, so they get a
  // single running index. Without transformed parameters the names number num_params_r__; with
  // them, d + 1 more follow.
  append_indexed(names, "L_Omega", (d * (d - 1)) / 2);
  append_indexed(names, "tau", d);
  names.emplace_back("theta_norm");
  if (with_transformed) {
    names.emplace_back("sqrt_norm");
    append_indexed(names, "theta_DP_scaled", d);
  }
}

}  // namespace vesmor_model_namespace

stan::model::model_base& new_model(stan::io::var_context& data_context, unsigned int seed,
                                   std::ostream* msg_stream) {
  // The model is allocated on the heap and returned by reference, so the caller must delete it. An
  // exception from the constructor passes through to the caller.
  return *new vesmor_model_namespace::vesmor_model(data_context, seed, msg_stream);
}

stan::math::profile_map& get_stan_profile_data() {
  return vesmor_model_namespace::profiles__;
}
