// What the method runners share: the settled run-wide settings, the initial
// values, inverse metrics and output writers of every chain.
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
  // One entry per chain; chains reading one file share its context.
  std::vector<std::shared_ptr<stan::io::var_context>> inits;
  // One entry per chain when the sampler uses an inverse metric (null where
  // no metric file was given), else empty.
  std::vector<std::shared_ptr<stan::io::var_context>> inv_metrics;
  std::vector<stan::callbacks::writer> init_writers;
  std::vector<csv_writer>& outputs;
  std::vector<csv_writer>& diagnostics;
  stan::callbacks::interrupt& interrupt;
  stan::callbacks::logger& logger;
};

// Throws std::invalid_argument when num_chains asks for more than one chain
// of a sampler other than NUTS with adaptation and a diag_e or dense_e metric.
void check_chain_count(const argument_tree& args);

// For a model without parameters, which runs the fixed-parameter sampler:
// with more than one chain, logs that and throws std::invalid_argument.
void check_chain_count(const argument_tree& args, const stan::model::model_base& model,
                       stan::callbacks::logger& logger);

// True when adaptation is engaged without warmup (not for the
// fixed-parameter sampler); the usual driver then reports warmup_message
// on standard output and ends with status 1.
bool warmup_missing(const argument_tree& args, const stan::model::model_base& model);
extern const char* const warmup_message;

// True when the sampler the arguments select for the model reads an inverse
// metric: HMC with diag_e or dense_e on a model with parameters.
bool uses_inv_metric(const argument_tree& args, const stan::model::model_base& model);

// Gives every chain without a metric file the unit metric of the model's
// size, then reads and checks each metric as the sampler will. Returns false
// after the library's message on the logger when one cannot be used.
bool settle_inv_metrics(run_context& run);

// Runs the sampler the arguments select (the fixed-parameter sampler for a
// model without parameters); returns the service's status.
int run_sample(run_context& run);

}  // namespace cmdstan

#endif
