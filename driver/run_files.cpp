/*
 * Works out the names of a run's input and output files from its arguments. name_files drives the
 * rest: it tells a numeric init from a file name, has chain_input_files pick each chain's init and
 * metric file, and numbers the outputs by chain. It then hands both sets to check_file_conflicts,
 * so a clash throws before the caller receives any names. Files are only probed here, by opening
 * them for reading or by stat.
 */
#include <driver/run_files.hpp>

#include <driver/io.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace cmdstan {

namespace {

// The temporary stream closes again at once; a missing file and an unreadable one both give false.
bool opens(const std::string& file) { return std::ifstream(file).is_open(); }

std::string in_quotes(const std::string& file) { return "\"" + file + "\""; }

// A non-negative finite number is the radius of the random initial values;
// anything else names a file of initial values.
bool parse_radius(const std::string& init, double& radius) {
  // Without this test strtod would stop at the end of the empty text and return 0, which would
  // pass as a radius.
  if (init.empty())
    return false;
  char* end = nullptr;
  const double value = std::strtod(init.c_str(), &end);
  // The whole text must be consumed: "2" is a radius, while "2.json" stops at the "j" and is a
  // file name. "inf", "nan", "-1" and an overflowing "1e999" are names too.
  if (end != init.c_str() + init.size() || !std::isfinite(value) || value < 0)
    return false;
  // Written only on success, so the caller's default stays in place for a file name.
  radius = value;
  return true;
}

}  // namespace

std::vector<std::string> chain_input_files(const std::string& file, int num_chains) {
  // Returned before the ending is looked at and without opening the file, so a single chain may
  // use any name.
  if (num_chains == 1)
    return {file};
  // The last dot splits the name: "a.b.json" gives stem "a.b" and ending ".json".
  const std::size_t dot = file.find_last_of('.');
  if (dot == std::string::npos)
    throw std::invalid_argument("Found: " + in_quotes(file)
                                + " but user specied files must end in .json or .R");
  const std::string stem = file.substr(0, dot);
  const std::string ending = file.substr(dot);
  if (ending != ".json" && ending != ".R")
    throw std::invalid_argument("file ending of " + ending + " is not supported by cmdstan");
  auto chain_file = [&](int k) { return stem + "_" + std::to_string(k) + ending; };
  const std::string first = chain_file(1);
  // The file of chain 1 alone decides the scheme; when it opens, the base file is not consulted.
  if (!opens(first)) {
    if (!opens(file)) {
      const std::string both = in_quotes(first) + " and base file " + in_quotes(file);
      throw std::invalid_argument("Searching for  \"" + both
                                  + "\nCan't open either of specified files," + both + "\n");
    }
    return std::vector<std::string>(num_chains, file);
  }
  std::vector<std::string> files{first};
  // Chain 1 has been opened already. A gap among the later files throws instead of falling back to
  // the base file.
  for (int k = 2; k <= num_chains; ++k) {
    files.push_back(chain_file(k));
    if (!opens(files.back()))
      throw std::invalid_argument("Found " + in_quotes(first) + " but cannot open "
                                  + in_quotes(files.back()) + "\n");
  }
  return files;
}

void check_file_conflicts(const std::vector<named_file>& inputs,
                          const std::vector<named_file>& outputs) {
  struct file_id {
    bool exists;
    dev_t device;
    ino_t inode;
  };
  auto identify = [](const std::string& file) {
    // stat follows symbolic links, so a link and its target get the same identity.
    struct stat info {};
    if (stat(file.c_str(), &info) != 0)
      return file_id{false, 0, 0};
    return file_id{true, info.st_dev, info.st_ino};
  };
  // Kept parallel to inputs: input_ids[i] belongs to inputs[i].
  std::vector<file_id> input_ids;
  input_ids.reserve(inputs.size());
  for (const named_file& input : inputs)
    input_ids.push_back(identify(input.file));
  for (const named_file& output : outputs) {
    if (output.file.empty())
      continue;
    const file_id id = identify(output.file);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const named_file& input = inputs[i];
      if (input.file.empty())
        continue;
      // Equal names also catch an output that does not exist yet; device and inode catch two
      // spellings of one file, such as "a.csv" and "./a.csv".
      const bool same = output.file == input.file
                        || (id.exists && input_ids[i].exists && id.device == input_ids[i].device
                            && id.inode == input_ids[i].inode);
      if (same)
        throw std::invalid_argument("Filename conflict, " + output.argument + " "
                                    + in_quotes(output.file) + " and " + input.argument + " "
                                    + in_quotes(input.file)
                                    + " name the same file, must be different.");
    }
  }
}

// Names the files of the run and refuses outputs that are inputs. The init
// argument sets init_radius when it is a number.
run_files name_files(const argument_tree& args, int num_chains, unsigned int id,
                     double& init_radius) {
  const std::string method = args.text("method");
  run_files files;
  files.data = args.text("data.file");
  const std::string init = args.text("init");
  // A number still yields one entry per chain: "2" with four chains gives four empty names, which
  // the conflict check skips.
  files.inits = parse_radius(init, init_radius) ? std::vector<std::string>(num_chains)
                                                : chain_input_files(init, num_chains);
  // The tests run left to right, so the hmc settings are asked for only once the algorithm is
  // known to be hmc.
  if (method == "sample" && args.text("method.sample.algorithm") == "hmc"
      && args.text("method.sample.algorithm.hmc.metric") != "unit_e") {
    const std::string metric = args.text("method.sample.algorithm.hmc.metric_file");
    if (!metric.empty())
      files.metrics = chain_input_files(metric, num_chains);
  }
  if (method == "generate_quantities")
    files.fitted = args.text("method.generate_quantities.fitted_params");
  const std::string output = args.text("output.file");
  const std::string diagnostic = args.text("output.diagnostic_file");
  for (int i = 0; i < num_chains; ++i) {
    // Chains count up from id: id 3 with two chains gives 3 and 4.
    const int chain_id = static_cast<int>(id) + i;
    files.outputs.push_back(chain_file_name(output, chain_id, num_chains));
    if (!diagnostic.empty())
      files.diagnostics.push_back(chain_file_name(diagnostic, chain_id, num_chains));
  }
  files.profile = args.text("output.profile_file");

  std::vector<named_file> outputs;
  for (const std::string& file : files.outputs)
    outputs.push_back({"output file", file});
  for (const std::string& file : files.diagnostics)
    outputs.push_back({"diagnostic_file", file});
  // The profile file is written only for a model that profiles; its default
  // name is checked when it is written.
  if (!args.is_default("output.profile_file"))
    outputs.push_back({"profile_file", files.profile});
  check_file_conflicts(files.inputs(), outputs);
  return files;
}

}  // namespace cmdstan
