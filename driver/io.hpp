// Files of a run: the data, initial-value and metric contexts, the CSV
// writers and their comment header, per-chain file names, the fitted draws
// read back by generate_quantities and the profile table.
#ifndef LRM_DRIVER_IO_HPP
#define LRM_DRIVER_IO_HPP

#include <stan/callbacks/writer.hpp>
#include <stan/io/var_context.hpp>
#include <stan/math/rev/core/profiling.hpp>

#include <Eigen/Dense>

#include <cstddef>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cmdstan {

// Deepest nesting of arrays and objects accepted in a JSON file, the
// enclosing object included; the JSON reader recurses once per level.
constexpr std::size_t max_json_depth = 100;

// Throws std::invalid_argument naming the offset of the first R dump value
// that the R dump reader could not build: a range "a:b" it would never finish
// expanding (an integer sequence with an end at the limit of the int range,
// or a ".Dim" sequence that counts down to 0), or a range, "double(n)" or
// "integer(n)" with more elements than memory can hold, named with its
// variable and size. Like the reader, digits may be split by blanks.
void check_dump_ranges(const std::string& text);

// The variables of a data, initial-value or metric file: JSON when the name
// ends in ".json" (see driver/json_reader.hpp), R dump otherwise; the empty
// name gives an empty R dump. The file is read whole, once, and released
// when its variables are built. Throws std::invalid_argument for a file that
// cannot be opened or read, or whose variables are malformed, and for one
// whose variables do not fit in memory (naming the file).
std::unique_ptr<stan::io::var_context> read_var_context(const std::string& file);

// The same for text already in memory (json selects the reader).
std::unique_ptr<stan::io::var_context> parse_var_context(const std::string& text, bool json);

// Name of chain chain_id's file when a run writes num_chains files:
// "out.csv" -> "out_<id>.csv"; a name without extension gets "_<id>" at its end.
std::string chain_file_name(const std::string& file, int chain_id, int num_chains);

// A CSV file written through the Stan callbacks: comment lines behind "# ",
// rows of names or values joined by commas. Values use sig_figs significant
// digits (the stream default of 6 when sig_figs is -1).
class csv_writer : public stan::callbacks::writer {
 public:
  // A writer that discards everything (no file was asked for).
  csv_writer() = default;
  // Throws std::invalid_argument when the file cannot be opened.
  csv_writer(const std::string& path, int sig_figs);
  csv_writer(csv_writer&&) = default;
  csv_writer& operator=(csv_writer&&) = default;

  void operator()(const std::vector<std::string>& names) override;
  void operator()(const std::vector<double>& state) override;
  void operator()() override;
  void operator()(const std::string& message) override;

  // Flushes and closes; throws std::runtime_error if anything failed to be
  // written.
  void finish();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::ofstream out_;
};

// The comment header that opens every output file: library version, model
// name, start time (when start_datetime is non-empty), the argument tree
// (tree_text, one argument a line, without prefix) and the model's compile
// information (omitted when empty).
void write_header(stan::callbacks::writer& writer, const std::string& model_name,
                  const std::string& start_datetime, const std::string& tree_text,
                  const std::vector<std::string>& compile_info);

// "YYYY-MM-DD HH:MM:SS UTC" of the current time.
std::string utc_datetime_now();

// Draws of a fitted-parameters CSV: its column names and one row per data
// line (comment and empty lines skipped).
struct fitted_draws {
  std::vector<std::string> names;
  Eigen::MatrixXd values;
};

// Throws std::invalid_argument naming the file (and line) when the file
// cannot be read, has no column row, or a row is not a list of numbers of
// the header's length.
fitted_draws read_fitted_params(const std::string& file);
fitted_draws read_fitted_params(std::istream& in, const std::string& file);

// The profile CSV of a profile map.
void write_profiling(std::ostream& out, const stan::math::profile_map& profiles);

}  // namespace cmdstan

#endif
