/*
 * Builds the model from a data context and defines its out-of-line members; the log density and
 * the output row are templates in the header. The constructor reads the sizes first, then the
 * arrays shaped by them, and sets the parameter count last, and the const methods rely on those
 * checked sizes. Initial values and constrained rows pass through transform_inits_impl, while the
 * name and dimension lists follow the order in which write_array_impl writes: coefficients, then
 * test probabilities.
 */
#include <logistic_regression_models/caldrin.hpp>

#include <driver/model_factory.hpp>

#include <algorithm>
#include <utility>

namespace caldrin_model_namespace {

// One map for the whole program: get_stan_profile_data hands out a reference to it, not a copy.
stan::math::profile_map profiles__;

namespace {

constexpr const char* function__ = "caldrin_model_namespace::caldrin_model";

// A negative n must be refused beforehand, because the cast would turn -1 into the largest size_t
// value. The constructor therefore checks each dimension before using it as a size.
std::size_t size(int n) { return static_cast<std::size_t>(n); }

// A real matrix of rows x cols read into storage, with view mapped onto it.
void read_matrix(const stan::io::var_context& context, const char* name,
                 Eigen::Matrix<double, -1, -1>& storage,
                 Eigen::Map<Eigen::Matrix<double, -1, -1>>& view, int rows, int cols) {
  // The storage is filled before the view is made, since sizing it may move its buffer. Placement
  // new then points the view at that buffer; plain assignment to an Eigen Map would copy
  // coefficients into its old target instead. The view owns nothing, so the storage must not be
  // resized afterwards.
  lrm::read_real_array(context, name, storage, rows, cols);
  new (&view) Eigen::Map<Eigen::Matrix<double, -1, -1>>(storage.data(), rows, cols);
}

// Adds to the list without clearing it, numbering from 1: with d = 2 and N_test = 1 the full list
// gains theta_non_private.1, theta_non_private.2 and y_Test.1. A count of 0 adds nothing.
void append_indexed(std::vector<std::string>& names, const std::string& name, int count) {
  for (int k = 0; k < count; ++k)
    names.emplace_back(name + '.' + std::to_string(k + 1));
}

}  // namespace

caldrin_model::caldrin_model(stan::io::var_context& context, unsigned int /*random_seed*/,
                             std::ostream* /*msgs*/)
    : model_base_crtp(0) {
  using stan::math::validate_non_negative_index;
  int statement_index = stmt::prologue;
  try {
    statement_index = stmt::N;
    N = lrm::read_int(context, "N");
    statement_index = stmt::N_test;
    N_test = lrm::read_int(context, "N_test");
    statement_index = stmt::d;
    d = lrm::read_int(context, "d");

    statement_index = stmt::y_train_size;
    validate_non_negative_index("y_train", "N", N);
    statement_index = stmt::y_train;
    context.validate_dims(lrm::data_stage, "y_train", "int", std::vector<size_t>{size(N)});
    y_train = std::vector<int>(size(N), lrm::smallest_int);
    {
      std::vector<int> values = context.vals_i("y_train");
      lrm::require_count(values, size(N), "y_train");
      // Just the first N values are taken: require_count refuses fewer but lets extra ones
      // through.
      std::copy(values.begin(), values.begin() + N, y_train.begin());
    }
    // With other outcomes refused at load time, the likelihood's sign 2n - 1 is -1 or +1.
    stan::math::check_greater_or_equal(function__, "y_train", y_train, 0);
    stan::math::check_less_or_equal(function__, "y_train", y_train, 1);

    statement_index = stmt::x_train_rows;
    validate_non_negative_index("x_train", "N", N);
    statement_index = stmt::x_train_cols;
    validate_non_negative_index("x_train", "d", d);
    statement_index = stmt::x_train;
    read_matrix(context, "x_train", x_train_storage, x_train, N, d);

    statement_index = stmt::x_test_rows;
    validate_non_negative_index("x_test", "N_test", N_test);
    statement_index = stmt::x_test_cols;
    validate_non_negative_index("x_test", "d", d);
    statement_index = stmt::x_test;
    read_matrix(context, "x_test", x_test_storage, x_test, N_test, d);

    statement_index = stmt::theta_non_private_size;
    validate_non_negative_index("theta_non_private", "d", d);
    statement_index = stmt::y_Test_size;
    validate_non_negative_index("y_Test", "N_test", N_test);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, locations_array__[statement_index]);
  }
  // One unconstrained value per coefficient; transform_inits and unconstrain_row size their
  // results by this count.
  num_params_r__ = size(d);
}

void caldrin_model::transform_inits(const stan::io::var_context& context,
                                    std::vector<int>& params_i, std::vector<double>& vars,
                                    std::ostream* msgs) const {
  std::vector<double> constrained(size(d), 0.0);
  {
    // A context holding fewer than d values is refused, not over-read.
    std::vector<double> values = context.vals_r("theta_non_private");
    lrm::require_count(values, size(d), "theta_non_private");
    std::copy(values.begin(), values.begin() + d, constrained.begin());
  }
  // transform_inits_impl leaves the length of vars alone, so it must be final before the call.
  vars.resize(num_params_r__);
  transform_inits_impl(constrained, params_i, vars, msgs);
}

void caldrin_model::transform_inits(const stan::io::var_context& context,
                                    Eigen::Matrix<double, -1, 1>& params_r,
                                    std::ostream* msgs) const {
  lrm::transform_inits_eigen(*this, context, params_r, msgs);
}

void caldrin_model::unconstrain_array(const Eigen::Matrix<double, -1, 1>& params_constrained,
                                      Eigen::Matrix<double, -1, 1>& params_r,
                                      std::ostream* msgs) const {
  lrm::unconstrain_row(*this, params_constrained, params_r, msgs);
}

void caldrin_model::unconstrain_array(const std::vector<double>& params_constrained,
                                      std::vector<double>& params_r,
                                      std::ostream* msgs) const {
  lrm::unconstrain_row(*this, params_constrained, params_r, msgs);
}

// y_Test is listed only with the generated quantities: the services size
// the values of write_array(..., false, false) by these lists.
void caldrin_model::get_param_names(std::vector<std::string>& names,
                                    bool /*with_transformed*/, bool with_generated) const {
  // Assignment replaces whatever the list held, unlike the indexed name lists below, which append.
  names = {"theta_non_private"};
  if (with_generated)
    names.emplace_back("y_Test");
}

void caldrin_model::get_dims(std::vector<std::vector<size_t>>& dims,
                             bool /*with_transformed*/, bool with_generated) const {
  // With d = 3 and N_test = 2 this gives {3} and {2}, matching an output_size of 5.
  dims = {{size(d)}};
  if (with_generated)
    dims.push_back({size(N_test)});
}

void caldrin_model::constrained_param_names(std::vector<std::string>& names,
                                            bool /*with_transformed*/,
                                            bool with_generated) const {
  append_indexed(names, "theta_non_private", d);
  if (with_generated)
    append_indexed(names, "y_Test", N_test);
}

void caldrin_model::unconstrained_param_names(std::vector<std::string>& names,
                                              bool /*with_transformed*/,
                                              bool with_generated) const {
  append_indexed(names, "theta_non_private", d);
  if (with_generated)
    append_indexed(names, "y_Test", N_test);
}

}  // namespace caldrin_model_namespace

stan::model::model_base& new_model(stan::io::var_context& data_context, unsigned int seed,
                                   std::ostream* msg_stream) {
  // The caller owns the object behind the reference and must delete it. If the constructor throws,
  // the new expression frees the memory and the exception passes on.
  return *new caldrin_model_namespace::caldrin_model(data_context, seed, msg_stream);
}

stan::math::profile_map& get_stan_profile_data() {
  return caldrin_model_namespace::profiles__;
}
