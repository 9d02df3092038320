"""Tests of examples/generate_data.py: the index tables, the moments and the data files."""

import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "examples", "generate_data.py")
sys.path.insert(0, os.path.dirname(GENERATOR))
import generate_data as gen  # noqa: E402


def reference_moments(t, theta, sigma):
    """EXP and COV by walking the tables exactly as the log density's loops do."""
    d, mon = t["d"], t["mon_terms"]

    def pairing_moment(table, row):
        if row > len(table):
            raise IndexError("pairing table one row short")
        total = 0.0
        for pairing in table[row - 1]:
            multiplicity = pairing[0][2]
            if multiplicity <= 0:
                break
            product = 1.0
            for a, b, _ in pairing:
                product *= sigma[a - 1][b - 1]
            total += multiplicity * product
        return total

    coef_prod = []
    for c, e in zip(t["multinomial_coefficients3"], t["multinomial_exponents3"]):
        product = 1.0
        for k in range(d):
            if e[k] > 0:
                product *= theta[k] ** e[k]
        coef_prod.append(c * product)

    exp = [math.nan] * (mon - 1)
    row = 1
    for m in range(2, mon + 1):
        degree = t["degrees_m"][m - 1]
        if degree == 2:
            a, b = t["t_m"][m - 1]
            exp[m - 2] = sigma[a - 1][b - 1]
        elif degree == 1:
            first = sum(theta[k] * sigma[t["t_m_I"][m - 1][k][0] - 1][t["t_m_I"][m - 1][k][1] - 1]
                        for k in range(d))
            third = 0.0
            for j in range(t["mult_terms3"]):
                third += coef_prod[j] * pairing_moment(t["i_partitions_4_m_mu"], row)
                row += 1
            exp[m - 2] = -(third / 24 - first * 0.5)

    cov = [[math.nan] * (mon - 1) for _ in range(mon - 1)]
    r4, r4i, r6 = 1, 1, 1
    for i in range(2, mon + 1):
        for j in range(2, i + 1):
            second = 0.0
            s = t["degrees_m"][i - 1] + t["degrees_m"][j - 1]
            if s == 2:
                a, b = t["t_m_m"][i - 1][j - 1]
                second = sigma[a - 1][b - 1]
            elif s == 4:
                second = pairing_moment(t["i_partitions_4_m_m"], r4)
                r4 += 1
            elif s == 3:
                first = third = 0.0
                for k in range(d):
                    first += theta[k] * pairing_moment(t["i_partitions_4_m_m_I"], r4i)
                    r4i += 1
                for l in range(t["mult_terms3"]):
                    third += coef_prod[l] * pairing_moment(t["i_partitions_6_m_m_mu"], r6)
                    r6 += 1
                second = -(third / 24 - first * 0.5)
            cov[i - 2][j - 2] = cov[j - 2][i - 2] = second - exp[i - 2] * exp[j - 2]
    used = {"i_partitions_4_m_mu": row - 1, "i_partitions_4_m_m": r4 - 1,
            "i_partitions_4_m_m_I": r4i - 1, "i_partitions_6_m_m_mu": r6 - 1}
    return exp, cov, used


def tables(d, grouped=True):
    t = dict(gen.build_tables(d, grouped))
    t["d"] = d
    return t


def test_parameters(d):
    """A feature covariance and regression vector with every entry distinct."""
    rng = random.Random(100 + d)
    a = [[rng.uniform(-0.6, 0.6) for _ in range(d)] for _ in range(d)]
    sigma = [[sum(a[i][k] * a[j][k] for k in range(d)) + (0.8 if i == j else 0.0)
              for j in range(d)] for i in range(d)]
    theta = [rng.uniform(-1.0, 1.0) for _ in range(d)]
    return theta, sigma


def pairing(table_row, slot):
    multiplicity = table_row[slot][0][2]
    return multiplicity, [(a, b) for a, b, _ in table_row[slot]]


class HandDerivedTablesD2(unittest.TestCase):
    """d = 2: monomials 1, y*x1, y*x2, x1^2, x1*x2, x2^2."""

    @classmethod
    def setUpClass(cls):
        cls.g = tables(2, grouped=True)
        cls.u = tables(2, grouped=False)

    def test_monomials_and_cubic_terms(self):
        g = self.g
        self.assertEqual(g["mon_terms"], 6)
        self.assertEqual(g["degrees_m"], [0, 1, 1, 2, 2, 2])
        self.assertEqual(g["mult_terms3"], 4)
        self.assertEqual(g["multinomial_exponents3"], [[3, 0], [2, 1], [1, 2], [0, 3]])
        self.assertEqual(g["multinomial_coefficients3"], [1, 3, 3, 1])
        self.assertEqual(g["t_m"][3:], [[1, 1], [1, 2], [2, 2]])
        self.assertEqual(g["t_m_I"][1], [[1, 1], [1, 2]])
        self.assertEqual(g["t_m_I"][2], [[2, 1], [2, 2]])
        self.assertEqual([g["t_m_m"][i][j] for i, j in [(1, 1), (2, 1), (2, 2)]],
                         [[1, 1], [2, 1], [2, 2]])

    def test_pair_partitions_are_all_distinct_perfect_matchings(self):
        for n, count in ((4, 3), (6, 15)):
            partitions = gen.pair_partitions(n)
            self.assertEqual(len(partitions), count)
            keys = {frozenset(frozenset(p) for p in part) for part in partitions}
            self.assertEqual(len(keys), count)
            for part in partitions:
                self.assertEqual(sorted(i for p in part for i in p), list(range(n)))

    def test_counts_follow_the_loops(self):
        # Pairs (i, j), 2 <= j <= i <= 6: three of degree sum 2, six of 3, six of 4.
        for t in (self.g, self.u):
            self.assertEqual(t["i_4_terms_m_mu"], 2 * 4)
            self.assertEqual(t["i_4_terms_m_m"], 6)
            self.assertEqual(t["i_4_terms_m_m_I"], 6 * 2)
            self.assertEqual(t["i_6_terms_m_m_mu"], 6 * 4)
            for name, count in [("i_partitions_4_m_mu", "i_4_terms_m_mu"),
                                ("i_partitions_4_m_m", "i_4_terms_m_m"),
                                ("i_partitions_4_m_m_I", "i_4_terms_m_m_I"),
                                ("i_partitions_6_m_m_mu", "i_6_terms_m_m_mu")]:
                self.assertEqual(len(t[name]), t[count])
            self.assertTrue(all(len(r) == 3 and all(len(p) == 2 for p in r)
                                for r in t["i_partitions_4_m_m"]))
            self.assertTrue(all(len(r) == 15 and all(len(p) == 3 for p in r)
                                for r in t["i_partitions_6_m_m_mu"]))

    def test_grouped_rows(self):
        g = self.g
        cases = [
            # (table, row, [(multiplicity, pairs), ...]) with the moment each row stands for
            ("i_partitions_4_m_mu", 0, [(3, [(1, 1), (1, 1)])]),          # x1 * x1^3
            ("i_partitions_4_m_mu", 1, [(3, [(1, 1), (1, 2)])]),          # x1 * x1^2 x2
            ("i_partitions_4_m_mu", 2, [(1, [(1, 1), (2, 2)]), (2, [(1, 2), (1, 2)])]),
            ("i_partitions_4_m_mu", 7, [(3, [(2, 2), (2, 2)])]),          # x2 * x2^3
            ("i_partitions_4_m_m", 0, [(3, [(1, 1), (1, 1)])]),           # (4,4): x1^4
            ("i_partitions_4_m_m", 2, [(1, [(1, 1), (2, 2)]), (2, [(1, 2), (1, 2)])]),  # (5,5)
            ("i_partitions_4_m_m_I", 0, [(3, [(1, 1), (1, 1)])]),         # (4,2), k=1
            ("i_partitions_4_m_m_I", 1, [(3, [(1, 1), (1, 2)])]),         # (4,2), k=2
            ("i_partitions_4_m_m_I", 2, [(3, [(1, 1), (1, 2)])]),         # (4,3), k=1
            ("i_partitions_6_m_m_mu", 0, [(15, [(1, 1)] * 3)]),           # (4,2): x1^6
            ("i_partitions_6_m_m_mu", 1, [(15, [(1, 1), (1, 1), (1, 2)])]),
            ("i_partitions_6_m_m_mu", 2, [(3, [(1, 1), (1, 1), (2, 2)]),
                                          (12, [(1, 1), (1, 2), (1, 2)])]),  # x1^4 x2^2
        ]
        for name, index, expected in cases:
            with self.subTest(table=name, row=index):
                row = g[name][index]
                got = [pairing(row, s) for s in range(len(expected))]
                self.assertEqual(sorted(got), sorted(expected))
                self.assertEqual(row[len(expected)][0][2], 0)
                self.assertEqual(sum(pairing(row, s)[0] for s in range(len(row))),
                                 len(gen._PARTITIONS[2 * len(row[0])]))

    def test_ungrouped_rows_list_every_partition_once(self):
        row = self.u["i_partitions_6_m_m_mu"][0]
        self.assertEqual([pairing(row, s) for s in range(15)], [(1, [(1, 1)] * 3)] * 15)
        row = self.u["i_partitions_4_m_m"][2]  # x1 x2 x1 x2
        self.assertEqual(sorted(tuple(sorted(pairing(row, s)[1])) for s in range(3)),
                         [((1, 1), (2, 2)), ((1, 2), (1, 2)), ((1, 2), (1, 2))])


class MomentsFromTables(unittest.TestCase):
    def test_tables_give_the_closed_form_moments(self):
        for d in (2, 3, 4):
            theta, sigma = test_parameters(d)
            exact_mean, exact_cov = gen.exact_moments(d, theta, sigma)
            for grouped in (True, False):
                with self.subTest(d=d, grouped=grouped):
                    t = tables(d, grouped)
                    exp, cov, used = reference_moments(t, theta, sigma)
                    for name, rows in used.items():
                        self.assertEqual(rows, len(t[name]), name)
                    for a, b in zip(exp, exact_mean):
                        self.assertAlmostEqual(a, b, delta=1e-12 * (1 + abs(b)))
                    for ra, rb in zip(cov, exact_cov):
                        for a, b in zip(ra, rb):
                            self.assertAlmostEqual(a, b, delta=1e-12 * (1 + abs(b)))

    def test_closed_form_matches_monte_carlo(self):
        for d in (2, 3):
            with self.subTest(d=d):
                theta, sigma = test_parameters(d)
                mean, mean_se, cov, cov_se, _ = gen.monte_carlo_moments(
                    d, theta, sigma, 100000, 20, random.Random(7))
                exact_mean, exact_cov = gen.exact_moments(d, theta, sigma)
                n = len(mean)
                for i in range(n):
                    self.assertLess(abs(mean[i] - exact_mean[i]), 5 * mean_se[i] + 1e-12)
                    for j in range(n):
                        self.assertLess(abs(cov[i][j] - exact_cov[i][j]),
                                        5 * cov_se[i][j] + 1e-12)

    def test_monte_carlo_detects_a_wrong_link_term(self):
        # The third-order part must be visible above the sampling error, else the
        # comparison above would pass for tables that drop it.
        theta, sigma = test_parameters(3)
        mean, mean_se, _, _, _ = gen.monte_carlo_moments(
            3, theta, sigma, 100000, 20, random.Random(7))
        first_only = [sum(theta[k] * sigma[a][k] for k in range(3)) * 0.5 for a in range(3)]
        self.assertTrue(any(abs(mean[a] - first_only[a]) > 10 * mean_se[a] for a in range(3)))


def run_generator(*args):
    return subprocess.run([sys.executable, GENERATOR] + [str(a) for a in args],
                          capture_output=True, text=True)


class DataFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def write(self, name, *extra):
        v = os.path.join(self.dir.name, name + ".v.json")
        c = os.path.join(self.dir.name, name + ".c.json")
        result = run_generator("--vesmor-out", v, "--caldrin-out", c, *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(v) as fv, open(c) as fc:
            return json.load(fv), json.load(fc)

    def test_vesmor_file_has_the_declared_shapes(self):
        v, _ = self.write("shape", "--d", 3, "--groups", 4, "--records-per-group", 50,
                          "--noise-variance", 0.1, "--seed", 1)
        d, p, mon = v["d"], v["P"], v["mon_terms"]
        self.assertEqual((d, p, mon), (3, 4, 10))
        self.assertEqual(v["N"], [50.0] * 4)
        self.assertEqual(len(v["multinomial_coefficients3"]), v["mult_terms3"])
        self.assertEqual([len(r) for r in v["multinomial_exponents3"]], [d] * v["mult_terms3"])
        self.assertEqual(len(v["t_m_I"]), mon)
        self.assertEqual(len(v["t_m_m"]), mon)
        self.assertEqual(len(v["degrees_m"]), mon)
        self.assertGreater(v["lkj"], 0)
        for name in ("pert_ss", "DP_VAR"):
            self.assertEqual([len(r) for r in v[name]], [mon - 1] * p)
        self.assertEqual(v["DP_VAR"], [[0.1] * (mon - 1)] * p)
        # The truth is consistent with itself.
        beta = v["true_theta_DP_scaled"]
        self.assertAlmostEqual(sum(b * b for b in beta), v["true_theta_norm"])
        self.assertLess(v["true_theta_norm"], v["s"])

    def test_sums_are_the_caldrin_records(self):
        v, c = self.write("exact", "--d", 3, "--groups", 3, "--records-per-group", 40,
                          "--noise-variance", 0, "--seed", 5, "--test-records", 7)
        self.assertEqual((c["N"], c["N_test"], c["d"]), (120, 7, 3))
        self.assertEqual(len(c["x_test"]), 7)
        self.assertEqual(set(c["y_train"]) | set(c["true_y_test"]), {0, 1})
        mons = gen.monomials(3)
        for g in range(3):
            sums = [0.0] * (len(mons) - 1)
            for r in range(40 * g, 40 * (g + 1)):
                stats = gen.statistics(mons, c["x_train"][r], 2 * c["y_train"][r] - 1)
                sums = [a + b for a, b in zip(sums, stats)]
            for a, b in zip(sums, v["pert_ss"][g]):
                self.assertAlmostEqual(a, b, delta=1e-9)

    def test_caldrin_file_has_the_declared_shapes(self):
        v, c = self.write("caldrin", "--d", 2, "--groups", 2, "--records-per-group", 30,
                          "--seed", 4, "--test-records", 9)
        self.assertEqual((c["N"], c["N_test"], c["d"]), (60, 9, 2))
        self.assertEqual(len(c["y_train"]), 60)
        self.assertTrue(all(y in (0, 1) and isinstance(y, int) for y in c["y_train"]))
        self.assertEqual([len(r) for r in c["x_train"]], [2] * 60)
        self.assertEqual([len(r) for r in c["x_test"]], [2] * 9)
        self.assertEqual(c["true_theta_non_private"], v["true_theta_DP_scaled"])

    def test_noise_has_the_given_variance(self):
        v, c = self.write("noisy", "--groups", 200, "--records-per-group", 5,
                          "--noise-variance", 4.0, "--seed", 3)
        mons = gen.monomials(3)
        residuals = []
        for g in range(200):
            sums = [0.0] * (len(mons) - 1)
            for r in range(5 * g, 5 * (g + 1)):
                stats = gen.statistics(mons, c["x_train"][r], 2 * c["y_train"][r] - 1)
                sums = [a + b for a, b in zip(sums, stats)]
            residuals.extend(a - b for a, b in zip(v["pert_ss"][g], sums))
        n = len(residuals)
        mean = sum(residuals) / n
        variance = sum((r - mean) ** 2 for r in residuals) / (n - 1)
        self.assertLess(abs(mean), 4 * math.sqrt(4.0 / n))
        self.assertLess(abs(variance - 4.0), 4 * 4.0 * math.sqrt(2.0 / n))

    def test_same_seed_same_file(self):
        a = self.write("a", "--seed", 9, "--records-per-group", 20)
        b = self.write("b", "--seed", 9, "--records-per-group", 20)
        c = self.write("c", "--seed", 10, "--records-per-group", 20)
        self.assertEqual(a, b)
        self.assertNotEqual(a[0]["pert_ss"], c[0]["pert_ss"])

    def test_pairing_choice_changes_only_the_pairing_tables(self):
        g, _ = self.write("g", "--seed", 2, "--pairing", "grouped")
        u, _ = self.write("u", "--seed", 2, "--pairing", "ungrouped")
        differ = sorted(k for k in g if g[k] != u[k])
        self.assertEqual(differ, ["i_partitions_4_m_m", "i_partitions_4_m_m_I",
                                  "i_partitions_4_m_mu", "i_partitions_6_m_m_mu"])

    def test_examples_are_reproduced_by_their_command(self):
        examples = os.path.dirname(GENERATOR)
        with open(os.path.join(examples, "README.md")) as f:
            readme = f.read()
        command = readme.split("python3 examples/generate_data.py", 1)[1]
        command = command.split("\n\n", 1)[0].replace("\\\n", " ").split()
        outputs = {"--vesmor-out": "vesmor.data.json", "--caldrin-out": "caldrin.data.json"}
        args = []
        for i, word in enumerate(command):
            if i and command[i - 1] in outputs:
                word = os.path.join(self.dir.name, outputs[command[i - 1]])
            args.append(word)
        result = run_generator(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in outputs.values():
            with self.subTest(file=name):
                with open(os.path.join(examples, name)) as a, \
                        open(os.path.join(self.dir.name, name)) as b:
                    self.assertEqual(a.read(), b.read())

    def test_refuses_bad_arguments(self):
        out = os.path.join(self.dir.name, "bad.json")
        for args in (["--d", 1], ["--groups", 0], ["--noise-variance", -1],
                     ["--theta-norm", 3, "--s", 2]):
            with self.subTest(args=args):
                result = run_generator("--vesmor-out", out, *args)
                self.assertNotEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(out))

    def test_moments_mode_prints_json(self):
        result = run_generator("--moments", "--theta-dp-scaled", "0.5,-0.4",
                               "--sigma", "1,0.2,0.2,0.7", "--samples", 2000, "--batches", 4)
        self.assertEqual(result.returncode, 0, result.stderr)
        m = json.loads(result.stdout)
        self.assertEqual((m["d"], m["samples"]), (2, 2000))
        for key in ("mean", "mean_se", "exact_mean"):
            self.assertEqual(len(m[key]), 5)
        for key in ("cov", "cov_se", "exact_cov"):
            self.assertEqual([len(r) for r in m[key]], [5] * 5)
        bad = run_generator("--moments", "--theta-dp-scaled", "0.5,-0.4", "--sigma", "1,0,0")
        self.assertNotEqual(bad.returncode, 0)


if __name__ == "__main__":
    unittest.main()
