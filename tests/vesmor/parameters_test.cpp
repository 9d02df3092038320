// The four parameters: constraining reads with and without Jacobian, the
// transformed parameters, and the way back from initial values.
#include "vesmor_data.hpp"

#include <boost/random/additive_combine.hpp>

#include <cmath>
#include <limits>

namespace {

using namespace vesmor_test;
using vesmor_model_namespace::parameter_values;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Constrained values of one point, L_Omega given column-major.
stan::io::array_var_context inits(std::size_t d, std::vector<double> theta,
                                  std::vector<double> L_Omega, std::vector<double> tau,
                                  double theta_norm) {
  // The context cuts one flat list into variables by their dims, in the order of the names, so the
  // values have to be appended in that same order.
  std::vector<double> values = theta;
  values.insert(values.end(), L_Omega.begin(), L_Omega.end());
  values.insert(values.end(), tau.begin(), tau.end());
  values.push_back(theta_norm);
  return stan::io::array_var_context(
      std::vector<std::string>{"theta", "L_Omega", "tau", "theta_norm"}, values,
      std::vector<std::vector<size_t>>{{d}, {d, d}, {d}, {}});
}

const std::vector<double> identity2{1, 0, 0, 1};

// Runs the model's own reading template for double or var. The caller sets the starting value of
// log_jacobian: the read adds to it when jacobian is true and leaves it unchanged when false. x is
// taken by value because the deserializer views its storage, and the copy lives until the read has
// returned.
template <bool jacobian, typename T = double>
parameter_values<T> read(const vesmor_model& model, std::vector<T> x, T& log_jacobian) {
  std::vector<int> params_i;
  stan::io::deserializer<T> in(x, params_i);
  int statement_index = 0;
  return model.read_parameters<jacobian>(in, log_jacobian, statement_index);
}

// The log-Jacobian of a (lower, upper) logistic transform at y.
double logistic_term(double lower, double upper, double y) {
  // With p = 1 / (1 + exp(-y)) the derivative is (upper - lower) * p * (1 - p), and log(p * (1 -
  // p)) = -|y| - 2 * log(1 + exp(-|y|)). Using |y| keeps exp from overflowing. At y = 0 on (0, 2)
  // the result is log 2 - 2 log 2 = -log 2.
  return std::log(upper - lower) - std::fabs(y) - 2 * std::log1p(std::exp(-std::fabs(y)));
}

std::vector<double> row(const vesmor_model& model, std::vector<double> x,
                        bool with_transformed) {
  boost::ecuyer1988 rng(1);
  std::vector<int> params_i;
  std::vector<double> out;
  model.write_array(rng, x, params_i, out, with_transformed, false, nullptr);
  return out;
}

// The Jacobian term of the unit vector is minus half the squared length of its free values: (3, 4)
// gives -25/2 = -12.5 and (6, 8) gives -100/2 = -50, though both point the same way and yield
// theta = (0.6, 0.8).
TEST(VesmorParameterReads, ThetaIsTheDirectionOfItsFreeValues) {
  auto model = data_set::minimal(2).model();
  // Two equal tau terms and one for theta_norm. L_Omega adds nothing, because its free value 0
  // gives log(1 - tanh(0)^2) = 0.
  const double fixed_terms = 2 * logistic_term(0, 2, 0.5) + logistic_term(0.001, 5, -1);
  for (const auto& [free, jacobian_term] :
       std::vector<std::pair<std::vector<double>, double>>{{{3, 4}, -12.5}, {{6, 8}, -50}}) {
    SCOPED_TRACE(free[0]);
    double lj = 0;
    parameter_values<double> p
        = read<true>(*model, unconstrained(free, {0}, {0.5, 0.5}, -1), lj);
    EXPECT_DOUBLE_EQ(p.theta(0), 0.6);
    EXPECT_DOUBLE_EQ(p.theta(1), 0.8);
    EXPECT_NEAR(lj, jacobian_term + fixed_terms, 1e-12);

    double no_jacobian = 0;
    read<false>(*model, unconstrained(free, {0}, {0.5, 0.5}, -1), no_jacobian);
    EXPECT_EQ(no_jacobian, 0);
  }
}

TEST(VesmorParameterReads, ConstrainsEveryParameterWithItsJacobian) {
  auto model = data_set::minimal(2).model();
  const double y_L = 0.3, y_tau1 = -1.5, y_tau2 = 2, y_norm = 0.7;
  double lj = 0;
  parameter_values<double> p
      = read<true>(*model, unconstrained({1, 0}, {y_L}, {y_tau1, y_tau2}, y_norm), lj);
  const double z = std::tanh(y_L);
  EXPECT_DOUBLE_EQ(p.L_Omega(0, 0), 1);
  EXPECT_DOUBLE_EQ(p.L_Omega(0, 1), 0);
  EXPECT_DOUBLE_EQ(p.L_Omega(1, 0), z);
  EXPECT_DOUBLE_EQ(p.L_Omega(1, 1), std::sqrt(1 - z * z));
  EXPECT_DOUBLE_EQ(p.tau(0), 2 / (1 + std::exp(-y_tau1)));
  EXPECT_DOUBLE_EQ(p.tau(1), 2 / (1 + std::exp(-y_tau2)));
  EXPECT_DOUBLE_EQ(p.theta_norm, 0.001 + 4.999 / (1 + std::exp(-y_norm)));
  EXPECT_DOUBLE_EQ(p.sqrt_norm, std::sqrt(p.theta_norm));
  EXPECT_DOUBLE_EQ(p.theta_DP_scaled(0), p.sqrt_norm);
  EXPECT_DOUBLE_EQ(p.theta_DP_scaled(1), 0);
  // The terms in order: -(1^2 + 0^2) / 2 for theta, log(1 - z^2) from the derivative of tanh for
  // L_Omega, then the two tau values and theta_norm.
  const double expected = -0.5 + std::log1p(-z * z) + logistic_term(0, 2, y_tau1)
                          + logistic_term(0, 2, y_tau2) + logistic_term(0.001, 5, y_norm);
  EXPECT_NEAR(lj, expected, 1e-12);

  // The autodiff instance computes the same values.
  stan::math::var lj_var = 0;
  std::vector<stan::math::var> x_var;
  for (double v : unconstrained({1, 0}, {y_L}, {y_tau1, y_tau2}, y_norm))
    x_var.emplace_back(v);
  parameter_values<stan::math::var> q = read<true>(*model, x_var, lj_var);
  EXPECT_NEAR(lj_var.val(), expected, 1e-12);
  EXPECT_DOUBLE_EQ(q.theta_DP_scaled(0).val(), p.theta_DP_scaled(0));
  // Releases the autodiff memory that q and lj_var point into, so their values must be read before
  // this call.
  stan::math::recover_memory();
}

TEST(VesmorParameterReads, ThetaNormWithoutUpperBound) {
  auto model = data_set::minimal(2).set_real("s", inf).model();
  // With s infinite theta_norm has just a lower bound: it is exp(y) + 0.001 with log-Jacobian y.
  // Subtracting the read at y = 0 cancels the terms of the other parameters and leaves 2.5.
  double lj_at_zero = 0, lj = 0;
  read<true>(*model, unconstrained({1, 0}, {0}, {0, 0}, 0), lj_at_zero);
  parameter_values<double> p = read<true>(*model, unconstrained({1, 0}, {0}, {0, 0}, 2.5), lj);
  EXPECT_DOUBLE_EQ(p.theta_norm, std::exp(2.5) + 0.001);
  EXPECT_NEAR(lj - lj_at_zero, 2.5, 1e-12);
}

TEST(VesmorWriteArray, FailuresAreLocatedAndLeaveTheRowNaN) {
  struct failure {
    const char* name;
    double s;
    std::vector<double> x;
    const std::type_info& type;
    std::string message;
    std::string location;
  };
  // The vector that is one value short has 5 of the 6 needed, so theta, L_Omega and tau are read
  // and the error falls on theta_norm, the last one. An s that is NaN or too small also surfaces
  // there, since the data intake does not check its range.
  const std::vector<failure> failures{
      {"free theta all zeros", 5, unconstrained({0, 0}, {0}, {0, 0}, 0),
       typeid(std::domain_error), "unit_vector_constrain: norm is 0, but must be positive finite!",
       located(67, 2, 25)},
      {"unconstrained vector one short", 5, {1, 0, 0, 0, 0}, typeid(std::runtime_error),
       "no more scalars to read", located(74, 2, 44)},
      {"s below the lower bound of theta_norm", 0.0005, unconstrained({1, 0}, {0}, {0, 0}, 0),
       typeid(std::domain_error), "lub_constrain: lb is 0.001, but must be less than 0.000500",
       located(74, 2, 44)},
      {"s NaN", nan, unconstrained({1, 0}, {0}, {0, 0}, 0), typeid(std::domain_error),
       "lub_constrain: lb is 0.001, but must be less than nan", located(74, 2, 44)},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.name);
    auto model = data_set::minimal(2).set_real("s", f.s).model();
    boost::ecuyer1988 rng(1);
    std::vector<int> params_i;
    std::vector<double> out{1, 2, 3};
    std::vector<double> x = f.x;
    try {
      model->write_array(rng, x, params_i, out, true, false, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(typeid(e).name()), std::string(f.type.name())) << e.what();
      EXPECT_EQ(std::string(e.what()), "Exception: " + f.message + f.location);
    }
    // The row is sized for 9 parameter values and 3 transformed ones, whatever out held before.
    // Parameters read before the failure do not show up in it, so a caller sees NaN and not a
    // half-written draw.
    ASSERT_EQ(out.size(), 12u);
    for (double v : out)
      EXPECT_TRUE(std::isnan(v));
  }
}

// --- transform_inits ------------------------------------------------------------

std::vector<double> free_values(const vesmor_model& model, const stan::io::var_context& c) {
  std::vector<int> params_i;
  std::vector<double> out;
  model.transform_inits(c, params_i, out, nullptr);
  return out;
}

// Freeing inverts the constraints: theta is its own free value, tau = 1 is the middle of (0, 2)
// and gives 0, and theta_norm = v gives log((v - 0.001) / (s - v)), which is +infinity at s and
// -infinity at 0.001. Values on the bounds are thus accepted. With s infinite the formula becomes
// log(v - 0.001).
TEST(VesmorTransformInits, FreesEachParameterAtItsBounds) {
  auto model = data_set::minimal(2).model();
  const double a = 0.6, b = 0.8;
  std::vector<double> x = free_values(*model, inits(2, {a, b}, identity2, {1, 1}, 5));
  ASSERT_EQ(x.size(), 6u);
  EXPECT_EQ(x[0], a);
  EXPECT_EQ(x[1], b);
  EXPECT_NEAR(x[2], 0, 1e-15);
  EXPECT_EQ(x[3], 0);
  EXPECT_EQ(x[4], 0);
  EXPECT_EQ(x[5], inf);
  EXPECT_EQ(free_values(*model, inits(2, {a, b}, identity2, {1, 1}, 0.001))[5], -inf);
  EXPECT_NEAR(free_values(*model, inits(2, {a, b}, identity2, {1, 1}, 2.5))[5],
              std::log((2.5 - 0.001) / (5 - 2.5)), 1e-12);

  auto unbounded = data_set::minimal(2).set_real("s", inf).model();
  EXPECT_NEAR(free_values(*unbounded, inits(2, {a, b}, identity2, {1, 1}, 4))[5],
              std::log(4 - 0.001), 1e-15);
}

TEST(VesmorTransformInits, AcceptsThetaWithinTheUnitTolerance) {
  auto model = data_set::minimal(2).model();
  // The squared length exceeds 1 by 5e-9, which is accepted, while the next test shows that an
  // excess of 2e-8 is not. The value comes back as given, not rescaled to length 1.
  const double almost = std::sqrt(1 + 5e-9);
  std::vector<double> x = free_values(*model, inits(2, {almost, 0}, identity2, {1, 1}, 1));
  EXPECT_EQ(x[0], almost);
  EXPECT_EQ(x[1], 0);
}

TEST(VesmorTransformInits, RejectsInvalidInitialValuesAsDomainErrors) {
  struct bad_init {
    const char* name;
    double s;
    std::vector<double> theta;
    std::vector<double> tau;
    double theta_norm;
    std::string message;
  };
  // The first message ends in "but is 1" because the sum 1.00000002 is printed with six
  // significant digits. The element of tau is reported with a 1-based index. With s infinite the
  // check is on the lower bound alone, and the message comes from lb_free in place of lub_free.
  const std::vector<bad_init> cases{
      {"theta off the unit circle", 5, {std::sqrt(1 + 2e-8), 0}, {1, 1}, 1,
       "stan::math::unit_vector_free: Unit vector variable is not a valid unit vector. The "
       "sum of the squares of the elements should be 1, but is 1"},
      {"theta NaN", 5, {nan, 0}, {1, 1}, 1,
       "stan::math::unit_vector_free: Unit vector variable is not a valid unit vector. The "
       "sum of the squares of the elements should be 1, but is nan"},
      {"tau above 2", 5, {1, 0}, {1, 2.5}, 1,
       "lub_free: Bounded variable[2] is 2.5, but must be in the interval [0, 2]"},
      {"theta_norm below its lower bound", 5, {1, 0}, {1, 1}, 0.0009,
       "lub_free: Bounded variable is 0.0009, but must be in the interval [0.001, 5]"},
      {"theta_norm above s", 5, {1, 0}, {1, 1}, 5.5,
       "lub_free: Bounded variable is 5.5, but must be in the interval [0.001, 5]"},
      {"theta_norm below its lower bound, s infinite", inf, {1, 0}, {1, 1}, 0.0009,
       "lb_free: Lower bounded variable is 0.0009, but must be greater than or equal to "
       "0.001000"},
  };
  for (const bad_init& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = data_set::minimal(2).set_real("s", c.s).model();
    stan::io::array_var_context context = inits(2, c.theta, identity2, c.tau, c.theta_norm);
    // These failures carry the before_program location and not that of the parameter's
    // declaration.
    expect_located<std::domain_error>([&] { free_values(*model, context); }, c.message,
                                      before_program);
  }
}

TEST(VesmorTransformInits, UsesOnlyTheLowerTriangleOfLOmega) {
  auto model = data_set::minimal(2).model();
  const double c = 0.6, r = 0.8;
  std::vector<double> plain = free_values(*model, inits(2, {1, 0}, {1, c, 0, r}, {1, 1}, 1));
  // The third value in column order is the entry above the diagonal. Setting it to 7 leaves the
  // free value atanh(0.6) = 0.6931 unchanged, whereas flipping the sign of the entry below the
  // diagonal flips the free value.
  std::vector<double> upper = free_values(*model, inits(2, {1, 0}, {1, c, 7, r}, {1, 1}, 1));
  std::vector<double> lower = free_values(*model, inits(2, {1, 0}, {1, -c, 0, r}, {1, 1}, 1));
  EXPECT_NEAR(plain[2], std::atanh(c), 1e-12);
  EXPECT_EQ(upper[2], plain[2]);
  EXPECT_NEAR(lower[2], -plain[2], 1e-12);
}

// theta = (2, 3, 6) / 7; L_Omega's rows (1, 0, 0), (0.6, 0.8, 0), (0, 0.6, 0.8).
const std::vector<double> theta3{2.0 / 7, 3.0 / 7, 6.0 / 7};
// Listed column by column: (1, 0.6, 0), (0, 0.8, 0.6), (0, 0, 0.8).
const std::vector<double> L_Omega3{1, 0.6, 0, 0, 0.8, 0.6, 0, 0, 0.8};
const std::vector<double> tau3{0.5, 1, 1.5};

// The 16 constrained values go to 10 free ones and back, then to free ones again through
// unconstrain_array, with theta_norm bounded above by s = 5 and without an upper bound.
TEST(VesmorTransformInits, RoundTripReturnsTheInitialValues) {
  for (double s : {5.0, inf}) {
    SCOPED_TRACE(s);
    auto model = data_set::minimal(3).set_real("s", s).model();
    stan::io::array_var_context context = inits(3, theta3, L_Omega3, tau3, 2.2);
    std::vector<double> x = free_values(*model, context);
    ASSERT_EQ(x.size(), 10u);
    std::vector<double> expected = theta3;
    expected.insert(expected.end(), L_Omega3.begin(), L_Omega3.end());
    expected.insert(expected.end(), tau3.begin(), tau3.end());
    expected.push_back(2.2);
    std::vector<double> back = row(*model, x, false);
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(back[i], expected[i], 1e-12) << "position " << i;

    // unconstrain_array is the same inverse, on the constrained row.
    std::vector<double> again;
    model->unconstrain_array(back, again, nullptr);
    ASSERT_EQ(again.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      EXPECT_NEAR(again[i], x[i], 1e-9) << "position " << i;
    Eigen::VectorXd back_eigen = Eigen::Map<Eigen::VectorXd>(back.data(), back.size());
    Eigen::VectorXd again_eigen;
    model->unconstrain_array(back_eigen, again_eigen, nullptr);
    EXPECT_EQ(std::vector<double>(again_eigen.data(), again_eigen.data() + again_eigen.size()),
              again);
    // Input and output may be the same vector.
    model->unconstrain_array(back, back, nullptr);
    // The shared vector shrinks from 16 to 10 values, so the result must not depend on input that
    // resizing or writing the output has already replaced.
    EXPECT_EQ(back, again);
  }
}

TEST(VesmorTransformInits, EigenFormMatchesAndResizes) {
  auto model = data_set::minimal(3).model();
  stan::io::array_var_context context = inits(3, theta3, L_Omega3, tau3, 2.2);
  const std::vector<double> expected = free_values(*model, context);
  // 10 values are due: the starting vectors are empty, too short and too long.
  for (Eigen::Index start : {0, 4, 25}) {
    Eigen::VectorXd out = Eigen::VectorXd::Constant(start, 9.0);
    model->transform_inits(context, out, nullptr);
    EXPECT_EQ(std::vector<double>(out.data(), out.data() + out.size()), expected);
  }
  // Through the model_base interface as well.
  const stan::model::model_base& base = *model;
  Eigen::VectorXd out;
  base.transform_inits(context, out, nullptr);
  EXPECT_EQ(out.size(), 10);
}

TEST(VesmorTransformInits, TakesTheDeclaredCountOfLongerValues) {
  auto model = data_set::minimal(2).model();
  const std::vector<double> expected
      = free_values(*model, inits(2, {0.6, 0.8}, identity2, {1, 1}, 2));
  // theta with a third value and theta_norm with a second: both ignored.
  stan::io::array_var_context longer(
      std::vector<std::string>{"theta", "L_Omega", "tau", "theta_norm"},
      std::vector<double>{0.6, 0.8, 5, 1, 0, 0, 1, 1, 1, 2, -9},
      std::vector<std::vector<size_t>>{{3}, {2, 2}, {2}, {2}});
  // Had the third value of theta been used, the squared length would be 0.36 + 0.64 + 25 = 26 and
  // theta would be rejected.
  EXPECT_EQ(free_values(*model, longer), expected);
}

TEST(VesmorTransformInits, ContextWithoutAParameterFailsUnlocated) {
  auto model = data_set::minimal(2).model();
  stan::io::array_var_context context(std::vector<std::string>{"theta", "L_Omega", "theta_norm"},
                                      std::vector<double>{1, 0, 1, 0, 0, 1, 1},
                                      std::vector<std::vector<size_t>>{{2}, {2, 2}, {}});
  try {
    free_values(*model, context);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The text has neither the "Exception: " prefix nor a location, unlike the failures for
    // invalid values. An absent variable is reported as one with 0 values.
    EXPECT_EQ(std::string(e.what()), "variable tau: expected 2 values, found 0");
  }
}

}  // namespace
