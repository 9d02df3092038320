// The harness both model programs share: the input as a JSON data file read
// by the driver's reader, the model built from it as the driver builds it,
// and, when construction succeeds, what a run evaluates.
#ifndef LRM_FUZZ_MODEL_FUZZ_HPP
#define LRM_FUZZ_MODEL_FUZZ_HPP

#include <driver/io.hpp>
#include <driver/model_factory.hpp>

#include <stan/math/rev.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <stan/model/model_base.hpp>

#include <boost/random/additive_combine.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lrm_fuzz {

// Models with more unconstrained parameters or output values than this are
// built but not evaluated: under libFuzzer an allocation of gigabytes counts
// as a crash, and sizes that large are the driver's to refuse before a run.
constexpr std::size_t max_values = 1 << 16;

inline std::size_t output_values(const stan::model::model_base& model) {
  std::vector<std::vector<std::size_t>> dims;
  model.get_dims(dims, true, true);
  std::size_t total = 0;
  for (const auto& variable : dims) {
    std::size_t count = 1;
    for (std::size_t d : variable)
      count = d != 0 && count > max_values / d ? max_values + 1 : count * d;
    total += count;
    if (total > max_values)
      return max_values + 1;
  }
  return total;
}

// The calls the library's services make: the log density and its gradient
// on std::vector parameters, the output row with generated quantities.
inline void evaluate(const stan::model::model_base& model, std::ostream& messages) {
  std::vector<double> theta(model.num_params_r());
  for (std::size_t i = 0; i < theta.size(); ++i)
    theta[i] = 0.25 * static_cast<double>(i % 7) - 0.5;
  std::vector<int> theta_i;

  try {
    model.log_prob_jacobian(theta, theta_i, &messages);
    model.log_prob_propto(theta, theta_i, &messages);
  } catch (const std::exception&) {
  }
  try {
    std::vector<double> gradient;
    stan::model::log_prob_grad<true, true>(model, theta, theta_i, gradient, &messages);
  } catch (const std::exception&) {
  }
  stan::math::recover_memory();
  // Without generated quantities for random initial values, with them for a draw.
  for (bool with_generated : {false, true}) {
    try {
      boost::ecuyer1988 rng(1);
      std::vector<double> row;
      model.write_array(rng, theta, theta_i, row, with_generated, with_generated, &messages);
    } catch (const std::exception&) {
    }
  }
}

inline int run(const std::uint8_t* data, std::size_t size) {
  std::ostringstream messages;
  std::unique_ptr<stan::model::model_base> model;
  try {
    auto context = cmdstan::parse_var_context(
        std::string(reinterpret_cast<const char*>(data), size), true);
    model.reset(&new_model(*context, 1, &messages));
  } catch (const std::exception&) {
    return 0;  // refused data: the program reports it
  }
  if (model->num_params_r() <= max_values && output_values(*model) <= max_values)
    evaluate(*model, messages);
  return 0;
}

}  // namespace lrm_fuzz

#endif
