/*
 * Takes one command line through to an exit status: arguments are parsed and checked, the seed is
 * settled, data is read, the model is built, and one of the run functions hands the work to a Stan
 * service. What those functions need travels in a run_context, whose outputs and diagnostics refer
 * to vectors that command fills after creating the context and before indexing them. Failed checks
 * either return 1 or leave as exceptions that command does not catch, and in_stage turns a failed
 * allocation into a message naming the work under way. Writers are finished after the service
 * returns, because write errors come to light there.
 */
#include <driver/command.hpp>

#include <driver/arguments.hpp>
#include <driver/io.hpp>
#include <driver/model_factory.hpp>
#include <driver/run.hpp>
#include <driver/run_files.hpp>
#include <driver/run_sizes.hpp>

#include <stan/callbacks/interrupt.hpp>
#include <stan/callbacks/stream_logger.hpp>
#include <stan/math/prim/core/init_threadpool_tbb.hpp>
#include <stan/services/diagnose/diagnose.hpp>
#include <stan/services/experimental/advi/fullrank.hpp>
#include <stan/services/experimental/advi/meanfield.hpp>
#include <stan/services/optimize/bfgs.hpp>
#include <stan/services/optimize/lbfgs.hpp>
#include <stan/services/optimize/newton.hpp>
#include <stan/services/sample/standalone_gqs.hpp>
#include <stan/services/util/create_rng.hpp>
#include <stan/services/util/initialize.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cmdstan {

namespace {

// Columns of the NUTS sampler ahead of the parameters in a fitted-parameters file.
constexpr std::size_t sampler_columns = 7;

// The seed: the given one, or one from the clock for -1.
unsigned int settle_seed(argument_tree& args) {
  // A value of -1 means that no seed was given; any other value is narrowed to unsigned int and
  // used as it is.
  const long long given = args.integer("random.seed");
  if (given != -1)
    return static_cast<unsigned int>(given);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The cast keeps the low 32 bits of the clock: 1700000000000 ms becomes 3487918080. The value is
  // handed to resolve_default before command prints the argument tree or builds the file headers
  // from it.
  const auto seed = static_cast<unsigned int>(millis);
  args.resolve_default("random.seed", std::to_string(seed));
  return seed;
}

// Newton returns early because it takes neither a step size nor tolerances. The other two share
// their settings, and whatever is neither "newton" nor "bfgs" runs as L-BFGS. There is one chain,
// so index 0 is used throughout.
int run_optimize(run_context& run) {
  namespace optimize = stan::services::optimize;
  const argument_tree& args = run.args;
  const std::string algorithm = args.text("method.optimize.algorithm");
  const int iter = static_cast<int>(args.integer("method.optimize.iter"));
  const bool save_iterations = args.boolean("method.optimize.save_iterations");
  auto& init = *run.inits[0];
  auto& init_writer = run.init_writers[0];
  auto& output = run.outputs[0];
  if (algorithm == "newton")
    return optimize::newton(run.model, init, run.seed, run.id, run.init_radius, iter,
                            save_iterations, run.interrupt, run.logger, init_writer, output);
  // The settings sit under the chosen algorithm's own branch, so for "lbfgs" the first lookup is
  // "method.optimize.algorithm.lbfgs.init_alpha".
  const std::string path = "method.optimize.algorithm." + algorithm + ".";
  const double init_alpha = args.real(path + "init_alpha");
  const double tol_obj = args.real(path + "tol_obj");
  const double tol_rel_obj = args.real(path + "tol_rel_obj");
  const double tol_grad = args.real(path + "tol_grad");
  const double tol_rel_grad = args.real(path + "tol_rel_grad");
  const double tol_param = args.real(path + "tol_param");
  if (algorithm == "bfgs")
    return optimize::bfgs(run.model, init, run.seed, run.id, run.init_radius, init_alpha,
                          tol_obj, tol_rel_obj, tol_grad, tol_rel_grad, tol_param, iter,
                          save_iterations, run.refresh, run.interrupt, run.logger, init_writer,
                          output);
  // Read after the BFGS return, since that call has no use for a history size.
  const int history_size = static_cast<int>(args.integer(path + "history_size"));
  return optimize::lbfgs(run.model, init, run.seed, run.id, run.init_radius, history_size,
                         init_alpha, tol_obj, tol_rel_obj, tol_grad, tol_rel_grad, tol_param,
                         iter, save_iterations, run.refresh, run.interrupt, run.logger,
                         init_writer, output);
}

// Both algorithms take the same settings, so these are read once and the choice comes last; a
// value other than "fullrank" selects meanfield. The diagnostics entry exists even when no
// diagnostic file was asked for, as command then adds a writer without a file.
int run_variational(run_context& run) {
  namespace advi = stan::services::experimental::advi;
  const argument_tree& args = run.args;
  const std::string path = "method.variational.";
  const int grad_samples = static_cast<int>(args.integer(path + "grad_samples"));
  const int elbo_samples = static_cast<int>(args.integer(path + "elbo_samples"));
  const int iter = static_cast<int>(args.integer(path + "iter"));
  const double tol_rel_obj = args.real(path + "tol_rel_obj");
  const double eta = args.real(path + "eta");
  const bool adapt = args.boolean(path + "adapt.engaged");
  const int adapt_iter = static_cast<int>(args.integer(path + "adapt.iter"));
  const int eval_elbo = static_cast<int>(args.integer(path + "eval_elbo"));
  const int output_samples = static_cast<int>(args.integer(path + "output_samples"));
  auto& init = *run.inits[0];
  if (args.text(path + "algorithm") == "fullrank")
    return advi::fullrank(run.model, init, run.seed, run.id, run.init_radius, grad_samples,
                          elbo_samples, iter, tol_rel_obj, eta, adapt, adapt_iter, eval_elbo,
                          output_samples, run.interrupt, run.logger, run.init_writers[0],
                          run.outputs[0], run.diagnostics[0]);
  return advi::meanfield(run.model, init, run.seed, run.id, run.init_radius, grad_samples,
                         elbo_samples, iter, tol_rel_obj, eta, adapt, adapt_iter, eval_elbo,
                         output_samples, run.interrupt, run.logger, run.init_writers[0],
                         run.outputs[0], run.diagnostics[0]);
}

// Compares the model's gradients with finite differences: epsilon is the step of the differences
// and error the threshold for a mismatch. The service's return value becomes the process status.
int run_diagnose(run_context& run) {
  const std::string path = "method.diagnose.test.gradient.";
  return stan::services::diagnose::diagnose(
      run.model, *run.inits[0], run.seed, run.id, run.init_radius,
      run.args.real(path + "epsilon"), run.args.real(path + "error"), run.interrupt,
      run.logger, run.init_writers[0], run.outputs[0]);
}

// The parameter draws of the fitted-parameters file, checked against the
// model's parameter names.
Eigen::MatrixXd read_fitted_parameters(const std::string& file,
                                       const stan::model::model_base& model) {
  fitted_draws fitted = read_fitted_params(file);
  std::vector<std::string> names;
  // The two false flags leave out transformed parameters and generated quantities, so names holds
  // just the parameters that the draws must supply.
  model.constrained_param_names(names, false, false);
  // The size test comes first and guards the indexing in the loop. A model with parameters mu and
  // tau needs at least 9 columns, with "mu" at index 7 and "tau" at index 8; columns after those
  // are ignored.
  bool match = fitted.names.size() >= sampler_columns + names.size();
  for (std::size_t i = 0; match && i < names.size(); ++i)
    match = fitted.names[sampler_columns + i] == names[i];
  if (!match)
    throw std::invalid_argument("Mismatch between model and fitted_parameters csv file \""
                                + file + "\"");
  // The block is copied into the returned matrix, so it stays valid after fitted is destroyed. A
  // file with a header and no draws gives a matrix of 0 rows.
  return fitted.values.block(0, sampler_columns, fitted.values.rows(),
                             static_cast<Eigen::Index>(names.size()));
}

// Needs no initial values: the draws take their place, one row for each draw and one column for
// each parameter, in the order read_fitted_parameters has checked.
int run_generate_quantities(run_context& run, const Eigen::MatrixXd& draws) {
  return stan::services::standalone_generate(run.model, draws, run.seed, run.interrupt,
                                             run.logger, run.outputs[0]);
}

std::string tree_text(const argument_tree& args) {
  std::ostringstream text;
  args.print(text, "");
  return text.str();
}

std::string in_quotes(const std::string& file) { return "\"" + file + "\""; }

// Runs step; an allocation that fails in it is reported with the stage, as
// in "reading data file \"d.json\"". A located message of the model's is kept.
template <typename Step>
decltype(auto) in_stage(const std::string& stage, Step&& step) {
  try {
    // Together with decltype(auto), this passes a reference returned by step on as a reference,
    // which the step that builds the model relies on. Exceptions other than bad_alloc go through
    // untouched.
    return step();
  } catch (const std::bad_alloc& e) {
    const std::string what = e.what();
    // The library's standard text adds nothing, so it is replaced by a full stop; a bad_alloc with
    // a message of its own has that message appended after a colon.
    throw std::runtime_error("Out of memory while " + stage
                             + (what == std::bad_alloc().what() ? "." : ": " + what));
  }
}

// Checks of the arguments alone, made before any file is read.
void check_run_arguments(const argument_tree& args) {
  const std::string output_file = args.text("output.file");
  if (output_file.empty())
    throw std::invalid_argument("File output name must not be blank");
  if (args.text("method") == "generate_quantities") {
    const std::string fitted = args.text("method.generate_quantities.fitted_params");
    if (fitted.empty())
      throw std::invalid_argument(
          "Missing fitted_params argument, cannot run generate_quantities without fitted "
          "sample.");
    // csv_writer truncates the file it opens, so a run writing to its own input would destroy the
    // draws it was given.
    if (fitted == output_file)
      throw std::invalid_argument("Filename conflict, fitted_params file " + fitted
                                  + " and output file have same name, must be different.");
  }
  // Needs no model here; for sampling, command calls the overload that takes the model once that
  // has been built.
  check_chain_count(args);
}

// The contexts of per-chain input files; chains naming one file share it.
std::vector<std::shared_ptr<stan::io::var_context>> read_chain_files(
    const std::vector<std::string>& files, const std::string& argument) {
  std::map<std::string, std::shared_ptr<stan::io::var_context>> read;
  std::vector<std::shared_ptr<stan::io::var_context>> contexts;
  for (const std::string& file : files) {
    // Indexing inserts a null pointer for a name not met before, and the reference lets the code
    // below fill that map entry in place. For a.json, a.json, b.json two files are read and three
    // pointers returned, the first two equal.
    std::shared_ptr<stan::io::var_context>& context = read[file];
    if (!context)
      context = in_stage("reading " + argument + " " + in_quotes(file),
                         [&] { return read_var_context(file); });
    contexts.push_back(context);
  }
  return contexts;
}

// Initial values from a file are tried as the method will try them, so that
// a file that cannot start the run fails before the outputs are opened. A
// failed try is made again on the run's logger, which then shows why.
void check_initial_values(run_context& run, const std::vector<std::string>& init_files,
                          const std::string& method) {
  // This method is started from fitted draws, so there are no initial values to try.
  if (method == "generate_quantities")
    return;
  for (std::size_t i = 0; i < init_files.size(); ++i) {
    // An empty name means that the chain has no init file, and so there is nothing of the user's
    // to test.
    if (init_files[i].empty())
      continue;
    auto attempt = [&](stan::callbacks::logger& logger) {
      // Created anew in each attempt from the seed and the chain's own id, so a repeated attempt
      // draws the same random numbers and meets the same failure.
      boost::ecuyer1988 rng = stan::services::util::create_rng(
          run.seed, run.id + static_cast<unsigned int>(i));
      // The base class writer discards what it is given, so the trial leaves no trace of its
      // values.
      stan::callbacks::writer no_values;
      if (method == "optimize")  // the optimizers start without the Jacobian
        stan::services::util::initialize<false>(run.model, *run.inits[i], rng,
                                                run.init_radius, false, logger, no_values);
      else
        stan::services::util::initialize(run.model, *run.inits[i], rng, run.init_radius,
                                         false, logger, no_values);
    };
    // The base class logger drops its messages, which keeps a successful trial silent.
    stan::callbacks::logger quiet;
    try {
      attempt(quiet);
    } catch (const std::exception&) {
      // Normally this second attempt throws itself, after logging the reason. The rethrow below
      // covers the case where it returns, so that a failed first attempt is never taken for a
      // success.
      attempt(run.logger);
      throw;
    }
  }
}

// The list must not be empty, since front and back are read without a test. One file gives "a.csv"
// in quotes; four give "a_1.csv" to "a_4.csv", naming the first and last.
std::string chain_files_text(const std::vector<std::string>& files) {
  if (files.size() == 1)
    return in_quotes(files.front());
  return in_quotes(files.front()) + " to " + in_quotes(files.back());
}

}  // namespace

int command(int argc, const char* argv[]) {
  argument_tree args;
  switch (args.parse(argc, argv, std::cout, std::cerr)) {
    case parse_status::done:
      return 0;
    case parse_status::failed:
      return 1;
    case parse_status::run:
      break;
  }

  // num_threads accepts only 1: the chains of a run share one thread.
  stan::math::init_threadpool_tbb(1);
  check_run_arguments(args);
  const std::string method = args.text("method");
  // Methods other than sampling run a single chain, which is why their run functions can rely on
  // index 0.
  const int num_chains
      = method == "sample" ? static_cast<int>(args.integer("method.sample.num_chains")) : 1;
  check_chain_memory(static_cast<std::size_t>(num_chains));
  // Settled before the tree is printed, the model is built and the context is filled, so that all
  // of them work from one seed.
  const unsigned int seed = settle_seed(args);
  args.print(std::cout, "");
  std::cout << std::endl;
  stan::callbacks::stream_logger logger(std::cout, std::cout, std::cout, std::cerr, std::cerr);

  // Every file is named, every input read and every check made before the
  // first output file is opened; no output may be an input.
  const auto id = static_cast<unsigned int>(args.integer("id"));
  double init_radius = 2;
  const run_files files = name_files(args, num_chains, id, init_radius);
  const std::string& data_file = files.data;
  std::unique_ptr<stan::io::var_context> data = in_stage(
      "reading data file " + in_quotes(data_file), [&] { return read_var_context(data_file); });
  // Taken while the data is still in memory: check_model_sizes needs these integers after the
  // context has been freed.
  const data_integers integers = integer_scalars(*data);
  const std::string constructing
      = data_file.empty() ? std::string("constructing the model")
                          : "constructing the model from data file " + in_quotes(data_file);
  // The explicit return type matters: a lambda without it would deduce model_base by value and
  // lose the reference.
  stan::model::model_base& model = in_stage(constructing, [&]() -> stan::model::model_base& {
    return new_model(*data, seed, &std::cout);
  });
  // Nothing below uses the data context, so its memory is released before the fitted draws and the
  // per-chain files are read.
  data.reset();

  if (method == "sample") {
    check_chain_count(args, model, logger);
    // Ends with status 1 and a message instead of an exception, still before an output file has
    // been touched.
    if (warmup_missing(args, model)) {
      std::cout << warmup_message << std::endl;
      return 1;
    }
  }
  // The optimizers and ADVI have nothing to work on (Newton's method would
  // abort on an empty Hessian).
  if ((method == "optimize" || method == "variational") && model.num_params_r() == 0)
    throw std::invalid_argument("Model contains no parameters, cannot run " + method + ".");
  check_model_sizes(args, model, integers, static_cast<std::size_t>(num_chains));

  // Stays empty for the other methods, and their branches never look at it.
  Eigen::MatrixXd fitted;
  if (method == "generate_quantities")
    fitted = in_stage("reading fitted_params file " + in_quotes(files.fitted),
                      [&] { return read_fitted_parameters(files.fitted, model); });

  // Both vectors are still empty when run is built. They are declared ahead of it, so they outlive
  // the references it holds.
  std::vector<csv_writer> outputs;
  std::vector<csv_writer> diagnostics;
  stan::callbacks::interrupt interrupt;
  // The values are matched to members by position, so their order must follow run_context. The
  // empty braces leave inv_metrics to be filled further down.
  run_context run{args,
                  model,
                  seed,
                  id,
                  init_radius,
                  static_cast<int>(args.integer("output.refresh")),
                  read_chain_files(files.inits, "init file"),
                  {},
                  std::vector<stan::callbacks::writer>(num_chains),
                  outputs,
                  diagnostics,
                  interrupt,
                  logger};
  in_stage("trying the initial values of init file " + chain_files_text(files.inits),
           [&] { check_initial_values(run, files.inits, method); });
  if (method == "sample" && uses_inv_metric(args, model)) {
    // Without metric files each chain gets a null pointer, and settle_inv_metrics sets up the unit
    // metric instead.
    run.inv_metrics = files.metrics.empty()
                          ? std::vector<std::shared_ptr<stan::io::var_context>>(num_chains)
                          : read_chain_files(files.metrics, "metric_file");
    const bool usable = in_stage(files.metrics.empty()
                                     ? std::string("setting up the unit metric")
                                     : "reading metric_file " + chain_files_text(files.metrics),
                                 [&] { return settle_inv_metrics(run); });
    if (!usable)
      return 1;
  }

  // The output files: sig_figs sets the digits of the output file's rows; the
  // diagnostic file keeps the stream's 6.
  const std::string writing = "writing output file " + chain_files_text(files.outputs);
  const int sig_figs = static_cast<int>(args.integer("output.sig_figs"));
  // Taken once, outside the loop, so that the headers of all chains carry the same time.
  const std::string start_datetime = utc_datetime_now();
  const std::string tree = tree_text(args);
  const std::vector<std::string> compile_info = model.model_compile_info();
  const std::string model_name = model.model_name();
  in_stage(writing, [&] {
    // Reserving the full count keeps the writers from being moved to new storage while the loop
    // adds them.
    outputs.reserve(num_chains);
    diagnostics.reserve(num_chains);
    for (int i = 0; i < num_chains; ++i) {
      outputs.emplace_back(files.outputs[i], sig_figs);
      write_header(outputs.back(), model_name, start_datetime, tree, compile_info);
      if (files.diagnostics.empty()) {
        // A writer without a file ignores what it is sent, and adding it keeps diagnostics[i]
        // valid for each chain.
        diagnostics.emplace_back();
      } else {
        diagnostics.emplace_back(files.diagnostics[i], -1);
        // The empty time and list make write_header leave out the start time and the compile
        // information.
        write_header(diagnostics.back(), model_name, "", tree, {});
      }
    }
  });

  const int status = in_stage(writing, [&] {
    if (method == "sample")
      return run_sample(run);
    if (method == "optimize")
      return run_optimize(run);
    if (method == "variational")
      return run_variational(run);
    if (method == "diagnose")
      return run_diagnose(run);
    // Reached for generate_quantities, the one remaining method, with the draws read before the
    // outputs were opened.
    return run_generate_quantities(run, fitted);
  });

  // Runs whatever the status is. A write that failed during the run throws here, so a full disk
  // cannot end in a status of success.
  for (csv_writer& writer : outputs)
    writer.finish();
  for (csv_writer& writer : diagnostics)
    writer.finish();

  stan::math::profile_map& profiles = get_stan_profile_data();
  if (!profiles.empty()) {
    // Comes before the ofstream is created, because opening that truncates the file.
    check_file_conflicts(files.inputs(), {{"profile_file", files.profile}});
    in_stage("writing profile file " + in_quotes(files.profile), [&] {
      std::ofstream profile(files.profile);
      if (!profile.is_open())
        throw std::invalid_argument("Can't open profile file \"" + files.profile + "\"");
      if (sig_figs > -1)
        profile.precision(sig_figs);
      write_profiling(profile, profiles);
      // Closing flushes the last buffered text, so fail is tested afterwards; left to the
      // destructor, an error in that flush would go unnoticed.
      profile.close();
      if (profile.fail())
        throw std::runtime_error("Error writing profile file \"" + files.profile + "\"");
    });
  }
  return status;
}

}  // namespace cmdstan
