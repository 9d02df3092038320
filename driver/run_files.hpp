// The files of a run settled before any is opened for writing: the init or
// metric file each chain reads, the check that no output file is one of the
// input files, and the names of every file of a run.
#ifndef LRM_DRIVER_RUN_FILES_HPP
#define LRM_DRIVER_RUN_FILES_HPP

#include <driver/arguments.hpp>

#include <string>
#include <vector>

namespace cmdstan {

// The init or metric file of each of num_chains chains. One chain reads file
// as given. Several chains need a name ending in ".json" or ".R": when
// "<stem>_1<ext>" opens, chain k reads "<stem>_k<ext>" (k = 1 ... num_chains),
// otherwise every chain reads file. Throws std::invalid_argument with the
// usual driver's texts for another ending, a missing per-chain file, or
// neither file opening.
std::vector<std::string> chain_input_files(const std::string& file, int num_chains);

// A file named by an argument.
struct named_file {
  std::string argument;  // as the message names it: "data file", "init file", ...
  std::string file;
};

// Throws std::invalid_argument naming both arguments when an output has the
// name of an input, or names the same existing file (device and inode).
// Empty names are skipped.
void check_file_conflicts(const std::vector<named_file>& inputs,
                          const std::vector<named_file>& outputs);

// The files of a run, per chain where each chain has its own.
struct run_files {
  std::string data;
  std::vector<std::string> inits;  // empty names for random initial values
  std::vector<std::string> metrics;  // none without a metric file or for unit_e
  std::string fitted;
  std::vector<std::string> outputs;
  std::vector<std::string> diagnostics;  // none without a diagnostic file
  std::string profile;

  std::vector<named_file> inputs() const {
    std::vector<named_file> files{{"data file", data}, {"fitted_params file", fitted}};
    for (const std::string& file : inits)
      files.push_back({"init file", file});
    for (const std::string& file : metrics)
      files.push_back({"metric_file", file});
    return files;
  }
};

// Names the files of the run and refuses outputs that are inputs (as
// check_file_conflicts). The init argument sets init_radius when it is a
// number: non-negative and finite; anything else names a file.
run_files name_files(const argument_tree& args, int num_chains, unsigned int id,
                     double& init_radius);

}  // namespace cmdstan

#endif
