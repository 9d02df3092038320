// Test model with generated quantities: y ~ normal(mu, 1), then a replicate
// draw y_rep ~ normal(mu, 1) and mu_sq = mu^2.
#include <driver/model_factory.hpp>
#include <tests/driver/tiny_model.hpp>

namespace driver_test {

stan::math::profile_map profiles__;

class replicate_model final : public tiny_model<replicate_model> {
 public:
  replicate_model(stan::io::var_context& context, std::ostream*)
      : y(read_normal_data(context, "replicate_model")) {}

  std::string model_name() const override { return "replicate_model"; }

  static std::vector<tiny_parameter> parameters() { return {{"mu", false}}; }
  // The names follow the order in which generate fills out: the replicate draw first, then the
  // square.
  static std::vector<std::string> generated() { return {"y_rep", "mu_sq"}; }

  template <bool propto, typename T>
  T log_density(const std::vector<T>& p) const {
    // No prior is added, so mu has a flat one and the data alone decide its posterior.
    return stan::math::normal_lpdf<propto>(y, p[0], 1);
  }

  void generate(const std::vector<double>& p, boost::ecuyer1988& rng,
                std::vector<double>& out) const {
    // The assignment replaces whatever out held, so its size is 2 after each call. With p[0] = 3
    // the second entry is 9; the first takes a draw from rng and advances it.
    out = {stan::math::normal_rng(p[0], 1, rng), p[0] * p[0]};
  }

 private:
  Eigen::VectorXd y;
};

}  // namespace driver_test

stan::model::model_base& new_model(stan::io::var_context& data_context, unsigned int,
                                   std::ostream* msg_stream) {
  return *new driver_test::replicate_model(data_context, msg_stream);
}

// The map must exist for this function to return, although log_density here opens no timer.
stan::math::profile_map& get_stan_profile_data() { return driver_test::profiles__; }
