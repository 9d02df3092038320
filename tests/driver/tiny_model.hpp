// A small frame for the driver's test models: scalar parameters (free or
// bounded below by 0) and scalar generated quantities. A model derives from
// tiny_model<Model> and provides
//   static std::vector<tiny_parameter> parameters();
//   static std::vector<std::string> generated();
//   template <bool propto, typename T> T log_density(const std::vector<T>&) const;
//   void generate(const std::vector<double>&, boost::ecuyer1988&, std::vector<double>&) const;
// Like generated models, constrained_param_names and unconstrained_param_names
// append to the vector they are given.
#ifndef LRM_TESTS_DRIVER_TINY_MODEL_HPP
#define LRM_TESTS_DRIVER_TINY_MODEL_HPP

#include <stan/model/model_header.hpp>

#include <limits>
#include <string>
#include <vector>

namespace driver_test {

// The order in which a model lists these settles the layout everywhere: the unconstrained vector,
// the values passed to log_density and the CSV columns.
struct tiny_parameter {
  std::string name;
  // If set, the sampler works on the logarithm of the value; otherwise the value is used as it is.
  bool positive;  // bounded below by 0
};

// The data of the normal test models: N and a vector y of N reals.
inline Eigen::VectorXd read_normal_data(const stan::io::var_context& context,
                                        const char* model_name) {
  // An empty list of dimensions means a scalar. The check throws if N is missing or has another
  // shape, so it must come before the [0] in the next statement.
  context.validate_dims("data initialization", "N", "int", std::vector<size_t>{});
  const int N = context.vals_i("N")[0];
  // Has to come before the cast to size_t below, where a negative N would turn into a huge length.
  stan::math::check_nonnegative(model_name, "N", N);
  context.validate_dims("data initialization", "y", "vector_d",
                        std::vector<size_t>{static_cast<size_t>(N)});
  std::vector<double> values = context.vals_r("y");
  // The Map is just a view of values, and returning it as a VectorXd copies the numbers before
  // values is destroyed.
  return Eigen::Map<Eigen::VectorXd>(values.data(), N);
}

// model_base_crtp implements Stan's virtual interface by calling the log_prob and write_array
// templates on Model. The class turns the flat unconstrained vector into named scalars for that
// interface and leaves the density and the generated quantities to Model.
template <typename Model>
class tiny_model : public stan::model::model_base_crtp<Model> {
 public:
  // Each parameter is one scalar, so the number of parameters is also the length of the
  // unconstrained vector.
  tiny_model() : stan::model::model_base_crtp<Model>(Model::parameters().size()) {}

  std::vector<std::string> model_compile_info() const override {
    return {"stanc_version = stanc3 v2.30.0", "stancflags = "};
  }

  // Reads the constrained values, evaluates the model's density on them and adds the log Jacobian
  // of the bounds. With jacobian__ false the added term remains 0, so the result is the density of
  // the constrained values alone.
  template <bool propto__ = false, bool jacobian__ = false, typename VecR, typename VecI,
            stan::require_vector_like_t<VecR>* = nullptr,
            stan::require_vector_like_vt<std::is_integral, VecI>* = nullptr>
  stan::scalar_type_t<VecR> log_prob(VecR& params_r, VecI& params_i,
                                     std::ostream* msgs = nullptr) const {
    using T = stan::scalar_type_t<VecR>;
    try {
      T log_jacobian = 0;
      std::vector<T> values = read<jacobian__>(params_r, params_i, log_jacobian);
      return self().template log_density<propto__>(values) + log_jacobian;
    } catch (const std::exception& e) {
      // Adds the location to the message and throws again, keeping the standard exception type, so
      // the callers can still tell a std::domain_error, which rejects a point, from other errors.
      // The return after the block is therefore not reached.
      stan::lang::rethrow_located(e, " (in 'tiny_model', line 1)");
    }
    return 0;
  }

  template <bool propto__ = false, bool jacobian__ = false, typename T>
  T log_prob(Eigen::Matrix<T, -1, 1>& params_r, std::ostream* msgs = nullptr) const {
    // The parameters are all real, so the integer vector that the other overload expects stays
    // empty.
    std::vector<int> params_i;
    return log_prob<propto__, jacobian__>(params_r, params_i, msgs);
  }

  // Fills vars with the constrained parameters followed by the generated quantities, the order of
  // constrained_param_names. With two parameters and two generated values vars has four elements,
  // or two if with_generated is false.
  template <typename RNG>
  void write_array(RNG& rng, std::vector<double>& params_r, std::vector<int>& params_i,
                   std::vector<double>& vars, bool with_transformed = true,
                   bool with_generated = true, std::ostream* msgs = nullptr) const {
    const std::size_t count = Model::parameters().size();
    // Sized and set to NaN first: if generate throws, the parameters are already stored and the
    // generated part stays NaN.
    vars.assign(count + (with_generated ? Model::generated().size() : 0),
                std::numeric_limits<double>::quiet_NaN());
    // Needed as an argument of read, which leaves it at 0 because no Jacobian is requested.
    double no_jacobian = 0;
    std::vector<double> values = read<false>(params_r, params_i, no_jacobian);
    std::copy(values.begin(), values.end(), vars.begin());
    if (!with_generated)
      return;
    // generate gets an empty vector to fill. It may not hold more values than Model::generated()
    // has names, as the copy at the end would then run past the end of vars.
    std::vector<double> generated;
    try {
      self().generate(values, rng, generated);
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, " (in 'tiny_model', line 2)");
    }
    std::copy(generated.begin(), generated.end(), vars.begin() + count);
  }

  // Works on std::vector copies and assigns the result at the end, which also resizes vars. If the
  // other overload throws, vars is left as it was.
  template <typename RNG>
  void write_array(RNG& rng, Eigen::VectorXd& params_r, Eigen::VectorXd& vars,
                   bool with_transformed = true, bool with_generated = true,
                   std::ostream* msgs = nullptr) const {
    std::vector<double> r(params_r.data(), params_r.data() + params_r.size());
    std::vector<int> params_i;
    std::vector<double> out;
    write_array(rng, r, params_i, out, with_transformed, with_generated, msgs);
    vars = Eigen::Map<Eigen::VectorXd>(out.data(), out.size());
  }

  void transform_inits(const stan::io::var_context& context, std::vector<int>& params_i,
                       std::vector<double>& vars, std::ostream* msgs = nullptr) const override {
    std::vector<double> constrained;
    // Looks the values up by name, so their order in the input doesn't matter. A parameter that is
    // missing or not a scalar throws before its first element is read.
    for (const tiny_parameter& p : Model::parameters()) {
      context.validate_dims("parameter initialization", p.name, "double",
                            std::vector<size_t>{});
      constrained.push_back(context.vals_r(p.name)[0]);
    }
    unconstrain_array(constrained, vars, msgs);
  }

  void transform_inits(const stan::io::var_context& context, Eigen::VectorXd& params_r,
                       std::ostream* msgs = nullptr) const override {
    std::vector<int> params_i;
    std::vector<double> vars;
    transform_inits(context, params_i, vars, msgs);
    params_r = Eigen::Map<Eigen::VectorXd>(vars.data(), vars.size());
  }

  // The inverse of read: lb_free(x, 0) is log(x), so sigma = 2 becomes 0.693147, and a negative
  // value such as -1 throws. constrained must hold at least one value per parameter, in the order
  // of parameters(), since it is indexed without a check.
  void unconstrain_array(const std::vector<double>& constrained, std::vector<double>& vars,
                         std::ostream* msgs = nullptr) const override {
    const std::vector<tiny_parameter> params = Model::parameters();
    vars.resize(params.size());
    try {
      for (std::size_t i = 0; i < params.size(); ++i)
        vars[i] = params[i].positive ? stan::math::lb_free(constrained[i], 0.0) : constrained[i];
    } catch (const std::exception& e) {
      stan::lang::rethrow_located(e, " (found before start of program)");
    }
  }

  void unconstrain_array(const Eigen::VectorXd& constrained, Eigen::VectorXd& vars,
                         std::ostream* msgs = nullptr) const override {
    std::vector<double> c(constrained.data(), constrained.data() + constrained.size());
    std::vector<double> v;
    unconstrain_array(c, v, msgs);
    vars = Eigen::Map<Eigen::VectorXd>(v.data(), v.size());
  }

  void get_param_names(std::vector<std::string>& names, bool with_transformed = true,
                       bool with_generated = true) const override {
    // This method replaces the contents of names, so the vector is cleared before
    // constrained_param_names appends to it.
    names.clear();
    constrained_param_names(names, with_transformed, with_generated);
  }

  void get_dims(std::vector<std::vector<size_t>>& dims, bool with_transformed = true,
                bool with_generated = true) const override {
    // Takes the names just to count them with the same flags. One empty list per name says that
    // each is a scalar.
    std::vector<std::string> names;
    constrained_param_names(names, with_transformed, with_generated);
    dims.assign(names.size(), std::vector<size_t>{});
  }

  // The order, parameters first and then generated quantities, has to stay the same as in
  // write_array, because names and values are matched by position.
  void constrained_param_names(std::vector<std::string>& names, bool with_transformed = true,
                               bool with_generated = true) const override {
    for (const tiny_parameter& p : Model::parameters())
      names.push_back(p.name);
    if (with_generated)
      for (const std::string& name : Model::generated())
        names.push_back(name);
  }

  // The names equal the constrained ones, as a lower bound keeps a scalar a scalar. Generated
  // quantities have no unconstrained form, so with_generated has no effect.
  void unconstrained_param_names(std::vector<std::string>& names, bool with_transformed = true,
                                 bool with_generated = true) const override {
    for (const tiny_parameter& p : Model::parameters())
      names.push_back(p.name);
  }

 private:
  // Valid only if Model itself derives from tiny_model<Model>, since the cast isn't checked at run
  // time.
  const Model& self() const { return static_cast<const Model&>(*this); }

  // Takes one number per parameter, in order. For a positive one, x becomes exp(x), and if
  // jacobian is true x is added to log_jacobian: x = 0.693147 gives the value 2 and adds 0.693147.
  // The sum is added to what the caller passed in, so it must start at 0.
  template <bool jacobian, typename VecR, typename VecI, typename T>
  std::vector<T> read(VecR& params_r, VecI& params_i, T& log_jacobian) const {
    stan::io::deserializer<T> in(params_r, params_i);
    std::vector<T> values;
    for (const tiny_parameter& p : Model::parameters())
      values.push_back(p.positive ? in.template read_constrain_lb<T, jacobian>(0, log_jacobian)
                                  : in.template read<T>());
    return values;
  }
};

}  // namespace driver_test

#endif
