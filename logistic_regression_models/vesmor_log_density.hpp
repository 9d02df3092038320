// Log density of the vesmor model.
#ifndef LRM_VESMOR_LOG_DENSITY_HPP
#define LRM_VESMOR_LOG_DENSITY_HPP

#include <logistic_regression_models/vesmor.hpp>

namespace vesmor_model_namespace {

template <bool propto__, bool jacobian__, typename VecR, typename VecI>
stan::scalar_type_t<VecR> vesmor_model::log_prob_impl(VecR& params_r, VecI& params_i,
                                                      std::ostream* msgs) const {
  using T = stan::scalar_type_t<VecR>;
  T log_jacobian = 0;
  stan::math::accumulator<T> log_density_terms;
  stan::io::deserializer<T> in(params_r, params_i);
  int statement_index = stmt::prologue;
  try {
    parameter_values<T> p = read_parameters<jacobian__>(in, log_jacobian, statement_index);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, locations_array__[statement_index]);
  }
  log_density_terms.add(log_jacobian);
  return log_density_terms.sum();
}

}  // namespace vesmor_model_namespace

#endif
