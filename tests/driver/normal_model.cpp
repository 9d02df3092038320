// Test model: y ~ normal(mu, sigma) with mu ~ normal(0, 10) and
// sigma ~ exponential(1); the likelihood is profiled; no generated quantities.
#include <driver/model_factory.hpp>
#include <tests/driver/tiny_model.hpp>

namespace driver_test {

// Kept at namespace scope because log_density is const and builds a new timer on each call: the
// map carries the totals from one evaluation to the next, and get_stan_profile_data hands it out
// by reference.
stan::math::profile_map profiles__;

class normal_model final : public tiny_model<normal_model> {
 public:
  normal_model(stan::io::var_context& context, std::ostream*)
      : y(read_normal_data(context, "normal_model")) {}

  std::string model_name() const override { return "normal_model"; }

  // The order must match log_density, which reads p[0] as the mean and p[1] as the scale.
  static std::vector<tiny_parameter> parameters() { return {{"mu", false}, {"sigma", true}}; }
  static std::vector<std::string> generated() { return {}; }

  template <bool propto, typename T>
  T log_density(const std::vector<T>& p) const {
    T lp = stan::math::normal_lpdf<propto>(p[0], 0, 10)
           + stan::math::exponential_lpdf<propto>(p[1], 1);
    {
      // The timer stops in its destructor, so the inner braces end the measured section before the
      // return and leave both priors out of it.
      stan::math::profile<T> timer("likelihood", profiles__);
      lp += stan::math::normal_lpdf<propto>(y, p[0], p[1]);
    }
    return lp;
  }

  void generate(const std::vector<double>&, boost::ecuyer1988&, std::vector<double>&) const {}

 private:
  Eigen::VectorXd y;
};

}  // namespace driver_test

stan::model::model_base& new_model(stan::io::var_context& data_context, unsigned int,
                                   std::ostream* msg_stream) {
  return *new driver_test::normal_model(data_context, msg_stream);
}

stan::math::profile_map& get_stan_profile_data() { return driver_test::profiles__; }
