// The variables that the JSON and R dump readers build, kept as the Stan
// library's readers keep them: per name its values, first index fastest, and
// its dimensions, ints apart from reals.
#ifndef LRM_DRIVER_DATA_CONTEXT_HPP
#define LRM_DRIVER_DATA_CONTEXT_HPP

#include <stan/io/var_context.hpp>

#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cmdstan {

class data_context : public stan::io::var_context {
 public:
  using reals = std::map<std::string, std::pair<std::vector<double>, std::vector<size_t>>>;
  using ints = std::map<std::string, std::pair<std::vector<int>, std::vector<size_t>>>;

  // validate_dims checks that the variable exists with the base type, then
  // its dimensions. In JSON a variable without elements matches every
  // declared shape without elements ("[]" has no shape of its own), and a
  // complex array holds its real parts, then its imaginary parts; in R dump
  // the shape must match and the parts alternate.
  enum class format { json, r_dump };
  explicit data_context(format source) : format_(source) {}

  reals& real_variables() { return reals_; }
  ints& int_variables() { return ints_; }

  bool contains_r(const std::string& name) const override;
  bool contains_i(const std::string& name) const override;
  std::vector<double> vals_r(const std::string& name) const override;
  std::vector<std::complex<double>> vals_c(const std::string& name) const override;
  std::vector<size_t> dims_r(const std::string& name) const override;
  std::vector<int> vals_i(const std::string& name) const override;
  std::vector<size_t> dims_i(const std::string& name) const override;
  void names_r(std::vector<std::string>& names) const override;
  void names_i(std::vector<std::string>& names) const override;
  void validate_dims(const std::string& stage, const std::string& name,
                     const std::string& base_type,
                     const std::vector<size_t>& dims_declared) const override;

 private:
  reals reals_;
  ints ints_;
  format format_;
};

}  // namespace cmdstan

#endif
