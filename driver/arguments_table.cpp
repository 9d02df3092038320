/*
 * Builds the fixed tree of command-line arguments as nested arg_node values and hands it out
 * through argument_table(). Four small helpers, group, silent_option, choice and value, fill in
 * the fields that go with each kind of node, and one function per method assembles a subtree from
 * them. build_table() joins the five methods with the top-level arguments under a nameless root.
 * The tree is built on the first call of argument_table() and is constant afterwards, so it holds
 * defaults and rules but no values from the user. Defaults are kept as text, and nothing here
 * checks them against their type, rule or option names.
 */
#include <driver/arguments_table.hpp>

#include <utility>

namespace cmdstan {
namespace {

// Makes a category node. It serves both for plain groups such as adapt and for the options of a
// list, and leaving out children gives an option that takes no sub-arguments.
arg_node group(std::string name, std::string description, std::vector<arg_node> children = {}) {
  // The initialisers follow the member order of arg_node: name, kind, type, default, rule,
  // description, children, echo_name. Reordering the struct means changing this list and the ones
  // in choice() and value(). A category carries no scalar, so type none and rule any are fillers.
  return {std::move(name), arg_kind::category, arg_type::none, "", arg_rule::any,
          std::move(description), std::move(children), true};
}

// An option without sub-arguments whose choice the echo shows only on the
// list's own line.
arg_node silent_option(std::string name, std::string description) {
  // Starts from a normal category so that only the echo flag differs between the two kinds of
  // option.
  arg_node option = group(std::move(name), std::move(description));
  // With this flag off, metric=diag_e appears on the metric line alone, whereas engine=nuts also
  // gets a line for nuts, under which max_depth has its place.
  option.echo_name = false;
  return option;
}

// Makes a list node whose children are the options to pick from. default_option has to be spelled
// exactly like the name of one of them, as "nuts" is in engine; renaming an option therefore means
// updating the default too.
arg_node choice(std::string name, std::string description, std::string default_option,
                std::vector<arg_node> options) {
  // The rule is any because a list's choice is limited by the names of its children, not by a
  // range.
  return {std::move(name), arg_kind::list, arg_type::none, std::move(default_option),
          arg_rule::any, std::move(description), std::move(options), true};
}

// Makes a leaf holding one scalar. The default is text in the form a user would type, so "1e-08"
// or "0" is stored unparsed, and it should itself satisfy the type and rule given beside it.
arg_node value(std::string name, arg_type type, std::string default_value, arg_rule rule,
               std::string description) {
  // A leaf has no children, and echo_name has meaning only for an option of a list, so false has
  // no effect here.
  return {std::move(name), arg_kind::value, type, std::move(default_value), rule,
          std::move(description), {}, false};
}

// Short names for the type column, to keep the rows below compact.
constexpr arg_type int_t = arg_type::int_type;
constexpr arg_type uint_t = arg_type::unsigned_type;
constexpr arg_type real_t = arg_type::real_type;
// Defaults of this type are written "0" and "1" in the table, not as words.
constexpr arg_type bool_t = arg_type::boolean_type;
constexpr arg_type string_t = arg_type::string_type;

// Returns a new vector on each call, so bfgs and lbfgs own separate copies and one can be extended
// without changing the other.
std::vector<arg_node> quasi_newton_tolerances() {
  // The two relative tolerances are multiples of machine precision, which is about 2.2e-16 for a
  // double: the default 10000 for tol_rel_obj thus means a relative change of about 2.2e-12. The
  // other tolerances are absolute.
  return {
      value("init_alpha", real_t, "0.001", arg_rule::positive,
            "Length of the first step of the line search"),
      value("tol_obj", real_t, "1e-12", arg_rule::positive,
            "Stop when the objective changes by less than this"),
      value("tol_rel_obj", real_t, "10000", arg_rule::positive,
            "Stop when the relative change of the objective, in units of machine "
            "precision, falls below this"),
      value("tol_grad", real_t, "1e-08", arg_rule::positive,
            "Stop when the gradient norm falls below this"),
      value("tol_rel_grad", real_t, "10000000", arg_rule::positive,
            "Stop when the relative gradient norm, in units of machine precision, falls "
            "below this"),
      value("tol_param", real_t, "1e-08", arg_rule::positive,
            "Stop when the parameters move by less than this"),
  };
}

// Describes the sample method. Nesting decides the paths: max_depth sits under nuts, engine, hmc
// and algorithm, giving method.sample.algorithm.hmc.engine.nuts.max_depth. Moving a node changes
// its path and breaks code that reads the old one.
arg_node sample_method() {
  // The rules differ at the edges. delta uses open_unit, so 0 and 1 are refused, while
  // stepsize_jitter uses closed_unit because its default 0 lies on the boundary. With the default
  // 1000 warmup iterations, buffers of 75 and 50 leave 875 for metric windows, which start at 25
  // and double.
  return group(
      "sample", "Draw from the posterior distribution by Markov chain Monte Carlo",
      {
          value("num_samples", int_t, "1000", arg_rule::non_negative,
                "Number of iterations after warmup"),
          value("num_warmup", int_t, "1000", arg_rule::non_negative,
                "Number of warmup iterations"),
          value("save_warmup", bool_t, "0", arg_rule::any,
                "Whether the warmup iterations are written to the output file"),
          value("thin", int_t, "1", arg_rule::positive,
                "Write only every n-th iteration"),
          group("adapt", "Tuning of the sampler during warmup",
                {
                    value("engaged", bool_t, "1", arg_rule::any,
                          "Whether step size and metric are tuned during warmup"),
                    value("gamma", real_t, "0.05", arg_rule::positive,
                          "Regularisation scale of the step-size tuning"),
                    value("delta", real_t, "0.8", arg_rule::open_unit,
                          "Acceptance statistic the step-size tuning aims at"),
                    value("kappa", real_t, "0.75", arg_rule::positive,
                          "Exponent by which older step-size updates lose weight"),
                    value("t0", real_t, "10", arg_rule::positive,
                          "Offset that damps the first step-size updates"),
                    value("init_buffer", uint_t, "75", arg_rule::non_negative,
                          "Iterations of the opening fast tuning phase"),
                    value("term_buffer", uint_t, "50", arg_rule::non_negative,
                          "Iterations of the closing fast tuning phase"),
                    value("window", uint_t, "25", arg_rule::non_negative,
                          "Iterations of the first metric-tuning window; later windows "
                          "double in length"),
                }),
          choice("algorithm", "Sampler", "hmc",
                 {
                     group("hmc", "Hamiltonian Monte Carlo",
                           {
                               choice("engine", "How the length of a trajectory is set",
                                      "nuts",
                                      {
                                          group("static", "Fixed integration time",
                                                {value("int_time", real_t, "6.28318530717959",
                                                       arg_rule::positive,
                                                       "Integration time of every "
                                                       "trajectory")}),
                                          group("nuts",
                                                "No-U-turn sampler: trajectories grow until "
                                                "they turn back",
                                                {value("max_depth", int_t, "10",
                                                       arg_rule::positive,
                                                       "Largest depth of the trajectory "
                                                       "tree")}),
                                      }),
                               choice("metric", "Form of the inverse mass matrix", "diag_e",
                                      {
                                          silent_option("unit_e", "The identity matrix"),
                                          silent_option("diag_e", "A diagonal matrix"),
                                          silent_option("dense_e", "A full symmetric matrix"),
                                      }),
                               value("metric_file", string_t, "", arg_rule::any,
                                     "JSON or R dump file holding the starting inverse mass "
                                     "matrix as the variable inv_metric"),
                               value("stepsize", real_t, "1", arg_rule::positive,
                                     "Starting step size of the integrator"),
                               value("stepsize_jitter", real_t, "0", arg_rule::closed_unit,
                                     "Share of the step size by which each iteration's step "
                                     "varies at random"),
                           }),
                     silent_option("fixed_param",
                                   "Keep the parameters at their initial values and only "
                                   "evaluate the outputs"),
                 }),
          value("num_chains", int_t, "1", arg_rule::positive,
                "Number of chains this process runs, one after another"),
      });
}

// Describes the optimize method. Each algorithm owns its tolerances, so they are read below the
// chosen option, as in method.optimize.algorithm.lbfgs.tol_obj, while iter and save_iterations are
// shared and sit beside the list.
arg_node optimize_method() {
  // Built before the return expression because history_size has to be appended to the six common
  // rows, which a braced list cannot do in place.
  std::vector<arg_node> lbfgs = quasi_newton_tolerances();
  lbfgs.push_back(value("history_size", int_t, "5", arg_rule::positive,
                        "Number of past updates kept to approximate the Hessian"));
  // newton takes no sub-arguments but is made with group(), so unlike fixed_param it keeps
  // echo_name and prints its name on its own line.
  return group(
      "optimize", "Find a mode of the posterior density",
      {
          choice("algorithm", "Optimiser", "lbfgs",
                 {
                     group("bfgs", "Quasi-Newton method with a full Hessian approximation",
                           quasi_newton_tolerances()),
                     group("lbfgs", "Quasi-Newton method with a limited-memory Hessian "
                                    "approximation",
                           std::move(lbfgs)),
                     group("newton", "Newton's method with the exact Hessian"),
                 }),
          value("iter", int_t, "2000", arg_rule::positive, "Largest number of iterations"),
          value("save_iterations", bool_t, "0", arg_rule::any,
                "Whether every iteration is written to the output file"),
      });
}

// Describes the variational method. The name iter occurs twice without a clash, since paths tell
// them apart: method.variational.iter defaults to 10000 and method.variational.adapt.iter to 50.
// Both algorithm options are plain groups and so echo their names.
arg_node variational_method() {
  return group(
      "variational", "Fit a normal approximation of the posterior by variational inference",
      {
          choice("algorithm", "Family of the approximation", "meanfield",
                 {
                     group("meanfield", "Normal with independent coordinates"),
                     group("fullrank", "Normal with a full covariance matrix"),
                 }),
          value("iter", int_t, "10000", arg_rule::positive, "Largest number of iterations"),
          value("grad_samples", int_t, "1", arg_rule::positive,
                "Draws per Monte Carlo estimate of the gradient"),
          value("elbo_samples", int_t, "100", arg_rule::positive,
                "Draws per Monte Carlo estimate of the evidence lower bound"),
          value("eta", real_t, "1", arg_rule::positive, "Scale of the step-size sequence"),
          group("adapt", "Choice of eta before the optimisation",
                {
                    value("engaged", bool_t, "1", arg_rule::any,
                          "Whether eta is chosen by trial runs"),
                    value("iter", int_t, "50", arg_rule::positive,
                          "Iterations of each trial run"),
                }),
          value("tol_rel_obj", real_t, "0.01", arg_rule::positive,
                "Stop when the relative change of the evidence lower bound falls below this"),
          value("eval_elbo", int_t, "100", arg_rule::positive,
                "Evaluate the evidence lower bound every n iterations"),
          value("output_samples", int_t, "1000", arg_rule::positive,
                "Draws from the approximation written to the output file"),
      });
}

// Describes the diagnose method. The check is a list even with a single option, so the settings
// lie one step deeper, at method.diagnose.test.gradient.epsilon, and a further check can be added
// as a sibling without moving them.
arg_node diagnose_method() {
  return group(
      "diagnose", "Check the model",
      {choice("test", "Which check to run", "gradient",
              {group("gradient",
                     "Compare the gradient of the log density with finite differences",
                     {
                         value("epsilon", real_t, "1e-06", arg_rule::positive,
                               "Step of the finite differences"),
                         value("error", real_t, "1e-06", arg_rule::positive,
                               "Largest difference accepted between the two gradients"),
                     })})});
}

// Describes the method with the smallest subtree: one value directly below it and no list. The
// rule any takes every string, so whether the file can be read is not decided by the table.
arg_node generate_quantities_method() {
  return group("generate_quantities",
               "Compute the generated quantities for the draws of an earlier run",
               {value("fitted_params", string_t, "", arg_rule::any,
                      "Output CSV file of an earlier sample run")});
}

// Assembles the whole tree. The root's name is not part of a path, which starts at its children,
// as in data.file or id. The repeated name file is kept apart by its parents data and output.
arg_node build_table() {
  // Some defaults need a rule of their own. seed is unsigned so that it can reach 4294967295, and
  // its rule also admits -1 as the mark for the clock. init is a string because it may be a number
  // or a file name; its default 2 draws from (-2, 2).
  return group(
      "", "",
      {
          choice("method", "What the program does with the model (method= may be left out)",
                 "sample",
                 {sample_method(), optimize_method(), variational_method(), diagnose_method(),
                  generate_quantities_method()}),
          value("id", int_t, "1", arg_rule::non_negative,
                "Number of the chain; it also selects the chain's random-number stream"),
          group("data", "Where the data come from",
                {value("file", string_t, "", arg_rule::any,
                       "Data file: JSON if the name ends in .json, R dump otherwise")}),
          value("init", string_t, "2", arg_rule::init,
                "Initial values: a number x > 0 draws every unconstrained parameter in "
                "(-x, x), 0 sets them all to zero, anything else names a file of values"),
          group("random", "Random-number generation",
                {value("seed", uint_t, "-1", arg_rule::seed,
                       "Seed of the random-number generator; -1 takes one from the clock")}),
          group("output", "What is written where",
                {
                    value("file", string_t, "output.csv", arg_rule::any, "Output CSV file"),
                    value("diagnostic_file", string_t, "", arg_rule::any,
                          "CSV file for the unconstrained values, momenta and gradients; "
                          "empty for none"),
                    value("refresh", int_t, "100", arg_rule::non_negative,
                          "Iterations between progress messages; 0 for none"),
                    value("sig_figs", int_t, "-1", arg_rule::sig_figs,
                          "Significant digits of the numbers in the output file; -1 for "
                          "the stream default of 6"),
                    value("profile_file", string_t, "profile.csv", arg_rule::any,
                          "CSV file for the timings of the model's profiled sections"),
                }),
          value("num_threads", int_t, "1", arg_rule::one_thread,
                "Number of threads available to the program; this build runs "
                "everything on one thread, so only 1 is accepted"),
      });
}

}  // namespace

// Gives every caller a reference to the same tree, which lives until the program ends, so
// references to its nodes can be kept without copying.
const arg_node& argument_table() {
  // A function-local static is initialised once, on first use, even with concurrent callers, and
  // is ready for callers that run during static initialisation of other files. If building throws,
  // the next call tries again.
  static const arg_node root = build_table();
  return root;
}

}  // namespace cmdstan
