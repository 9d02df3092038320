#ifndef LRM_DRIVER_ARGUMENTS_HPP
#define LRM_DRIVER_ARGUMENTS_HPP

#include <iosfwd>
#include <memory>
#include <string>

namespace cmdstan {

// What the caller does after parsing the command line.
enum class parse_status {
  run,     // arguments are complete: run the method
  done,    // help, help-all or info was printed: exit with status 0
  failed,  // the error (and usage, where due) was printed: exit with status 1
};

// The argument tree of the command line, with its defaults and the values the
// user gave. Values are addressed by the path of argument names from the top
// level, joined by '.'; a list argument's chosen option is a step of its own:
//   "method"                                    -> "sample"
//   "method.sample.num_samples"                 -> 1000
//   "method.sample.adapt.engaged"               -> true
//   "method.sample.algorithm"                   -> "hmc"
//   "method.sample.algorithm.hmc.engine"        -> "nuts"
//   "method.sample.algorithm.hmc.engine.nuts.max_depth"
//   "method.sample.algorithm.hmc.metric"        -> "diag_e"
//   "method.optimize.algorithm.lbfgs.history_size"
//   "data.file", "init", "random.seed", "output.file", "output.sig_figs", "num_threads", "id"
// Reading a path that is not in the selected tree throws std::logic_error.
class argument_tree {
 public:
  argument_tree();
  ~argument_tree();
  argument_tree(const argument_tree&) = delete;
  argument_tree& operator=(const argument_tree&) = delete;

  // Parses argv[1..argc-1]. Help texts and info go to out; errors to err,
  // closed by "Failed to parse command arguments, cannot run model.". A
  // command line must name a method. With no arguments the usage goes to out
  // before that line, and the result is failed.
  parse_status parse(int argc, const char* argv[], std::ostream& out, std::ostream& err);

  // A list's chosen option, or the value as echoed (strings as given,
  // numbers in canonical form, reals as %.17g).
  std::string text(const std::string& path) const;
  long long integer(const std::string& path) const;  // int, unsigned int and boolean arguments
  double real(const std::string& path) const;
  bool boolean(const std::string& path) const;
  // True when the value equals the argument's default, typed or not.
  bool is_default(const std::string& path) const;

  // Replaces a value left at its default (the clock seed); it still prints
  // with " (Default)". Throws std::logic_error for a value that is not at
  // its default.
  void resolve_default(const std::string& path, const std::string& value);

  // The selected tree with its values, one argument a line, two blanks of
  // indentation per level, each line behind prefix ("" on standard output,
  // "# " in output files).
  void print(std::ostream& out, const std::string& prefix) const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace cmdstan

#endif
