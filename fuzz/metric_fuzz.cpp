// Metric files: the driver's readers, then what the samplers take from the
// result as an inverse metric.
//
// Input: a first line "<json|rdump> <diag_e|dense_e> <parameters>", then the
// file's text.
#include <driver/io.hpp>

#include <stan/callbacks/stream_logger.hpp>
#include <stan/services/util/read_dense_inv_metric.hpp>
#include <stan/services/util/read_diag_inv_metric.hpp>
#include <stan/services/util/validate_dense_inv_metric.hpp>
#include <stan/services/util/validate_diag_inv_metric.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string::npos)
    return 0;
  std::istringstream header(input.substr(0, newline));
  std::string format, metric;
  int num_params = -1;
  header >> format >> metric >> num_params;
  // A model's parameter count: the driver samples a model without parameters
  // with the fixed-parameter sampler, which reads no metric.
  if (!header || (format != "json" && format != "rdump")
      || (metric != "diag_e" && metric != "dense_e") || num_params < 1 || num_params > 64)
    return 0;

  std::ostringstream messages;
  stan::callbacks::stream_logger logger(messages, messages, messages, messages, messages);
  try {
    auto context = cmdstan::parse_var_context(input.substr(newline + 1), format == "json");
    const auto n = static_cast<std::size_t>(num_params);
    if (metric == "diag_e") {
      const Eigen::VectorXd inv_metric
          = stan::services::util::read_diag_inv_metric(*context, n, logger);
      stan::services::util::validate_diag_inv_metric(inv_metric, logger);
    } else {
      const Eigen::MatrixXd inv_metric
          = stan::services::util::read_dense_inv_metric(*context, n, logger);
      stan::services::util::validate_dense_inv_metric(inv_metric, logger);
    }
  } catch (const std::exception&) {
    // Refused input: what the driver reports as an error.
  }
  return 0;
}
