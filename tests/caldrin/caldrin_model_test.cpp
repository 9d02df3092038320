// The caldrin model class: data checks, names, transforms, log density and
// output row, exercised through the model_base interface the driver uses.
#include <logistic_regression_models/caldrin.hpp>
#include <driver/model_factory.hpp>

#include <gtest/gtest.h>
#include <stan/io/json/json_data.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using caldrin_model_namespace::caldrin_model;
using caldrin_model_namespace::locations_array__;
using stan::math::var;
using stan::model::model_base;

// --- data fixtures -------------------------------------------------------------

// JSON text of each data variable; a case replaces or drops single entries.
using data_text = std::map<std::string, std::optional<std::string>>;

// Five training records, four test records and three features, the first a column of ones that
// acts as an intercept. The map is returned by value, so a test can change its own copy. The
// numbers must stay equal to small_x_train, small_y_train and small_x_test below, which the
// expected values are computed from.
data_text small_data() {
  return {
      {"N", "5"},
      {"N_test", "4"},
      {"d", "3"},
      {"y_train", "[1, 0, 1, 0, 1]"},
      {"x_train",
       "[[1, 0.5, -1.2], [1, -0.3, 0.8], [1, 1.7, 0.1], [1, -2.0, -0.4], [1, 0.2, 2.5]]"},
      {"x_test", "[[1, 0, 0], [1, 1, -1], [1, -0.5, 0.3], [1, 2, 2]]"},
  };
}

// The same records as plain arrays, for the direct computations.
const std::vector<std::vector<double>> small_x_train{
    {1, 0.5, -1.2}, {1, -0.3, 0.8}, {1, 1.7, 0.1}, {1, -2.0, -0.4}, {1, 0.2, 2.5}};
const std::vector<int> small_y_train{1, 0, 1, 0, 1};
const std::vector<std::vector<double>> small_x_test{
    {1, 0, 0}, {1, 1, -1}, {1, -0.5, 0.3}, {1, 2, 2}};

// An entry holding nullopt is left out of the text, which is how a case makes a variable missing;
// the values are pasted in as raw JSON, so a case can also give a wrong type or shape.
std::string to_json(const data_text& data) {
  std::string text = "{";
  for (const auto& [name, value] : data) {
    if (!value)
      continue;
    // The text starts as "{", so a length above 1 means an entry has been written and a comma is
    // due. Testing the length rather than the loop position keeps this right when the first
    // entries are skipped.
    if (text.size() > 1)
      text += ", ";
    text += "\"" + name + "\": " + *value;
  }
  return text + "}";
}

// The JSON is parsed while the context is constructed, so the local stream may go away on return.
stan::json::json_data context_of(const data_text& data) {
  std::istringstream in(to_json(data));
  return stan::json::json_data(in);
}

// Goes through the same JSON path as real input. The context is destroyed on return, so whatever
// the tests read from the model afterwards has to live in the model itself.
std::unique_ptr<caldrin_model> make_model(const data_text& data = small_data()) {
  stan::json::json_data context = context_of(data);
  return std::make_unique<caldrin_model>(context, 0, nullptr);
}

// On the four test records these coefficients give the predictors 0.3, -1.6, 1.03 and 0.9, for
// example 0.3 - 0.8 - 1.1 = -1.6 for the second, so both signs are covered.
const std::vector<double> small_theta{0.3, -0.8, 1.1};

// --- direct computations -------------------------------------------------------

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  // The length is taken from a, so b must hold at least as many values; two empty vectors give 0,
  // the predictor of a model without features.
  double s = 0;
  for (std::size_t k = 0; k < a.size(); ++k)
    s += a[k] * b[k];
  return s;
}

// The standard normal prior plus the Bernoulli logit likelihood, written out term by term from the
// plain arrays so that it shares no code with the model. with_constant picks between the full
// density and the one the autodiff propto forms return.
double expected_log_density(const std::vector<double>& theta, bool with_constant) {
  const double pi = 3.14159265358979323846;
  double lp = 0;
  for (double t : theta)
    lp -= 0.5 * t * t;
  // One 0.5 * log(2 pi) for each coefficient; with three of them the two versions differ by about
  // 2.757.
  if (with_constant)
    lp -= theta.size() * 0.5 * std::log(2 * pi);
  for (std::size_t i = 0; i < small_x_train.size(); ++i) {
    const double eta = dot(small_x_train[i], theta);
    // This is log p for an outcome of 1 and log(1 - p) for 0. The first record has eta = 0.3 - 0.4
    // - 1.32 = -1.42 and outcome 1, which adds about -1.42 - 0.216 = -1.636. exp(eta) overflows
    // for eta beyond about 709, so the formula suits moderate predictors like these.
    lp += small_y_train[i] * eta - std::log1p(std::exp(eta));
  }
  return lp;
}

// -theta + X' (y - inv_logit(X theta))
std::vector<double> expected_gradient(const std::vector<double>& theta) {
  std::vector<double> g(theta.size());
  for (std::size_t k = 0; k < theta.size(); ++k)
    g[k] = -theta[k];
  for (std::size_t i = 0; i < small_x_train.size(); ++i) {
    const double p = 1 / (1 + std::exp(-dot(small_x_train[i], theta)));
    // The derivative of the record's term by eta is y - p, and the chain rule multiplies it by the
    // record's entry for coefficient k.
    for (std::size_t k = 0; k < theta.size(); ++k)
      g[k] += small_x_train[i][k] * (small_y_train[i] - p);
  }
  return g;
}

// --- located failures ------------------------------------------------------------

struct failure {
  // The implementation's own name for the exception's type, which is not portable text; expected
  // values must come from typeid as well, not from a written-out string.
  std::string type;
  std::string message;
};

// Runs f and turns a std::exception into its type and message, or gives nullopt when f returns.
// Catching by reference makes typeid see the dynamic type, so a subclass of the expected exception
// would not compare equal. The autodiff tape is left as it is: callers whose f records on it must
// call recover_memory themselves.
template <typename F>
std::optional<failure> failure_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return failure{typeid(e).name(), e.what()};
  }
  return std::nullopt;
}

// The message a located rethrow of `inner` at statement `id` carries.
std::string located(const std::string& inner, int id) {
  // at() rather than [] makes a wrong id throw instead of reading past the table.
  return "Exception: " + inner + locations_array__.at(id);
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The length test must come first: without it the unsigned subtraction would wrap round for a
  // text shorter than the tail and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- locations -------------------------------------------------------------------

TEST(CaldrinLocations, TableHoldsTwentyEntriesInTheLocationForm) {
  // An ASSERT, because the checks below index up to entry 19 and must not run on a shorter table.
  ASSERT_EQ(locations_array__.size(), 20u);
  EXPECT_EQ(locations_array__[0], " (found before start of program)");
  // Entry 0 belongs to no statement; the unconstrain_array test below expects it on a failed read.
  EXPECT_EQ(locations_array__[1],
            " (in 'logistic_regression_models/caldrin', line 14, column 2 to column 30)");
  // A statement that spans lines names the end line as well, while the one-line entries give just
  // the end column.
  EXPECT_EQ(locations_array__[4], " (in 'logistic_regression_models/caldrin', line 28, "
                                  "column 2 to line 29, column 68)");
  EXPECT_EQ(locations_array__[6],
            " (in 'logistic_regression_models/caldrin', line 21, column 4 to column 58)");
  EXPECT_EQ(locations_array__[11],
            " (in 'logistic_regression_models/caldrin', line 6, column 4 to column 36)");
  EXPECT_EQ(locations_array__[19],
            " (in 'logistic_regression_models/caldrin', line 27, column 9 to column 15)");
}

// --- construction ----------------------------------------------------------------

TEST(CaldrinData, ReadsEveryVariableColumnMajor) {
  auto model = make_model();
  EXPECT_EQ(model->N, 5);
  EXPECT_EQ(model->N_test, 4);
  EXPECT_EQ(model->d, 3);
  EXPECT_EQ(model->y_train, small_y_train);
  ASSERT_EQ(model->x_train.rows(), 5);
  ASSERT_EQ(model->x_train.cols(), 3);
  ASSERT_EQ(model->x_test.rows(), 4);
  ASSERT_EQ(model->x_test.cols(), 3);
  // The JSON lists the matrix row by row. Comparing by (i, j) catches a reader that filled the
  // column-major storage in the wrong order, which the sizes alone would not show.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(model->x_train(i, j), small_x_train[i][j]) << i << "," << j;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(model->x_test(i, j), small_x_test[i][j]) << i << "," << j;
  // The views read the owning storage.
  EXPECT_EQ(model->x_train.data(), model->x_train_storage.data());
  // Equal addresses show that the matrix is a view and not a second copy, so a change to the
  // storage is seen through it.
  EXPECT_EQ(model->x_test.data(), model->x_test_storage.data());
  EXPECT_EQ(model->num_params_r(), 3u);
  EXPECT_EQ(model->model_name(), "caldrin_model");
  EXPECT_EQ(model->model_compile_info(),
            (std::vector<std::string>{"stanc_version = stanc3 v2.30.0", "stancflags = "}));
}

// new_model hands back a reference to a heap object that the caller owns, hence the delete of its
// address through the base class.
TEST(CaldrinData, FactoryReturnsTheModelAndAnEmptyProfileMap) {
  stan::json::json_data context = context_of(small_data());
  model_base& model = new_model(context, 42, &std::cout);
  EXPECT_EQ(model.model_name(), "caldrin_model");
  EXPECT_EQ(model.num_params_r(), 3u);
  EXPECT_TRUE(get_stan_profile_data().empty());
  delete &model;
  data_text bad = small_data();
  // The third outcome is 7, outside the range 0 to 1. The factory has to let the constructor's
  // exception through; as it then returns no reference, there is nothing to delete.
  bad["y_train"] = "[1, 0, 7, 0, 1]";
  stan::json::json_data bad_context = context_of(bad);
  EXPECT_THROW(new_model(bad_context, 42, &std::cout), std::domain_error);
}

// Zero sizes are valid data, in contrast to the negative ones that the next test expects to be
// refused.
TEST(CaldrinData, EmptyDimensionsAreAccepted) {
  auto no_features = make_model({{"N", "2"}, {"N_test", "1"}, {"d", "0"},
                                 {"y_train", "[0, 1]"}, {"x_train", "[[], []]"},
                                 {"x_test", "[[]]"}});
  EXPECT_EQ(no_features->num_params_r(), 0u);
  EXPECT_EQ(no_features->x_train.rows(), 2);
  EXPECT_EQ(no_features->x_train.cols(), 0);
  // With no records the matrices are written as [], which carries no column count, yet the model
  // must still have two parameters because d says so.
  auto no_records = make_model({{"N", "0"}, {"N_test", "0"}, {"d", "2"}, {"y_train", "[]"},
                                {"x_train", "[]"}, {"x_test", "[]"}});
  EXPECT_TRUE(no_records->y_train.empty());
  EXPECT_EQ(no_records->x_train.size(), 0);
  EXPECT_EQ(no_records->x_test.size(), 0);
  EXPECT_EQ(no_records->num_params_r(), 2u);
}

// Changes one variable of the valid data at a time and checks the exception's type, its text and
// the statement it is located at. The id also fixes the order of the checks: a negative N fails at
// 10, where the size of y_train is validated, before the read of y_train at 11.
TEST(CaldrinData, BadDataIsRejectedWithTypeMessageAndLocation) {
  const std::string domain = typeid(std::domain_error).name();
  const std::string invalid = typeid(std::invalid_argument).name();
  const std::string runtime = typeid(std::runtime_error).name();
  // The bounds check puts this function name in front of its message.
  const std::string fn = "caldrin_model_namespace::caldrin_model: ";
  struct bad_case {
    const char* what;
    std::string name;
    std::optional<std::string> value;
    std::string type;
    // Partial cases match a fragment because the rest of the text comes from the library's context
    // checks; the others pin the whole message, including its prefix and location.
    std::string message;  // the inner message, or a fragment of it when partial
    bool partial;
    // Index into locations_array__ of the statement that must be blamed.
    int id;
  };
  // The bounds messages count from 1, so the 2 in third place is y_train[3]. In the case with both
  // a 2 and a -1, the -1 in fourth place is reported although the 2 comes earlier: the lower bound
  // is checked over the whole array before the upper bound. A negative d is reported for x_train,
  // the first variable sized by it.
  const std::vector<bad_case> cases{
      {"N missing", "N", std::nullopt, runtime, "variable does not exist", true, 7},
      {"N not an integer", "N", "5.5", runtime, "int variable contained non-int values", true, 7},
      {"N_test an array", "N_test", "[4]", runtime, "mismatch in number dimensions", true, 8},
      {"N_test NaN", "N_test", "\"NaN\"", runtime, "int variable contained non-int values",
       true, 8},
      {"d missing", "d", std::nullopt, runtime, "variable does not exist", true, 9},
      {"d infinite", "d", "\"Infinity\"", runtime, "int variable contained non-int values",
       true, 9},
      {"N negative", "N", "-1", invalid,
       "Found negative dimension size in variable declaration; variable=y_train; dimension "
       "size expression=N; expression value=-1",
       false, 10},
      {"y_train too short", "y_train", "[1, 0, 1, 0]", runtime,
       "mismatch in dimension declared and found in context", true, 11},
      {"y_train not integers", "y_train", "[1, 0, 0.5, 0, 1]", runtime,
       "int variable contained non-int values", true, 11},
      {"y_train with a NaN", "y_train", "[1, 0, \"NaN\", 0, 1]", runtime,
       "int variable contained non-int values", true, 11},
      {"y_train above one", "y_train", "[1, 0, 2, 0, 1]", domain,
       fn + "y_train[3] is 2, but must be less than or equal to 1.000000", false, 11},
      {"y_train below zero before a two", "y_train", "[1, 2, 0, -1, 1]", domain,
       fn + "y_train[4] is -1, but must be greater than or equal to 0.000000", false, 11},
      {"d negative", "d", "-1", invalid,
       "Found negative dimension size in variable declaration; variable=x_train; dimension "
       "size expression=d; expression value=-1",
       false, 13},
      {"x_train missing", "x_train", std::nullopt, runtime,
       "mismatch in number dimensions declared and found in context; processing "
       "stage=data initialization; variable name=x_train; dims declared=(5,3); dims found=()",
       true, 14},
      {"x_train transposed", "x_train", "[[1, 1, 1, 1, 1], [0, 0, 0, 0, 0], [1, 1, 1, 1, 1]]",
       runtime, "mismatch in dimension declared and found in context", true, 14},
      {"N_test negative", "N_test", "-2", invalid,
       "Found negative dimension size in variable declaration; variable=x_test; dimension "
       "size expression=N_test; expression value=-2",
       false, 15},
      {"x_test with too few columns", "x_test", "[[1, 0], [1, 1], [1, 2], [1, 3]]", runtime,
       "mismatch in dimension declared and found in context", true, 17},
      {"x_test missing", "x_test", std::nullopt, runtime,
       "variable name=x_test; dims declared=(4,3); dims found=()", true, 17},
  };
  // Sizes are checked against the data before anything is allocated by them.
  const std::vector<bad_case> huge{
      {"N the largest int", "N", "2147483647", runtime,
       "variable name=y_train; position=0; dims declared=(2147483647); dims found=(5)", true,
       11},
      {"d the largest int", "d", "2147483647", runtime,
       "variable name=x_train; position=1; dims declared=(5,2147483647); dims found=(5,3)", true,
       14},
      {"N_test the largest int", "N_test", "2147483647", runtime,
       "variable name=x_test; position=0; dims declared=(2147483647,3); dims found=(4,3)", true,
       17},
  };
  // The oversized cases run through the same loop; they differ just in what they prove, namely
  // that the mismatch is found by comparing declared with found sizes.
  std::vector<bad_case> all = cases;
  all.insert(all.end(), huge.begin(), huge.end());
  for (const bad_case& c : all) {
    SCOPED_TRACE(c.what);
    data_text data = small_data();
    // Assigning nullopt drops the variable from the JSON, and a text replaces it; the other five
    // entries stay valid, so a failure can be put down to this one.
    data[c.name] = c.value;
    auto f = failure_of([&] { make_model(data); });
    // Stops here when the model was built after all, since the lines below dereference f.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, c.type);
    // Checked for partial cases too, so that a fragment match at the wrong statement still fails.
    EXPECT_TRUE(ends_with(f->message, locations_array__[c.id])) << f->message;
    if (c.partial) {
      // rfind with position 0 can match just at the start, which makes this a prefix test.
      EXPECT_EQ(f->message.rfind("Exception: ", 0), 0u) << f->message;
      EXPECT_NE(f->message.find(c.message), std::string::npos) << f->message;
    } else {
      EXPECT_EQ(f->message, located(c.message, c.id));
    }
  }
}

// --- names and dimensions ---------------------------------------------------------

TEST(CaldrinNames, ParamNamesAndDimsReplaceTheirVectors) {
  // Both lists are overwritten, not appended to, so the vectors go in with stale content. The
  // transformed flag must make no difference, and the two passes of the loop expect the same
  // lists.
  auto model = make_model();
  for (bool with_transformed : {false, true}) {
    SCOPED_TRACE(with_transformed);
    std::vector<std::string> names{"stale"};
    model->get_param_names(names, with_transformed, true);
    EXPECT_EQ(names, (std::vector<std::string>{"theta_non_private", "y_Test"}));
    // Three stale entries against two expected ones: a version that assigned in place without
    // shrinking the list would fail.
    std::vector<std::vector<size_t>> dims{{7, 7}, {1}, {2}};
    model->get_dims(dims, with_transformed, true);
    EXPECT_EQ(dims, (std::vector<std::vector<size_t>>{{3}, {4}}));
    // Without generated quantities the lists describe exactly the values of
    // write_array(..., false, false), which the random initialisation splits by them.
    model->get_param_names(names, with_transformed, false);
    // names still holds both entries from the call above, so this also shows that the list gets
    // shorter.
    EXPECT_EQ(names, (std::vector<std::string>{"theta_non_private"}));
    model->get_dims(dims, with_transformed, false);
    EXPECT_EQ(dims, (std::vector<std::vector<size_t>>{{3}}));
  }
}

// Builds the initial values as the services do, through a random_var_context of radius 2, which
// relies on the names, the dims and the output row agreeing with one another.
TEST(CaldrinNames, RandomInitialValuesCoverEveryCoefficient) {
  boost::ecuyer1988 rng(5);
  // The second data set has d = 0, where the context must come out with an empty vector for the
  // coefficients.
  for (const data_text& data :
       {small_data(), data_text{{"N", "1"}, {"N_test", "2"}, {"d", "0"}, {"y_train", "[1]"},
                                {"x_train", "[[]]"}, {"x_test", "[[], []]"}}}) {
    auto model = make_model(data);
    // The last argument turns off initialisation at zero, so the values are real draws; the fixed
    // seed makes them the same on each run.
    stan::io::random_var_context random(*model, rng, 2.0, false);
    EXPECT_EQ(random.get_unconstrained().size(), static_cast<std::size_t>(model->d));
    EXPECT_EQ(random.vals_r("theta_non_private").size(), static_cast<std::size_t>(model->d));
    for (double v : random.vals_r("theta_non_private")) {
      EXPECT_GT(v, -2.0);
      EXPECT_LT(v, 2.0);
    }
    // The test probabilities are generated quantities and must not turn up among the initial
    // values.
    EXPECT_FALSE(random.contains_r("y_Test"));
  }
}

TEST(CaldrinNames, ColumnNamesAppendAndFollowTheFlags) {
  auto model = make_model();
  const std::vector<std::string> theta{"theta_non_private.1", "theta_non_private.2",
                                       "theta_non_private.3"};
  // The expected list with generated quantities is the coefficients' list with the test records'
  // names after it, in the order of the output row.
  std::vector<std::string> with_y = theta;
  for (const char* y : {"y_Test.1", "y_Test.2", "y_Test.3", "y_Test.4"})
    with_y.emplace_back(y);
  // expected refers to theta or with_y, which outlive the loop; a temporary vector must not be
  // bound here.
  struct flags {
    bool with_transformed, with_generated;
    const std::vector<std::string>& expected;
  };
  for (const flags& f : {flags{false, false, theta}, flags{true, false, theta},
                         flags{false, true, with_y}, flags{true, true, with_y}}) {
    SCOPED_TRACE(::testing::Message() << f.with_transformed << f.with_generated);
    // Unlike get_param_names, this call appends: the lp__ already in the vector has to stay in
    // front.
    std::vector<std::string> constrained{"lp__"};
    model->constrained_param_names(constrained, f.with_transformed, f.with_generated);
    std::vector<std::string> expected{"lp__"};
    expected.insert(expected.end(), f.expected.begin(), f.expected.end());
    EXPECT_EQ(constrained, expected);
    std::vector<std::string> unconstrained{"lp__"};
    model->unconstrained_param_names(unconstrained, f.with_transformed, f.with_generated);
    // The coefficients have no constraint, so both calls give the same names, including y_Test
    // when generated quantities are asked for.
    EXPECT_EQ(unconstrained, expected);
  }
}

// A variable of size 0 adds no column name, and the names of the other one still count from 1.
TEST(CaldrinNames, EmptySizesListNoColumns) {
  auto no_features = make_model({{"N", "1"}, {"N_test", "2"}, {"d", "0"}, {"y_train", "[1]"},
                                 {"x_train", "[[]]"}, {"x_test", "[[], []]"}});
  std::vector<std::string> names;
  no_features->constrained_param_names(names, true, true);
  EXPECT_EQ(names, (std::vector<std::string>{"y_Test.1", "y_Test.2"}));
  auto no_tests = make_model({{"N", "1"}, {"N_test", "0"}, {"d", "2"}, {"y_train", "[1]"},
                              {"x_train", "[[1, 2]]"}, {"x_test", "[]"}});
  // Needed because the call appends; the names of the first model would otherwise stay in front.
  names.clear();
  no_tests->constrained_param_names(names, true, true);
  EXPECT_EQ(names,
            (std::vector<std::string>{"theta_non_private.1", "theta_non_private.2"}));
  std::vector<std::vector<size_t>> dims;
  no_tests->get_dims(dims);
  // get_dims keeps an entry of 0 for y_Test where the name list has no column at all, so entries
  // here still pair up with the variables.
  EXPECT_EQ(dims, (std::vector<std::vector<size_t>>{{2}, {0}}));
}

// --- constrained and unconstrained values ----------------------------------------

TEST(CaldrinTransforms, TransformInitsReturnsTheValuesInOrder) {
  auto model = make_model();
  const model_base& base = *model;
  stan::json::json_data inits = context_of({{"theta_non_private", "[0.25, -1.5, 3]"}});
  std::vector<int> params_i;
  // Six stale values, more than the model needs, show that the output is resized to the number of
  // coefficients and not just overwritten at the front.
  std::vector<double> vars{9, 9, 9, 9, 9, 9};
  base.transform_inits(inits, params_i, vars, nullptr);
  EXPECT_EQ(vars, (std::vector<double>{0.25, -1.5, 3}));
  // The Eigen overload starts from a vector that is too short, the opposite case.
  Eigen::VectorXd eigen_vars = Eigen::VectorXd::Constant(1, 9);
  base.transform_inits(inits, eigen_vars, nullptr);
  // An ASSERT, as the element checks below would read out of range on a shorter vector.
  ASSERT_EQ(eigen_vars.size(), 3);
  EXPECT_EQ(eigen_vars(0), 0.25);
  EXPECT_EQ(eigen_vars(1), -1.5);
  EXPECT_EQ(eigen_vars(2), 3);

  auto no_features = make_model({{"N", "1"}, {"N_test", "1"}, {"d", "0"}, {"y_train", "[1]"},
                                 {"x_train", "[[]]"}, {"x_test", "[[]]"}});
  stan::json::json_data empty = context_of({{"theta_non_private", "[]"}});
  no_features->transform_inits(empty, params_i, vars, nullptr);
  // vars held three values from the first call, so an output that was left untouched for d = 0
  // would show here.
  EXPECT_TRUE(vars.empty());
}

TEST(CaldrinTransforms, InitialValuesThatCannotBeReadAreRefused) {
  auto model = make_model();
  std::vector<int> params_i;
  std::vector<double> vars;
  // The context's own failure passes without location.
  stan::json::json_data missing = context_of({{"theta", "[1, 2, 3]"}});
  // The context names its variable theta, not theta_non_private, so the lookup itself fails.
  auto f = failure_of([&] { model->transform_inits(missing, params_i, vars, nullptr); });
  ASSERT_TRUE(f.has_value());
  // The missing prefix tells this failure apart from those rethrown with a location.
  EXPECT_EQ(f->message.find("Exception: "), std::string::npos) << f->message;
  // Fewer values than coefficients: refused rather than read past the end.
  stan::json::json_data short_inits = context_of({{"theta_non_private", "[1, 2]"}});
  EXPECT_THROW(model->transform_inits(short_inits, params_i, vars, nullptr),
               std::runtime_error);
}

TEST(CaldrinTransforms, UnconstrainArrayIsTheIdentityInverseOfWriteArray) {
  auto model = make_model();
  const model_base& base = *model;
  std::vector<double> unconstrained;
  // Four values for three coefficients: the trailing 99 stands for the generated columns of an
  // output row and must be dropped.
  base.unconstrain_array(std::vector<double>{0.5, -2, 4, 99}, unconstrained, nullptr);
  EXPECT_EQ(unconstrained, (std::vector<double>{0.5, -2, 4}));
  Eigen::VectorXd eigen_unconstrained;
  base.unconstrain_array(Eigen::Vector3d(0.5, -2, 4), eigen_unconstrained, nullptr);
  EXPECT_EQ(eigen_unconstrained, Eigen::Vector3d(0.5, -2, 4));
  // The same vector as input and output.
  std::vector<double> in_place{0.5, -2, 4, 99};
  // With one vector as both source and target, the values have to be read before the target is
  // resized or filled, or the result would be lost.
  base.unconstrain_array(in_place, in_place, nullptr);
  EXPECT_EQ(in_place, (std::vector<double>{0.5, -2, 4}));
  Eigen::VectorXd eigen_in_place = Eigen::Vector4d(0.5, -2, 4, 99);
  base.unconstrain_array(eigen_in_place, eigen_in_place, nullptr);
  EXPECT_EQ(eigen_in_place, Eigen::Vector3d(0.5, -2, 4));

  // Round trip through the output row.
  boost::ecuyer1988 rng(1);
  std::vector<double> params_r{0.1, 0.2, 0.3};
  std::vector<int> params_i;
  std::vector<double> row;
  // Both flags off gives a row of just the coefficients; since no transform is applied,
  // unconstraining it must return the very same doubles.
  base.write_array(rng, params_r, params_i, row, false, false, nullptr);
  base.unconstrain_array(row, unconstrained, nullptr);
  EXPECT_EQ(unconstrained, params_r);

  // Two values for three coefficients run out during the read. The location is entry 0, not the
  // parameter's statement as it is for log_prob.
  auto f = failure_of([&] { base.unconstrain_array(std::vector<double>{1, 2}, unconstrained); });
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->type, typeid(std::runtime_error).name());
  EXPECT_EQ(f->message, located("no more scalars to read", 0));
}

// --- log density -------------------------------------------------------------------

struct variant {
  // Three independent choices: dropping constant terms, adding the Jacobian of the transform, and
  // passing the parameters as an Eigen vector instead of a std::vector.
  bool propto, jacobian, eigen;
};

// The eight combinations, with eigen changing fastest. Run once on doubles and once on var they
// cover the sixteen forms that the tests below speak of.
std::vector<variant> all_forms() {
  std::vector<variant> forms;
  for (bool propto : {false, true})
    for (bool jacobian : {false, true})
      for (bool eigen : {false, true})
        forms.push_back({propto, jacobian, eigen});
  return forms;
}

// Names a form for failure output: propto and eigen set with scalar "double" gives
// "log_prob_propto Eigen double".
std::string describe(const variant& v, const char* scalar) {
  return std::string("log_prob") + (v.propto ? "_propto" : "") + (v.jacobian ? "_jacobian" : "")
         + (v.eigen ? " Eigen " : " std::vector ") + scalar;
}

// One of the eight double operations of model_base.
double log_prob_double(const model_base& m, const variant& v, std::vector<double> x) {
  // x is taken by value because the model_base overloads want non-const references, and a caller
  // may pass a temporary or a const vector.
  std::vector<int> params_i;
  Eigen::VectorXd e = Eigen::Map<Eigen::VectorXd>(x.data(), x.size());
  if (v.eigen) {
    if (v.propto)
      return v.jacobian ? m.log_prob_propto_jacobian(e, nullptr) : m.log_prob_propto(e, nullptr);
    return v.jacobian ? m.log_prob_jacobian(e, nullptr) : m.log_prob(e, nullptr);
  }
  if (v.propto)
    return v.jacobian ? m.log_prob_propto_jacobian(x, params_i, nullptr)
                      : m.log_prob_propto(x, params_i, nullptr);
  return v.jacobian ? m.log_prob_jacobian(x, params_i, nullptr)
                    : m.log_prob(x, params_i, nullptr);
}

// One of the eight autodiff operations: the value and the gradient.
std::pair<double, std::vector<double>> log_prob_var(const model_base& m, const variant& v,
                                                    const std::vector<double>& x) {
  std::vector<var> xs(x.begin(), x.end());
  std::vector<int> params_i;
  Eigen::Matrix<var, -1, 1> xe(static_cast<Eigen::Index>(x.size()));
  // Copying a var copies a pointer to its tape node, so xe and xs share nodes. The adjoints can
  // therefore be read from xs below, whichever overload was called.
  for (std::size_t k = 0; k < x.size(); ++k)
    xe(k) = xs[k];
  var lp;
  if (v.eigen) {
    if (v.propto)
      lp = v.jacobian ? m.log_prob_propto_jacobian(xe, nullptr) : m.log_prob_propto(xe, nullptr);
    else
      lp = v.jacobian ? m.log_prob_jacobian(xe, nullptr) : m.log_prob(xe, nullptr);
  } else if (v.propto) {
    lp = v.jacobian ? m.log_prob_propto_jacobian(xs, params_i, nullptr)
                    : m.log_prob_propto(xs, params_i, nullptr);
  } else {
    lp = v.jacobian ? m.log_prob_jacobian(xs, params_i, nullptr)
                    : m.log_prob(xs, params_i, nullptr);
  }
  // Runs the reverse pass from lp; the adjoints of xs hold the gradient after it.
  lp.grad();
  std::vector<double> g;
  for (const var& t : xs)
    g.push_back(t.adj());
  // The value and the adjoints live on the tape, so they are copied out before recover_memory
  // releases it. When the model throws, that release is not reached, and the failure tests make it
  // themselves.
  const double value = lp.val();
  stan::math::recover_memory();
  return {value, g};
}

// Checks values and gradients of the eight forms, on doubles and on var, against the formulas
// written out above.
TEST(CaldrinLogDensity, SixteenFormsMatchTheDirectComputation) {
  auto model = make_model();
  const double full = expected_log_density(small_theta, true);
  const double without_constant = expected_log_density(small_theta, false);
  const std::vector<double> gradient = expected_gradient(small_theta);
  for (const variant& v : all_forms()) {
    SCOPED_TRACE(describe(v, ""));
    // Plain values: the full density, or only the argument checks under propto.
    const double value = log_prob_double(*model, v, small_theta);
    // On doubles no term depends on an autodiff variable, so propto drops the whole density and
    // the result is exactly 0.
    if (v.propto)
      EXPECT_EQ(value, 0.0);
    else
      EXPECT_NEAR(value, full, 1e-12);
    // The gradient is compared with the same vector in each form, because the dropped constant has
    // derivative zero.
    const auto [ad_value, ad_gradient] = log_prob_var(*model, v, small_theta);
    EXPECT_NEAR(ad_value, v.propto ? without_constant : full, 1e-12);
    ASSERT_EQ(ad_gradient.size(), 3u);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(ad_gradient[k], gradient[k], 1e-12) << k;
  }
}

TEST(CaldrinLogDensity, JacobianFormsEqualTheirPlainFormsBitForBit) {
  auto model = make_model();
  // The second point makes large logits: the fourth record gets -40 - 24 - 0.0004, about -64. The
  // third makes each logit 0.
  for (const std::vector<double>& theta :
       {small_theta, std::vector<double>{-40, 12, 0.001}, std::vector<double>{0, 0, 0}}) {
    for (const variant& v : all_forms()) {
      // Forms with the Jacobian are skipped as starting points, which leaves four pairs of a plain
      // form and its twin.
      if (v.jacobian)
        continue;
      variant with_jacobian = v;
      with_jacobian.jacobian = true;
      SCOPED_TRACE(describe(v, ""));
      // The parameters are unconstrained, so the Jacobian adds nothing; exact comparison also
      // rules out a different order of summation between the two.
      EXPECT_EQ(log_prob_double(*model, v, theta), log_prob_double(*model, with_jacobian, theta));
      const auto plain = log_prob_var(*model, v, theta);
      const auto jac = log_prob_var(*model, with_jacobian, theta);
      EXPECT_EQ(plain.first, jac.first);
      EXPECT_EQ(plain.second, jac.second);
    }
  }
}

TEST(CaldrinLogDensity, GradientOnALargerDesignMatchesTheClosedForm) {
  // A random design of 200 records and 7 features.
  const int N = 200, d = 7;
  // The fixed seed makes the design, outcomes and coefficients repeat from run to run on the same
  // standard library.
  std::mt19937 gen(11);
  std::normal_distribution<double> normal;
  // The JSON text is built alongside X and ys, so the model and the closed form work from the same
  // numbers. The outer closing brackets are added where the map is filled in.
  std::string y = "[", x = "[";
  Eigen::MatrixXd X(N, d);
  std::vector<int> ys(N);
  for (int i = 0; i < N; ++i) {
    x += i ? ", [" : "[";
    for (int j = 0; j < d; ++j) {
      X(i, j) = normal(gen);
      std::ostringstream s;
      // Seventeen significant digits are enough for a double to survive the trip through text
      // unchanged; the default of six would give the model a slightly different design.
      s.precision(17);
      s << X(i, j);
      x += (j ? ", " : "") + s.str();
    }
    x += "]";
    // The sign of a draw picks the outcome, 1 for a positive one and 0 otherwise.
    ys[i] = normal(gen) > 0;
    y += (i ? ", " : "") + std::to_string(ys[i]);
  }
  auto model = make_model({{"N", std::to_string(N)}, {"N_test", "0"}, {"d", std::to_string(d)},
                           {"y_train", y + "]"}, {"x_train", x + "]"}, {"x_test", "[]"}});
  Eigen::VectorXd theta(d);
  for (int j = 0; j < d; ++j)
    theta(j) = 0.5 * normal(gen);

  Eigen::VectorXd model_gradient;
  double model_value = 0;
  // stan::math::gradient makes the var vector, runs the reverse pass and cleans up its part of the
  // tape, so no recover_memory is needed here.
  stan::math::gradient(
      [&](const Eigen::Matrix<var, -1, 1>& t) {
        // log_prob takes its parameters by non-const reference while the functor gets a const one,
        // hence the copy.
        Eigen::Matrix<var, -1, 1> params = t;
        return model->log_prob<true, true>(params);
      },
      theta, model_value, model_gradient);
  const Eigen::VectorXd eta = X * theta;
  // The call above is the propto form, so the prior's constant is left out here as well.
  double expected_value = -0.5 * theta.squaredNorm();
  Eigen::VectorXd residual(N);
  for (int i = 0; i < N; ++i) {
    expected_value += ys[i] * eta(i) - std::log1p(std::exp(eta(i)));
    residual(i) = ys[i] - 1 / (1 + std::exp(-eta(i)));
  }
  // The prior's gradient is -theta, and each feature column adds its product with the residuals y
  // - p.
  const Eigen::VectorXd expected = -theta + X.transpose() * residual;
  EXPECT_NEAR(model_value, expected_value, 1e-9);
  for (int j = 0; j < d; ++j)
    EXPECT_NEAR(model_gradient(j), expected(j), 1e-10) << j;
}

TEST(CaldrinLogDensity, EdgeSizes) {
  // Without features the predictor is 0 and both outcomes have probability one half, so a record
  // adds log 0.5 whatever its outcome; three records give about -2.079.
  const double log_half = std::log(0.5);
  auto no_features = make_model({{"N", "3"}, {"N_test", "1"}, {"d", "0"},
                                 {"y_train", "[1, 0, 1]"}, {"x_train", "[[], [], []]"},
                                 {"x_test", "[[]]"}});
  auto no_records = make_model({{"N", "0"}, {"N_test", "0"}, {"d", "2"}, {"y_train", "[]"},
                                {"x_train", "[]"}, {"x_test", "[]"}});
  // The prior at the point (0.5, -1): the squares add up to 0.25 + 1, which gives -0.625, and two
  // coefficients bring the constant log(2 pi).
  const double prior_only = -0.5 * (0.25 + 1.0) - std::log(2 * 3.14159265358979323846);
  for (const variant& v : all_forms()) {
    SCOPED_TRACE(describe(v, ""));
    EXPECT_NEAR(log_prob_double(*no_features, v, {}), v.propto ? 0.0 : 3 * log_half, 1e-15);
    // The autodiff forms give the likelihood even under propto: it has no constant to drop, and
    // with d = 0 there is no prior term either.
    EXPECT_NEAR(log_prob_var(*no_features, v, {}).first, 3 * log_half, 1e-15);
    EXPECT_NEAR(log_prob_double(*no_records, v, {0.5, -1}), v.propto ? 0.0 : prior_only, 1e-15);
    const auto [value, gradient] = log_prob_var(*no_records, v, {0.5, -1});
    EXPECT_NEAR(value, v.propto ? -0.625 : prior_only, 1e-15);
    // With no records the gradient is -theta alone, so exact equality can be asked for.
    EXPECT_EQ(gradient, (std::vector<double>{-0.5, 1}));
  }
  // Values beyond d are ignored.
  auto model = make_model();
  std::vector<double> longer = small_theta;
  // A value this large would change the density beyond recognition if it were read.
  longer.push_back(1e6);
  EXPECT_EQ(log_prob_double(*model, {false, false, false}, longer),
            log_prob_double(*model, {false, false, false}, small_theta));
}

// Each bad point must give the same type, message and location through all eight forms, on doubles
// and on var.
TEST(CaldrinLogDensity, FailuresAreLocatedInEveryForm) {
  auto model = make_model();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct bad_point {
    const char* what;
    std::vector<double> theta;
    std::string type;
    std::string message;
    int id;
  };
  // Too few values fail at statement 1, where the coefficients are read. The NaN is in second
  // place, counted from 1 in the message, and fails at 5: it would spoil the logits as well, so
  // this pins that the prior is evaluated before the likelihood at 6.
  const std::vector<bad_point> points{
      {"too few values", {0.3, -0.8}, typeid(std::runtime_error).name(),
       "no more scalars to read", 1},
      {"empty vector", {}, typeid(std::runtime_error).name(), "no more scalars to read", 1},
      {"NaN coefficient", {0.3, nan, 1.1}, typeid(std::domain_error).name(),
       "std_normal_lpdf: Random variable[2] is nan, but must be not nan!", 5},
  };
  for (const bad_point& p : points) {
    for (const variant& v : all_forms()) {
      SCOPED_TRACE(std::string(p.what) + ": " + describe(v, ""));
      auto f = failure_of([&] { log_prob_double(*model, v, p.theta); });
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->type, p.type);
      EXPECT_EQ(f->message, located(p.message, p.id));
      f = failure_of([&] { log_prob_var(*model, v, p.theta); });
      // log_prob_var threw before it could release the tape, so the nodes it recorded are dropped
      // here and do not pile up over the loop.
      stan::math::recover_memory();
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->type, p.type);
      EXPECT_EQ(f->message, located(p.message, p.id));
    }
  }
}

TEST(CaldrinLogDensity, NonFiniteDataFailAtTheLikelihood) {
  // A NaN design entry makes the logit parameter NaN: the likelihood's check fails.
  data_text data = small_data();
  // JSON has no literal for NaN, so it is written as a string, which the reader accepts for a real
  // variable.
  data["x_train"] = "[[1, 0.5, -1.2], [1, \"NaN\", 0.8], [1, 1.7, 0.1], [1, -2.0, -0.4], "
                    "[1, 0.2, 2.5]]";
  // Building the model must succeed: the design has no bounds to check, so the NaN is noticed only
  // when the density is evaluated.
  auto model = make_model(data);
  for (const variant& v : all_forms()) {
    SCOPED_TRACE(describe(v, ""));
    auto f = failure_of([&] { log_prob_double(*model, v, small_theta); });
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, typeid(std::domain_error).name());
    // Location 6 is the likelihood. The coefficients are finite, so the prior at 5 passes first.
    EXPECT_TRUE(ends_with(f->message, locations_array__[6])) << f->message;
    EXPECT_NE(f->message.find("Logit transformed probability parameter"), std::string::npos);
    f = failure_of([&] { log_prob_var(*model, v, small_theta); });
    stan::math::recover_memory();
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(ends_with(f->message, locations_array__[6])) << f->message;
  }
}

// --- output row ----------------------------------------------------------------------

std::vector<double> row_of(const model_base& m, std::vector<double> params_r,
                           bool with_transformed, bool with_generated) {
  // write_array needs a generator in its signature; the fixed seed keeps rows comparable between
  // calls.
  boost::ecuyer1988 rng(3);
  std::vector<int> params_i;
  // Stale content of a length that is often wrong, so the tests built on this helper also check
  // that the row is resized and overwritten.
  std::vector<double> row{1, 2, 3};
  m.write_array(rng, params_r, params_i, row, with_transformed, with_generated, nullptr);
  return row;
}

TEST(CaldrinOutput, InverseLogitCutoffIsLogOfMachineEpsilon) {
  const double cutoff = caldrin_model_namespace::log_epsilon;
  std::uint64_t bits;
  // Copying the bytes is the defined way to look at a double's bits; a pointer cast would break
  // the aliasing rules.
  std::memcpy(&bits, &cutoff, sizeof bits);
  EXPECT_EQ(bits, 0xC04205966F2B4F12u);
  // The cutoff is log(2^-52), about -36.04. Below it exp(x) is too small to matter next to 1, so
  // the division by 1 + exp(x) can be left out.
  EXPECT_EQ(cutoff, std::log(std::ldexp(1.0, -52)));
}

TEST(CaldrinOutput, ProbabilitiesAtTheEdgeValues) {
  // One feature and a unit coefficient: each test record's value is its predictor.
  const double cutoff = caldrin_model_namespace::log_epsilon;
  // The closest double under the cutoff, so that the two sides of the comparison are tested with
  // neighbouring values.
  const double below = std::nextafter(cutoff, -100.0);
  std::ostringstream x;
  x.precision(17);
  // With 17 digits, below and cutoff are read back as the exact doubles; a shorter form could
  // merge them or move one across the limit. The infinities are strings, as JSON has no number for
  // them.
  x << "[[-40], [-30], [0], [40], [" << below << "], [" << cutoff << "], [-0.0], [2.5], "
    << "[\"-Infinity\"], [\"Infinity\"]]";
  auto model = make_model({{"N", "1"}, {"N_test", "10"}, {"d", "1"}, {"y_train", "[1]"},
                           {"x_train", "[[1]]"}, {"x_test", x.str()}});
  const std::vector<double> row = row_of(*model, {1.0}, false, true);
  ASSERT_EQ(row.size(), 11u);
  // The coefficient takes place 0, so test record k, counted from 1, is at row[k].
  EXPECT_EQ(row[0], 1.0);
  // -40 lies under the cutoff, so the result is the plain exponential; -30 lies above it and takes
  // the quotient exp(x) / (1 + exp(x)).
  EXPECT_EQ(row[1], std::exp(-40.0));
  EXPECT_EQ(row[2], std::exp(-30.0) / (1 + std::exp(-30.0)));
  EXPECT_EQ(row[3], 0.5);
  // From 0 upwards the form is 1 / (1 + exp(-x)), which cannot overflow for large x.
  EXPECT_EQ(row[4], 1 / (1 + std::exp(-40.0)));
  EXPECT_EQ(row[5], std::exp(below));
  // The cutoff itself still takes the quotient, so the model's comparison has to be a strict
  // less-than.
  EXPECT_EQ(row[6], std::exp(cutoff) / (1 + std::exp(cutoff)));
  // Negative zero must behave like zero and give one half.
  EXPECT_EQ(row[7], 0.5);
  EXPECT_EQ(row[8], 1 / (1 + std::exp(-2.5)));
  // At -infinity the exponential is 0, and at +infinity the form 1 / (1 + 0) gives exactly 1, with
  // no NaN from dividing infinities.
  EXPECT_EQ(row[9], 0.0);
  EXPECT_EQ(row[10], 1.0);

  // A NaN predictor gives a NaN probability and no failure.
  const std::vector<double> nan_row
      = row_of(*model, {std::numeric_limits<double>::quiet_NaN()}, true, true);
  // The length stays 1 + 10, and the loop covers the coefficient itself as well as the ten
  // probabilities.
  ASSERT_EQ(nan_row.size(), 11u);
  for (double p : nan_row)
    EXPECT_TRUE(std::isnan(p));
}

TEST(CaldrinOutput, RowHoldsCoefficientsThenTestProbabilities) {
  auto model = make_model();
  std::vector<double> expected = small_theta;
  // The predictors 0.3, -1.6, 1.03 and 0.9 give probabilities of about 0.574, 0.168, 0.737 and
  // 0.711.
  for (const auto& x : small_x_test)
    expected.push_back(1 / (1 + std::exp(-dot(x, small_theta))));
  for (bool with_transformed : {false, true}) {
    SCOPED_TRACE(with_transformed);
    // Exact equality, since the coefficients are passed through without arithmetic.
    EXPECT_EQ(row_of(*model, small_theta, with_transformed, false), small_theta);
    const std::vector<double> row = row_of(*model, small_theta, with_transformed, true);
    // Three coefficients and four test records make seven values.
    ASSERT_EQ(row.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k)
      EXPECT_NEAR(row[k], expected[k], 1e-15) << k;
  }
  // Values beyond d are ignored.
  std::vector<double> longer = small_theta;
  longer.push_back(5);
  // The extra value must neither reach the row nor shift the probabilities that follow the
  // coefficients.
  EXPECT_EQ(row_of(*model, longer, false, true), row_of(*model, small_theta, false, true));
}

TEST(CaldrinOutput, EdgeSizes) {
  auto no_tests = make_model({{"N", "1"}, {"N_test", "0"}, {"d", "2"}, {"y_train", "[1]"},
                              {"x_train", "[[1, 2]]"}, {"x_test", "[]"}});
  EXPECT_EQ(row_of(*no_tests, {0.5, 0.25}, true, true), (std::vector<double>{0.5, 0.25}));
  auto no_features = make_model({{"N", "1"}, {"N_test", "3"}, {"d", "0"}, {"y_train", "[1]"},
                                 {"x_train", "[[]]"}, {"x_test", "[[], [], []]"}});
  // Without features each predictor is an empty sum, 0, so the three probabilities are exactly one
  // half.
  EXPECT_EQ(row_of(*no_features, {}, true, true), (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_TRUE(row_of(*no_features, {}, true, false).empty());
}

TEST(CaldrinOutput, ShortParameterVectorLeavesARowOfNaN) {
  auto model = make_model();
  const model_base& base = *model;
  boost::ecuyer1988 rng(3);
  std::vector<double> params_r{0.1, 0.2};
  std::vector<int> params_i;
  std::vector<double> row;
  // The first vector is one value short, so the read at statement 1 throws before anything is
  // written.
  auto f = failure_of([&] { base.write_array(rng, params_r, params_i, row, true, true); });
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->type, typeid(std::runtime_error).name());
  EXPECT_EQ(f->message, located("no more scalars to read", 1));
  // write_array sizes the row and fills it with NaN before it reads the parameters. After a
  // failure the caller therefore finds a full-length row, 3 + 4 values, that cannot be mistaken
  // for results.
  ASSERT_EQ(row.size(), 7u);
  for (double value : row)
    EXPECT_TRUE(std::isnan(value));

  Eigen::VectorXd eigen_params = Eigen::Vector2d(0.1, 0.2);
  Eigen::VectorXd eigen_row;
  f = failure_of([&] { base.write_array(rng, eigen_params, eigen_row, true, false); });
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->message, located("no more scalars to read", 1));
  // Without generated quantities the NaN row has just the three coefficients' places.
  ASSERT_EQ(eigen_row.size(), 3);
  EXPECT_TRUE(eigen_row.array().isNaN().all());
}

TEST(CaldrinOutput, WritesPastAShortRowAreLocated) {
  // write_array sizes the row itself; write_array_impl reports a row that is
  // too short at the statement whose write overflows it.
  auto model = make_model();
  boost::ecuyer1988 rng(3);
  std::vector<double> params_r = small_theta;
  std::vector<int> params_i;
  struct short_row {
    std::size_t length;
    bool with_generated;
    int id;
  };
  // A row of 2 fails at statement 1, as three coefficients do not fit, whether or not y_Test is
  // wanted. A row of 3 has no room left for y_Test, and one of 6 has three places for four values;
  // both fail at 3.
  for (const short_row& c : {short_row{2, false, 1}, short_row{2, true, 1},
                             short_row{3, true, 3}, short_row{6, true, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.with_generated);
    // Filled with -1, a value that is neither a coefficient nor a probability here, so places that
    // were not written can be recognised.
    std::vector<double> row(c.length, -1.0);
    auto f = failure_of([&] {
      model->write_array_impl(rng, params_r, params_i, row, true, c.with_generated, nullptr);
    });
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, typeid(std::runtime_error).name());
    EXPECT_EQ(f->message.rfind("Exception: In serializer: Storage capacity", 0), 0u)
        << f->message;
    EXPECT_TRUE(ends_with(f->message, locations_array__[c.id])) << f->message;
    // The coefficients reach the row only when they fit; y_Test never does.
    for (std::size_t k = 0; k < c.length; ++k)
      EXPECT_EQ(row[k], c.length >= 3 && k < 3 ? small_theta[k] : -1.0) << k;
  }
}

TEST(CaldrinOutput, EigenRowIsReusedOnlyAtTheRightLength) {
  auto model = make_model();
  const model_base& base = *model;
  boost::ecuyer1988 rng(3);
  Eigen::VectorXd params = Eigen::Map<const Eigen::VectorXd>(small_theta.data(), 3);
  Eigen::VectorXd row = Eigen::VectorXd::Zero(7);
  // The address is kept to show that a row of the right length, 3 + 4, is filled in place without
  // a new allocation.
  const double* storage = row.data();
  base.write_array(rng, params, row, true, true);
  EXPECT_EQ(row.data(), storage);
  // The std::vector overload must give the same doubles, so the two paths are compared exactly.
  const std::vector<double> from_vector = row_of(base, small_theta, true, true);
  ASSERT_EQ(row.size(), 7);
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(row(k), from_vector[k]) << k;
  // The same row is now too long; it has to shrink to 3, or old probabilities would be left behind
  // the coefficients.
  base.write_array(rng, params, row, true, false);
  ASSERT_EQ(row.size(), 3);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(row(k), small_theta[k]);
}

}  // namespace
