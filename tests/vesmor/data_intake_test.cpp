// The model object, its location table and the reading and checking of the
// 23 data variables.
#include "vesmor_data.hpp"

#include <driver/model_factory.hpp>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

using namespace vesmor_test;
using vesmor_model_namespace::locations_array__;

// Used as an element of N. A comparison with NaN is false, so the lower-bound check of N[3] fails
// on it and the message prints it as nan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string bound_prefix = "vesmor_model_namespace::vesmor_model: ";

// The 6 unconstrained parameters for d = 2 are 2 for theta, 1 for L_Omega, 2 for tau and 1 for
// theta_norm: d + d(d-1)/2 + d + 1.
TEST(VesmorModelObject, DescribesItself) {
  auto model = data_set::minimal(2).model();
  EXPECT_EQ(model->model_name(), "vesmor_model");
  EXPECT_EQ(model->model_compile_info(),
            (std::vector<std::string>{"stanc_version = stanc3 v2.30.0", "stancflags = "}));
  EXPECT_EQ(model->num_params_r(), 6u);
}

TEST(VesmorModelObject, FactoryBuildsTheModelAndPassesConstructorFailures) {
  stan::io::array_var_context good = data_set::minimal(3).context();
  // new_model returns a reference to an object the caller owns, which is why the test deletes its
  // address once the checks are done. With d = 3 the count is 3 + 3 + 3 + 1 = 10 free values.
  stan::model::model_base& model = new_model(good, 17, nullptr);
  EXPECT_EQ(model.model_name(), "vesmor_model");
  EXPECT_EQ(model.num_params_r(), 10u);
  delete &model;

  stan::io::array_var_context bad = data_set::minimal(3).remove("d").context();
  expect_located<std::runtime_error>(
      [&] { new_model(bad, 17, nullptr); },
      "variable does not exist; processing stage=data initialization; variable name=d; "
      "base type=int",
      located(5, 4, 21));
}

// Both calls must yield the same object, hence the comparison of addresses and not of contents.
// The emptiness check also relies on no earlier test in the process having recorded a profile
// entry.
TEST(VesmorModelObject, ProfileMapIsOneEmptyMap) {
  stan::math::profile_map& first = get_stan_profile_data();
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(&first, &get_stan_profile_data());
}

// Spot checks at fixed indexes: the statements start at index 1. Adding or removing a table entry
// shifts the later ones, so the size and these positions have to change together.
TEST(VesmorLocations, TableHoldsEveryStatementInBothForms) {
  ASSERT_EQ(locations_array__.size(), 193u);
  EXPECT_EQ(locations_array__[0], " (found before start of program)");
  EXPECT_EQ(locations_array__[1], located(67, 2, 25));
  EXPECT_EQ(locations_array__[133], located(5, 4, 21));
  EXPECT_EQ(locations_array__[188], located(50, 2, 60, 3));
  EXPECT_EQ(locations_array__[192], located(82, 9, 10));
  const auto multi_line = std::count_if(
      locations_array__.begin() + 1, locations_array__.end(),
      [](const std::string& text) { return text.find(" to line ") != std::string::npos; });
  EXPECT_EQ(multi_line, 45);
}

// --- failures ------------------------------------------------------------------

struct bad_data_case {
  const char* name;
  // Edits the data set in place, so a case can chain several changes or assign a whole new set, as
  // the cases for d = 0 and d = 1 do.
  std::function<void(data_set&)> spoil;
  const std::type_info& type;
  std::string message;
  std::string location;
};

// The expression is the source text of the size and the value is what it came to. For mon_terms =
// 0 the size of pert_ss gives "dimension size expression=mon_terms - 1; expression value=-1".
std::string negative_size(const std::string& variable, const std::string& expression,
                          int value) {
  return "Found negative dimension size in variable declaration; variable=" + variable
         + "; dimension size expression=" + expression
         + "; expression value=" + std::to_string(value);
}

std::string missing(const std::string& variable, const std::string& type) {
  return "variable does not exist; processing stage=data initialization; variable name="
         + variable + "; base type=" + type;
}

// The table is a function-local static, built on the first call. Locations tell two kinds of
// failure apart: a negative size points at the size expression, as in located(24, 17, 26) for
// mon_terms, while a failed read points at the whole declaration, located(24, 4, 30) for t_m.
// Cases with two faults pin down the order of the checks, since the earlier declaration has to be
// the one reported.
const std::vector<bad_data_case>& bad_data_cases() {
  static const std::vector<bad_data_case> cases{
      {"d missing", [](data_set& x) { x.remove("d"); }, typeid(std::runtime_error),
       missing("d", "int"), located(5, 4, 21)},
      {"d missing while later variables are bad too",
       [](data_set& x) { x.remove("d").set_int("P", 0).remove("lkj"); },
       typeid(std::runtime_error), missing("d", "int"), located(5, 4, 21)},
      {"d negative", [](data_set& x) { x.set_int("d", -1); }, typeid(std::domain_error),
       bound_prefix + "d is -1, but must be greater than or equal to 0.000000",
       located(5, 4, 21)},
      {"d not an integer", [](data_set& x) { x.set_real("d", 2.5); },
       typeid(std::runtime_error),
       "int variable contained non-int values; processing stage=data initialization; "
       "variable name=d; base type=int",
       located(5, 4, 21)},
      {"P zero", [](data_set& x) { x.set_int("P", 0); }, typeid(std::domain_error),
       bound_prefix + "P is 0, but must be greater than or equal to 1.000000",
       located(6, 4, 21)},
      {"N element negative",
       [](data_set& x) { x.set_int("P", 3).set_real("N", {3, -1, 5}, {3}); },
       typeid(std::domain_error),
       bound_prefix + "N[2] is -1, but must be greater than or equal to 0.000000",
       located(7, 4, 26)},
      {"N element NaN",
       [](data_set& x) { x.set_int("P", 3).set_real("N", {3, 4, nan}, {3}); },
       typeid(std::domain_error),
       bound_prefix + "N[3] is nan, but must be greater than or equal to 0.000000",
       located(7, 4, 26)},
      {"N shorter than P", [](data_set& x) { x.set_int("P", 2); },
       typeid(std::runtime_error),
       "mismatch in dimension declared and found in context; processing stage=data "
       "initialization; variable name=N; position=0; dims declared=(2); dims found=(1)",
       located(7, 4, 26)},
      {"s missing", [](data_set& x) { x.remove("s"); }, typeid(std::runtime_error),
       missing("s", "double"), located(8, 4, 11)},
      {"mult_terms3 negative", [](data_set& x) { x.set_int("mult_terms3", -1); },
       typeid(std::invalid_argument),
       negative_size("multinomial_coefficients3", "mult_terms3", -1), located(19, 12, 23)},
      {"multinomial_exponents3 with one dimension",
       [](data_set& x) {
         // One row and its coefficient are supplied first, so that multinomial_coefficients3
         // passes and the exponents are the first to fail. Two values are the right number for the
         // declared 1 x 2 table; it is the missing second dimension that is rejected.
         x.set_int("mult_terms3", 1)
             .set_real("multinomial_coefficients3", {1}, {1})
             .set_real("multinomial_exponents3", {1, 2}, {2});
       },
       typeid(std::runtime_error),
       "mismatch in number dimensions declared and found in context; processing "
       "stage=data initialization; variable name=multinomial_exponents3; dims "
       "declared=(1,2); dims found=(2)",
       located(21, 4, 51)},
      {"t_m_I sized for three features",
       [](data_set& x) { x.set_int("t_m_I", std::vector<int>(6, 1), {1, 3, 2}); },
       typeid(std::runtime_error),
       "mismatch in dimension declared and found in context; processing stage=data "
       "initialization; variable name=t_m_I; position=1; dims declared=(1,2,2); dims "
       "found=(1,3,2)",
       located(25, 4, 32)},
      {"mon_terms zero",
       [](data_set& x) {
         // The four tables with mon_terms rows are shrunk to 0 rows to match, t_m_m in its second
         // dimension too. They then pass, and the first failure is the column count of pert_ss,
         // mon_terms - 1 = -1.
         x.set_int("mon_terms", 0)
             .set_int("t_m", {}, {0, 2})
             .set_int("t_m_I", {}, {0, 2, 2})
             .set_int("t_m_m", {}, {0, 0, 2})
             .set_int("degrees_m", {}, {0});
       },
       typeid(std::invalid_argument), negative_size("pert_ss", "mon_terms - 1", -1),
       located(42, 14, 25)},
      {"mon_terms negative: the first declaration it sizes",
       [](data_set& x) { x.set_int("mon_terms", -1); }, typeid(std::invalid_argument),
       negative_size("t_m", "mon_terms", -1), located(24, 17, 26)},
      {"i_4_terms_m_m negative", [](data_set& x) { x.set_int("i_4_terms_m_m", -3); },
       typeid(std::invalid_argument), negative_size("i_partitions_4_m_m", "i_4_terms_m_m", -3),
       located(29, 31, 44)},
      {"i_4_terms_m_m_I negative", [](data_set& x) { x.set_int("i_4_terms_m_m_I", -1); },
       typeid(std::invalid_argument),
       negative_size("i_partitions_4_m_m_I", "i_4_terms_m_m_I", -1), located(30, 31, 46)},
      {"negative row count before its missing table",
       [](data_set& x) { x.set_int("i_4_terms_m_mu", -2).remove("i_partitions_4_m_mu"); },
       typeid(std::invalid_argument),
       negative_size("i_partitions_4_m_mu", "i_4_terms_m_mu", -2), located(31, 31, 45)},
      {"i_6_terms_m_m_mu negative", [](data_set& x) { x.set_int("i_6_terms_m_m_mu", -1); },
       typeid(std::invalid_argument),
       negative_size("i_partitions_6_m_m_mu", "i_6_terms_m_m_mu", -1), located(33, 33, 49)},
      {"pairing table of the wrong shape",
       [](data_set& x) {
         // The shape {1, 3, 3, 2} holds 18 values, as many as the declared {1, 3, 2, 3}, so a
         // comparison of totals would accept it. The reported position counts from 0, and position
         // 2 is the first that differs: 2 declared against 3 found.
         x.set_int("i_4_terms_m_m_I", 1)
             .set_int("i_partitions_4_m_m_I", std::vector<int>(18, 1), {1, 3, 3, 2});
       },
       typeid(std::runtime_error),
       "mismatch in dimension declared and found in context; processing stage=data "
       "initialization; variable name=i_partitions_4_m_m_I; position=2; dims "
       "declared=(1,3,2,3); dims found=(1,3,3,2)",
       located(30, 4, 57)},
      {"lkj not an integer", [](data_set& x) { x.set_real("lkj", 1.5); },
       typeid(std::runtime_error),
       "int variable contained non-int values; processing stage=data initialization; "
       "variable name=lkj; base type=int",
       located(37, 4, 12)},
      {"lkj and t_m missing: the earlier one is reported",
       [](data_set& x) { x.remove("lkj").remove("t_m"); }, typeid(std::runtime_error),
       missing("t_m", "int"), located(24, 4, 30)},
      {"N missing", [](data_set& x) { x.remove("N"); }, typeid(std::runtime_error),
       missing("N", "double"), located(7, 4, 26)},
      {"DP_VAR missing",
       [](data_set& x) {
         // With a single monomial DP_VAR would have mon_terms - 1 = 0 columns, and the context
         // does not check a variable with a declared size of 0, so its absence would go unnoticed.
         // Two monomials make it 1 x 1, which means that pert_ss and the tables sized by mon_terms
         // have to be enlarged as well to get past the earlier checks.
         x.set_int("mon_terms", 2)
             .set_int("t_m", std::vector<int>(4, 1), {2, 2})
             .set_int("t_m_I", std::vector<int>(8, 1), {2, 2, 2})
             .set_int("t_m_m", std::vector<int>(8, 1), {2, 2, 2})
             .set_int("degrees_m", {0, 1}, {2})
             .set_real("pert_ss", {0.5}, {1, 1})
             .remove("DP_VAR");
       },
       typeid(std::runtime_error), missing("DP_VAR", "double"), located(43, 4, 34)},
      {"d zero", [](data_set& x) { x = data_set::minimal(0); }, typeid(std::invalid_argument),
       "Found dimension size less than one in unit vector declaration; variable=theta; "
       "dimension size expression=d; expression value=0",
       located(67, 15, 16)},
      {"d one", [](data_set& x) { x = data_set::minimal(1); }, typeid(std::invalid_argument),
       "Found dimension size one in unit vector declaration. One-dimensional unit vector is "
       "discrete but the target distribution must be continuous. variable=theta; dimension "
       "size expression=d",
       located(67, 15, 16)},
      {"d too large for the int parameter counts",
       [](data_set& x) { x = data_set::minimal(50000); }, typeid(std::invalid_argument),
       "Found dimension size too large for the parameter declarations; variable=theta; "
       "dimension size expression=d; expression value=50000",
       located(67, 15, 16)},
      {"d one past the largest the int parameter counts hold",
       [](data_set& x) { x = data_set::minimal(46340); }, typeid(std::invalid_argument),
       "Found dimension size too large for the parameter declarations; variable=theta; "
       "dimension size expression=d; expression value=46340",
       located(67, 15, 16)},
  };
  // The last case sits at the int limit. A constrained row without transformed parameters has d +
  // d*d + d + 1 = (d + 1)^2 values: 46340^2 = 2147395600 for d = 46339 still fits a 32-bit int,
  // while 46341^2 = 2147488281 for d = 46340 exceeds 2147483647.
  return cases;
}

TEST(VesmorDataIntake, BadDataIsRejectedAtItsStatement) {
  for (const bad_data_case& c : bad_data_cases()) {
    SCOPED_TRACE(c.name);
    data_set data = data_set::minimal(2);
    c.spoil(data);
    // The context is built outside the try block, so an exception from building it ends the test
    // and is not mistaken for the model rejecting the data.
    stan::io::array_var_context context = data.context();
    try {
      vesmor_model model(context, 0, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // typeid on a reference to a polymorphic object yields the dynamic type, so adding the
      // location to an exception must keep its original type; a derived or base type does not
      // pass. Comparing names lets a mismatch print both.
      EXPECT_EQ(std::string(typeid(e).name()), std::string(c.type.name())) << e.what();
      EXPECT_EQ(std::string(e.what()), "Exception: " + c.message + c.location);
    }
  }
}

// Every variable of a data set in which no declared size is 0, so that the
// context checks each one: its name, base type, declared sizes and statement.
struct declared_variable {
  const char* name;
  bool is_int;
  std::vector<std::size_t> dims;
  std::string location;
};

// The sizes have to agree with the values set_variable gives the size variables: d = 2, P = 1,
// mon_terms = 2 and 1 for the other counts. Hence t_m is 2 x 2 and pert_ss is P x (mon_terms - 1)
// = 1 x 1. A new data variable needs a row here that fits those values.
const std::vector<declared_variable>& all_variables() {
  static const std::vector<declared_variable> variables{
      {"d", true, {}, located(5, 4, 21)},
      {"P", true, {}, located(6, 4, 21)},
      {"N", false, {1}, located(7, 4, 26)},
      {"s", false, {}, located(8, 4, 11)},
      {"mon_terms", true, {}, located(10, 4, 18)},
      {"mult_terms3", true, {}, located(11, 4, 20)},
      {"i_4_terms_m_m", true, {}, located(13, 4, 22)},
      {"i_4_terms_m_m_I", true, {}, located(14, 4, 24)},
      {"i_4_terms_m_mu", true, {}, located(15, 4, 23)},
      {"i_6_terms_m_m_mu", true, {}, located(16, 4, 25)},
      {"multinomial_coefficients3", false, {1}, located(19, 4, 51)},
      {"multinomial_exponents3", false, {1, 2}, located(21, 4, 51)},
      {"t_m", true, {2, 2}, located(24, 4, 30)},
      {"t_m_I", true, {2, 2, 2}, located(25, 4, 32)},
      {"t_m_m", true, {2, 2, 2}, located(26, 4, 40)},
      {"i_partitions_4_m_m", true, {1, 3, 2, 3}, located(29, 4, 57)},
      {"i_partitions_4_m_m_I", true, {1, 3, 2, 3}, located(30, 4, 57)},
      {"i_partitions_4_m_mu", true, {1, 3, 2, 3}, located(31, 4, 57)},
      {"i_partitions_6_m_m_mu", true, {1, 15, 3, 3}, located(33, 4, 62)},
      {"degrees_m", true, {2}, located(35, 4, 31)},
      {"lkj", true, {}, located(37, 4, 12)},
      {"pert_ss", false, {1, 1}, located(42, 4, 35)},
      {"DP_VAR", false, {1, 1}, located(43, 4, 34)},
  };
  return variables;
}

// The product over no dimensions is 1, which gives a scalar its one value. A dimension of 0 makes
// it 0.
std::size_t count_of(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t k : dims)
    n *= k;
  return n;
}

// Renders sizes as the context prints them in its messages: {1, 2} becomes "(1,2)" and a scalar's
// empty list becomes "()".
std::string dims_text(const std::vector<std::size_t>& dims) {
  std::string text = "(";
  for (std::size_t i = 0; i < dims.size(); ++i)
    text += (i ? "," : "") + std::to_string(dims[i]);
  return text + ")";
}

// d = 2, P = 1, two monomials and one row in every table; the values are
// positive so that the bounds hold.
data_set set_variable(data_set data, const declared_variable& v,
                      const std::vector<std::size_t>& dims) {
  const std::size_t n = count_of(dims);
  if (v.is_int) {
    // d and mon_terms must be 2 here. With d = 1 the unit vector theta is rejected, and with
    // mon_terms = 1 pert_ss and DP_VAR lose their one column and would no longer be checked. For
    // the other integers 1 is accepted.
    const int value = std::string(v.name) == "d" ? 2 : std::string(v.name) == "mon_terms" ? 2 : 1;
    return data.set_int(v.name, std::vector<int>(n, value), dims);
  }
  return data.set_real(v.name, std::vector<double>(n, 2.0), dims);
}

// Starts from an empty set and not from minimal, so constructing a model from it also shows that
// the table names every variable the model requires.
data_set full_data_set() {
  data_set data;
  for (const declared_variable& v : all_variables())
    data = set_variable(data, v, v.dims);
  return data;
}

// The first construction proves that the unmodified set is accepted; without it the failures below
// could come from some other variable. Then each variable in turn is removed and reshaped, and the
// reported name and location must be its own.
TEST(VesmorDataIntake, EveryVariableIsReadByNameTypeAndShape) {
  EXPECT_NO_THROW(full_data_set().model());
  for (const declared_variable& v : all_variables()) {
    SCOPED_TRACE(v.name);
    const std::string type = v.is_int ? "int" : "double";
    data_set without = full_data_set();
    without.remove(v.name);
    stan::io::array_var_context missing_context = without.context();
    expect_located<std::runtime_error>(
        [&] { vesmor_model model(missing_context, 0, nullptr); },
        "variable does not exist; processing stage=data initialization; variable name="
            + std::string(v.name) + "; base type=" + type,
        v.location);

    // A trailing dimension of 1 leaves the number of values unchanged, so the count of dimensions
    // is the one thing wrong. A scalar goes from {} to {1} and is reported as declared=() and
    // found=(1).
    std::vector<std::size_t> extra = v.dims;
    extra.push_back(1);
    stan::io::array_var_context reshaped = set_variable(full_data_set(), v, extra).context();
    expect_located<std::runtime_error>(
        [&] { vesmor_model model(reshaped, 0, nullptr); },
        "mismatch in number dimensions declared and found in context; processing "
        "stage=data initialization; variable name="
            + std::string(v.name) + "; dims declared=" + dims_text(v.dims)
            + "; dims found=" + dims_text(extra),
        v.location);
  }
}

// --- accepted data ----------------------------------------------------------------

TEST(VesmorDataIntake, AcceptsEdgeValues) {
  // One monomial: statistics of P rows and no columns.
  auto model = data_set::minimal(2)
                   .set_int("P", 2)
                   .set_real("N", {0, 4}, {2})
                   .set_real("pert_ss", {}, {2, 0})
                   .set_real("DP_VAR", {}, {2, 0})
                   .model();
  EXPECT_EQ(model->pert_ss.rows(), 2);
  EXPECT_EQ(model->pert_ss.cols(), 0);
  EXPECT_EQ(model->DP_VAR.rows(), 2);
  EXPECT_EQ(model->N(0), 0.0);
  // s and lkj are not range-checked here.
  for (double s : {-3.0, 0.0, std::numeric_limits<double>::infinity()}) {
    auto m = data_set::minimal(2).set_real("s", s).set_int("lkj", -4).model();
    EXPECT_EQ(m->s, s);
    EXPECT_EQ(m->lkj, -4);
  }
  // An integer-valued s given as int is read as a real.
  EXPECT_EQ(data_set::minimal(2).set_int("s", 7).model()->s, 7.0);
}

// The values run 1, 2, 3, ... in storage order, so an element tells which position it came from:
// in a table with sizes a, b, c, element [i][j][k] must be 1 + i + a*j + a*b*k. A reader that let
// the last index vary fastest would return different numbers.
TEST(VesmorDataIntake, CopiesValuesFirstIndexFastest) {
  std::vector<int> seq(135);
  for (int i = 0; i < 135; ++i)
    seq[i] = i + 1;
  auto first = [&](std::size_t n) { return std::vector<int>(seq.begin(), seq.begin() + n); };
  auto model = data_set::minimal(2)
                   .set_int("P", 2)
                   .set_real("N", {7, 9}, {2})
                   .set_real("s", 2.5)
                   .set_int("mon_terms", 3)
                   .set_int("mult_terms3", 2)
                   .set_int("i_4_terms_m_m", 1)
                   .set_int("i_4_terms_m_m_I", 0)
                   .set_int("i_4_terms_m_mu", 0)
                   .set_int("i_6_terms_m_m_mu", 1)
                   .set_real("multinomial_coefficients3", {3, 6}, {2})
                   .set_real("multinomial_exponents3", {1, 2, 3, 4}, {2, 2})
                   .set_int("t_m", first(6), {3, 2})
                   .set_int("t_m_I", first(12), {3, 2, 2})
                   .set_int("t_m_m", first(18), {3, 3, 2})
                   .set_int("i_partitions_4_m_m", first(18), {1, 3, 2, 3})
                   .set_int("i_partitions_6_m_m_mu", first(135), {1, 15, 3, 3})
                   .set_int("degrees_m", {0, 1, 2}, {3})
                   .set_int("lkj", 3)
                   .set_real("pert_ss", {1, 2, 3, 4}, {2, 2})
                   .set_real("DP_VAR", {5, 6, 7, 8}, {2, 2})
                   .model();
  EXPECT_EQ(model->N(1), 9);
  EXPECT_EQ(model->mon_terms, 3);
  EXPECT_EQ(model->i_6_terms_m_m_mu, 1);
  EXPECT_EQ(model->multinomial_coefficients3(1), 6);
  EXPECT_EQ(model->multinomial_exponents3(1, 0), 2);
  EXPECT_EQ(model->multinomial_exponents3(0, 1), 3);
  EXPECT_EQ(model->t_m[2][0], 3);
  EXPECT_EQ(model->t_m[0][1], 4);
  EXPECT_EQ(model->t_m_I[1][0][1], 8);   // 1 + 1 + 3*0 + 6*1
  EXPECT_EQ(model->t_m_m[2][1][1], 15);  // 1 + 2 + 3*1 + 9*1
  EXPECT_EQ(model->i_partitions_4_m_m[0][2][1][2], 18);
  EXPECT_EQ(model->i_partitions_6_m_m_mu[0][14][2][1], 90);  // 1 + 14 + 15*2 + 45*1
  EXPECT_EQ(model->degrees_m, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(model->lkj, 3);
  EXPECT_EQ(model->pert_ss(1, 0), 2);
  EXPECT_EQ(model->pert_ss(0, 1), 3);
  EXPECT_EQ(model->DP_VAR(1, 1), 8);
  // The views read the owning storage.
  EXPECT_EQ(model->pert_ss.data(), model->pert_ss_storage.data());
  EXPECT_EQ(model->N.data(), model->N_storage.data());
}

}  // namespace
