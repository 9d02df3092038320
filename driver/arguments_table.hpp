#ifndef LRM_DRIVER_ARGUMENTS_TABLE_HPP
#define LRM_DRIVER_ARGUMENTS_TABLE_HPP

#include <string>
#include <vector>

namespace cmdstan {

enum class arg_kind {
  category,  // a keyword opening a group of sub-arguments
  list,      // name=option; each option is a category of its own
  value,     // name=scalar
};

enum class arg_type { none, int_type, unsigned_type, real_type, boolean_type, string_type };

// Which values a value argument accepts beyond what its type allows.
enum class arg_rule {
  any,           // every value of the type
  positive,      // x > 0
  non_negative,  // x >= 0
  open_unit,     // 0 < x < 1
  closed_unit,   // 0 <= x <= 1
  sig_figs,      // -1, or 0..18
  seed,          // -1 (from the clock), or 0..4294967295
  one_thread,    // exactly 1: everything runs on one thread
  init,          // a radius x >= 0, or a file name
};

// One argument of the tree. Options of a list are categories.
struct arg_node {
  std::string name;
  arg_kind kind;
  arg_type type;
  std::string default_value;  // a list's default option, a value's default text
  arg_rule rule;
  std::string description;
  std::vector<arg_node> children;  // sub-arguments, or a list's options
  bool echo_name;  // as a list's chosen option, it prints its name on a line of its own
};

// The root of the tree: a nameless category whose children are the top-level arguments.
const arg_node& argument_table();

}  // namespace cmdstan

#endif
