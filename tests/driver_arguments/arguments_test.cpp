/*
 * Feeds command lines to cmdstan::argument_tree in memory and compares what comes back: the parse
 * status, the text on two streams, the values read by path and the printed echo. The tests go
 * through parse(), which builds a fresh tree per call, so they share no parse state. Tables pair a
 * command line with its expected outcome, and a loop runs them through the same checks. Much of
 * the expected text is compared character for character, so a change to a default, a wording or
 * the order of arguments has to be made here too.
 */
#include <driver/arguments.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Result of one parse. The tree sits behind a unique_ptr, so the struct can be returned by value
// without the tree itself moving or being copied; it also makes the struct move-only.
struct parsed {
  std::unique_ptr<cmdstan::argument_tree> tree = std::make_unique<cmdstan::argument_tree>();
  // Starts as failed so that a result can't pass for a run before parse() has stored the real
  // status.
  cmdstan::parse_status status = cmdstan::parse_status::failed;
  std::string out;
  std::string err;
};

// Runs the parser as main() would, but with string streams in place of the console. Output and
// errors are kept apart, so a test can tell which stream a text went to.
parsed parse(const std::vector<std::string>& args) {
  // The first entry plays the program name. The usage text expected further down repeats it
  // ("Usage: ./model ..."), so the two have to change together.
  std::vector<const char*> argv{"./model"};
  // The loop variable must be a reference: argv keeps pointers into the strings of args, and a
  // pointer into a per-iteration copy would dangle. The caller's vector outlives this call, which
  // is long enough.
  for (const std::string& a : args) argv.push_back(a.c_str());
  parsed p;
  std::ostringstream out, err;
  // The count includes the program name: {"sample"} gives 2, and an empty args gives 1.
  p.status = p.tree->parse(static_cast<int>(argv.size()), argv.data(), out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Splits a line at whitespace, a run of blanks counting as one separator. It therefore can't
// produce an empty word or a word containing a blank; a test that needs one has to build the
// vector itself.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string w; in >> w;) result.push_back(w);
  return result;
}

// Returns the echo of the selected arguments as one string. The tests use the prefix "# ", which
// turns each line into a comment line, or an empty prefix for plain text.
std::string echo(const cmdstan::argument_tree& tree, const std::string& prefix) {
  std::ostringstream out;
  tree.print(out, prefix);
  return out.str();
}

// Last line on err for a failed parse. The tables of refused command lines leave it out, and the
// checks append it.
const char* const failure_line = "Failed to parse command arguments, cannot run model.\n";

// The lines shared by every method's echo, after the method block.
const std::string common_tail =
    "# id = 1 (Default)\n"
    "# data\n"
    "#   file =  (Default)\n"
    "# init = 2 (Default)\n"
    "# random\n"
    "#   seed = -1 (Default)\n"
    "# output\n"
    "#   file = output.csv (Default)\n"
    "#   diagnostic_file =  (Default)\n"
    "#   refresh = 100 (Default)\n"
    "#   sig_figs = -1 (Default)\n"
    "#   profile_file = profile.csv (Default)\n"
    "# num_threads = 1 (Default)\n";

// Compares the complete echo of a default run, so a missing, extra or reordered line fails. Real
// values are printed with up to 17 significant digits, which is why 0.05 shows as
// 0.050000000000000003 while 0.75, exact in binary, stays short. The method is marked (Default)
// although it was typed, because the mark depends on the value.
TEST(ArgumentEcho, DefaultSampleRunWithClockSeed) {
  parsed p = parse({"sample", "data", "file=bernoulli.data.json"});
  // An ASSERT rather than an EXPECT: the lines below read the tree, which is pointless after a
  // failed parse. The error text is added to the message to show why.
  ASSERT_EQ(p.status, cmdstan::parse_status::run) << p.err;
  EXPECT_TRUE(p.tree->is_default("random.seed"));
  // Puts a concrete seed in place of the default -1, as a run would with a seed taken from the
  // clock. The echo must show the new number and still say (Default), since the user did not
  // choose it.
  p.tree->resolve_default("random.seed", "3252652196");
  // 3252652196 is above 2147483647, so this also checks that the value is not squeezed through a
  // 32-bit int.
  EXPECT_EQ(p.tree->integer("random.seed"), 3252652196LL);
  EXPECT_EQ(echo(*p.tree, "# "),
            "# method = sample (Default)\n"
            "#   sample\n"
            "#     num_samples = 1000 (Default)\n"
            "#     num_warmup = 1000 (Default)\n"
            "#     save_warmup = 0 (Default)\n"
            "#     thin = 1 (Default)\n"
            "#     adapt\n"
            "#       engaged = 1 (Default)\n"
            "#       gamma = 0.050000000000000003 (Default)\n"
            "#       delta = 0.80000000000000004 (Default)\n"
            "#       kappa = 0.75 (Default)\n"
            "#       t0 = 10 (Default)\n"
            "#       init_buffer = 75 (Default)\n"
            "#       term_buffer = 50 (Default)\n"
            "#       window = 25 (Default)\n"
            "#     algorithm = hmc (Default)\n"
            "#       hmc\n"
            "#         engine = nuts (Default)\n"
            "#           nuts\n"
            "#             max_depth = 10 (Default)\n"
            "#         metric = diag_e (Default)\n"
            "#         metric_file =  (Default)\n"
            "#         stepsize = 1 (Default)\n"
            "#         stepsize_jitter = 0 (Default)\n"
            "#     num_chains = 1 (Default)\n"
            "# id = 1 (Default)\n"
            "# data\n"
            "#   file = bernoulli.data.json\n"
            "# init = 2 (Default)\n"
            "# random\n"
            "#   seed = 3252652196 (Default)\n"
            "# output\n"
            "#   file = output.csv (Default)\n"
            "#   diagnostic_file =  (Default)\n"
            "#   refresh = 100 (Default)\n"
            "#   sig_figs = -1 (Default)\n"
            "#   profile_file = profile.csv (Default)\n"
            "# num_threads = 1 (Default)\n");
}

// Covers the echo of the methods other than sample. Here the method line has no (Default), since
// sample is the default. Large and small reals follow the 17-digit format: 10000000 is written
// out, 1e-08 stays short, and 1e-12 becomes 9.9999999999999998e-13 because that is its nearest
// double.
TEST(ArgumentEcho, OtherMethods) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"optimize"},
       "# method = optimize\n"
       "#   optimize\n"
       "#     algorithm = lbfgs (Default)\n"
       "#       lbfgs\n"
       "#         init_alpha = 0.001 (Default)\n"
       "#         tol_obj = 9.9999999999999998e-13 (Default)\n"
       "#         tol_rel_obj = 10000 (Default)\n"
       "#         tol_grad = 1e-08 (Default)\n"
       "#         tol_rel_grad = 10000000 (Default)\n"
       "#         tol_param = 1e-08 (Default)\n"
       "#         history_size = 5 (Default)\n"
       "#     iter = 2000 (Default)\n"
       "#     save_iterations = 0 (Default)\n"},
      {{"method=variational"},
       "# method = variational\n"
       "#   variational\n"
       "#     algorithm = meanfield (Default)\n"
       "#       meanfield\n"
       "#     iter = 10000 (Default)\n"
       "#     grad_samples = 1 (Default)\n"
       "#     elbo_samples = 100 (Default)\n"
       "#     eta = 1 (Default)\n"
       "#     adapt\n"
       "#       engaged = 1 (Default)\n"
       "#       iter = 50 (Default)\n"
       "#     tol_rel_obj = 0.01 (Default)\n"
       "#     eval_elbo = 100 (Default)\n"
       "#     output_samples = 1000 (Default)\n"},
      {{"diagnose"},
       "# method = diagnose\n"
       "#   diagnose\n"
       "#     test = gradient (Default)\n"
       "#       gradient\n"
       "#         epsilon = 9.9999999999999995e-07 (Default)\n"
       "#         error = 9.9999999999999995e-07 (Default)\n"},
      {{"generate_quantities", "fitted_params=bernoulli_fit.csv"},
       "# method = generate_quantities\n"
       "#   generate_quantities\n"
       "#     fitted_params = bernoulli_fit.csv\n"},
      // Options without sub-arguments still print their own line.
      {{"optimize", "algorithm=newton"},
       "# method = optimize\n"
       "#   optimize\n"
       "#     algorithm = newton\n"
       "#       newton\n"
       "#     iter = 2000 (Default)\n"
       "#     save_iterations = 0 (Default)\n"},
  };
  // The expected echo is the method block followed by common_tail, compared as a whole. The tail
  // holds only defaults, so a case that sets a top-level argument such as id or output can't be
  // added to this table without a tail of its own.
  for (const auto& [args, method_block] : cases) {
    parsed p = parse(args);
    ASSERT_EQ(p.status, cmdstan::parse_status::run) << args.front() << ": " << p.err;
    EXPECT_EQ(echo(*p.tree, "# "), method_block + common_tail) << args.front();
  }
}

// Checks that values given by the user lose the (Default) mark, that typed values equal to the
// default keep it, and that an empty prefix leaves plain text.
TEST(ArgumentEcho, UserValuesAndPlainPrefix) {
  // The words also exercise the way back out of nested groups: int_time belongs to static, metric
  // to the enclosing hmc, the second algorithm to sample, and id to the top level. Each word is
  // accepted because an enclosing group knows its name.
  parsed p = parse(words(
      "sample num_samples=200 adapt delta=0.95 algorithm=hmc engine=static int_time=3 "
      "metric=dense_e algorithm=fixed_param id=1 init=0.5 output refresh=0 sig_figs=18"));
  ASSERT_EQ(p.status, cmdstan::parse_status::run) << p.err;
  // A later choice of a list replaces the earlier one.
  EXPECT_EQ(p.tree->text("method.sample.algorithm"), "fixed_param");
  // Nearly the same line, but with a stepsize instead of the second algorithm, so that the hmc
  // block remains selected and can be inspected in the echo.
  parsed q = parse(
      words("sample num_samples=200 adapt delta=0.95 algorithm=hmc engine=static int_time=3 "
            "metric=dense_e stepsize=0.1 id=1 init=0.5 output refresh=0 sig_figs=18"));
  ASSERT_EQ(q.status, cmdstan::parse_status::run) << q.err;
  const std::string text = echo(*q.tree, "");
  // Each fragment spans neighbouring lines with their indents, so a match proves nesting and order
  // as well as the values. The user's 0.95 comes back as 0.94999999999999996, its nearest double
  // at 17 digits. The last fragments cover a typed default, a text value and two integers in a
  // top-level group.
  for (const char* line : {
           "method = sample (Default)\n  sample\n    num_samples = 200\n",
           "    adapt\n      engaged = 1 (Default)\n      gamma = 0.050000000000000003 (Default)\n"
           "      delta = 0.94999999999999996\n",
           "    algorithm = hmc (Default)\n      hmc\n        engine = static\n"
           "          static\n            int_time = 3\n        metric = dense_e\n"
           "        metric_file =  (Default)\n        stepsize = 0.10000000000000001\n",
           "id = 1 (Default)\n",  // typed, but equal to the default
           "init = 0.5\n",
           "  refresh = 0\n  sig_figs = 18\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- in ---\n" << text;
  // None of the values contains a '#', so one found here could only come from a prefix that was
  // not asked for.
  EXPECT_EQ(text.find('#'), std::string::npos);
}

// The default is 2 pi written to 15 significant digits, not the nearest double.
TEST(ArgumentEcho, DefaultInt_timeIsTwoPiToFifteenDigits) {
  // Only the engine is chosen and int_time is left out, so the value checked below is the built-in
  // default.
  parsed p = parse({"sample", "algorithm=hmc", "engine=static"});
  ASSERT_EQ(p.status, cmdstan::parse_status::run) << p.err;
  // The double nearest to 2 pi would print as 6.2831853071795862. The expected 6.2831853071795898
  // comes from the shortened decimal 6.28318530717959, so computing the default from pi would fail
  // this check.
  EXPECT_NE(echo(*p.tree, "").find("int_time = 6.2831853071795898 (Default)\n"),
            std::string::npos);
  // Exact comparison is intended: both sides are the double nearest to the same decimal, and a
  // tolerance could hide the small difference from 2 pi.
  EXPECT_EQ(p.tree->real("method.sample.algorithm.hmc.engine.static.int_time"),
            6.28318530717959);
}

// Options without sub-arguments of their own show only on their list's line,
// except where the echo names them (newton, meanfield, ...).
TEST(ArgumentEcho, SilentOptions) {
  // Each block includes the line that follows the choice, which is what proves silence. After
  // "algorithm = fixed_param" the next line must be num_chains, so an extra "fixed_param" line
  // would break the match, whereas newton and fullrank need their own line in between.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sample algorithm=fixed_param",
       "    algorithm = fixed_param\n"
       "    num_chains = 1 (Default)\n"},
      {"sample algorithm=hmc metric=unit_e",
       "        metric = unit_e\n"
       "        metric_file =  (Default)\n"},
      {"sample algorithm=hmc metric=dense_e",
       "        metric = dense_e\n"
       "        metric_file =  (Default)\n"},
      {"optimize algorithm=newton",
       "    algorithm = newton\n"
       "      newton\n"
       "    iter = 2000 (Default)\n"},
      {"variational algorithm=fullrank",
       "    algorithm = fullrank\n"
       "      fullrank\n"
       "    iter = 10000 (Default)\n"},
  };
  for (const auto& [line, block] : cases) {
    parsed p = parse(words(line));
    ASSERT_EQ(p.status, cmdstan::parse_status::run) << line << ": " << p.err;
    const std::string text = echo(*p.tree, "");
    EXPECT_NE(text.find(block), std::string::npos) << line << "\n" << text;
  }
}

// Command lines that parse, with values read back by path.
TEST(ArgumentParse, AcceptedCommandLines) {
  // One command line that must parse, with the values to read back. Only the listed paths are
  // checked, so a case names just those that matter to it.
  struct accepted {
    std::string line;
    // Numbers are expected in the form text() gives them, not as typed: "+7" reads back as "7",
    // ".25" as "0.25" and 1e-5 as "1.0000000000000001e-05". Text arguments keep their spelling, so
    // init=+1.5 stays "+1.5".
    std::vector<std::pair<std::string, std::string>> texts;  // path -> text()
  };
  // Several cases sit on a limit. Seed 4294967295 is 2^32 - 1, and id=2147483644 with four chains
  // makes the last id 2147483644 + 3 = 2147483647, the largest allowed. Others settle which group
  // takes a word: variational and its adapt group both have an iter, and after "adapt engaged=0"
  // the word iter=7 goes to the inner one, while output_samples=3, unknown to adapt, goes to
  // variational.
  const std::vector<accepted> cases = {
      {"sample",
       {{"method", "sample"},
        {"method.sample.num_samples", "1000"},
        {"method.sample.algorithm", "hmc"},
        {"method.sample.algorithm.hmc.engine", "nuts"},
        {"method.sample.algorithm.hmc.metric", "diag_e"},
        {"random.seed", "-1"},
        {"output.file", "output.csv"},
        {"data.file", ""}}},
      // The method may come after the other top-level groups.
      {"data file=d.json random seed=4294967295 method=sample num_chains=4",
       {{"data.file", "d.json"},
        {"random.seed", "4294967295"},
        {"method.sample.num_chains", "4"}}},
      {"sample algorithm=hmc engine=nuts max_depth=15 metric=unit_e metric_file=m.json",
       {{"method.sample.algorithm.hmc.engine.nuts.max_depth", "15"},
        {"method.sample.algorithm.hmc.metric", "unit_e"},
        {"method.sample.algorithm.hmc.metric_file", "m.json"}}},
      {"sample num_warmup=0 adapt engaged=0 init_buffer=0 term_buffer=0 window=0",
       {{"method.sample.num_warmup", "0"},
        {"method.sample.adapt.engaged", "0"},
        {"method.sample.adapt.window", "0"}}},
      // Sub-arguments of one group may repeat; the last one counts.
      {"sample num_samples=10 num_samples=20", {{"method.sample.num_samples", "20"}}},
      {"sample adapt delta=0.5 gamma=1e-3 thin=3",
       {{"method.sample.adapt.delta", "0.5"},
        {"method.sample.adapt.gamma", "0.001"},
        {"method.sample.thin", "3"}}},
      {"optimize algorithm=bfgs tol_grad=1e-5 iter=5 save_iterations=1",
       {{"method.optimize.algorithm", "bfgs"},
        {"method.optimize.algorithm.bfgs.tol_grad", "1.0000000000000001e-05"},
        {"method.optimize.iter", "5"},
        {"method.optimize.save_iterations", "1"}}},
      {"optimize algorithm=lbfgs history_size=10",
       {{"method.optimize.algorithm.lbfgs.history_size", "10"}}},
      {"variational algorithm=fullrank adapt engaged=0 iter=7 output_samples=3",
       {{"method.variational.algorithm", "fullrank"},
        {"method.variational.adapt.engaged", "0"},
        {"method.variational.adapt.iter", "7"},
        {"method.variational.output_samples", "3"}}},
      {"diagnose test=gradient epsilon=0.01 error=2",
       {{"method.diagnose.test.gradient.epsilon", "0.01"},
        {"method.diagnose.test.gradient.error", "2"}}},
      {"generate_quantities fitted_params=fit.csv output file=gq.csv",
       {{"method.generate_quantities.fitted_params", "fit.csv"}, {"output.file", "gq.csv"}}},
      // Left out or empty, fitted_params is refused when the method runs.
      {"generate_quantities", {{"method.generate_quantities.fitted_params", ""}}},
      {"generate_quantities fitted_params=", {{"method.generate_quantities.fitted_params", ""}}},
      {"sample id=0 init=0", {{"id", "0"}, {"init", "0"}}},
      {"sample init=inits.json", {{"init", "inits.json"}}},
      {"sample init=+1.5", {{"init", "+1.5"}}},
      {"sample init=.5", {{"init", ".5"}}},
      {"sample init=2024-01-01", {{"init", "2024-01-01"}}},  // not a number: a file name
      {"sample init=1e", {{"init", "1e"}}},
      {"sample algorithm=hmc stepsize=.25 stepsize_jitter=1.",
       {{"method.sample.algorithm.hmc.stepsize", "0.25"},
        {"method.sample.algorithm.hmc.stepsize_jitter", "1"}}},
      {"sample num_chains=4 id=2147483644", {{"id", "2147483644"}}},
      {"sample output sig_figs=0", {{"output.sig_figs", "0"}}},
      {"sample output sig_figs=1 refresh=0 diagnostic_file=diag.csv profile_file=p.csv",
       {{"output.sig_figs", "1"},
        {"output.refresh", "0"},
        {"output.diagnostic_file", "diag.csv"},
        {"output.profile_file", "p.csv"}}},
      {"sample output file=a=b.csv", {{"output.file", "a=b.csv"}}},  // split at the first =
      {"sample num_threads=1", {{"num_threads", "1"}}},
      {"sample random seed=0", {{"random.seed", "0"}}},
      {"sample num_samples=+7", {{"method.sample.num_samples", "7"}}},
  };
  // The ASSERT in this loop ends the whole test at the first command line that does not parse,
  // leaving later cases unchecked. A wrong value or stray output is only recorded, and the loop
  // goes on.
  for (const accepted& c : cases) {
    parsed p = parse(words(c.line));
    ASSERT_EQ(p.status, cmdstan::parse_status::run) << c.line << "\n" << p.err;
    // A successful parse writes nothing to either stream; the echo appears only when print() is
    // called.
    EXPECT_EQ(p.err, "") << c.line;
    EXPECT_EQ(p.out, "") << c.line;
    for (const auto& [path, text] : c.texts) EXPECT_EQ(p.tree->text(path), text) << c.line;
  }
}

// Reads one parsed line through each typed accessor, then checks that a wrong path or a wrong type
// throws instead of yielding some value.
TEST(ArgumentParse, TypedAccessors) {
  parsed p = parse(words("sample num_samples=25 adapt engaged=0 delta=0.9 random seed=7"));
  ASSERT_EQ(p.status, cmdstan::parse_status::run) << p.err;
  // Reading through a const reference makes the compiler check that the accessors and is_default()
  // can be called on a const tree.
  const cmdstan::argument_tree& t = *p.tree;
  EXPECT_EQ(t.integer("method.sample.num_samples"), 25);
  EXPECT_FALSE(t.boolean("method.sample.adapt.engaged"));
  EXPECT_DOUBLE_EQ(t.real("method.sample.adapt.delta"), 0.9);
  EXPECT_EQ(t.integer("random.seed"), 7);
  // window was not typed and num_samples was, yet both read 25. The value alone can't tell them
  // apart, which is what the is_default() checks below are for.
  EXPECT_EQ(t.integer("method.sample.adapt.window"), 25);
  EXPECT_TRUE(t.is_default("method.sample.adapt.window"));
  EXPECT_FALSE(t.is_default("method.sample.num_samples"));
  EXPECT_FALSE(t.is_default("random.seed"));
  // The word "sample" was typed, but it names the default method, so the method still counts as
  // default.
  EXPECT_TRUE(t.is_default("method"));
  EXPECT_TRUE(t.is_default("method.sample.algorithm.hmc.metric"));
  EXPECT_EQ(t.integer("id"), 1);
  EXPECT_EQ(t.integer("output.sig_figs"), -1);
  EXPECT_EQ(t.integer("num_threads"), 1);
  // init takes a radius or a file name and is therefore held as text, so its default is the string
  // "2".
  EXPECT_EQ(t.text("init"), "2");

  // Paths outside the selected tree, groups read as values, wrong types.
  for (const char* path :
       {"method.optimize.iter", "method.sample.algorithm.fixed_param", "data", "nonsense",
        "method.sample.algorithm.hmc.engine.static.int_time", "", "method.sample.adapt.",
        "method.sample.num_samples.x"})
    EXPECT_THROW(t.text(path), std::logic_error) << path;
  // The declared type decides, not whether the text would convert: init reads "2" and is still
  // refused as an integer, and an integer is refused as a boolean. A group such as output has no
  // value, so asking whether it is default throws too. EXPECT_THROW also accepts classes derived
  // from std::logic_error.
  EXPECT_THROW(t.integer("init"), std::logic_error);
  EXPECT_THROW(t.boolean("method.sample.num_samples"), std::logic_error);
  EXPECT_THROW(t.real("output.file"), std::logic_error);
  EXPECT_THROW(t.is_default("output"), std::logic_error);
}

// resolve_default() may fill in a value the user left open, but must not override one the user
// chose. What counts is the value: a typed seed=-1 is as open as no seed at all.
TEST(ArgumentParse, ResolveDefaultOnlyReplacesDefaults) {
  parsed p = parse(words("sample random seed=-1"));
  ASSERT_EQ(p.status, cmdstan::parse_status::run) << p.err;
  EXPECT_TRUE(p.tree->is_default("random.seed"));  // typed, equal to the default
  p.tree->resolve_default("random.seed", "12345");
  EXPECT_EQ(p.tree->integer("random.seed"), 12345);
  // The argument still counts as default after the replacement, and the echo marks the new number
  // accordingly.
  EXPECT_TRUE(p.tree->is_default("random.seed"));
  EXPECT_NE(echo(*p.tree, "").find("  seed = 12345 (Default)\n"), std::string::npos);

  parsed q = parse(words("sample random seed=5"));
  ASSERT_EQ(q.status, cmdstan::parse_status::run) << q.err;
  // The call has to throw and also leave the tree unchanged, which the next line confirms by
  // reading the user's 5 again.
  EXPECT_THROW(q.tree->resolve_default("random.seed", "12345"), std::logic_error);
  EXPECT_EQ(q.tree->integer("random.seed"), 5);
}

// Command lines that are refused: status, and the lines expected on err.
TEST(ArgumentParse, RejectedCommandLines) {
  // One command line that must be refused. Several cases show that the sub-arguments of an option
  // open up only once its list has been named: hmc is the default algorithm, yet "sample
  // engine=static" is refused until algorithm=hmc is typed. A group that has been left is closed
  // as well, so num_samples after "data file=a.json" is misplaced.
  struct rejected {
    std::string line;
    // A bad value is reported with its valid range, a bare name with "needs a value", and an
    // unknown or misplaced word with the full path to each place where its name is valid. The
    // placeholder for a list is spelled <list_element> in those paths, but <list element> in the
    // "needs a value" message and in the help.
    std::string err;  // the whole error text, less the closing failure line
  };
  // Many cases lie just past a limit: 2147483648 is one above the largest 32-bit int, 4294967296
  // is 2^32, and 1e999 overflows a double. Two limits involve a pair of arguments: 2000000000 +
  // 2000000000 exceeds 2147483647, and id=2147483645 with four chains would end at 2147483648. For
  // init, text that reads as infinite, NaN, hexadecimal or negative is refused instead of being
  // taken for a file name, whereas "1e" is accepted there and refused only for numeric arguments
  // such as kappa.
  const std::vector<rejected> cases = {
      {"sample num_samples=1e+05",
       "1e+05 is not a valid value for \"num_samples\"\n"
       "  Valid values: 0 <= num_samples (an integer)\n"},
      {"sample num_samples=-1",
       "-1 is not a valid value for \"num_samples\"\n"
       "  Valid values: 0 <= num_samples (an integer)\n"},
      {"sample num_samples=2147483648",
       "2147483648 is not a valid value for \"num_samples\"\n"
       "  Valid values: 0 <= num_samples (an integer)\n"},
      {"sample num_samples=",
       "\"\" is not a valid value for \"num_samples\"\n"
       "  Valid values: 0 <= num_samples (an integer)\n"},
      {"sample thin=0",
       "0 is not a valid value for \"thin\"\n  Valid values: 0 < thin (an integer)\n"},
      {"sample save_warmup=true",
       "true is not a valid value for \"save_warmup\"\n  Valid values: 0 or 1\n"},
      {"sample save_warmup=2",
       "2 is not a valid value for \"save_warmup\"\n  Valid values: 0 or 1\n"},
      {"sample adapt delta=1",
       "1 is not a valid value for \"delta\"\n  Valid values: 0 < delta < 1\n"},
      {"sample adapt delta=0",
       "0 is not a valid value for \"delta\"\n  Valid values: 0 < delta < 1\n"},
      {"sample adapt gamma=0",
       "0 is not a valid value for \"gamma\"\n  Valid values: 0 < gamma\n"},
      {"sample adapt window=-1",
       "-1 is not a valid value for \"window\"\n"
       "  Valid values: 0 <= window (an integer)\n"},
      {"sample algorithm=hmc stepsize=inf",
       "inf is not a valid value for \"stepsize\"\n  Valid values: 0 < stepsize\n"},
      {"sample algorithm=hmc stepsize=nan",
       "nan is not a valid value for \"stepsize\"\n  Valid values: 0 < stepsize\n"},
      {"sample algorithm=hmc stepsize=1e999",
       "1e999 is not a valid value for \"stepsize\"\n  Valid values: 0 < stepsize\n"},
      {"sample algorithm=hmc stepsize=0x10",
       "0x10 is not a valid value for \"stepsize\"\n  Valid values: 0 < stepsize\n"},
      {"sample algorithm=hmc stepsize_jitter=1.5",
       "1.5 is not a valid value for \"stepsize_jitter\"\n"
       "  Valid values: 0 <= stepsize_jitter <= 1\n"},
      {"sample algorithm=hmc metric=diag",
       "diag is not a valid value for \"metric\"\n"
       "  Valid values: unit_e, diag_e, dense_e\n"},
      {"sample algorithm=nuts",
       "nuts is not a valid value for \"algorithm\"\n  Valid values: hmc, fixed_param\n"},
      {"method=laplace",
       "laplace is not a valid value for \"method\"\n"
       "  Valid values: sample, optimize, variational, diagnose, generate_quantities\n"},
      {"sample algorithm=hmc engine=nuts max_depth=0",
       "0 is not a valid value for \"max_depth\"\n"
       "  Valid values: 0 < max_depth (an integer)\n"},
      {"sample num_chains=0",
       "0 is not a valid value for \"num_chains\"\n"
       "  Valid values: 0 < num_chains (an integer)\n"},
      {"optimize iter=0",
       "0 is not a valid value for \"iter\"\n  Valid values: 0 < iter (an integer)\n"},
      {"variational eta=-1", "-1 is not a valid value for \"eta\"\n  Valid values: 0 < eta\n"},
      {"sample id=-1",
       "-1 is not a valid value for \"id\"\n  Valid values: 0 <= id (an integer)\n"},
      {"sample random seed=-2",
       "-2 is not a valid value for \"seed\"\n"
       "  Valid values: -1 (taken from the clock), or an integer 0 <= seed <= 4294967295\n"},
      {"sample random seed=4294967296",
       "4294967296 is not a valid value for \"seed\"\n"
       "  Valid values: -1 (taken from the clock), or an integer 0 <= seed <= 4294967295\n"},
      {"sample output sig_figs=-2",
       "-2 is not a valid value for \"sig_figs\"\n"
       "  Valid values: -1 (the stream default of 6), or 0 <= sig_figs <= 18 (an integer)\n"},
      {"sample output sig_figs=19",
       "19 is not a valid value for \"sig_figs\"\n"
       "  Valid values: -1 (the stream default of 6), or 0 <= sig_figs <= 18 (an integer)\n"},
      {"sample output refresh=-1",
       "-1 is not a valid value for \"refresh\"\n"
       "  Valid values: 0 <= refresh (an integer)\n"},
      {"sample num_threads=0",
       "0 is not a valid value for \"num_threads\"\n"
       "  Valid values: num_threads = 1 (an integer)\n"},
      {"sample num_threads=4",
       "4 is not a valid value for \"num_threads\"\n"
       "  Valid values: num_threads = 1 (an integer)\n"},
      {"sample num_threads=-1",
       "-1 is not a valid value for \"num_threads\"\n"
       "  Valid values: num_threads = 1 (an integer)\n"},
      {"sample init=-1",
       "-1 is not a valid value for \"init\"\n"
       "  Valid values: a radius x >= 0, or the name of a file of initial values\n"
       "  A negative radius leaves no interval (-x, x) to draw initial values from.\n"},
      {"sample init=-1e-300",
       "-1e-300 is not a valid value for \"init\"\n"
       "  Valid values: a radius x >= 0, or the name of a file of initial values\n"
       "  A negative radius leaves no interval (-x, x) to draw initial values from.\n"},
      {"sample init=inf",
       "inf is not a valid value for \"init\"\n"
       "  Valid values: a radius x >= 0, or the name of a file of initial values\n"},
      {"sample init=1e999",
       "1e999 is not a valid value for \"init\"\n"
       "  Valid values: a radius x >= 0, or the name of a file of initial values\n"},
      {"sample init=0x10",
       "0x10 is not a valid value for \"init\"\n"
       "  Valid values: a radius x >= 0, or the name of a file of initial values\n"},
      {"sample init=-NaN",
       "-NaN is not a valid value for \"init\"\n"
       "  Valid values: a radius x >= 0, or the name of a file of initial values\n"},
      {"sample adapt kappa=1e",
       "1e is not a valid value for \"kappa\"\n  Valid values: 0 < kappa\n"},
      {"sample adapt kappa=.",
       ". is not a valid value for \"kappa\"\n  Valid values: 0 < kappa\n"},
      {"sample adapt kappa=e5",
       "e5 is not a valid value for \"kappa\"\n  Valid values: 0 < kappa\n"},
      {"sample num_warmup=2000000000 num_samples=2000000000",
       "num_warmup + num_samples must not exceed 2147483647\n"},
      {"sample num_chains=4 id=2147483645",
       "id + num_chains - 1, the id of the last chain, must not exceed 2147483647\n"},
      // Unknown and misplaced words, with the places where the name is valid.
      {"sample adapt delta=0.9 max_depth=5",
       "max_depth=5 is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample algorithm=hmc hmc engine=nuts nuts max_depth=<int>\n"},
      {"adapt",
       "adapt is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample adapt\n"
       "  method=variational variational adapt\n"},
      {"optimize tol_grad=1",
       "tol_grad=1 is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=optimize optimize algorithm=bfgs bfgs tol_grad=<double>\n"
       "  method=optimize optimize algorithm=lbfgs lbfgs tol_grad=<double>\n"},
      {"sample data file=a.json num_samples=5",
       "num_samples=5 is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample num_samples=<int>\n"},
      {"sample nonsense", "nonsense is either mistyped or misplaced.\n"},
      {"sample jacobian=1", "jacobian=1 is either mistyped or misplaced.\n"},
      // The method is chosen once: by keyword or by method=, not both.
      {"method=sample sample",
       "sample is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample\n"},
      {"sample optimize",
       "optimize is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=optimize optimize\n"},
      // Repeating the chosen option as a keyword.
      {"optimize algorithm=bfgs bfgs tol_grad=1",
       "bfgs is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=optimize optimize algorithm=bfgs bfgs\n"},
      // A top-level argument given twice: the second one is misplaced.
      {"sample data file=a data file=b",
       "data is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  data\n"},
      {"sample id=2 id=3",
       "id=3 is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  id=<int>\n"},
      {"sample method=optimize",
       "method=optimize is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=<list_element>\n"},
      // A group given a value.
      {"sample adapt=0",
       "adapt=0 is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample adapt\n"
       "  method=variational variational adapt\n"},
      {"data=d.json sample",
       "data=d.json is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  data\n"},
      // Lists show their placeholder.
      {"sample engine=static",
       "engine=static is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample algorithm=hmc hmc engine=<list_element>\n"},
      {"algorithm=hmc",
       "algorithm=hmc is either mistyped or misplaced.\n"
       "Perhaps you meant one of the following valid configurations?\n"
       "  method=sample sample algorithm=<list_element>\n"
       "  method=optimize optimize algorithm=<list_element>\n"
       "  method=variational variational algorithm=<list_element>\n"},
      // Without a method nothing runs, whatever else is given.
      {"data file=d.json", "A method must be specified!\n"},
      {"id=2 output file=o.csv random seed=3", "A method must be specified!\n"},
      {"sample num_samples", "num_samples needs a value: num_samples=<int>\n"},
      {"sample algorithm", "algorithm needs a value: algorithm=<list element>\n"},
      {"sample data file", "file needs a value: file=<string>\n"},
  };
  // The entire error text is compared, so a case also fails if a second complaint follows the
  // first. The out stream must stay empty: a refused command line does not bring up the usage.
  for (const rejected& c : cases) {
    parsed p = parse(words(c.line));
    EXPECT_EQ(p.status, cmdstan::parse_status::failed) << c.line;
    EXPECT_EQ(p.err, c.err + failure_line) << c.line;
    EXPECT_EQ(p.out, "") << c.line;
  }
  // An empty word, which the shell passes for "".
  parsed p = parse({"sample", ""});
  // The words are passed directly because words() can't produce an empty one.
  EXPECT_EQ(p.status, cmdstan::parse_status::failed);
  // The message puts quotes around the empty word so that it can be seen, and no suggestions
  // follow. The first literal is wrapped in std::string because two character pointers can't be
  // joined with +.
  EXPECT_EQ(p.err, std::string("\"\" is either mistyped or misplaced.\n") + failure_line);
}

// Closing part of the usage. The leading line breaks demand an empty line before it, the trailing
// ones an empty line after it.
const char* const usage_end =
    "\n\nSee ./model <arg1> [ help | help-all ] for details on individual arguments.\n\n";

// The length test must come first. For a text shorter than the ending, the unsigned subtraction
// would wrap to a huge position and compare() would throw std::out_of_range. An empty ending
// matches any text.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A bare call prints the same usage as "help", but counts as a failure: the status is failed and
// err carries the failure line, whereas help itself ends with done and an empty err.
TEST(ArgumentHelp, NoArgumentsPrintsUsageAndFails) {
  parsed p = parse({});
  EXPECT_EQ(p.status, cmdstan::parse_status::failed);
  EXPECT_EQ(p.err, failure_line);
  EXPECT_EQ(p.out, parse({"help"}).out);
}

TEST(ArgumentHelp, UsageLayout) {
  parsed p = parse({"help"});
  EXPECT_EQ(p.status, cmdstan::parse_status::done);
  EXPECT_EQ(p.err, "");
  // rfind with position 0 can match only at the very start, so this is a starts-with test that
  // doesn't search the rest of the text.
  EXPECT_EQ(p.out.rfind("Usage: ./model <arg1> <subarg1_1> ... <subarg1_m> ... <arg_n> "
                        "<subarg_n_1> ... <subarg_n_m>\n\n",
                        0),
            0u)
      << p.out;
  // The parts fix headings, names and spacing but leave the descriptions free. Names are padded to
  // 12 columns, and a longer one still gets two blanks: "sample" is followed by six, "variational"
  // by two. Each part is searched on its own, so the order of entries is checked only where one
  // part holds both a heading and its first entry.
  for (const char* part :
       {"\n\nBegin by selecting amongst the following inference methods and diagnostics,\n"
        "  sample      ",
        "\n  optimize    ", "\n  variational  ", "\n  diagnose    ",
        "\n  generate_quantities  ", "\n\nOr see help information with\n  help        ",
        "\n  help-all    ", "\n\nAdditional configuration available by specifying\n  id          ",
        "\n  data        ", "\n  init        ", "\n  random      ", "\n  output      ",
        "\n  num_threads  "})
    EXPECT_NE(p.out.find(part), std::string::npos) << part;
  // The block closes with an empty line.
  EXPECT_TRUE(ends_with(p.out, usage_end)) << p.out;
  // find() returns the first occurrence. If that is also the one at the very end, the closing text
  // appears exactly once.
  EXPECT_EQ(p.out.find(usage_end), p.out.size() - std::string(usage_end).size());
}

// help after an argument prints its own block, help-all its whole sub-tree;
// the usage follows either. In the expected lines "~" stands for the
// description: any text, at the indent before it.
TEST(ArgumentHelp, HelpAfterAnArgument) {
  // A command line that asks for help, and the block it must print ahead of the usage.
  struct request {
    std::string line;
    // One entry per line without its line break. The "" at the end is the empty line that closes a
    // block; with help-all such a line follows each argument's block.
    std::vector<std::string> block;  // the lines before the usage
  };
  // Help describes the group still open, or the argument just named. After num_samples=10 the
  // value is complete, so help shows sample; after a bare num_samples it shows num_samples itself.
  // "algorithm=help" and "algorithm help" are the same request, while "algorithm=lbfgs help"
  // describes lbfgs. Defaults appear here as written, so int_time shows 6.28318530717959 and not
  // the 17-digit form of the echo.
  const std::vector<request> cases = {
      {"data help", {"data", "  ~", "  Valid subarguments: file", ""}},
      {"data file=d.json help", {"data", "  ~", "  Valid subarguments: file", ""}},
      {"data help-all",
       {"data", "  ~", "  Valid subarguments: file", "",
        "  file=<string>", "    ~", "    Valid values: a file name", "    Defaults to \"\"", ""}},
      {"sample help",
       {"sample", "  ~",
        "  Valid subarguments: num_samples, num_warmup, save_warmup, thin, adapt, algorithm, "
        "num_chains",
        ""}},
      {"sample num_samples=10 help",
       {"sample", "  ~",
        "  Valid subarguments: num_samples, num_warmup, save_warmup, thin, adapt, algorithm, "
        "num_chains",
        ""}},
      {"method=sample adapt help",
       {"adapt", "  ~",
        "  Valid subarguments: engaged, gamma, delta, kappa, t0, init_buffer, term_buffer, "
        "window",
        ""}},
      {"sample num_samples help",
       {"num_samples=<int>", "  ~", "  Valid values: 0 <= num_samples (an integer)",
        "  Defaults to 1000", ""}},
      {"sample algorithm=help",
       {"algorithm=<list element>", "  ~", "  Valid values: hmc, fixed_param",
        "  Defaults to hmc", ""}},
      {"sample algorithm help",
       {"algorithm=<list element>", "  ~", "  Valid values: hmc, fixed_param",
        "  Defaults to hmc", ""}},
      {"sample algorithm=hmc engine=help-all",
       {"engine=<list element>", "  ~", "  Valid values: static, nuts", "  Defaults to nuts", "",
        "  static", "    ~", "    Valid subarguments: int_time", "",
        "    int_time=<double>", "      ~", "      Valid values: 0 < int_time",
        "      Defaults to 6.28318530717959", "",
        "  nuts", "    ~", "    Valid subarguments: max_depth", "",
        "    max_depth=<int>", "      ~", "      Valid values: 0 < max_depth (an integer)",
        "      Defaults to 10", ""}},
      {"optimize algorithm=lbfgs help",
       {"lbfgs", "  ~",
        "  Valid subarguments: init_alpha, tol_obj, tol_rel_obj, tol_grad, tol_rel_grad, "
        "tol_param, history_size",
        ""}},
      {"id help", {"id=<int>", "  ~", "  Valid values: 0 <= id (an integer)", "  Defaults to 1", ""}},
      {"output sig_figs help",
       {"sig_figs=<int>", "  ~",
        "  Valid values: -1 (the stream default of 6), or 0 <= sig_figs <= 18 (an integer)",
        "  Defaults to -1", ""}},
      {"init help",
       {"init=<string>", "  ~",
        "  Valid values: a radius x >= 0, or the name of a file of initial values",
        "  Defaults to 2", ""}},
  };
  // Taken from the program itself, so this test needs no copy of the usage text and can cut it off
  // by length.
  const std::string usage = parse({"help"}).out;
  for (const request& c : cases) {
    parsed p = parse(words(c.line));
    EXPECT_EQ(p.status, cmdstan::parse_status::done) << c.line;
    EXPECT_EQ(p.err, "") << c.line;
    // Has to stop the test on failure: the subtraction below relies on the output being at least
    // as long as the usage, and would wrap otherwise.
    ASSERT_TRUE(ends_with(p.out, usage)) << c.line << "\n" << p.out;
    std::vector<std::string> lines;
    std::istringstream in(p.out.substr(0, p.out.size() - usage.size()));
    // getline drops the line breaks and adds no entry for the end of the text: "data\n  x\n\n"
    // gives "data", "  x" and "", which is why the expected blocks end in an empty string.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The counts must agree before the loop uses one index for both vectors.
    ASSERT_EQ(lines.size(), c.block.size()) << c.line << "\n" << p.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& want = c.block[i];
      if (ends_with(want, "~")) {
        // The indent expected before a description: "    ~" leaves four blanks. The line must
        // begin with them, go on after them, and have something other than a blank next, so both a
        // shallower and a deeper indent fail.
        const std::string in_front = want.substr(0, want.size() - 1);
        EXPECT_EQ(lines[i].rfind(in_front, 0), 0u) << c.line << ": " << lines[i];
        EXPECT_GT(lines[i].size(), in_front.size()) << c.line;
        EXPECT_NE(lines[i][in_front.size()], ' ') << c.line << ": " << lines[i];
      } else {
        EXPECT_EQ(lines[i], want) << c.line;
      }
    }
  }
}

// Help for the whole tree shows the options of each list side by side, whether selected or not.
// Each level adds two blanks: method at 2, sample at 4, algorithm at 6, hmc at 8, engine at 10,
// nuts at 12 and max_depth at 14.
TEST(ArgumentHelp, TopLevelHelpAll) {
  parsed p = parse({"help-all"});
  EXPECT_EQ(p.status, cmdstan::parse_status::done);
  EXPECT_EQ(p.err, "");
  // Unlike the block for a single argument, which starts in the first column, the listing of the
  // tree is indented from its first line.
  EXPECT_EQ(p.out.rfind("  method=<list element>\n", 0), 0u) << p.out;
  for (const char* part :
       {"\n    sample\n", "\n      num_samples=<int>\n", "\n              max_depth=<int>\n",
        "\n          history_size=<int>\n", "\n  id=<int>\n",
        "\n    Valid values: 0 <= id (an integer)\n    Defaults to 1\n\n", "\n  data\n",
        "\n    Valid subarguments: file\n\n    file=<string>\n", "\n  num_threads=<int>\n"})
    EXPECT_NE(p.out.find(part), std::string::npos) << part;
  // The whole tree, then the usage.
  const std::string usage = parse({"help"}).out;
  // The two line breaks in front stand for the end of the last argument's block and its closing
  // empty line, so the usage must follow directly on the tree.
  EXPECT_TRUE(ends_with(p.out, "\n\n" + usage)) << p.out;
  // Help ends the parse wherever it comes; what follows is not looked at.
  EXPECT_EQ(parse(words("help-all sample nonsense")).out, p.out);
}

// info counts as done, like help, but prints no usage after its lines. The comparison is exact, so
// the expected text has to follow any change of the library version or of the build flags.
TEST(ArgumentHelp, InfoPrintsVersionsAndFlags) {
  parsed p = parse({"info"});
  EXPECT_EQ(p.status, cmdstan::parse_status::done);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out,
            "stan_version_major = 2\n"
            "stan_version_minor = 32\n"
            "stan_version_patch = 2\n"
            "STAN_THREADS=false\n"
            "STAN_MPI=false\n"
            "STAN_OPENCL=false\n"
            "STAN_NO_RANGE_CHECKS=false\n"
            "STAN_CPP_OPTIMS=false\n");
}

}  // namespace
