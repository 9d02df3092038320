/*
 * Answers the Stan library's questions about named variables from two maps, one of ints and one of
 * reals. An int variable also answers as a real one, by falling back from the real map to the int
 * map, but never the other way round. Lookups of an unknown name return empty results;
 * validate_dims is the place where a missing variable, a wrong type or a wrong shape becomes an
 * exception. The source format decides how complex numbers are laid out and how empty arrays are
 * matched.
 */
#include <driver/data_context.hpp>

#include <sstream>
#include <stdexcept>

namespace cmdstan {

namespace {

// No dimensions give 1, the count of a scalar, and a dimension of 0 makes the whole count 0.
std::size_t element_count(const std::vector<size_t>& dims) {
  std::size_t count = 1;
  for (size_t d : dims)
    count *= d;
  return count;
}

// The complex numbers of a flat array whose last dimension holds the two
// parts: the imaginary part offset values after the real part, or right
// after it (interleaved).
template <typename T>
std::vector<std::complex<double>> complex_values(const std::vector<T>& values,
                                                 const std::vector<size_t>& dims,
                                                 bool interleaved) {
  // Six values with dimensions {3, 2} give offset 3 and step 1, so result[1] is made of values[1]
  // and values[4]. Interleaved, the offset is 1 and the step 2, so it is made of values[2] and
  // values[3].
  std::size_t offset = 1;
  for (std::size_t i = 0; !interleaved && i + 1 < dims.size(); ++i)
    offset *= dims[i];
  const std::size_t step = interleaved ? 2 : 1;
  std::vector<std::complex<double>> result(values.size() / 2);
  for (std::size_t i = 0; i < result.size() && step * i + offset < values.size(); ++i)
    result[i] = {static_cast<double>(values[step * i]),
                 static_cast<double>(values[step * i + offset])};
  return result;
}

}  // namespace

bool data_context::contains_r(const std::string& name) const {
  return reals_.count(name) > 0 || contains_i(name);
}

bool data_context::contains_i(const std::string& name) const { return ints_.count(name) > 0; }

std::vector<double> data_context::vals_r(const std::string& name) const {
  auto real = reals_.find(name);
  if (real != reals_.end())
    return real->second.first;
  // Ints are converted into a new vector of doubles; the stored values keep their type.
  auto integer = ints_.find(name);
  if (integer != ints_.end())
    return std::vector<double>(integer->second.first.begin(), integer->second.first.end());
  return {};
}

std::vector<std::complex<double>> data_context::vals_c(const std::string& name) const {
  auto real = reals_.find(name);
  if (real != reals_.end())
    return complex_values(real->second.first, real->second.second, format_ == format::r_dump);
  auto integer = ints_.find(name);
  if (integer != ints_.end())
    return complex_values(integer->second.first, integer->second.second,
                          format_ == format::r_dump);
  return {};
}

std::vector<size_t> data_context::dims_r(const std::string& name) const {
  auto real = reals_.find(name);
  if (real != reals_.end())
    return real->second.second;
  return dims_i(name);
}

std::vector<int> data_context::vals_i(const std::string& name) const {
  auto integer = ints_.find(name);
  return integer == ints_.end() ? std::vector<int>() : integer->second.first;
}

std::vector<size_t> data_context::dims_i(const std::string& name) const {
  auto integer = ints_.find(name);
  return integer == ints_.end() ? std::vector<size_t>() : integer->second.second;
}

void data_context::names_r(std::vector<std::string>& names) const {
  // Earlier contents of names are dropped. Int variables are not listed here, although contains_r
  // accepts them.
  names.clear();
  for (const auto& variable : reals_)
    names.push_back(variable.first);
}

void data_context::names_i(std::vector<std::string>& names) const {
  names.clear();
  for (const auto& variable : ints_)
    names.push_back(variable.first);
}

void data_context::validate_dims(const std::string& stage, const std::string& name,
                                 const std::string& base_type,
                                 const std::vector<size_t>& dims_declared) const {
  // Throws on each call, so the code after a failed check can rely on that check having passed.
  auto fail = [&](const std::string& what, const std::string& details) {
    std::stringstream msg;
    msg << what << "; processing stage=" << stage << "; variable name=" << name << details;
    throw std::runtime_error(msg.str());
  };
  // A declared int must be stored as int, while other base types accept either map. If the name
  // exists only among the reals, the message speaks of non-int values instead of a missing
  // variable.
  if (base_type == "int" ? !contains_i(name) : !contains_r(name))
    fail(contains_r(name) ? "int variable contained non-int values" : "variable does not exist",
         "; base type=" + base_type);
  const std::vector<size_t> dims = dims_r(name);
  // For example, found {0} is accepted for declared {0, 3}, though the number of dimensions
  // differs.
  if (format_ == format::json && element_count(dims) == 0 && element_count(dims_declared) == 0)
    return;
  auto shapes = [&](const std::string& position) {
    std::stringstream text;
    text << position << "; dims declared=";
    dims_msg(text, dims_declared);
    text << "; dims found=";
    dims_msg(text, dims);
    return text.str();
  };
  // Must precede the loop, which indexes both vectors with one counter.
  if (dims.size() != dims_declared.size())
    fail("mismatch in number dimensions declared and found in context", shapes(""));
  for (std::size_t i = 0; i < dims.size(); ++i)
    if (dims_declared[i] != dims[i])
      fail("mismatch in dimension declared and found in context",
           shapes("; position=" + std::to_string(i)));
}

}  // namespace cmdstan
