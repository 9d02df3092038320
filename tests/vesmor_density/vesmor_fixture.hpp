// Data of the vesmor model built from d: the monomial list, the cubic
// expansion, the index and pairing tables in the order the model consumes
// them, and grouped records simulated from a known parameter point. Also a
// direct computation of the moments from the monomials themselves, by
// Isserlis' theorem, that does not go through the tables.
#ifndef LRM_TESTS_VESMOR_FIXTURE_HPP
#define LRM_TESTS_VESMOR_FIXTURE_HPP

#include <stan/io/array_var_context.hpp>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vesmor_fixture {

using pair3 = std::array<int, 3>;
using pairing = std::vector<pair3>;
using table_row = std::vector<pairing>;
using table = std::vector<table_row>;

// A monomial: degree 0 (the constant), 1 (y x_a) or 2 (x_a x_b); features 1-based.
struct monomial {
  // The degree counts the x factors only, so it equals features.size(). The label y of a degree 1
  // monomial is implied by the degree and has no entry in features.
  int degree;
  std::vector<int> features;
};

// Every perfect matching of the positions 0..n-1 (n even), as index pairs.
inline void matchings(std::vector<int> rest, std::vector<std::array<int, 2>>& current,
                      std::vector<std::vector<std::array<int, 2>>>& out) {
  // Nothing left to pair means current is a complete matching. Empty input therefore gives one
  // empty matching, not none.
  if (rest.empty()) {
    out.push_back(current);
    return;
  }
  const int first = rest[0];
  // The first remaining position is paired with each later one in turn and the rest is matched
  // recursively. Fixing the first position yields each matching once: 3 for four positions, 15 for
  // six.
  for (std::size_t k = 1; k < rest.size(); ++k) {
    std::vector<int> next;
    for (std::size_t i = 1; i < rest.size(); ++i)
      if (i != k)
        next.push_back(rest[i]);
    current.push_back({first, rest[k]});
    matchings(next, current, out);
    // Undoes the push above so that the next partner of first starts from the same prefix.
    current.pop_back();
  }
}

// The row of a pairing table for the moment E[x_f1 ... x_fn]: every pair
// partition listed once (multiplicity 1), or equal partitions merged with
// their count and the row padded with pairings of multiplicity 0 whose
// indices (0) would be out of range if they were ever read. The third int of
// every pair but the first is never read by the model: it holds -7.
inline table_row pairing_row(const std::vector<int>& features, std::size_t width, bool grouped) {
  // Matching runs over positions, not feature numbers, so a repeated feature still gives separate
  // matchings. Their count is what makes the moment come out right.
  std::vector<int> positions(features.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    positions[i] = static_cast<int>(i);
  std::vector<std::vector<std::array<int, 2>>> all;
  std::vector<std::array<int, 2>> current;
  matchings(positions, current, all);
  std::vector<std::pair<std::vector<std::array<int, 2>>, int>> listed;
  for (const auto& m : all) {
    std::vector<std::array<int, 2>> pairs;
    for (const auto& pr : m) {
      int a = features[pr[0]], b = features[pr[1]];
      // Sigma is symmetric, so (2,1) and (1,2) name the same entry. Ordering each pair, then
      // sorting the pairs below, makes equal partitions compare equal. Ungrouped rows keep the
      // order of the features.
      if (grouped && a > b)
        std::swap(a, b);
      pairs.push_back({a, b});
    }
    // For features {1,1,2,2} the three matchings are (1,1)(2,2) once and (1,2)(1,2) twice.
    // Grouped, that leaves two pairings with counts 1 and 2, and the padding below adds a third
    // with multiplicity 0. The counts still sum to 3.
    if (grouped) {
      std::sort(pairs.begin(), pairs.end());
      bool merged = false;
      for (auto& l : listed)
        if (l.first == pairs) {
          ++l.second;
          merged = true;
        }
      if (merged)
        continue;
    }
    listed.push_back({pairs, 1});
  }
  table_row row;
  const std::size_t k = features.size() / 2;
  for (const auto& [pairs, count] : listed) {
    pairing p;
    // The multiplicity belongs to the whole pairing, so it is written once, in the first pair.
    for (std::size_t i = 0; i < pairs.size(); ++i)
      p.push_back({pairs[i][0], pairs[i][1], i == 0 ? count : -7});
    row.push_back(p);
  }
  while (row.size() < width)
    row.push_back(pairing(k, pair3{0, 0, 0}));
  return row;
}

struct point {
  std::vector<double> theta;  // unit vector
  Eigen::MatrixXd L_Omega;    // Cholesky factor of a correlation matrix
  std::vector<double> tau;    // in (0, 2)
  double theta_norm;          // in (0.001, s)
  // Computes diag(tau) * Omega * diag(tau), with Omega rebuilt from its Cholesky factor, so tau
  // holds standard deviations and not variances.
  Eigen::MatrixXd Sigma() const {
    Eigen::VectorXd t = Eigen::Map<const Eigen::VectorXd>(tau.data(), tau.size());
    return t.asDiagonal() * (L_Omega * L_Omega.transpose()) * t.asDiagonal();
  }
  // Since theta has unit length, the squared length of this vector is theta_norm itself, which is
  // why the square root is taken.
  Eigen::VectorXd theta_DP_scaled() const {
    return std::sqrt(theta_norm) * Eigen::Map<const Eigen::VectorXd>(theta.data(), theta.size());
  }
  // theta, L_Omega column-major, tau, theta_norm.
  std::vector<double> constrained() const {
    // Eigen matrices are column-major by default, so copying L_Omega.data() straight through gives
    // the column-major order, including the zeros above the diagonal.
    std::vector<double> v(theta);
    v.insert(v.end(), L_Omega.data(), L_Omega.data() + L_Omega.size());
    v.insert(v.end(), tau.begin(), tau.end());
    v.push_back(theta_norm);
    return v;
  }
};

// A point for d features: correlation with equal off-diagonal rho.
inline point make_point(int d, double theta_norm = 0.8, double rho = 0.3) {
  // Signs alternate and sizes differ between features, so a swapped index or a lost sign changes
  // the results. For d = 3 the raw direction is 1, -0.78, 1.6 before it is scaled to unit length.
  point p;
  double norm = 0;
  for (int k = 0; k < d; ++k) {
    p.theta.push_back((k % 2 == 0 ? 1.0 : -0.6) * (1.0 + 0.3 * k));
    norm += p.theta.back() * p.theta.back();
  }
  for (double& t : p.theta)
    t /= std::sqrt(norm);
  // An equal-correlation matrix is positive definite only for rho between -1/(d-1) and 1. The
  // factorization below relies on that and its status is not checked.
  Eigen::MatrixXd C = Eigen::MatrixXd::Constant(d, d, rho);
  C.diagonal().setOnes();
  p.L_Omega = C.llt().matrixL();
  // The values grow by 0.15 per feature and stay inside (0, 2) for d up to 8, where the last is
  // 1.85.
  for (int k = 0; k < d; ++k)
    p.tau.push_back(0.8 + 0.15 * k);
  p.theta_norm = theta_norm;
  return p;
}

// Draws are built by hand from mt19937_64, whose output sequence the standard fixes, whereas the
// algorithm behind std::normal_distribution is left to the implementation.
class normal_source {
 public:
  explicit normal_source(std::uint64_t seed) : engine_(seed) {}
  // The shift keeps the top 53 bits, as many as a double's significand holds. The added half keeps
  // the result above 0, so the logarithm in normal() stays finite.
  double uniform() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }
  // Box-Muller transform, using only the cosine half: each call consumes two uniforms and keeps no
  // state besides the engine.
  double normal() {
    const double u = uniform(), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
  }

 private:
  std::mt19937_64 engine_;
};

struct data {
  int d = 0;
  int P = 0;
  std::vector<double> N;
  double s = 0;
  std::vector<monomial> monomials;
  std::vector<double> coefficients;
  std::vector<std::vector<double>> exponents;  // [term][feature]
  // In the three index tables below, {0, 0} marks an entry that does not apply to that monomial or
  // pair. Valid feature indices start at 1.
  std::vector<std::array<int, 2>> t_m;
  std::vector<std::vector<std::array<int, 2>>> t_m_I;
  std::vector<std::vector<std::array<int, 2>>> t_m_m;
  // Rows carry no key of their own. A row is identified only by its position, which follows the
  // loops in make_tables.
  table p4_m_m, p4_m_m_I, p4_m_mu, p6_m_m_mu;
  std::vector<int> degrees;
  int lkj = 2;
  std::vector<std::vector<double>> pert_ss, DP_VAR;  // [group][statistic]
  point truth;

  // The constant monomial is not a statistic, so monomial m matches statistic slot m - 1.
  int stats() const { return static_cast<int>(monomials.size()) - 1; }

  std::unique_ptr<stan::io::array_var_context> context() const;
  std::string json() const;
};

// Features of the cubic term with exponent row e, each repeated e_k times.
inline std::vector<int> term_features(const std::vector<double>& e) {
  // The exponent row {2, 0, 1} becomes {1, 1, 3}. Rows of the cubic expansion sum to 3, so they
  // give three features.
  std::vector<int> f;
  for (std::size_t k = 0; k < e.size(); ++k)
    for (int r = 0; r < static_cast<int>(e[k]); ++r)
      f.push_back(static_cast<int>(k) + 1);
  return f;
}

inline std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The monomials, the cubic expansion and every table.
inline data make_tables(int d, bool grouped = false) {
  data D;
  D.d = d;
  // The constant must come first, because later loops skip index 0. For d = 2 the list is 1, y x1,
  // y x2, x1 x1, x1 x2, x2 x2, so M is 6.
  D.monomials.push_back({0, {}});
  for (int a = 1; a <= d; ++a)
    D.monomials.push_back({1, {a}});
  for (int a = 1; a <= d; ++a)
    for (int b = a; b <= d; ++b)
      D.monomials.push_back({2, {a, b}});
  const int M = static_cast<int>(D.monomials.size());
  for (const monomial& m : D.monomials)
    D.degrees.push_back(m.degree);

  // Exponent rows of (x'b)^3, lexicographically descending.
  std::vector<int> e(d, 0);
  // Distributes the remaining degree over features k to d-1. The last feature takes whatever is
  // left, so each row sums to 3. The coefficient is 3! divided by the factorials of the exponents:
  // {2,1,0} gives 3 and {1,1,1} gives 6.
  std::function<void(int, int)> fill = [&](int k, int left) {
    if (k == d - 1) {
      e[k] = left;
      std::vector<double> row(e.begin(), e.end());
      double c = 6;
      for (int x : e)
        c /= std::tgamma(x + 1.0);
      D.exponents.push_back(row);
      D.coefficients.push_back(c);
      return;
    }
    // Counting down produces the descending order. For d = 2 the rows are (3,0), (2,1), (1,2),
    // (0,3).
    for (int v = left; v >= 0; --v) {
      e[k] = v;
      fill(k + 1, left - v);
    }
  };
  fill(0, 3);

  D.t_m.assign(M, {0, 0});
  D.t_m_I.assign(M, std::vector<std::array<int, 2>>(d, {0, 0}));
  D.t_m_m.assign(M, std::vector<std::array<int, 2>>(M, {0, 0}));
  for (int m = 1; m < M; ++m) {
    const monomial& mono = D.monomials[m];
    if (mono.degree == 2)
      D.t_m[m] = {mono.features[0], mono.features[1]};
    if (mono.degree == 1) {
      // The mean of y x_a needs E[y | x], which is expanded in x'b. The linear part uses the
      // moments E[x_a x_k]; the cubic part adds three features to x_a and needs four-feature
      // pairings.
      for (int k = 1; k <= d; ++k)
        D.t_m_I[m][k - 1] = {mono.features[0], k};
      for (const auto& row : D.exponents)
        D.p4_m_mu.push_back(pairing_row(concat(term_features(row), mono.features), 3, grouped));
    }
  }
  // Only the lower triangle j <= i is visited, so entries of t_m_m above the diagonal stay {0, 0}.
  // The push order is i, then j, then k or the cubic term, and changing it moves rows away from
  // their positions. With d = 2 this gives 6, 12 and 24 rows for p4_m_m, p4_m_m_I and p6_m_m_mu.
  for (int i = 1; i < M; ++i)
    for (int j = 1; j <= i; ++j) {
      const monomial& a = D.monomials[i];
      const monomial& b = D.monomials[j];
      const int sum = a.degree + b.degree;
      const std::vector<int> both = concat(a.features, b.features);
      // Two degree 1 monomials multiply to y^2 x_a x_b, and y^2 = 1, so a single Sigma entry is
      // enough.
      if (sum == 2) {
        D.t_m_m[i][j] = {both[0], both[1]};
      } else if (sum == 4) {
        D.p4_m_m.push_back(pairing_row(both, 3, grouped));
      } else if (sum == 3) {
        // Exactly one label is left in the product, so E[y | x] is expanded again: one extra
        // feature for the linear part makes four, three for the cubic part make six.
        for (int k = 1; k <= d; ++k)
          D.p4_m_m_I.push_back(pairing_row(concat({k}, both), 3, grouped));
        for (const auto& row : D.exponents)
          D.p6_m_m_mu.push_back(pairing_row(concat(term_features(row), both), 15, grouped));
      }
    }
  return D;
}

// Tables for d features plus P groups of records simulated at the point
// `truth`: x ~ N(0, Sigma), y = +-1 with the logistic link on theta_DP_scaled,
// each group's monomial sums plus Gaussian noise of variance noise_variance.
inline data make_data(int d, int P, int records, double noise_variance, std::uint64_t seed,
                      bool grouped = false, const point* at = nullptr) {
  data D = make_tables(d, grouped);
  D.P = P;
  D.s = 5.0;
  D.truth = at ? *at : make_point(d);
  // With Sigma = L L' and z standard normal, L z has covariance Sigma.
  const Eigen::MatrixXd L = D.truth.Sigma().llt().matrixL();
  const Eigen::VectorXd b = D.truth.theta_DP_scaled();
  // One generator serves all groups in sequence: d normals and a uniform per record, then the
  // noise of the group. Changing the record count or the draw order alters everything drawn
  // afterwards.
  normal_source rng(seed);
  for (int g = 0; g < P; ++g) {
    std::vector<double> sums(D.stats(), 0.0);
    for (int r = 0; r < records; ++r) {
      Eigen::VectorXd z(d);
      for (int k = 0; k < d; ++k)
        z[k] = rng.normal();
      const Eigen::VectorXd x = L * z;
      const double y = rng.uniform() < 1 / (1 + std::exp(-x.dot(b))) ? 1.0 : -1.0;
      for (int m = 1; m <= D.stats(); ++m) {
        const monomial& mono = D.monomials[m];
        sums[m - 1] += mono.degree == 1 ? y * x[mono.features[0] - 1]
                                        : x[mono.features[0] - 1] * x[mono.features[1] - 1];
      }
    }
    for (double& v : sums)
      v += std::sqrt(noise_variance) * rng.normal();
    D.N.push_back(records);
    D.pert_ss.push_back(sums);
    D.DP_VAR.push_back(std::vector<double>(D.stats(), noise_variance));
  }
  return D;
}

// --- var_context and JSON -----------------------------------------------------

struct flat {
  // Values of all variables of one type are concatenated in the order of the names, and the dims
  // tell how many belong to each. A scalar has empty dims and takes one value.
  std::vector<std::string> names_r, names_i;
  std::vector<double> values_r;
  std::vector<int> values_i;
  std::vector<std::vector<size_t>> dims_r, dims_i;
};

// Indexes width pairings of k pairs in each row without checking, so rows must already be padded
// to the width, as pairing_row does.
inline void flatten_table(const table& t, std::size_t width, std::size_t k, std::vector<int>& out) {
  // [rows][width][k][3], first index fastest
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t q = 0; q < k; ++q)
      for (std::size_t w = 0; w < width; ++w)
        for (std::size_t r = 0; r < t.size(); ++r)
          out.push_back(t[r][w][q][c]);
}

inline flat flatten(const data& D) {
  flat f;
  const size_t M = D.monomials.size(), T = D.coefficients.size(), S = D.stats(), d = D.d, P = D.P;
  auto add_i = [&](const std::string& n, std::vector<int> v, std::vector<size_t> dims) {
    f.names_i.push_back(n);
    f.values_i.insert(f.values_i.end(), v.begin(), v.end());
    f.dims_i.push_back(dims);
  };
  auto add_r = [&](const std::string& n, std::vector<double> v, std::vector<size_t> dims) {
    f.names_r.push_back(n);
    f.values_r.insert(f.values_r.end(), v.begin(), v.end());
    f.dims_r.push_back(dims);
  };
  add_i("d", {D.d}, {});
  add_i("P", {D.P}, {});
  add_r("N", D.N, {P});
  add_r("s", {D.s}, {});
  add_i("mon_terms", {static_cast<int>(M)}, {});
  add_i("mult_terms3", {static_cast<int>(T)}, {});
  add_i("i_4_terms_m_m", {static_cast<int>(D.p4_m_m.size())}, {});
  add_i("i_4_terms_m_m_I", {static_cast<int>(D.p4_m_m_I.size())}, {});
  add_i("i_4_terms_m_mu", {static_cast<int>(D.p4_m_mu.size())}, {});
  add_i("i_6_terms_m_m_mu", {static_cast<int>(D.p6_m_m_mu.size())}, {});
  add_r("multinomial_coefficients3", D.coefficients, {T});
  std::vector<double> ex;
  for (size_t k = 0; k < d; ++k)
    for (size_t j = 0; j < T; ++j)
      ex.push_back(D.exponents[j][k]);
  add_r("multinomial_exponents3", ex, {T, d});
  std::vector<int> v;
  for (size_t c = 0; c < 2; ++c)
    for (size_t m = 0; m < M; ++m)
      v.push_back(D.t_m[m][c]);
  add_i("t_m", v, {M, 2});
  v.clear();
  for (size_t c = 0; c < 2; ++c)
    for (size_t k = 0; k < d; ++k)
      for (size_t m = 0; m < M; ++m)
        v.push_back(D.t_m_I[m][k][c]);
  add_i("t_m_I", v, {M, d, 2});
  v.clear();
  for (size_t c = 0; c < 2; ++c)
    for (size_t j = 0; j < M; ++j)
      for (size_t i = 0; i < M; ++i)
        v.push_back(D.t_m_m[i][j][c]);
  add_i("t_m_m", v, {M, M, 2});
  const std::pair<const char*, const table*> tables[] = {{"i_partitions_4_m_m", &D.p4_m_m},
                                                         {"i_partitions_4_m_m_I", &D.p4_m_m_I},
                                                         {"i_partitions_4_m_mu", &D.p4_m_mu},
                                                         {"i_partitions_6_m_m_mu", &D.p6_m_m_mu}};
  for (const auto& [name, t] : tables) {
    const bool six = t == &D.p6_m_m_mu;
    v.clear();
    flatten_table(*t, six ? 15 : 3, six ? 3 : 2, v);
    add_i(name, v, {t->size(), size_t(six ? 15 : 3), size_t(six ? 3 : 2), 3});
  }
  add_i("degrees_m", D.degrees, {M});
  add_i("lkj", {D.lkj}, {});
  std::vector<double> ps, dv;
  // Statistics form the outer loop and groups the inner one, giving a column-major P by S matrix
  // although the source is nested by group.
  for (size_t c = 0; c < S; ++c)
    for (size_t g = 0; g < P; ++g) {
      ps.push_back(D.pert_ss[g][c]);
      dv.push_back(D.DP_VAR[g][c]);
    }
  add_r("pert_ss", ps, {P, S});
  add_r("DP_VAR", dv, {P, S});
  return f;
}

inline std::unique_ptr<stan::io::array_var_context> data::context() const {
  flat f = flatten(*this);
  return std::make_unique<stan::io::array_var_context>(f.names_r, f.values_r, f.dims_r, f.names_i,
                                                       f.values_i, f.dims_i);
}

// Nested JSON arrays, first index outermost.
template <typename V>
void json_nested(std::ostream& o, const std::vector<V>& values, const std::vector<size_t>& dims,
                 size_t level, size_t offset, size_t stride) {
  if (level == dims.size()) {
    o << values[offset];
    return;
  }
  o << "[";
  for (size_t i = 0; i < dims[level]; ++i) {
    if (i)
      o << ",";
    // Values are column-major, so the stride grows by the extent of each level passed. With dims
    // {2, 3}, element [0][2] sits at offset 0 + 2 * 2 = 4.
    json_nested(o, values, dims, level + 1, offset + i * stride, stride * dims[level]);
  }
  o << "]";
}

inline std::string data::json() const {
  flat f = flatten(*this);
  std::ostringstream o;
  // 17 significant digits let a double survive the round trip through text unchanged.
  o.precision(17);
  o << "{";
  // Shared by both emit calls, so the separator also appears between the last integer variable and
  // the first real one.
  bool first = true;
  auto emit = [&](const auto& names, const auto& values, const auto& dims) {
    size_t offset = 0;
    for (size_t n = 0; n < names.size(); ++n) {
      size_t count = 1;
      for (size_t x : dims[n])
        count *= x;
      std::vector<typename std::decay_t<decltype(values)>::value_type> part(
          values.begin() + offset, values.begin() + offset + count);
      offset += count;
      o << (first ? "" : ",\n") << "\"" << names[n] << "\": ";
      first = false;
      json_nested(o, part, dims[n], 0, 0, 1);
    }
  };
  emit(f.names_i, f.values_i, f.dims_i);
  emit(f.names_r, f.values_r, f.dims_r);
  o << "}\n";
  return o.str();
}

// --- direct moments -------------------------------------------------------------

// E[x_f1 ... x_fn] of zero-mean Gaussian features (Isserlis), 1-based features.
inline double gaussian_moment(const Eigen::MatrixXd& S, std::vector<int> f) {
  // The empty product has expectation 1, which also ends the recursion. Odd moments of a zero-mean
  // Gaussian vanish.
  if (f.empty())
    return 1;
  if (f.size() % 2)
    return 0;
  const int a = f[0];
  double total = 0;
  // Pairs the first factor with each other one and multiplies by the moment of the rest. For
  // {1,1,1,1} this adds S11 * S11 three times, giving 3 * S11^2.
  for (std::size_t k = 1; k < f.size(); ++k) {
    std::vector<int> rest;
    for (std::size_t i = 1; i < f.size(); ++i)
      if (i != k)
        rest.push_back(f[i]);
    total += S(a - 1, f[k] - 1) * gaussian_moment(S, rest);
  }
  return total;
}

// E[(x'b/2 - (x'b)^3/24) x_f...]: the approximated E[y | x] times features.
inline double label_moment(const Eigen::MatrixXd& S, const Eigen::VectorXd& b,
                           const std::vector<int>& f, bool cubic = true) {
  // For y = +-1 with a logistic link, E[y | x] = tanh(x'b/2), whose series starts x'b/2 -
  // (x'b)^3/24. The cube is summed over ordered triples (k, l, n), so no multinomial coefficients
  // are needed here.
  const int d = static_cast<int>(b.size());
  double first = 0, third = 0;
  for (int k = 1; k <= d; ++k) {
    first += b[k - 1] * gaussian_moment(S, concat({k}, f));
    for (int l = 1; cubic && l <= d; ++l)
      for (int n = 1; n <= d; ++n)
        third += b[k - 1] * b[l - 1] * b[n - 1] * gaussian_moment(S, concat({k, l, n}, f));
  }
  return first / 2 - third / 24;
}

// Mean and covariance of the statistics 2..mon_terms of one record.
inline void direct_moments(const data& D, const point& p, Eigen::VectorXd& EXP,
                           Eigen::MatrixXd& COV) {
  // Data without cubic coefficients is compared with the linear approximation only.
  const bool cubic = !D.coefficients.empty();
  const Eigen::MatrixXd S = p.Sigma();
  const Eigen::VectorXd b = p.theta_DP_scaled();
  const int n = D.stats();
  EXP.resize(n);
  COV.resize(n, n);
  for (int i = 1; i <= n; ++i) {
    const monomial& mi = D.monomials[i];
    EXP[i - 1]
        = mi.degree == 1 ? label_moment(S, b, mi.features, cubic) : gaussian_moment(S, mi.features);
  }
  // Needs the whole of EXP, so it runs after the loop above. Both triangles are computed, not
  // mirrored.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const monomial& mi = D.monomials[i];
      const monomial& mj = D.monomials[j];
      const std::vector<int> both = concat(mi.features, mj.features);
      // With no label or two labels the product is a plain Gaussian moment; with exactly one, the
      // expansion of E[y | x] is required.
      const int labels = (mi.degree == 1) + (mj.degree == 1);
      const double second
          = labels == 1 ? label_moment(S, b, both, cubic) : gaussian_moment(S, both);  // y^2 = 1
      COV(i - 1, j - 1) = second - EXP[i - 1] * EXP[j - 1];
    }
}

}  // namespace vesmor_fixture

#endif
