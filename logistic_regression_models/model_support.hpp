// Pieces both model classes share: the statement-location table and the data
// readers that copy one declared variable out of a var_context.
#ifndef LRM_MODEL_SUPPORT_HPP
#define LRM_MODEL_SUPPORT_HPP

#include <stan/model/model_header.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace lrm {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr int smallest_int = std::numeric_limits<int>::min();

// A statement's span in the model source; end_line 0 means "on the start line".
struct source_span {
  int line;
  int column;
  int end_column;
  int end_line = 0;
};

// Location texts indexed by statement id; entry 0 is the span-less prologue.
template <std::size_t N>
std::vector<std::string> make_locations(const char* file,
                                        const std::array<source_span, N>& spans) {
  std::vector<std::string> table;
  table.reserve(N + 1);
  table.emplace_back(" (found before start of program)");
  for (const source_span& s : spans) {
    std::string text = std::string(" (in '") + file + "', line " + std::to_string(s.line)
                       + ", column " + std::to_string(s.column);
    if (s.end_line == 0)
      text += " to column " + std::to_string(s.end_column);
    else
      text += " to line " + std::to_string(s.end_line) + ", column "
              + std::to_string(s.end_column);
    table.push_back(text + ")");
  }
  return table;
}

constexpr const char* data_stage = "data initialization";

// Flat values of a variable once validate_dims has passed; a context that
// returns fewer than the declared count is refused rather than over-read.
template <typename T>
void require_count(const std::vector<T>& values, std::size_t count, const char* name) {
  if (values.size() < count)
    throw std::runtime_error(std::string("variable ") + name + ": expected "
                             + std::to_string(count) + " values, found "
                             + std::to_string(values.size()));
}

inline int read_int(const stan::io::var_context& context, const char* name) {
  context.validate_dims(data_stage, name, "int", std::vector<size_t>{});
  std::vector<int> values = context.vals_i(name);
  require_count(values, 1, name);
  return values[0];
}

inline double read_real(const stan::io::var_context& context, const char* name) {
  context.validate_dims(data_stage, name, "double", std::vector<size_t>{});
  std::vector<double> values = context.vals_r(name);
  require_count(values, 1, name);
  return values[0];
}

// A real vector or matrix: storage sized rows x cols of NaN, then filled
// column-major from the context.
template <typename Storage>
void read_real_array(const stan::io::var_context& context, const char* name,
                     Storage& storage, int rows, int cols) {
  std::vector<size_t> dims{static_cast<size_t>(rows)};
  if (Storage::ColsAtCompileTime != 1)
    dims.push_back(static_cast<size_t>(cols));
  context.validate_dims(data_stage, name, "double", dims);
  storage = Storage::Constant(rows, cols, quiet_nan);
  std::vector<double> values = context.vals_r(name);
  require_count(values, storage.size(), name);
  std::copy(values.begin(), values.begin() + storage.size(), storage.data());
}

// The interface forms that only shape containers around a model's single
// implementations, write_array_impl and transform_inits_impl.

// An output row of `size` NaNs, overwritten by what write_array_impl writes
// (a failing draw keeps NaN in every column not yet written).
template <typename Model, typename RNG>
void write_row(const Model& model, RNG& rng, Eigen::Matrix<double, -1, 1>& params_r,
               Eigen::Matrix<double, -1, 1>& vars, std::size_t size, bool with_transformed,
               bool with_generated, std::ostream* msgs) {
  const auto n = static_cast<Eigen::Index>(size);
  if (vars.size() != n)
    vars.resize(n);
  vars.setConstant(quiet_nan);
  std::vector<int> params_i;
  model.write_array_impl(rng, params_r, params_i, vars, with_transformed, with_generated, msgs);
}

template <typename Model, typename RNG>
void write_row(const Model& model, RNG& rng, std::vector<double>& params_r,
               std::vector<int>& params_i, std::vector<double>& vars, std::size_t size,
               bool with_transformed, bool with_generated, std::ostream* msgs) {
  vars.assign(size, quiet_nan);
  model.write_array_impl(rng, params_r, params_i, vars, with_transformed, with_generated, msgs);
}

// unconstrain_array: a constrained parameter row freed by transform_inits_impl,
// through a local so that the two arguments may be the same vector.
template <typename Model, typename Vec>
void unconstrain_row(const Model& model, const Vec& constrained, Vec& unconstrained,
                     std::ostream* msgs) {
  const std::vector<int> params_i;
  Vec vars(model.num_params_r());
  std::fill(vars.data(), vars.data() + vars.size(), quiet_nan);
  model.transform_inits_impl(constrained, params_i, vars, msgs);
  unconstrained = std::move(vars);
}

// The Eigen form of transform_inits through the std::vector form.
template <typename Model>
void transform_inits_eigen(const Model& model, const stan::io::var_context& context,
                           Eigen::Matrix<double, -1, 1>& params_r, std::ostream* msgs) {
  std::vector<double> vars(static_cast<std::size_t>(params_r.size()), 0.0);
  std::vector<int> params_i;
  model.transform_inits(context, params_i, vars, msgs);
  params_r = Eigen::Map<Eigen::Matrix<double, -1, 1>>(vars.data(),
                                                      static_cast<Eigen::Index>(vars.size()));
}

}  // namespace lrm

#endif
