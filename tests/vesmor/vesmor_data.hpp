// Small vesmor data sets built in the tests, handed to the model as an
// array_var_context.
#ifndef LRM_TESTS_VESMOR_DATA_HPP
#define LRM_TESTS_VESMOR_DATA_HPP

#include <logistic_regression_models/vesmor.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace vesmor_test {

using vesmor_model_namespace::vesmor_model;

// Chainable builder that keeps each variable as a flat value list plus its dimensions. The setters
// and remove keep a name in at most one of the two maps, so a variable never reaches the context
// as both integer and real.
class data_set {
 public:
  // A valid data set for d features: one group of two records, one monomial
  // (so no statistics), no cubic terms and no pairing rows.
  static data_set minimal(int d) {
    // Only the array sizes are clamped to zero. The entry "d" keeps its negative value, so a test
    // can hand the model a negative d without the cast producing a huge allocation here.
    const std::size_t n = static_cast<std::size_t>(d < 0 ? 0 : d);
    data_set data;
    // Empty tables still carry their full dimensions, such as 0 by n, because the shape of an
    // array is declared separately from its values.
    data.set_int("d", d)
        .set_int("P", 1)
        .set_real("N", {2}, {1})
        .set_real("s", 5.0)
        .set_int("mon_terms", 1)
        .set_int("mult_terms3", 0)
        .set_int("i_4_terms_m_m", 0)
        .set_int("i_4_terms_m_m_I", 0)
        .set_int("i_4_terms_m_mu", 0)
        .set_int("i_6_terms_m_m_mu", 0)
        .set_real("multinomial_coefficients3", {}, {0})
        .set_real("multinomial_exponents3", {}, {0, n})
        .set_int("t_m", {1, 1}, {1, 2})
        .set_int("t_m_I", std::vector<int>(2 * n, 1), {1, n, 2})
        .set_int("t_m_m", {1, 1}, {1, 1, 2})
        .set_int("i_partitions_4_m_m", {}, {0, 3, 2, 3})
        .set_int("i_partitions_4_m_m_I", {}, {0, 3, 2, 3})
        .set_int("i_partitions_4_m_mu", {}, {0, 3, 2, 3})
        .set_int("i_partitions_6_m_m_mu", {}, {0, 15, 3, 3})
        .set_int("degrees_m", {0}, {1})
        .set_int("lkj", 2)
        .set_real("pert_ss", {}, {1, 0})
        .set_real("DP_VAR", {}, {1, 0});
    return data;
  }

  // Replaces any earlier entry of this name, whatever its type. The values are not checked against
  // the dimensions, so a test can also pass a mismatched pair.
  data_set& set_int(const std::string& name, std::vector<int> values,
                    std::vector<std::size_t> dims) {
    // Dropping the real entry lets a test change the type of a variable that minimal() has already
    // set.
    real_.erase(name);
    int_[name] = {std::move(values), std::move(dims)};
    return *this;
  }
  // A scalar is one value with an empty dimension list, which differs from an array of length one
  // with dimensions {1}.
  data_set& set_int(const std::string& name, int value) { return set_int(name, {value}, {}); }

  data_set& set_real(const std::string& name, std::vector<double> values,
                     std::vector<std::size_t> dims) {
    int_.erase(name);
    real_[name] = {std::move(values), std::move(dims)};
    return *this;
  }
  data_set& set_real(const std::string& name, double value) {
    return set_real(name, {value}, {});
  }

  // Removing a name that is not present does nothing, so the call works for either type without
  // knowing which map holds it.
  data_set& remove(const std::string& name) {
    int_.erase(name);
    real_.erase(name);
    return *this;
  }

  // Flattens both maps into the parallel lists of the context. Values of all variables of one type
  // are joined end to end and told apart only by the dimensions, so names, values and dimensions
  // must be appended in the same order.
  stan::io::array_var_context context() const {
    std::vector<std::string> names_r, names_i;
    std::vector<double> values_r;
    std::vector<int> values_i;
    std::vector<std::vector<std::size_t>> dims_r, dims_i;
    for (const auto& [name, v] : real_) {
      names_r.push_back(name);
      values_r.insert(values_r.end(), v.first.begin(), v.first.end());
      dims_r.push_back(v.second);
    }
    for (const auto& [name, v] : int_) {
      names_i.push_back(name);
      values_i.insert(values_i.end(), v.first.begin(), v.first.end());
      dims_i.push_back(v.second);
    }
    return stan::io::array_var_context(names_r, values_r, dims_r, names_i, values_i, dims_i);
  }

  // Builds a new model from the present state on each call, so later changes to the data set do
  // not affect models already made. Exceptions from the constructor pass through to the caller.
  std::unique_ptr<vesmor_model> model() const {
    stan::io::array_var_context c = context();
    return std::make_unique<vesmor_model>(c, 0, nullptr);
  }

 private:
  std::map<std::string, std::pair<std::vector<int>, std::vector<std::size_t>>> int_;
  std::map<std::string, std::pair<std::vector<double>, std::vector<std::size_t>>> real_;
};

// The location text of a statement on one line, or spanning lines.
inline std::string located(int line, int column, int end_column) {
  return " (in 'logistic_regression_models/vesmor', line " + std::to_string(line)
         + ", column " + std::to_string(column) + " to column " + std::to_string(end_column)
         + ")";
}
// With four numbers the third is the end line, not the end column, so the number of arguments
// alone selects the form.
inline std::string located(int line, int column, int end_line, int end_column) {
  return " (in 'logistic_regression_models/vesmor', line " + std::to_string(line)
         + ", column " + std::to_string(column) + " to line " + std::to_string(end_line)
         + ", column " + std::to_string(end_column) + ")";
}
inline const std::string before_program = " (found before start of program)";

// Runs f, which must throw exactly E with the message "Exception: " +
// message + location.
template <typename E, typename F>
void expect_located(F&& f, const std::string& message, const std::string& location) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected " << message;
  } catch (const std::exception& e) {
    // typeid on the caught reference gives the dynamic type, so an exception class derived from E
    // fails here although a catch of E would accept it.
    EXPECT_EQ(std::string(typeid(e).name()), std::string(typeid(E).name())) << e.what();
    EXPECT_EQ(std::string(e.what()), "Exception: " + message + location);
  }
}

// Unconstrained values of d features: theta, L_Omega, tau, theta_norm.
inline std::vector<double> unconstrained(std::vector<double> theta, std::vector<double> L_Omega,
                                         std::vector<double> tau, double theta_norm) {
  // The order must match the one in which the model reads its parameters. For d = 3 the lengths
  // are 3, 3, 3 and 1; nothing here checks them.
  std::vector<double> x = theta;
  x.insert(x.end(), L_Omega.begin(), L_Omega.end());
  x.insert(x.end(), tau.begin(), tau.end());
  x.push_back(theta_norm);
  return x;
}

}  // namespace vesmor_test

#endif
