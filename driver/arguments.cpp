/*
 * Turns a command line into settings by walking a fixed argument tree, and answers help and info
 * requests on the way. The table from argument_table() describes the arguments and is only read;
 * the parsed state sits beside it in maps keyed by node address. Construction fills those maps
 * with defaults, parse overwrites them token by token through mutually recursive functions sharing
 * one read position, and the accessors then look values up by dotted path. Only options that are
 * currently chosen can be reached by a path or appear in the echo.
 */
#include <driver/arguments.hpp>
#include <driver/arguments_table.hpp>

#include <stan/version.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cmdstan {
namespace {

// Kept as long long so that the full unsigned range and the special value -1 can be compared in
// one signed type.
constexpr long long max_unsigned = 4294967295LL;
const char* const parse_failure = "Failed to parse command arguments, cannot run model.";

// The value of one value argument.
struct value_state {
  std::string text;  // as echoed: strings as given, numbers in canonical form
  // For integer and boolean arguments convert fills both this and real, so a numeric reader can
  // use either; string arguments leave both at zero.
  long long integer = 0;
  double real = 0;
  // Tells whether the value equals the default, not whether the user left the argument out: typing
  // the default explicitly still counts as default.
  bool is_default = true;
};

// ok lets parsing go on, done means help or info was printed and nothing should run, failed means
// the reason is already on the error stream. The parse functions pass anything but ok straight up
// the recursion.
enum class outcome { ok, done, failed };

// The kind is tested before the type because a list is described by its options, whatever its type
// field holds.
const char* type_name(const arg_node& node) {
  if (node.kind == arg_kind::list) return "list element";
  switch (node.type) {
    case arg_type::int_type: return "int";
    case arg_type::unsigned_type: return "unsigned int";
    case arg_type::real_type: return "double";
    case arg_type::boolean_type: return "boolean";
    case arg_type::string_type: return "string";
    case arg_type::none: break;
  }
  return "";
}

// Seventeen significant digits let any double be read back exactly, at the price of echoes such as
// 0.10000000000000001 for 0.1. The longest such text has 24 characters, well within the buffer.
std::string format_real(double x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

// Optional sign and decimal digits only, within the range of long long.
bool parse_integer(const std::string& s, long long& out) {
  // i is the index of the first digit. An empty string or a lone sign has none, which the next
  // line refuses.
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (std::size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // strtoll reports overflow only through errno, returning the nearest limit as if it were a
  // value, so errno must be cleared before the call and tested after it.
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return errno != ERANGE && *end == '\0';
}

// [+-] digits [. digits] [e [+-] digits], the integer or the fraction part
// possibly empty but not both.
bool is_decimal(const std::string& s) {
  // i is a cursor shared with the lambda, which moves it past a run of digits and returns their
  // count. For "1.5e-3" the mantissa counts 2 digits and the exponent 1; ".5" and "5." pass, while
  // "." and "1e" fail for lack of digits.
  std::size_t i = 0;
  auto digits = [&s, &i]() {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// A finite decimal number; hexadecimal forms, infinities, NaN and values
// beyond the range of a double are refused.
bool parse_real(const std::string& s, double& out) {
  // strtod alone would also take hexadecimal, "inf" and "nan", so the spelling is checked first.
  if (!is_decimal(s)) return false;
  errno = 0;
  out = std::strtod(s.c_str(), nullptr);
  // ERANGE is set for overflow and may be set for underflow. The size test tells them apart:
  // "1e400" is refused, while "1e-400" passes as zero or a tiny number and is left to the
  // argument's rule.
  return std::isfinite(out) && !(errno == ERANGE && std::fabs(out) > 1);
}

// Integers come here as doubles without loss, since convert has already limited them to 32-bit
// ranges. Rules with no case of their own, such as any and init, accept every value; init is
// checked in convert instead.
bool within_rule(arg_rule rule, double x) {
  switch (rule) {
    case arg_rule::positive: return x > 0;
    case arg_rule::non_negative: return x >= 0;
    case arg_rule::open_unit: return x > 0 && x < 1;
    case arg_rule::closed_unit: return x >= 0 && x <= 1;
    case arg_rule::sig_figs: return x == -1 || (x >= 0 && x <= 18);
    case arg_rule::seed: return x == -1 || (x >= 0 && x <= static_cast<double>(max_unsigned));
    case arg_rule::one_thread: return x == 1;
    default: return true;
  }
}

// Checks text against the argument's type and rule; fills state on success.
bool convert(const arg_node& node, const std::string& text, value_state& state) {
  switch (node.type) {
    case arg_type::int_type:
    case arg_type::unsigned_type: {
      // Parsing into long long first means that a value beyond 32 bits is still seen whole and
      // refused, not wrapped around.
      long long v = 0;
      if (!parse_integer(text, v)) return false;
      const bool is_unsigned = node.type == arg_type::unsigned_type;
      // Unsigned arguments start at 0, except that a seed may also be -1. So seed=-1 passes this
      // range and its rule, while 4294967296 fails the upper limit.
      const long long low = is_unsigned ? (node.rule == arg_rule::seed ? -1 : 0) : INT_MIN;
      const long long high = is_unsigned ? max_unsigned : INT_MAX;
      if (v < low || v > high || !within_rule(node.rule, static_cast<double>(v))) return false;
      state.integer = v;
      state.real = static_cast<double>(v);
      // The echoed text is rebuilt from the number, so "+007" is shown as 7.
      state.text = std::to_string(v);
      return true;
    }
    case arg_type::real_type: {
      double v = 0;
      if (!parse_real(text, v) || !within_rule(node.rule, v)) return false;
      state.real = v;
      state.text = format_real(v);
      return true;
    }
    case arg_type::boolean_type:
      if (text != "0" && text != "1") return false;
      // Only the digits 0 and 1 reach this point; words such as "true" have been refused above.
      state.integer = text == "1";
      state.real = static_cast<double>(state.integer);
      state.text = text;
      return true;
    case arg_type::string_type:
      if (node.rule == arg_rule::init) {
        // Whatever reads as a number is a radius, anything else names a file.
        char* end = nullptr;
        // strtod is used here for its wide idea of a number. "inf" and "0x10" count as numbers and
        // are then refused by parse_real, instead of being taken for file names; "2" is a radius
        // and "2.json" a file.
        std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && *end == '\0';
        double radius = 0;
        if (number && (!parse_real(text, radius) || radius < 0)) return false;
      }
      // Only the text is stored, even for an init radius, so a reader of that argument has to tell
      // radius from file name again.
      state.text = text;
      return true;
    case arg_type::none: break;
  }
  return false;
}

// Parsed values are compared, not spellings, so 1e0 equals a default written as 1. Only strings
// must match character for character.
bool same_value(const arg_node& node, const value_state& a, const value_state& b) {
  switch (node.type) {
    case arg_type::real_type: return a.real == b.real;
    case arg_type::string_type: return a.text == b.text;
    default: return a.integer == b.integer;
  }
}

// Serves both the help blocks and the message for a refused value. Groups and lists are described
// by the names of their children, value arguments by their rule.
std::string validity(const arg_node& node) {
  const std::string& n = node.name;
  if (node.kind == arg_kind::category || node.kind == arg_kind::list) {
    std::string names;
    for (const arg_node& child : node.children) names += (names.empty() ? "" : ", ") + child.name;
    return names;
  }
  std::string text;
  switch (node.rule) {
    case arg_rule::positive: text = "0 < " + n; break;
    case arg_rule::non_negative: text = "0 <= " + n; break;
    case arg_rule::open_unit: text = "0 < " + n + " < 1"; break;
    case arg_rule::closed_unit: text = "0 <= " + n + " <= 1"; break;
    case arg_rule::sig_figs: text = "-1 (the stream default of 6), or 0 <= " + n + " <= 18"; break;
    // Returns at once because the sentence already says that the value is an integer; breaking out
    // would append that a second time below.
    case arg_rule::seed: return "-1 (taken from the clock), or an integer 0 <= " + n +
                                " <= 4294967295";
    case arg_rule::one_thread: text = n + " = 1"; break;
    case arg_rule::init: return "a radius x >= 0, or the name of a file of initial values";
    case arg_rule::any:
      if (node.type == arg_type::boolean_type) return "0 or 1";
      if (node.type == arg_type::string_type) return "a file name";
      text = "any " + std::string(type_name(node));
      break;
  }
  if (node.type == arg_type::int_type || node.type == arg_type::unsigned_type)
    text += " (an integer)";
  return text;
}

std::string indent(int depth) { return std::string(2 * static_cast<std::size_t>(depth), ' '); }

// The help block of one argument; levels > 0 adds that many levels of its
// sub-arguments (or a list's options), a negative count the whole sub-tree.
// Every block ends with an empty line.
void print_help(std::ostream& out, const arg_node& node, int depth, int levels) {
  const std::string in = indent(depth);
  const std::string sub = indent(depth + 1);
  if (node.kind == arg_kind::category) {
    out << in << node.name << '\n' << sub << node.description << '\n';
    if (!node.children.empty())
      out << sub << "Valid subarguments: " << validity(node) << '\n';
  } else {
    out << in << node.name << "=<" << type_name(node) << ">\n"
        << sub << node.description << '\n'
        << sub << "Valid values: " << validity(node) << '\n'
        << sub << "Defaults to "
        << (node.default_value.empty() ? std::string("\"\"") : node.default_value) << '\n';
  }
  out << '\n';
  // A negative count moves away from zero with each level, so it never stops here and the
  // recursion ends only at nodes without children.
  if (levels == 0) return;
  for (const arg_node& child : node.children) print_help(out, child, depth + 1, levels - 1);
}

void print_usage(std::ostream& out, const std::string& program) {
  const arg_node& root = argument_table();
  auto line = [&out](const std::string& name, const std::string& text) {
    // Pads names to a 12-character column but leaves at least two spaces: "help" gets 8, a name of
    // 11 or more characters gets 2.
    out << "  " << name << std::string(name.size() + 2 <= 12 ? 12 - name.size() : 2, ' ')
        << text << '\n';
  };
  out << "Usage: " << program
      << " <arg1> <subarg1_1> ... <subarg1_m> ... <arg_n> <subarg_n_1> ... <subarg_n_m>\n\n"
      << "Begin by selecting amongst the following inference methods and diagnostics,\n";
  // The first child of the root must be the method list; its options are listed here and the other
  // top-level arguments below, from index 1.
  for (const arg_node& method : root.children.front().children)
    line(method.name, method.description);
  out << "\nOr see help information with\n";
  line("help", "Prints this text, or the help of the argument it follows");
  line("help-all", "Prints the entire argument tree");
  out << "\nAdditional configuration available by specifying\n";
  for (std::size_t i = 1; i < root.children.size(); ++i)
    line(root.children[i].name, root.children[i].description);
  out << "\nSee " << program
      << " <arg1> [ help | help-all ] for details on individual arguments.\n\n";
}

// The threading and range-check lines follow macros set when the program was built; the MPI,
// OpenCL and optimisation lines are fixed text.
void print_info(std::ostream& out) {
#ifdef STAN_THREADS
  const char* threads = "true";
#else
  const char* threads = "false";
#endif
#ifdef STAN_NO_RANGE_CHECKS
  const char* no_range_checks = "true";
#else
  const char* no_range_checks = "false";
#endif
  out << "stan_version_major = " << STAN_MAJOR << '\n'
      << "stan_version_minor = " << STAN_MINOR << '\n'
      << "stan_version_patch = " << STAN_PATCH << '\n'
      << "STAN_THREADS=" << threads << '\n'
      << "STAN_MPI=false\n"
      << "STAN_OPENCL=false\n"
      << "STAN_NO_RANGE_CHECKS=" << no_range_checks << '\n'
      << "STAN_CPP_OPTIMS=false\n";
}

void split(const std::string& token, std::string& name, std::string& value, bool& has_value) {
  // Only the first '=' separates, so "file=a=b.csv" gives the value "a=b.csv". Without one, find
  // returns npos and substr takes the whole token as the name. "file=" does have a value, an empty
  // one, which is why has_value is reported separately.
  const std::size_t eq = token.find('=');
  has_value = eq != std::string::npos;
  name = token.substr(0, eq);
  value = has_value ? token.substr(eq + 1) : std::string();
}

// Returns the address of the table's own node, not a copy, because that address is the key of the
// state maps. Null means that there is no such child.
const arg_node* find_child(const arg_node& node, const std::string& name) {
  for (const arg_node& child : node.children)
    if (child.name == name) return &child;
  return nullptr;
}

// Every place of the tree where an argument of this name lives, written as a
// command line that reaches it.
void find_paths(const arg_node& node, const std::string& name, const std::string& prefix,
                std::vector<std::string>& paths) {
  // The walk enters every option of a list, chosen or not, so an argument that belongs to a
  // different method is found too. A group that matches is recorded and still searched further
  // down.
  switch (node.kind) {
    case arg_kind::value:
      if (node.name == name) paths.push_back(prefix + node.name + "=<" + type_name(node) + ">");
      return;
    case arg_kind::category:
      if (node.name == name) paths.push_back(prefix + node.name);
      for (const arg_node& child : node.children)
        find_paths(child, name, prefix + node.name + " ", paths);
      return;
    case arg_kind::list:
      if (node.name == name) paths.push_back(prefix + node.name + "=<list_element>");
      // An option is a category of its own: its name follows the choice.
      for (const arg_node& option : node.children)
        find_paths(option, name, prefix + node.name + "=" + option.name + " ", paths);
      return;
  }
}

}  // namespace

struct argument_tree::impl {
  // Node addresses serve as keys, so argument_table() has to return the same tree, unmoved, for as
  // long as this object lives. Entries exist for all value arguments, including those under
  // options that are not chosen.
  std::unordered_map<const arg_node*, value_state> values;
  // Written only by set_defaults, so a later value can still be compared with the table's default
  // after values has changed.
  std::unordered_map<const arg_node*, value_state> defaults;
  std::unordered_map<const arg_node*, const arg_node*> choices;  // list -> chosen option

  std::vector<std::string> tokens;
  // Index of the next token to be read. A token that a group does not recognise is left in place
  // for the caller.
  std::size_t position = 0;
  std::string program;
  // Both streams are borrowed from the caller of parse and are null outside it.
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;

  // Visiting the whole tree here is what allows the later at() lookups to find an entry for every
  // value and list.
  impl() { set_defaults(argument_table()); }

  void set_defaults(const arg_node& node) {
    if (node.kind == arg_kind::value) {
      value_state state;
      // Defaults pass through the same check as user input, so a table entry that breaks its own
      // rule stops construction instead of surfacing later.
      if (!convert(node, node.default_value, state))
        throw std::logic_error("bad default of argument " + node.name);
      state.text = node.type == arg_type::string_type ? node.default_value : state.text;
      values[&node] = state;
      defaults[&node] = state;
      return;
    }
    if (node.kind == arg_kind::list) {
      const arg_node* option = find_child(node, node.default_value);
      if (option == nullptr) throw std::logic_error("bad default of argument " + node.name);
      choices[&node] = option;
    }
    // All options of a list are visited, not just the default one, so switching to another option
    // finds its values ready.
    for (const arg_node& child : node.children) set_defaults(child);
  }

  // The node at a dotted path of the selected tree.
  const arg_node& resolve(const std::string& path) const {
    // Follows one path step per round. For "method.sample.num_warmup" the root leads to the list
    // method, "sample" must be its chosen option, and num_warmup is looked up among that option's
    // children. With another method chosen the path throws, even though the table contains it.
    const arg_node* node = &argument_table();
    std::size_t begin = 0;
    while (begin <= path.size()) {
      std::size_t end = path.find('.', begin);
      if (end == std::string::npos) end = path.size();
      const std::string step = path.substr(begin, end - begin);
      const arg_node* next = nullptr;
      if (node->kind == arg_kind::list) {
        const arg_node* chosen = choices.at(node);
        if (chosen->name == step) next = chosen;
      } else {
        next = find_child(*node, step);
      }
      if (next == nullptr)
        throw std::logic_error("no argument " + path + " in the selected argument tree");
      node = next;
      // After the last step begin is size + 1, which ends the loop. An empty step, as in a path
      // ending with a dot, is still looked up.
      begin = end + 1;
    }
    return *node;
  }

  const value_state& value_at(const std::string& path) const {
    const arg_node& node = resolve(path);
    if (node.kind != arg_kind::value) throw std::logic_error(path + " is not a value argument");
    return values.at(&node);
  }

  // --- parsing --------------------------------------------------------------

  void fail_value(const arg_node& node, const std::string& value) {
    *err << (value.empty() ? std::string("\"\"") : value) << " is not a valid value for \""
         << node.name << "\"\n"
         << "  Valid values: " << validity(node) << '\n';
    // A negative radius is a well-formed number, so it gets a further explanation; other refused
    // texts get only the general message.
    double radius = 0;
    if (node.rule == arg_rule::init && parse_real(value, radius) && radius < 0)
      *err << "  A negative radius leaves no interval (-x, x) to draw initial values from.\n";
  }

  void misplaced(const std::string& token, const std::string& name) {
    *err << (token.empty() ? std::string("\"\"") : token) << " is either mistyped or misplaced.\n";
    // The search starts below the root, so the suggested paths begin with arguments that can be
    // typed.
    std::vector<std::string> paths;
    for (const arg_node& top : argument_table().children) find_paths(top, name, "", paths);
    if (!paths.empty()) {
      *err << "Perhaps you meant one of the following valid configurations?\n";
      for (const std::string& p : paths) *err << "  " << p << '\n';
    }
  }

  // help prints the argument's own block, help-all its whole sub-tree; the
  // usage follows either.
  outcome help(const arg_node& node, bool all) {
    print_help(*out, node, 0, all ? -1 : 0);
    print_usage(*out, program);
    return outcome::done;
  }

  static bool is_help(const std::string& word, bool& all) {
    // all is written whatever the result, so it has a meaning only when the function returns true.
    all = word == "help-all";
    return all || word == "help";
  }

  // The token at position names node (bare keyword or name=value).
  outcome parse_node(const arg_node& node, bool has_value, const std::string& value) {
    bool all = false;
    if (node.kind == arg_kind::category) {
      // A group takes no value: "adapt=0" is a word the tree does not know.
      if (has_value) {
        // position has not moved yet, so this is the offending token exactly as typed.
        misplaced(tokens[position], node.name);
        return outcome::failed;
      }
      ++position;
      return parse_children(node);
    }
    if (!has_value) {
      // An argument without '=' is accepted only when the next token asks for help on it.
      // Otherwise it lacks its value, and the next token is not taken in its place.
      if (position + 1 < tokens.size() && is_help(tokens[position + 1], all))
        return help(node, all);
      *err << node.name << " needs a value: " << node.name << "=<" << type_name(node) << ">\n";
      return outcome::failed;
    }
    ++position;
    if (node.kind == arg_kind::list) {
      // Only a list treats help as a request in value position; for a value argument the word goes
      // to convert like any other text, so a file may be named help.
      if (is_help(value, all)) return help(node, all);
      const arg_node* option = find_child(node, value);
      if (option == nullptr) {
        fail_value(node, value);
        return outcome::failed;
      }
      // The choice is stored before the option's sub-arguments are read. Values set earlier under
      // another option stay in the map, but resolve and print no longer reach them.
      choices[&node] = option;
      return parse_children(*option);
    }
    // Converting into a fresh state leaves the stored value untouched when the text is refused.
    value_state state;
    if (!convert(node, value, state)) {
      fail_value(node, value);
      return outcome::failed;
    }
    // Compared with the table's default, not with the current value, so repeating an argument with
    // its default marks it as default again.
    state.is_default = same_value(node, state, defaults.at(&node));
    values[&node] = state;
    return outcome::ok;
  }

  // Sub-arguments of a category, as long as the tokens name them.
  outcome parse_children(const arg_node& category) {
    while (position < tokens.size()) {
      const std::string& token = tokens[position];
      bool all = false;
      if (is_help(token, all)) return help(category, all);
      std::string name, value;
      bool has_value = false;
      split(token, name, value, has_value);
      const arg_node* child = find_child(category, name);
      // An unknown name is not an error here: the token stays unread and the caller tries it. In
      // "optimize iter=1 data file=x", the word data ends the optimize group and is then found at
      // the top level. The innermost open group thus has first claim on a name.
      if (child == nullptr) return outcome::ok;
      const outcome result = parse_node(*child, has_value, value);
      if (result != outcome::ok) return result;
    }
    return outcome::ok;
  }

  outcome parse_top() {
    const arg_node& root = argument_table();
    const arg_node& method = root.children.front();
    std::vector<const arg_node*> given;
    auto is_given = [&given](const arg_node* node) {
      return std::find(given.begin(), given.end(), node) != given.end();
    };
    while (position < tokens.size()) {
      // A copy, because the shorthand below may rewrite it while error messages still quote the
      // original token.
      std::string token = tokens[position];
      if (token == "help") {
        print_usage(*out, program);
        return outcome::done;
      }
      if (token == "help-all") {
        for (const arg_node& top : root.children) print_help(*out, top, 1, -1);
        print_usage(*out, program);
        return outcome::done;
      }
      if (token == "info") {
        print_info(*out);
        return outcome::done;
      }
      // A bare method name is shorthand: "sample" becomes "method=sample". This applies only until
      // a method has been given; after that the word is looked up as an ordinary top-level
      // argument, so a second method is refused.
      if (!is_given(&method) && find_child(method, token) != nullptr) token = "method=" + token;
      std::string name, value;
      bool has_value = false;
      split(token, name, value, has_value);
      // Each top-level argument is given once, so a second one is misplaced.
      const arg_node* top = find_child(root, name);
      if (top == nullptr || is_given(top)) {
        misplaced(tokens[position], name);
        return outcome::failed;
      }
      // Recorded before its value is parsed, and by address, so the shorthand and the long form of
      // method count as the same argument.
      given.push_back(top);
      const outcome result = parse_node(*top, has_value, value);
      if (result != outcome::ok) return result;
    }
    // The tree's default method is what the echo shows; it does not run
    // without being named.
    if (!is_given(&method)) {
      *err << "A method must be specified!\n";
      return outcome::failed;
    }
    return check_selection();
  }

  // Checks that involve more than one argument, or an argument left out.
  outcome check_selection() {
    // The method name is tested first in both conditions because value_at throws for paths under a
    // method that is not chosen. The sums are formed in long long: 2147483647 warmup iterations
    // plus 1 sample give 2147483648, which is refused instead of overflowing an int.
    const std::string method = choices.at(&argument_table().children.front())->name;
    if (method == "sample" && value_at("method.sample.num_warmup").integer +
                                      value_at("method.sample.num_samples").integer >
                                  INT_MAX) {
      *err << "num_warmup + num_samples must not exceed " << INT_MAX << '\n';
      return outcome::failed;
    }
    // Chains are numbered upward from id, so id = 2147483647 is accepted with one chain and
    // refused with two.
    if (method == "sample" &&
        value_at("id").integer + value_at("method.sample.num_chains").integer - 1 > INT_MAX) {
      *err << "id + num_chains - 1, the id of the last chain, must not exceed " << INT_MAX
           << '\n';
      return outcome::failed;
    }
    return outcome::ok;
  }

  // --- echo -----------------------------------------------------------------

  void print(std::ostream& os, const std::string& prefix, const arg_node& node,
             int depth) const {
    const std::string line = prefix + indent(depth);
    switch (node.kind) {
      case arg_kind::category:
        os << line << node.name << '\n';
        for (const arg_node& child : node.children) print(os, prefix, child, depth + 1);
        return;
      case arg_kind::list: {
        const arg_node* option = choices.at(&node);
        os << line << node.name << " = " << option->name
           << (option->name == node.default_value ? " (Default)" : "") << '\n';
        // Some options echo their own name as a heading, with their arguments one level below it.
        // For the others the arguments follow directly under the list's line.
        if (option->echo_name) {
          print(os, prefix, *option, depth + 1);
        } else {
          for (const arg_node& child : option->children) print(os, prefix, child, depth + 1);
        }
        return;
      }
      case arg_kind::value: {
        const value_state& state = values.at(&node);
        // Prints the stored canonical text, so numbers appear as they were understood, not as they
        // were typed.
        os << line << node.name << " = " << state.text
           << (state.is_default ? " (Default)" : "") << '\n';
        return;
      }
    }
  }
};

argument_tree::argument_tree() : impl_(std::make_unique<impl>()) {}
// Defined here because destroying the unique_ptr needs the complete impl type, which only this
// source file has.
argument_tree::~argument_tree() = default;

parse_status argument_tree::parse(int argc, const char* argv[], std::ostream& out,
                                  std::ostream& err) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "model";
  // With no arguments the usage goes to out and the failure line to err, and the result is failed,
  // unlike an explicit request for help, which returns done.
  if (argc <= 1) {
    print_usage(out, program);
    err << parse_failure << '\n';
    return parse_status::failed;
  }
  // Only the tokens and the read position start afresh; values and choices begin as the
  // constructor or an earlier parse left them.
  impl_->tokens.assign(argv + 1, argv + argc);
  impl_->position = 0;
  impl_->program = program;
  impl_->out = &out;
  impl_->err = &err;
  const outcome result = impl_->parse_top();
  // The caller owns the streams and may destroy them after this call, so the pointers are dropped.
  impl_->out = nullptr;
  impl_->err = nullptr;
  switch (result) {
    case outcome::ok: return parse_status::run;
    case outcome::done: return parse_status::done;
    case outcome::failed: break;
  }
  err << parse_failure << '\n';
  return parse_status::failed;
}

std::string argument_tree::text(const std::string& path) const {
  const arg_node& node = impl_->resolve(path);
  switch (node.kind) {
    // A list yields the name of its chosen option, so text("method") tells the caller which method
    // to run.
    case arg_kind::list: return impl_->choices.at(&node)->name;
    case arg_kind::value: return impl_->values.at(&node).text;
    case arg_kind::category: break;
  }
  throw std::logic_error(path + " is a group of arguments and has no value");
}

// Booleans are accepted too, as 0 or 1. A wrong path or type is a mistake in the calling code, not
// in the user's input, hence logic_error here and in the other accessors.
long long argument_tree::integer(const std::string& path) const {
  const arg_node& node = impl_->resolve(path);
  if (node.kind != arg_kind::value ||
      (node.type != arg_type::int_type && node.type != arg_type::unsigned_type &&
       node.type != arg_type::boolean_type))
    throw std::logic_error(path + " is not an integer argument");
  return impl_->values.at(&node).integer;
}

double argument_tree::real(const std::string& path) const {
  const arg_node& node = impl_->resolve(path);
  if (node.kind != arg_kind::value || node.type == arg_type::string_type ||
      node.type == arg_type::boolean_type)
    throw std::logic_error(path + " is not a numeric argument");
  // Integer arguments are readable as well, because convert stores their value in real too.
  return impl_->values.at(&node).real;
}

bool argument_tree::boolean(const std::string& path) const {
  const arg_node& node = impl_->resolve(path);
  if (node.kind != arg_kind::value || node.type != arg_type::boolean_type)
    throw std::logic_error(path + " is not a boolean argument");
  return impl_->values.at(&node).integer != 0;
}

bool argument_tree::is_default(const std::string& path) const {
  const arg_node& node = impl_->resolve(path);
  switch (node.kind) {
    // A list counts as default by its option's name alone, whatever was set among that option's
    // arguments.
    case arg_kind::list: return impl_->choices.at(&node)->name == node.default_value;
    case arg_kind::value: return impl_->values.at(&node).is_default;
    case arg_kind::category: break;
  }
  throw std::logic_error(path + " is a group of arguments and has no value");
}

// Replaces a default by the concrete value it stands for in this run, for example a seed of -1 by
// a number taken from the clock. Only the form of the number is checked here.
void argument_tree::resolve_default(const std::string& path, const std::string& value) {
  const arg_node& node = impl_->resolve(path);
  if (node.kind != arg_kind::value) throw std::logic_error(path + " is not a value argument");
  value_state& state = impl_->values.at(&node);
  // A value that differs from the default came from the user and must not be overwritten. One
  // typed equal to the default may be replaced.
  if (!state.is_default) throw std::logic_error(path + " was not left at its default");
  // Built separately and assigned last, so text that does not parse throws with the old value
  // still in place.
  value_state resolved;
  long long integer = 0;
  double real = 0;
  resolved.text = value;
  if (node.type == arg_type::real_type) {
    if (!parse_real(value, real)) throw std::invalid_argument("not a number: " + value);
    resolved.real = real;
    resolved.text = format_real(real);
  } else if (node.type != arg_type::string_type) {
    if (!parse_integer(value, integer)) throw std::invalid_argument("not an integer: " + value);
    resolved.integer = integer;
    resolved.real = static_cast<double>(integer);
    resolved.text = std::to_string(integer);
  }
  // Keeps the "(Default)" mark, so the echo shows the concrete value and still tells that the user
  // did not choose it.
  resolved.is_default = true;
  state = resolved;
}

void argument_tree::print(std::ostream& out, const std::string& prefix) const {
  // Starts from the root's children, so the root itself gets no line and the top-level arguments
  // are not indented.
  for (const arg_node& top : argument_table().children) impl_->print(out, prefix, top, 0);
}

}  // namespace cmdstan
