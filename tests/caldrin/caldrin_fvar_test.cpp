// The model built with model_base's forward-over-reverse operations, which
// second-order methods reach through the same log density.
#include <logistic_regression_models/caldrin.hpp>

#include <gtest/gtest.h>
#include <stan/io/json/json_data.hpp>

#include <cmath>
#include <sstream>
#include <vector>

namespace {

using stan::math::fvar;
using stan::math::var;

TEST(CaldrinForwardOverReverse, TangentIsTheDirectionalDerivative) {
  std::istringstream json(
      "{\"N\": 3, \"N_test\": 1, \"d\": 2, \"y_train\": [1, 0, 1],"
      " \"x_train\": [[1, 0.5], [1, -1.5], [0.2, 2]], \"x_test\": [[1, 1]]}");
  stan::json::json_data data(json);
  caldrin_model_namespace::caldrin_model model(data);
  // The fvar overloads are called through model_base, so the test takes the same virtual entry
  // points as the second-order methods.
  const stan::model::model_base& base = model;

  const std::vector<std::vector<double>> x{{1, 0.5}, {1, -1.5}, {0.2, 2}};
  const std::vector<int> y{1, 0, 1};
  const std::vector<double> theta{0.7, -0.4};
  const std::vector<double> direction{1.0, 3.0};
  const double pi = 3.14159265358979323846;
  // With two coefficients the prior's constant is 2 * 0.5 * log(2 pi), which is log(2 pi).
  double value = -0.5 * (theta[0] * theta[0] + theta[1] * theta[1]) - std::log(2 * pi);
  double derivative = -theta[0] * direction[0] - theta[1] * direction[1];
  double curvature = -(direction[0] * direction[0] + direction[1] * direction[1]);
  for (int i = 0; i < 3; ++i) {
    const double eta = x[i][0] * theta[0] + x[i][1] * theta[1];
    const double slope = x[i][0] * direction[0] + x[i][1] * direction[1];
    const double p = 1 / (1 + std::exp(-eta));
    value += y[i] * eta - std::log1p(std::exp(eta));
    derivative += (y[i] - p) * slope;
    // curvature gathers direction' H direction: the prior gives -(1 + 9) = -10 and record i takes
    // off p (1 - p) slope^2.
    curvature -= p * (1 - p) * slope * slope;
  }

  for (int form = 0; form < 4; ++form) {
    SCOPED_TRACE(form);
    Eigen::Matrix<fvar<var>, -1, 1> point(2);
    for (int k = 0; k < 2; ++k)
      point(k) = fvar<var>(theta[k], direction[k]);
    fvar<var> lp = form == 0   ? base.log_prob(point, nullptr)
                   : form == 1 ? base.log_prob_jacobian(point, nullptr)
                   : form == 2 ? base.log_prob_propto(point, nullptr)
                               : base.log_prob_propto_jacobian(point, nullptr);
    // Forms 2 and 3 are the propto ones, which drop the prior's constant; adding log(2 pi) to
    // value cancels it there.
    const double constant = form >= 2 ? std::log(2 * pi) : 0.0;
    EXPECT_NEAR(lp.val().val(), value + constant, 1e-12);
    EXPECT_NEAR(lp.d().val(), derivative, 1e-12);
    // Reverse over the tangent: the Hessian times the direction, projected.
    lp.d().grad();
    // After grad() the adjoint of point(k).val() is entry k of the Hessian times the direction;
    // weighting by direction and adding gives one number to hold against curvature.
    EXPECT_NEAR(point(0).val().adj() * direction[0] + point(1).val().adj() * direction[1],
                curvature, 1e-12);
    // Frees the tape before the next form records its own nodes.
    stan::math::recover_memory();
  }
}

}  // namespace
