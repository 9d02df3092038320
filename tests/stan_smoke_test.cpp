// The toolchain compiles the Stan headers and reverse-mode autodiff works.
#include <stan/model/model_header.hpp>
#include <gtest/gtest.h>

TEST(StanSmoke, GradientOfLogisticLogDensity) {
  stan::math::var x = 0.7;
  stan::math::var f = stan::math::log_inv_logit(x) + stan::math::normal_lpdf(x, 0, 1);
  f.grad();
  // d/dx [log inv_logit(x) - x^2/2] = 1 - inv_logit(x) - x
  EXPECT_NEAR(x.adj(), 1 - stan::math::inv_logit(0.7) - 0.7, 1e-12);
  stan::math::recover_memory();
}
