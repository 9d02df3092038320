// What the method runners share: the settled run-wide settings, the initial
// values and the output writers of every chain.
#ifndef LRM_DRIVER_RUN_HPP
#define LRM_DRIVER_RUN_HPP

#include <driver/arguments.hpp>
#include <driver/io.hpp>

#include <stan/callbacks/interrupt.hpp>
#include <stan/callbacks/logger.hpp>
#include <stan/io/var_context.hpp>
#include <stan/model/model_base.hpp>

#include <memory>
#include <vector>

namespace cmdstan {

struct run_context {
  const argument_tree& args;
  stan::model::model_base& model;
  unsigned int seed;
  unsigned int id;  // id of the first chain
  double init_radius;
  int refresh;
  // One entry per chain; several chains share one context.
  std::vector<std::shared_ptr<stan::io::var_context>> inits;
  std::vector<stan::callbacks::writer> init_writers;
  std::vector<csv_writer>& outputs;
  std::vector<csv_writer>& diagnostics;
  stan::callbacks::interrupt& interrupt;
  stan::callbacks::logger& logger;
};

// Throws std::invalid_argument when num_chains asks for more than one chain
// of a sampler other than NUTS with adaptation and a diag_e or dense_e metric.
void check_chain_count(const argument_tree& args);

// Throws std::invalid_argument when adaptation is engaged without warmup
// (not for the fixed-parameter sampler).
void check_warmup(const argument_tree& args, const stan::model::model_base& model);

// Runs the sampler the arguments select (the fixed-parameter sampler for a
// model without parameters); returns the service's status.
int run_sample(run_context& run);

}  // namespace cmdstan

#endif
