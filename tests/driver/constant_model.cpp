// Test model without parameters: generates twice_a = 2 * a and a standard
// normal draw.
#include <driver/model_factory.hpp>
#include <tests/driver/tiny_model.hpp>

namespace driver_test {

// Namespace scope keeps the map alive for the whole run, since get_stan_profile_data hands out a
// reference to it.
stan::math::profile_map profiles__;

class constant_model final : public tiny_model<constant_model> {
 public:
  constant_model(stan::io::var_context& context, std::ostream*) {
    // Empty dimensions ask for a scalar. The check comes before the read because indexing [0] is
    // only valid once a value is known to be present.
    context.validate_dims("data initialization", "a", "double", std::vector<size_t>{});
    a = context.vals_r("a")[0];
  }

  std::string model_name() const override { return "constant_model"; }

  static std::vector<tiny_parameter> parameters() { return {}; }
  static std::vector<std::string> generated() { return {"twice_a", "draw"}; }

  template <bool propto, typename T>
  T log_density(const std::vector<T>&) const {
    return 0;
  }

  void generate(const std::vector<double>&, boost::ecuyer1988& rng,
                std::vector<double>& out) const {
    // The order has to match generated(): with a = 3 the first value is 6, and the random draw
    // follows.
    out = {2 * a, stan::math::normal_rng(0, 1, rng)};
  }

 private:
  double a;
};

}  // namespace driver_test

stan::model::model_base& new_model(stan::io::var_context& data_context, unsigned int,
                                   std::ostream* msg_stream) {
  return *new driver_test::constant_model(data_context, msg_stream);
}

stan::math::profile_map& get_stan_profile_data() { return driver_test::profiles__; }
