// The files of a run settled before any is opened for writing: the init or
// metric file each chain reads, and the check that no output file is one of
// the input files.
#ifndef LRM_DRIVER_RUN_FILES_HPP
#define LRM_DRIVER_RUN_FILES_HPP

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

}  // namespace cmdstan

#endif
