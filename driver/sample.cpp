/*
 * Runs the sample method by turning the arguments and the run's context into one call of a Stan
 * sampling service. The two check_chain_count overloads refuse several chains where the chosen
 * sampler takes one, first from the arguments alone and then with the model known. warmup_missing
 * and uses_inv_metric answer questions about the same choice of sampler, and uses_fixed_param
 * keeps their answers in step with run_sample. When an inverse metric is used, settle_inv_metrics
 * has to succeed before run_sample, which dereferences the metrics without testing them.
 */
#include <driver/run.hpp>

#include <stan/io/dump.hpp>
#include <stan/services/sample/fixed_param.hpp>
#include <stan/services/sample/hmc_nuts_dense_e.hpp>
#include <stan/services/sample/hmc_nuts_dense_e_adapt.hpp>
#include <stan/services/sample/hmc_nuts_diag_e.hpp>
#include <stan/services/sample/hmc_nuts_diag_e_adapt.hpp>
#include <stan/services/sample/hmc_nuts_unit_e.hpp>
#include <stan/services/sample/hmc_nuts_unit_e_adapt.hpp>
#include <stan/services/sample/hmc_static_dense_e.hpp>
#include <stan/services/sample/hmc_static_dense_e_adapt.hpp>
#include <stan/services/sample/hmc_static_diag_e.hpp>
#include <stan/services/sample/hmc_static_diag_e_adapt.hpp>
#include <stan/services/sample/hmc_static_unit_e.hpp>
#include <stan/services/sample/hmc_static_unit_e_adapt.hpp>
#include <stan/services/util/create_unit_e_dense_inv_metric.hpp>
#include <stan/services/util/create_unit_e_diag_inv_metric.hpp>
#include <stan/services/util/read_dense_inv_metric.hpp>
#include <stan/services/util/read_diag_inv_metric.hpp>
#include <stan/services/util/validate_dense_inv_metric.hpp>
#include <stan/services/util/validate_diag_inv_metric.hpp>

#include <stdexcept>
#include <string>

namespace cmdstan {

namespace {

const std::string sample_path = "method.sample.";
const std::string hmc_path = "method.sample.algorithm.hmc.";

// Shared by check_chain_count, which logs it before refusing several chains, and run_sample, which
// logs it before switching samplers.
const char* const no_parameters_message
    = "Model contains no parameters, running fixed_param sampler, no updates to Markov chain";

// A model without parameters counts as fixed_param even when the arguments ask for hmc. Callers
// test this first, so the hmc settings matter only when it is false.
bool uses_fixed_param(const argument_tree& args, const stan::model::model_base& model) {
  return args.text(sample_path + "algorithm") == "fixed_param" || model.num_params_r() == 0;
}

// The library's multi-chain samplers return an error status, without a
// message on standard error, when a chain cannot be initialised; the
// single-chain ones throw "Initialization failed." instead.
int report_failed_setup(int status, std::size_t num_chains, stan::callbacks::logger& logger) {
  if (status != 0 && num_chains > 1)
    logger.error("Initialization failed.");
  // The status goes back unchanged; logging does not turn a failure into a success.
  return status;
}

}  // namespace

// Describes the state that warmup_missing detects; zero warmup is accepted when adaptation is off.
const char* const warmup_message
    = "The number of warmup samples (num_warmup) must be greater than zero if adaptation is "
      "enabled.";

// Needs no model, so it can run before the data is read. What passes with several chains is
// adaptive NUTS with diag_e or dense_e, the two calls in run_sample that take num_chains; the
// other calls use chain 0 alone.
void check_chain_count(const argument_tree& args) {
  if (args.text("method") != "sample" || args.integer(sample_path + "num_chains") == 1)
    return;
  // Tested before the engine and metric, which are settings below hmc and mean nothing for another
  // algorithm.
  if (args.text(sample_path + "algorithm") != "hmc" || !args.boolean(sample_path + "adapt.engaged"))
    throw std::invalid_argument(
        "Argument 'num_chains' can currently only be used for HMC with adaptation engaged");
  if (args.text(hmc_path + "engine") != "nuts" || args.text(hmc_path + "metric") == "unit_e")
    throw std::invalid_argument(
        "Argument 'num_chains' can currently only be used for NUTS with adaptation and "
        "dense_e or diag_e metric");
}

// Catches what the arguments cannot show: a run set up for adaptive NUTS whose model turns out to
// have no parameters, which run_sample would give to the single-chain fixed_param sampler.
void check_chain_count(const argument_tree& args, const stan::model::model_base& model,
                       stan::callbacks::logger& logger) {
  if (model.num_params_r() != 0 || args.integer(sample_path + "num_chains") == 1)
    return;
  logger.info(no_parameters_message);
  throw std::invalid_argument(
      "Argument 'num_chains' can currently only be used for HMC with adaptation engaged. This "
      "model has no parameters, which currently means only the fixed_param algorithm can be "
      "used");
}

// The sampler is tested first because fixed_param has no warmup: num_warmup=0 with adaptation
// engaged is no error there.
bool warmup_missing(const argument_tree& args, const stan::model::model_base& model) {
  return !uses_fixed_param(args, model) && args.boolean(sample_path + "adapt.engaged")
         && args.integer(sample_path + "num_warmup") == 0;
}

// True exactly when run_sample reads run.inv_metrics, and so when settle_inv_metrics is needed.
bool uses_inv_metric(const argument_tree& args, const stan::model::model_base& model) {
  return !uses_fixed_param(args, model) && args.text(hmc_path + "metric") != "unit_e";
}

// Leaves each entry of run.inv_metrics non-null and checked, or returns false. Only
// std::domain_error becomes false; other exceptions pass through to the caller.
bool settle_inv_metrics(run_context& run) {
  const std::size_t num_params = run.model.num_params_r();
  const bool dense = run.args.text(hmc_path + "metric") == "dense_e";
  // Built at the first chain without a metric and then shared. Four dense chains over 1000
  // parameters thus hold one text of a million elements, not four.
  std::shared_ptr<stan::io::var_context> unit;
  try {
    for (std::shared_ptr<stan::io::var_context>& metric : run.inv_metrics) {
      if (!metric) {
        if (!unit)
          unit = std::make_shared<stan::io::dump>(
              dense ? stan::services::util::create_unit_e_dense_inv_metric(num_params)
                    : stan::services::util::create_unit_e_diag_inv_metric(num_params));
        // metric is a reference into run.inv_metrics, so this fills the chain's own entry.
        metric = unit;
      } else if (dense) {
        // The matrix read here is dropped: the call serves to refuse a wrong size or an unsuitable
        // matrix early, and the sampler reads the context again.
        stan::services::util::validate_dense_inv_metric(
            stan::services::util::read_dense_inv_metric(*metric, num_params, run.logger),
            run.logger);
      } else {
        stan::services::util::validate_diag_inv_metric(
            stan::services::util::read_diag_inv_metric(*metric, num_params, run.logger),
            run.logger);
      }
    }
  } catch (const std::domain_error&) {
    return false;  // the library has logged why
  }
  return true;
}

// Returns the status of the service it calls. The per-chain vectors of run need at least one
// entry, and inits[0] must point to a context even when the initial values are random.
int run_sample(run_context& run) {
  namespace sample = stan::services::sample;
  const argument_tree& args = run.args;
  stan::model::model_base& model = run.model;
  const int num_samples = static_cast<int>(args.integer(sample_path + "num_samples"));
  const int thin = static_cast<int>(args.integer(sample_path + "thin"));
  // The count comes from the output writers, not from the arguments, so inits, init_writers,
  // diagnostics and any metrics used must have as many entries as outputs.
  const std::size_t num_chains = run.outputs.size();

  // Has to come before the hmc branches, since a model without parameters may still have hmc in
  // its arguments and would otherwise reach a sampler with nothing to move.
  if (uses_fixed_param(args, model)) {
    // The notice is for a user who asked for another algorithm; an explicit fixed_param runs
    // without it.
    if (args.text(sample_path + "algorithm") != "fixed_param")
      run.logger.info(no_parameters_message);
    return sample::fixed_param(model, *run.inits[0], run.seed, run.id, run.init_radius,
                               num_samples, thin, run.refresh, run.interrupt, run.logger,
                               run.init_writers[0], run.outputs[0], run.diagnostics[0]);
  }

  const int num_warmup = static_cast<int>(args.integer(sample_path + "num_warmup"));
  const bool save_warmup = args.boolean(sample_path + "save_warmup");
  const bool adapt = args.boolean(sample_path + "adapt.engaged");
  // The adaptation settings are read whether or not adaptation is engaged; the calls without
  // adaptation do not take them.
  const double gamma = args.real(sample_path + "adapt.gamma");
  const double delta = args.real(sample_path + "adapt.delta");
  const double kappa = args.real(sample_path + "adapt.kappa");
  const double t0 = args.real(sample_path + "adapt.t0");
  // The two buffers and the window shape the warmup phases that estimate a metric. The unit_e
  // calls do not take them, as their metric stays fixed and only the step size adapts.
  const auto init_buffer
      = static_cast<unsigned int>(args.integer(sample_path + "adapt.init_buffer"));
  const auto term_buffer
      = static_cast<unsigned int>(args.integer(sample_path + "adapt.term_buffer"));
  const auto window = static_cast<unsigned int>(args.integer(sample_path + "adapt.window"));
  const std::string engine = args.text(hmc_path + "engine");
  const std::string metric = args.text(hmc_path + "metric");
  const double stepsize = args.real(hmc_path + "stepsize");
  const double jitter = args.real(hmc_path + "stepsize_jitter");

  // Chain 0's share of the run, for the services that take one chain. The multi-chain calls below
  // take the whole vectors from run instead.
  stan::io::var_context& init = *run.inits[0];
  stan::callbacks::writer& init_writer = run.init_writers[0];
  csv_writer& output = run.outputs[0];
  csv_writer& diagnostic = run.diagnostics[0];
  const unsigned int seed = run.seed;
  const unsigned int id = run.id;
  const double radius = run.init_radius;
  const int refresh = run.refresh;
  auto& interrupt = run.interrupt;
  auto& logger = run.logger;

  if (engine == "nuts") {
    // Read inside the branch because the depth limit belongs to NUTS; static HMC has int_time in
    // its place.
    const int max_depth = static_cast<int>(args.integer(hmc_path + "engine.nuts.max_depth"));
    // Handled before run.inv_metrics is touched, since uses_inv_metric is false for unit_e and the
    // metrics need not have been settled.
    if (metric == "unit_e") {
      if (adapt)
        return sample::hmc_nuts_unit_e_adapt(model, init, seed, id, radius, num_warmup,
                                             num_samples, thin, save_warmup, refresh, stepsize,
                                             jitter, max_depth, delta, gamma, kappa, t0,
                                             interrupt, logger, init_writer, output, diagnostic);
      // Without adaptation the warmup iterations still run, but with the step size as given.
      return sample::hmc_nuts_unit_e(model, init, seed, id, radius, num_warmup, num_samples,
                                     thin, save_warmup, refresh, stepsize, jitter, max_depth,
                                     interrupt, logger, init_writer, output, diagnostic);
    }
    const auto& metrics = run.inv_metrics;
    if (metric == "diag_e") {
      // One call serves one chain and several; with num_chains 1 a failed setup arrives as an
      // exception, not as a status to report.
      if (adapt)
        return report_failed_setup(sample::hmc_nuts_diag_e_adapt(
            model, num_chains, run.inits, metrics, seed, id, radius, num_warmup, num_samples,
            thin, save_warmup, refresh, stepsize, jitter, max_depth, delta, gamma, kappa, t0,
            init_buffer, term_buffer, window, interrupt, logger, run.init_writers, run.outputs,
            run.diagnostics), num_chains, logger);
      // Takes a single metric, hence the first entry; check_chain_count lets several chains
      // through only with adaptation.
      return sample::hmc_nuts_diag_e(model, init, *metrics[0], seed, id, radius, num_warmup,
                                     num_samples, thin, save_warmup, refresh, stepsize, jitter,
                                     max_depth, interrupt, logger, init_writer, output,
                                     diagnostic);
    }
    // What remains is dense_e: unit_e and diag_e have both returned above, so the metric is not
    // tested again.
    if (adapt)
      return report_failed_setup(sample::hmc_nuts_dense_e_adapt(
          model, num_chains, run.inits, metrics, seed, id, radius, num_warmup, num_samples,
          thin, save_warmup, refresh, stepsize, jitter, max_depth, delta, gamma, kappa, t0,
          init_buffer, term_buffer, window, interrupt, logger, run.init_writers, run.outputs,
          run.diagnostics), num_chains, logger);
    return sample::hmc_nuts_dense_e(model, init, *metrics[0], seed, id, radius, num_warmup,
                                    num_samples, thin, save_warmup, refresh, stepsize, jitter,
                                    max_depth, interrupt, logger, init_writer, output,
                                    diagnostic);
  }

  // Static HMC: one chain.
  const double int_time = args.real(hmc_path + "engine.static.int_time");
  // As in the NUTS branch, unit_e returns before a metric is dereferenced.
  if (metric == "unit_e") {
    if (adapt)
      return sample::hmc_static_unit_e_adapt(model, init, seed, id, radius, num_warmup,
                                             num_samples, thin, save_warmup, refresh, stepsize,
                                             jitter, int_time, delta, gamma, kappa, t0,
                                             interrupt, logger, init_writer, output, diagnostic);
    return sample::hmc_static_unit_e(model, init, seed, id, radius, num_warmup, num_samples,
                                     thin, save_warmup, refresh, stepsize, jitter, int_time,
                                     interrupt, logger, init_writer, output, diagnostic);
  }
  // From here on the metric is diag_e or dense_e, so settle_inv_metrics must have filled this
  // entry, with a unit metric if no file was given.
  stan::io::var_context& inv_metric = *run.inv_metrics[0];
  if (metric == "diag_e") {
    if (adapt)
      return sample::hmc_static_diag_e_adapt(
          model, init, inv_metric, seed, id, radius, num_warmup, num_samples, thin,
          save_warmup, refresh, stepsize, jitter, int_time, delta, gamma, kappa, t0,
          init_buffer, term_buffer, window, interrupt, logger, init_writer, output, diagnostic);
    return sample::hmc_static_diag_e(model, init, inv_metric, seed, id, radius, num_warmup,
                                     num_samples, thin, save_warmup, refresh, stepsize, jitter,
                                     int_time, interrupt, logger, init_writer, output,
                                     diagnostic);
  }
  // dense_e again by elimination. These static calls return the status directly, without
  // report_failed_setup, because they run one chain and a failed initialisation throws.
  if (adapt)
    return sample::hmc_static_dense_e_adapt(
        model, init, inv_metric, seed, id, radius, num_warmup, num_samples, thin, save_warmup,
        refresh, stepsize, jitter, int_time, delta, gamma, kappa, t0, init_buffer, term_buffer,
        window, interrupt, logger, init_writer, output, diagnostic);
  return sample::hmc_static_dense_e(model, init, inv_metric, seed, id, radius, num_warmup,
                                    num_samples, thin, save_warmup, refresh, stepsize, jitter,
                                    int_time, interrupt, logger, init_writer, output,
                                    diagnostic);
}

}  // namespace cmdstan
