// Sizes a run asks for, refused before anything of their size is allocated
// when they exceed the machine's memory.
#ifndef LRM_DRIVER_RUN_SIZES_HPP
#define LRM_DRIVER_RUN_SIZES_HPP

#include <driver/arguments.hpp>

#include <stan/io/var_context.hpp>
#include <stan/model/model_base.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace cmdstan {

// Throws std::invalid_argument naming num_chains when that many chains'
// buffers, samplers and generators do not fit.
void check_chain_memory(std::size_t num_chains);

// The integer scalars of the data: what the model's sizes can follow from.
using data_integers = std::vector<std::pair<std::string, long long>>;

data_integers integer_scalars(const stan::io::var_context& data);

// Throws std::invalid_argument when the model's parameters, a
// parameter-by-parameter matrix of the method (dense metric, Hessian,
// full-rank approximation) or its output columns, for num_chains chains,
// need more memory than the machine has, naming the largest variable and
// the data integers equal to its sizes.
void check_model_sizes(const argument_tree& args, const stan::model::model_base& model,
                       const data_integers& integers, std::size_t num_chains);

}  // namespace cmdstan

#endif
