#include <driver/command.hpp>

#include <driver/arguments.hpp>
#include <driver/io.hpp>
#include <driver/model_factory.hpp>
#include <driver/run.hpp>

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

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cmdstan {

namespace {

// Columns of the NUTS sampler ahead of the parameters in a fitted-parameters file.
constexpr std::size_t sampler_columns = 7;

// The seed: the given one, or one from the clock for -1.
unsigned int settle_seed(argument_tree& args) {
  const long long given = args.integer("random.seed");
  if (given != -1)
    return static_cast<unsigned int>(given);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  const auto seed = static_cast<unsigned int>(millis);
  args.resolve_default("random.seed", std::to_string(seed));
  return seed;
}

// A non-negative finite number is the radius of the random initial values;
// anything else names a file of initial values.
bool parse_radius(const std::string& init, double& radius) {
  if (init.empty())
    return false;
  char* end = nullptr;
  const double value = std::strtod(init.c_str(), &end);
  if (end != init.c_str() + init.size() || !std::isfinite(value) || value < 0)
    return false;
  radius = value;
  return true;
}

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
  const int history_size = static_cast<int>(args.integer(path + "history_size"));
  return optimize::lbfgs(run.model, init, run.seed, run.id, run.init_radius, history_size,
                         init_alpha, tol_obj, tol_rel_obj, tol_grad, tol_rel_grad, tol_param,
                         iter, save_iterations, run.refresh, run.interrupt, run.logger,
                         init_writer, output);
}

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
  if (file.empty())
    throw std::invalid_argument(
        "Missing fitted_params argument, cannot run generate_quantities without fitted "
        "sample.");
  fitted_draws fitted = read_fitted_params(file);
  std::vector<std::string> names;
  model.constrained_param_names(names, false, false);
  bool match = fitted.names.size() >= sampler_columns + names.size();
  for (std::size_t i = 0; match && i < names.size(); ++i)
    match = fitted.names[sampler_columns + i] == names[i];
  if (!match)
    throw std::invalid_argument("Mismatch between model and fitted_parameters csv file \""
                                + file + "\"");
  return fitted.values.block(0, sampler_columns, fitted.values.rows(),
                             static_cast<Eigen::Index>(names.size()));
}

int run_generate_quantities(run_context& run, const Eigen::MatrixXd& draws) {
  return stan::services::standalone_generate(run.model, draws, run.seed, run.interrupt,
                                             run.logger, run.outputs[0]);
}

std::string tree_text(const argument_tree& args) {
  std::ostringstream text;
  args.print(text, "");
  return text.str();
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
  check_chain_count(args);
  const unsigned int seed = settle_seed(args);
  args.print(std::cout, "");
  std::cout << std::endl;

  const std::string method = args.text("method");
  std::unique_ptr<stan::io::var_context> data = read_var_context(args.text("data.file"));
  stan::model::model_base& model = new_model(*data, seed, &std::cout);
  data.reset();  // only the constructor reads the data

  // Everything that can fail on bad input is checked before the output files
  // are written.
  if (method == "sample")
    check_warmup(args, model);
  // The optimizers and ADVI have nothing to work on (Newton's method would
  // abort on an empty Hessian).
  if ((method == "optimize" || method == "variational") && model.num_params_r() == 0)
    throw std::invalid_argument("Model contains no parameters, cannot run " + method + ".");
  Eigen::MatrixXd fitted;
  if (method == "generate_quantities")
    fitted = read_fitted_parameters(args.text("method.generate_quantities.fitted_params"),
                                    model);

  const std::string init = args.text("init");
  double init_radius = 2;
  std::shared_ptr<stan::io::var_context> init_context;
  if (parse_radius(init, init_radius))
    init_context = read_var_context("");
  else
    init_context = read_var_context(init);

  const int num_chains
      = method == "sample" ? static_cast<int>(args.integer("method.sample.num_chains")) : 1;
  const auto id = static_cast<unsigned int>(args.integer("id"));
  const int sig_figs = static_cast<int>(args.integer("output.sig_figs"));
  const std::string output_file = args.text("output.file");
  const std::string diagnostic_file = args.text("output.diagnostic_file");
  const std::string start_datetime = utc_datetime_now();
  const std::string tree = tree_text(args);
  const std::vector<std::string> compile_info = model.model_compile_info();
  const std::string model_name = model.model_name();

  std::vector<csv_writer> outputs;
  std::vector<csv_writer> diagnostics;
  outputs.reserve(num_chains);
  diagnostics.reserve(num_chains);
  for (int i = 0; i < num_chains; ++i) {
    const int chain_id = static_cast<int>(id) + i;
    outputs.emplace_back(chain_file_name(output_file, chain_id, num_chains), sig_figs);
    write_header(outputs.back(), model_name, start_datetime, tree, compile_info);
    if (diagnostic_file.empty()) {
      diagnostics.emplace_back();
    } else {
      diagnostics.emplace_back(chain_file_name(diagnostic_file, chain_id, num_chains),
                               sig_figs);
      write_header(diagnostics.back(), model_name, "", tree, {});
    }
  }

  stan::callbacks::interrupt interrupt;
  stan::callbacks::stream_logger logger(std::cout, std::cout, std::cout, std::cerr, std::cerr);
  run_context run{args,
                  model,
                  seed,
                  id,
                  init_radius,
                  static_cast<int>(args.integer("output.refresh")),
                  std::vector<std::shared_ptr<stan::io::var_context>>(num_chains, init_context),
                  std::vector<stan::callbacks::writer>(num_chains),
                  outputs,
                  diagnostics,
                  interrupt,
                  logger};

  int status = 0;
  if (method == "sample")
    status = run_sample(run);
  else if (method == "optimize")
    status = run_optimize(run);
  else if (method == "variational")
    status = run_variational(run);
  else if (method == "diagnose")
    status = run_diagnose(run);
  else
    status = run_generate_quantities(run, fitted);

  for (csv_writer& writer : outputs)
    writer.finish();
  for (csv_writer& writer : diagnostics)
    writer.finish();

  stan::math::profile_map& profiles = get_stan_profile_data();
  if (!profiles.empty()) {
    const std::string profile_file = args.text("output.profile_file");
    std::ofstream profile(profile_file);
    if (!profile.is_open())
      throw std::invalid_argument("Can't open profile file \"" + profile_file + "\"");
    write_profiling(profile, profiles);
    profile.close();
    if (profile.fail())
      throw std::runtime_error("Error writing profile file \"" + profile_file + "\"");
  }
  return status;
}

}  // namespace cmdstan
