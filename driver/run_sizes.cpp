#include <driver/run_sizes.hpp>

#include <driver/memory.hpp>

#include <algorithm>
#include <limits>

namespace cmdstan {

namespace {

// Bytes held for each chain apart from its parameter-sized vectors: the
// buffers of its two files, its sampler and generator, counted generously.
constexpr std::size_t chain_bytes = 32 * 1024;
// Bytes per unconstrained parameter and chain: the sampler's and adaptation's
// vectors, the gradient's autodiff nodes, the metric and the names of the
// diagnostic columns.
constexpr std::size_t parameter_bytes = 512;
// Bytes per output column and chain: its name and the row's values.
constexpr std::size_t column_bytes = 128;
// Bytes per element of a parameter-by-parameter matrix and chain: a dense
// metric with its factor and adaptation estimate, or a Hessian, or a
// full-rank approximation.
constexpr std::size_t matrix_bytes = 48;

std::size_t saturating_product(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
    return std::numeric_limits<std::size_t>::max();
  return a * b;
}

}  // namespace

data_integers integer_scalars(const stan::io::var_context& data) {
  data_integers integers;
  std::vector<std::string> names;
  data.names_i(names);
  for (const std::string& name : names) {
    if (!data.dims_i(name).empty())
      continue;
    const std::vector<int> values = data.vals_i(name);
    if (values.size() == 1)
      integers.emplace_back(name, values[0]);
  }
  return integers;
}

namespace {

// " (theta[5000] from data variable d)": the largest of the model's
// parameters (and, with_generated, of all its output variables), with the
// data integers equal to its sizes; empty when every variable is empty.
std::string largest_variable(const stan::model::model_base& model, bool with_generated,
                             const data_integers& integers) {
  std::vector<std::string> names;
  std::vector<std::vector<std::size_t>> dims;
  model.get_param_names(names, with_generated, with_generated);
  model.get_dims(dims, with_generated, with_generated);
  std::size_t largest = 0;
  std::size_t largest_count = 0;
  for (std::size_t i = 0; i < names.size() && i < dims.size(); ++i) {
    std::size_t count = 1;
    for (std::size_t extent : dims[i])
      count = saturating_product(count, extent);
    if (count > largest_count) {
      largest = i;
      largest_count = count;
    }
  }
  if (largest_count == 0)
    return "";
  std::string text = " (" + names[largest] + "[";
  std::vector<std::string> sources;
  for (std::size_t k = 0; k < dims[largest].size(); ++k) {
    const std::size_t extent = dims[largest][k];
    text += (k == 0 ? "" : ",") + std::to_string(extent);
    for (const auto& integer : integers)
      if (integer.second >= 0 && static_cast<unsigned long long>(integer.second) == extent
          && std::find(sources.begin(), sources.end(), integer.first) == sources.end())
        sources.push_back(integer.first);
  }
  text += "]";
  for (std::size_t k = 0; k < sources.size(); ++k)
    text += (k == 0 ? " from data variable " : " or ") + sources[k];
  return text + ")";
}

}  // namespace

void check_chain_memory(std::size_t num_chains) {
  check_allocation(num_chains, chain_bytes, "num_chains");
}

void check_model_sizes(const argument_tree& args, const stan::model::model_base& model,
                       const data_integers& integers, std::size_t num_chains) {
  const std::string method = args.text("method");
  const std::size_t num_params = model.num_params_r();
  const std::string params_source = largest_variable(model, false, integers);
  check_allocation(num_params, saturating_product(parameter_bytes, num_chains),
                   "The model's parameter count, " + std::to_string(num_params) + params_source
                       + ",");
  std::string matrix;
  if (method == "sample" && args.text("method.sample.algorithm") == "hmc"
      && args.text("method.sample.algorithm.hmc.metric") == "dense_e")
    matrix = "The dense_e metric of ";
  else if (method == "optimize" && args.text("method.optimize.algorithm") == "newton")
    matrix = "The Hessian of ";
  else if (method == "variational" && args.text("method.variational.algorithm") == "fullrank")
    matrix = "The fullrank approximation of ";
  if (!matrix.empty())
    check_allocation(saturating_product(num_params, num_params),
                     saturating_product(matrix_bytes, num_chains),
                     matrix + "the model's " + std::to_string(num_params) + " parameters"
                         + params_source);
  if (method == "diagnose")
    return;
  std::vector<std::vector<std::size_t>> dims;
  model.get_dims(dims, true, true);
  std::size_t columns = 0;
  for (const auto& variable : dims) {
    std::size_t count = 1;
    for (std::size_t extent : variable)
      count = saturating_product(count, extent);
    columns = count > std::numeric_limits<std::size_t>::max() - columns
                  ? std::numeric_limits<std::size_t>::max()
                  : columns + count;
  }
  check_allocation(columns, saturating_product(column_bytes, num_chains),
                   "The model's output column count, " + std::to_string(columns)
                       + largest_variable(model, true, integers) + ",");
}

}  // namespace cmdstan
