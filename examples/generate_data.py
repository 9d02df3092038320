#!/usr/bin/env python3
"""Data generator for the vesmor and caldrin models (Python 3 standard library only).

Builds the vesmor index tables for d features, simulates grouped records from a known
logistic regression, and writes

  * a vesmor data file: the 23 data variables (noisy per-group monomial sums, their noise
    variances and the index tables), plus the true parameter values under names starting
    with "true_" (the model reads only its own variables);
  * optionally a caldrin data file holding the same raw records as training data and a
    held-out test set drawn from the same distribution (true labels in "true_y_test").

Monomials, in order: the constant (degree 0); y*x_k for k = 1..d (degree 1); x_a*x_b for
a <= b in lexicographic order (degree 2); y is -1 or +1, so y*x_a times y*x_b is x_a*x_b.
The cubic terms of (x'b)^3 are the exponent rows e with sum 3, listed as the sorted
index triples (a <= b <= c), with coefficient 3!/prod e_k!.

Each pairing-table row lists the Isserlis pair partitions of one Gaussian moment: either
grouped (each distinct pairing once, its multiplicity in the third int of its first pair)
or ungrouped (every partition listed with multiplicity 1); unused pairings hold zeros.
Rows are laid out in the order the log density consumes them.

Modes:
  generate: --d 3 --groups 4 --records-per-group 200 --noise-variance 0.1 --seed 1
            --vesmor-out v.json [--caldrin-out c.json] [--pairing grouped|ungrouped]
  moments:  --moments --theta-dp-scaled 0.3,-0.2,0.5 --sigma <d*d values, row-major>
            [--samples 200000] [--batches 20] [--seed 1]
            prints JSON: Monte Carlo estimates (with standard errors) of the mean and
            covariance of one record's statistics 2..mon_terms when x ~ N(0, Sigma) and
            E[y | x] = z/2 - z^3/24 with z = x'theta_DP_scaled, and their exact values.

The examples in this folder were made with
  python3 examples/generate_data.py --d 3 --groups 4 --records-per-group 250 \
      --noise-variance 1.0 --seed 20261231 --test-records 100 \
      --vesmor-out examples/vesmor.data.json --caldrin-out examples/caldrin.data.json
"""

import argparse
import itertools
import json
import math
import random
import sys
from collections import OrderedDict

LKJ_SHAPE = 2


# --- monomials and cubic terms ------------------------------------------------------

def monomials(d):
    """(degree, features) per monomial, features 1-based: () ; (k,) ; (a, b)."""
    mons = [(0, ())]
    mons += [(1, (k,)) for k in range(1, d + 1)]
    mons += [(2, (a, b)) for a in range(1, d + 1) for b in range(a, d + 1)]
    return mons


def cubic_terms(d):
    """(coefficient, exponent row, feature triple) per term of (x'b)^3."""
    terms = []
    for triple in itertools.combinations_with_replacement(range(1, d + 1), 3):
        exponents = [triple.count(k) for k in range(1, d + 1)]
        coefficient = math.factorial(3)
        for e in exponents:
            coefficient //= math.factorial(e)
        terms.append((coefficient, exponents, triple))
    return terms


# --- Isserlis pairings ----------------------------------------------------------------

def pair_partitions(n):
    """All partitions of positions 0..n-1 into ordered pairs (n even)."""
    def rec(rest):
        if not rest:
            yield []
            return
        first = rest[0]
        for i in range(1, len(rest)):
            remaining = rest[1:i] + rest[i + 1:]
            for tail in rec(remaining):
                yield [(first, rest[i])] + tail
    return list(rec(list(range(n))))


_PARTITIONS = {4: pair_partitions(4), 6: pair_partitions(6)}


def moment_row(features, grouped):
    """One table row for E[prod x_f]: a list of (multiplicity, [(a, b), ...])."""
    pairings = []
    for partition in _PARTITIONS[len(features)]:
        pairs = [tuple(sorted((features[i], features[j]))) for i, j in partition]
        pairings.append(tuple(sorted(pairs)) if grouped else tuple(pairs))
    if not grouped:
        return [(1, list(p)) for p in pairings]
    counts = OrderedDict()
    for p in pairings:
        counts[p] = counts.get(p, 0) + 1
    return [(c, list(p)) for p, c in counts.items()]


def encode_row(row, slots, pairs_per_pairing):
    """A row as the int array [slots][pairs][3]; the multiplicity sits in the first pair."""
    out = []
    for multiplicity, pairs in row:
        out.append([[a, b, multiplicity if n == 0 else 0] for n, (a, b) in enumerate(pairs)])
    while len(out) < slots:
        out.append([[0, 0, 0] for _ in range(pairs_per_pairing)])
    return out


# --- the index tables ---------------------------------------------------------------

def build_tables(d, grouped=True):
    mons = monomials(d)
    terms = cubic_terms(d)
    mon_terms = len(mons)

    t_m = [[0, 0] for _ in mons]
    t_m_I = [[[0, 0] for _ in range(d)] for _ in mons]
    t_m_m = [[[0, 0] for _ in mons] for _ in mons]
    for m, (degree, feats) in enumerate(mons):
        if degree == 2:
            t_m[m] = list(feats)
        if degree == 1:
            t_m_I[m] = [[feats[0], k] for k in range(1, d + 1)]
    for i, (di, fi) in enumerate(mons):
        for j, (dj, fj) in enumerate(mons):
            if di == 1 and dj == 1:
                t_m_m[i][j] = [fi[0], fj[0]]

    # Expected statistics: per degree-1 monomial (ascending), per cubic term.
    p4_mu = []
    for degree, feats in mons[1:]:
        if degree == 1:
            for _, _, triple in terms:
                p4_mu.append(encode_row(moment_row(feats + triple, grouped), 3, 2))

    # Covariance: pairs i = 2..mon_terms, j = 2..i.
    p4_mm, p4_mm_I, p6_mm_mu = [], [], []
    for i in range(1, mon_terms):
        for j in range(1, i + 1):
            (di, fi), (dj, fj) = mons[i], mons[j]
            if di + dj == 4:
                p4_mm.append(encode_row(moment_row(fi + fj, grouped), 3, 2))
            elif di + dj == 3:
                base = fi + fj
                for k in range(1, d + 1):
                    p4_mm_I.append(encode_row(moment_row(base + (k,), grouped), 3, 2))
                for _, _, triple in terms:
                    p6_mm_mu.append(encode_row(moment_row(base + triple, grouped), 15, 3))

    return OrderedDict([
        ("mon_terms", mon_terms),
        ("mult_terms3", len(terms)),
        ("i_4_terms_m_m", len(p4_mm)),
        ("i_4_terms_m_m_I", len(p4_mm_I)),
        ("i_4_terms_m_mu", len(p4_mu)),
        ("i_6_terms_m_m_mu", len(p6_mm_mu)),
        ("multinomial_coefficients3", [c for c, _, _ in terms]),
        ("multinomial_exponents3", [e for _, e, _ in terms]),
        ("t_m", t_m),
        ("t_m_I", t_m_I),
        ("t_m_m", t_m_m),
        ("i_partitions_4_m_m", p4_mm),
        ("i_partitions_4_m_m_I", p4_mm_I),
        ("i_partitions_4_m_mu", p4_mu),
        ("i_partitions_6_m_m_mu", p6_mm_mu),
        ("degrees_m", [deg for deg, _ in mons]),
    ])


# --- small linear algebra -----------------------------------------------------------

def cholesky(a):
    n = len(a)
    lower = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1):
            s = a[i][j] - sum(lower[i][k] * lower[j][k] for k in range(j))
            if i == j:
                if s <= 0:
                    raise ValueError("matrix is not positive definite")
                lower[i][i] = math.sqrt(s)
            else:
                lower[i][j] = s / lower[j][j]
    return lower


def mat_vec(a, v):
    return [sum(r[k] * v[k] for k in range(len(v))) for r in a]


# --- true parameters ----------------------------------------------------------------

def true_parameters(d, theta_norm):
    """A fixed regression and feature model for d features."""
    tau = [0.7 + 0.6 * k / (d - 1) for k in range(d)]
    omega = [[0.3 ** abs(i - j) for j in range(d)] for i in range(d)]
    sigma = [[tau[i] * omega[i][j] * tau[j] for j in range(d)] for i in range(d)]
    raw = [(-1) ** k * (1.0 + k / d) for k in range(d)]
    length = math.sqrt(sum(v * v for v in raw))
    theta = [v / length for v in raw]
    sqrt_norm = math.sqrt(theta_norm)
    return OrderedDict([
        ("true_theta", theta),
        ("true_theta_norm", theta_norm),
        ("true_theta_DP_scaled", [sqrt_norm * v for v in theta]),
        ("true_tau", tau),
        ("true_Omega", omega),
        ("true_Sigma", sigma),
    ])


# --- simulation ---------------------------------------------------------------------

def round_sig(v, digits=6):
    return float("%.*g" % (digits, v))


def draw_record(rng, lower, beta):
    z = [rng.gauss(0.0, 1.0) for _ in beta]
    x = [round_sig(v) for v in mat_vec(lower, z)]
    eta = sum(b * v for b, v in zip(beta, x))
    y = 1 if rng.random() < 1.0 / (1.0 + math.exp(-eta)) else -1
    return x, y


def statistics(mons, x, y):
    """Monomials 2..mon_terms of one record."""
    out = []
    for degree, feats in mons[1:]:
        if degree == 1:
            out.append(y * x[feats[0] - 1])
        else:
            out.append(x[feats[0] - 1] * x[feats[1] - 1])
    return out


def generate(args):
    d = args.d
    if d < 2:
        raise SystemExit("--d must be at least 2")
    if args.theta_norm <= 0.001 or args.theta_norm > args.s:
        raise SystemExit("--theta-norm must lie in (0.001, --s]")
    rng = random.Random(args.seed)
    truth = true_parameters(d, args.theta_norm)
    lower = cholesky(truth["true_Sigma"])
    beta = truth["true_theta_DP_scaled"]
    mons = monomials(d)
    tables = build_tables(d, grouped=(args.pairing == "grouped"))

    records, pert_ss = [], []
    for _ in range(args.groups):
        sums = [0.0] * (len(mons) - 1)
        for _ in range(args.records_per_group):
            x, y = draw_record(rng, lower, beta)
            records.append((x, y))
            sums = [s + v for s, v in zip(sums, statistics(mons, x, y))]
        noise_sd = math.sqrt(args.noise_variance)
        pert_ss.append([s + rng.gauss(0.0, noise_sd) for s in sums])

    vesmor = OrderedDict()
    vesmor["d"] = d
    vesmor["P"] = args.groups
    vesmor["N"] = [float(args.records_per_group)] * args.groups
    vesmor["s"] = args.s
    vesmor.update(tables)
    vesmor["lkj"] = LKJ_SHAPE
    vesmor["pert_ss"] = pert_ss
    vesmor["DP_VAR"] = [[args.noise_variance] * (len(mons) - 1) for _ in range(args.groups)]
    vesmor.update(truth)
    write_json(args.vesmor_out, vesmor)

    if args.caldrin_out:
        test = [draw_record(rng, lower, beta) for _ in range(args.test_records)]
        caldrin = OrderedDict()
        caldrin["N"] = len(records)
        caldrin["N_test"] = len(test)
        caldrin["d"] = d
        caldrin["y_train"] = [(y + 1) // 2 for _, y in records]
        caldrin["x_train"] = [x for x, _ in records]
        caldrin["x_test"] = [x for x, _ in test]
        caldrin["true_y_test"] = [(y + 1) // 2 for _, y in test]
        caldrin["true_theta_non_private"] = beta
        write_json(args.caldrin_out, caldrin)


def write_json(path, data):
    text = json.dumps(data, separators=(",", ":"))
    # One variable per line keeps the files readable in a diff.
    text = text.replace(',"', ',\n"')
    with open(path, "w") as f:
        f.write(text + "\n")


# --- moments of one record ------------------------------------------------------------

def approx_label_mean(z):
    """E[y | x] under the model's cubic approximation of the logistic link."""
    return z / 2.0 - z ** 3 / 24.0


def gaussian_product_moment(forms, sigma):
    """E[prod_i (l_i'x)] for x ~ N(0, sigma), by Isserlis over the linear forms l_i."""
    if len(forms) % 2:
        return 0.0
    total = 0.0
    for partition in pair_partitions(len(forms)):
        product = 1.0
        for i, j in partition:
            product *= sum(forms[i][a] * sigma[a][b] * forms[j][b]
                           for a in range(len(sigma)) for b in range(len(sigma)))
        total += product
    return total


def exact_moments(d, theta, sigma):
    """Mean and covariance of statistics 2..mon_terms, computed in closed form."""
    unit = [[1.0 if k == a else 0.0 for k in range(d)] for a in range(d)]
    mons = monomials(d)[1:]

    def expect(feats, label_power):
        forms = [unit[f - 1] for f in feats]
        if label_power % 2 == 0:
            return gaussian_product_moment(forms, sigma)
        return (0.5 * gaussian_product_moment(forms + [theta], sigma)
                - gaussian_product_moment(forms + [theta] * 3, sigma) / 24.0)

    mean = [expect(f, deg % 2) for deg, f in mons]
    cov = [[expect(fi + fj, di + dj) - mean[i] * mean[j]
            for j, (dj, fj) in enumerate(mons)] for i, (di, fi) in enumerate(mons)]
    return mean, cov


def monte_carlo_moments(d, theta, sigma, samples, batches, rng):
    """Batch-means estimates of the mean and covariance, with standard errors.

    The label enters through its conditional moments: E[y | x] is the approximated
    link and y^2 = 1, so products of two degree-one monomials carry no label."""
    lower = cholesky(sigma)
    mons = monomials(d)[1:]
    n = len(mons)
    parity = [deg % 2 for deg, _ in mons]
    per_batch = samples // batches
    batch_means, batch_covs = [], []
    for _ in range(batches):
        s1 = [0.0] * n
        s2 = [[0.0] * n for _ in range(n)]
        for _ in range(per_batch):
            x = mat_vec(lower, [rng.gauss(0.0, 1.0) for _ in range(d)])
            f = approx_label_mean(sum(t * v for t, v in zip(theta, x)))
            v = [x[fe[0] - 1] if deg == 1 else x[fe[0] - 1] * x[fe[1] - 1] for deg, fe in mons]
            for i in range(n):
                s1[i] += v[i] * f if parity[i] else v[i]
                row = s2[i]
                for j in range(i + 1):
                    row[j] += v[i] * v[j] * (f if parity[i] != parity[j] else 1.0)
        mean = [a / per_batch for a in s1]
        cov = [[0.0] * n for _ in range(n)]
        for i in range(n):
            for j in range(i + 1):
                cov[i][j] = cov[j][i] = s2[i][j] / per_batch - mean[i] * mean[j]
        batch_means.append(mean)
        batch_covs.append(cov)

    def summarise(values):
        m = sum(values) / len(values)
        var = sum((v - m) ** 2 for v in values) / (len(values) - 1)
        return m, math.sqrt(var / len(values))

    mean, mean_se = zip(*(summarise([b[i] for b in batch_means]) for i in range(n)))
    cov = [[0.0] * n for _ in range(n)]
    cov_se = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(n):
            cov[i][j], cov_se[i][j] = summarise([b[i][j] for b in batch_covs])
    return list(mean), list(mean_se), cov, cov_se, per_batch * batches


def parse_list(text):
    return [float(v) for v in text.replace(" ", "").split(",") if v]


def moments(args):
    theta = parse_list(args.theta_dp_scaled)
    d = len(theta)
    flat = parse_list(args.sigma)
    if d < 1 or len(flat) != d * d:
        raise SystemExit("--sigma needs d*d values for the d values of --theta-dp-scaled")
    sigma = [flat[i * d:(i + 1) * d] for i in range(d)]
    rng = random.Random(args.seed)
    mean, mean_se, cov, cov_se, used = monte_carlo_moments(
        d, theta, sigma, args.samples, args.batches, rng)
    exact_mean, exact_cov = exact_moments(d, theta, sigma)
    json.dump(OrderedDict([
        ("d", d), ("samples", used), ("batches", args.batches),
        ("mean", mean), ("mean_se", mean_se), ("cov", cov), ("cov_se", cov_se),
        ("exact_mean", exact_mean), ("exact_cov", exact_cov),
    ]), sys.stdout)
    sys.stdout.write("\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--moments", action="store_true",
                        help="print the moments of one record's statistics instead")
    parser.add_argument("--d", type=int, default=3, help="number of features")
    parser.add_argument("--groups", type=int, default=4, help="number of groups P")
    parser.add_argument("--records-per-group", type=int, default=200)
    parser.add_argument("--noise-variance", type=float, default=0.1,
                        help="variance of the Gaussian noise added to each sum")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--vesmor-out", help="vesmor data file to write")
    parser.add_argument("--caldrin-out", help="caldrin data file to write")
    parser.add_argument("--pairing", choices=("grouped", "ungrouped"), default="grouped")
    parser.add_argument("--s", type=float, default=2.0, help="upper bound of theta_norm")
    parser.add_argument("--theta-norm", type=float, default=1.0,
                        help="true squared norm of the regression vector")
    parser.add_argument("--test-records", type=int, default=100,
                        help="held-out records of the caldrin file")
    parser.add_argument("--theta-dp-scaled", help="moments: d comma-separated values")
    parser.add_argument("--sigma", help="moments: d*d comma-separated values, row-major")
    parser.add_argument("--samples", type=int, default=200000, help="moments: draws")
    parser.add_argument("--batches", type=int, default=20, help="moments: batches")
    args = parser.parse_args(argv)
    if args.moments:
        if not args.theta_dp_scaled or not args.sigma:
            parser.error("--moments needs --theta-dp-scaled and --sigma")
        if args.batches < 2 or args.samples < args.batches:
            parser.error("--moments needs at least 2 batches and a draw per batch")
        moments(args)
    else:
        if not args.vesmor_out:
            parser.error("--vesmor-out is required")
        if args.groups < 1 or args.records_per_group < 0 or args.noise_variance < 0:
            parser.error("--groups must be positive, the counts and variance non-negative")
        generate(args)


if __name__ == "__main__":
    main()
