#include <driver/io.hpp>

#include <stan/io/dump.hpp>
#include <stan/io/json/json_data.hpp>
#include <stan/version.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace cmdstan {

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size()
         && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string in_quotes(const std::string& file) { return "\"" + file + "\""; }

// Every variable's values must fill its dimensions; the R dump reader takes
// ".Dim" as given.
void check_shapes(const stan::io::var_context& context) {
  auto check = [&](const std::string& name, std::size_t count,
                   const std::vector<std::size_t>& dims) {
    std::size_t expected = 1;
    for (std::size_t d : dims)
      expected *= d;
    if (expected != count)
      throw std::invalid_argument("variable " + name + ": dimensions call for "
                                  + std::to_string(expected) + " values, found "
                                  + std::to_string(count));
  };
  std::vector<std::string> names;
  context.names_r(names);
  for (const std::string& name : names)
    check(name, context.vals_r(name).size(), context.dims_r(name));
  names.clear();
  context.names_i(names);
  for (const std::string& name : names)
    check(name, context.vals_i(name).size(), context.dims_i(name));
}

}  // namespace

void check_json_depth(const std::string& text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        std::ostringstream msg;
        msg << "Error in JSON parsing \nat offset " << i << ": \n"
            << "Arrays and objects nested more than " << max_depth
            << " levels deep; no data variable needs that many.";
        throw std::invalid_argument(msg.str());
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

void check_dump_ranges(const std::string& text) {
  constexpr unsigned long long int_limit = 2147483647ULL;
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The value of a run of digits (blanks skipped), saturated above int_limit.
  auto value_of = [&](std::size_t begin, std::size_t end) {
    unsigned long long value = 0;
    for (std::size_t i = begin; i < end; ++i)
      if (digit(text[i]))
        value = std::min(value * 10 + static_cast<unsigned>(text[i] - '0'), int_limit + 1);
    return value;
  };
  for (std::size_t colon = text.find(':'); colon != std::string::npos;
       colon = text.find(':', colon + 1)) {
    // The start: digits, possibly marked long, before the colon.
    std::size_t start_end = colon;
    while (start_end > 0 && blank(text[start_end - 1]))
      --start_end;
    if (start_end > 0 && (text[start_end - 1] == 'L' || text[start_end - 1] == 'l'))
      --start_end;
    // Inside structure(...) and after ".Dim =" the reader skips blanks
    // between digits; a plain sequence "a:b" has its digits side by side.
    std::size_t before = start_end;
    while (before > 0 && (digit(text[before - 1]) || blank(text[before - 1])))
      --before;
    const bool dimensions = before > 0 && text[before - 1] == '=';
    const bool spaced_digits = dimensions || (before > 0 && text[before - 1] == '(');
    auto in_number = [&](char c) { return digit(c) || (spaced_digits && blank(c)); };
    std::size_t begin = start_end;
    while (begin > 0 && in_number(text[begin - 1]))
      --begin;
    while (begin < start_end && blank(text[begin]))
      ++begin;
    // The end: an optional sign and digits after it.
    std::size_t end = colon + 1;
    while (end < text.size() && blank(text[end]))
      ++end;
    if (end < text.size() && (text[end] == '-' || text[end] == '+'))
      ++end;
    const std::size_t end_begin = end;
    while (end < text.size() && in_number(text[end]))
      ++end;
    while (end > end_begin && blank(text[end - 1]))
      --end;
    if (begin == start_end || end == end_begin)
      continue;  // not a range of integers; the reader reports what it finds
    const unsigned long long first = value_of(begin, start_end);
    const unsigned long long last = value_of(end_begin, end);
    const char* problem = nullptr;
    if (first >= int_limit || last >= int_limit)
      problem = "reaches the limit of the integer range";
    else if (dimensions && last == 0)
      problem = "counts dimensions down to 0";
    if (problem) {
      std::ostringstream msg;
      msg << "Error in R dump data at offset " << begin << ": the sequence \""
          << text.substr(begin, end - begin) << "\" " << problem
          << " and cannot be expanded.";
      throw std::invalid_argument(msg.str());
    }
  }
}

std::unique_ptr<stan::io::var_context> parse_var_context(const std::string& text, bool json) {
  std::unique_ptr<stan::io::var_context> context;
  if (json) {
    check_json_depth(text);
    std::istringstream in(text);
    try {
      context = std::make_unique<stan::json::json_data>(in);
    } catch (const stan::json::json_error& e) {
      // A logic_error by type; it is bad input all the same.
      throw std::invalid_argument(e.what());
    }
  } else {
    check_dump_ranges(text);
    std::istringstream in(text);
    context = std::make_unique<stan::io::dump>(in);
  }
  check_shapes(*context);
  return context;
}

std::unique_ptr<stan::io::var_context> read_var_context(const std::string& file) {
  if (file.empty()) {
    std::istringstream none;
    return std::make_unique<stan::io::dump>(none);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open())
    throw std::invalid_argument("Can't open specified file, " + in_quotes(file));
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);  // a folder, or a read error
  }
  if (in.bad())
    throw std::invalid_argument("Can't read specified file, " + in_quotes(file));
  return parse_var_context(text, ends_with(file, ".json"));
}

std::string chain_file_name(const std::string& file, int chain_id, int num_chains) {
  if (num_chains == 1)
    return file;
  std::size_t slash = file.find_last_of('/');
  std::size_t dot = file.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    dot = file.size();
  return file.substr(0, dot) + "_" + std::to_string(chain_id) + file.substr(dot);
}

csv_writer::csv_writer(const std::string& path, int sig_figs) : path_(path) {
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_.is_open())
    throw std::invalid_argument("Can't open output file " + in_quotes(path));
  if (sig_figs > -1)
    out_.precision(sig_figs);
}

void csv_writer::operator()(const std::vector<std::string>& names) {
  if (!out_.is_open())
    return;
  for (std::size_t i = 0; i < names.size(); ++i)
    out_ << (i == 0 ? "" : ",") << names[i];
  if (!names.empty())
    out_ << '\n';
}

void csv_writer::operator()(const std::vector<double>& state) {
  if (!out_.is_open())
    return;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (i > 0)
      out_ << ',';
    // A NaN prints as "nan" whatever its sign bit: "-nan" is not a number to
    // every CSV reader.
    if (std::isnan(state[i]))
      out_ << "nan";
    else
      out_ << state[i];
  }
  if (!state.empty())
    out_ << '\n';
}

void csv_writer::operator()() {
  if (out_.is_open())
    out_ << "# \n";
}

void csv_writer::operator()(const std::string& message) {
  if (out_.is_open())
    out_ << "# " << message << '\n';
}

void csv_writer::finish() {
  if (!out_.is_open())
    return;
  out_.flush();
  bool failed = out_.fail();
  out_.close();
  if (failed || out_.fail())
    throw std::runtime_error("Error writing output file " + in_quotes(path_));
}

void write_header(stan::callbacks::writer& writer, const std::string& model_name,
                  const std::string& start_datetime, const std::string& tree_text,
                  const std::vector<std::string>& compile_info) {
  writer("stan_version_major = " + std::to_string(STAN_MAJOR));
  writer("stan_version_minor = " + std::to_string(STAN_MINOR));
  writer("stan_version_patch = " + std::to_string(STAN_PATCH));
  writer("model = " + model_name);
  if (!start_datetime.empty())
    writer("start_datetime = " + start_datetime);
  std::istringstream lines(tree_text);
  std::string line;
  while (std::getline(lines, line))
    writer(line);
  for (const std::string& info : compile_info)
    writer(info);
}

std::string utc_datetime_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

namespace {

// The fields of one CSV line; a trailing carriage return is dropped.
std::vector<std::string> split_fields(std::string line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  for (std::string& field : fields) {
    std::size_t first = field.find_first_not_of(" \t");
    std::size_t last = field.find_last_not_of(" \t");
    field = first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
  }
  return fields;
}

bool parse_number(const std::string& field, double& value) {
  if (field.empty())
    return false;
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  // Underflow to a subnormal or zero is fine; overflow is not a number here.
  if (errno == ERANGE && std::isinf(value))
    return false;
  return end == begin + field.size();
}

}  // namespace

fitted_draws read_fitted_params(std::istream& in, const std::string& file) {
  fitted_draws draws;
  std::vector<double> values;
  std::size_t rows = 0;
  std::size_t line_number = 0;
  bool have_header = false;
  std::string line;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#' || line == "\r")
      continue;
    std::vector<std::string> fields = split_fields(line);
    if (!have_header) {
      draws.names = std::move(fields);
      have_header = true;
      continue;
    }
    if (fields.size() != draws.names.size())
      throw std::invalid_argument("Error reading fitted params from " + in_quotes(file) + ", line "
                                  + std::to_string(line_number) + ": expected "
                                  + std::to_string(draws.names.size()) + " values, found "
                                  + std::to_string(fields.size()));
    for (const std::string& field : fields) {
      double value;
      if (!parse_number(field, value))
        throw std::invalid_argument("Error reading fitted params from " + in_quotes(file)
                                    + ", line " + std::to_string(line_number) + ": \""
                                    + field + "\" is not a number");
      values.push_back(value);
    }
    ++rows;
  }
  if (in.bad())
    throw std::invalid_argument("Can't read specified file, " + in_quotes(file));
  if (!have_header)
    throw std::invalid_argument("Error reading fitted param names from sample csv file "
                                + in_quotes(file));
  draws.values.resize(rows, draws.names.size());
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < draws.names.size(); ++c)
      draws.values(r, c) = values[r * draws.names.size() + c];
  return draws;
}

fitted_draws read_fitted_params(const std::string& file) {
  std::ifstream in(file);
  if (!in.is_open())
    throw std::invalid_argument("Can't open specified file, " + in_quotes(file));
  return read_fitted_params(in, file);
}

void write_profiling(std::ostream& out, const stan::math::profile_map& profiles) {
  out << "name,thread_id,total_time,forward_time,reverse_time,chain_stack,no_chain_stack,"
         "autodiff_calls,no_autodiff_calls\n";
  for (const auto& entry : profiles) {
    const stan::math::profile_info& info = entry.second;
    out << entry.first.first << ',' << entry.first.second << ','
        << info.get_fwd_time() + info.get_rev_time() << ',' << info.get_fwd_time() << ','
        << info.get_rev_time() << ',' << info.get_chain_stack_used() << ','
        << info.get_nochain_stack_used() << ',' << info.get_num_rev_passes() << ','
        << info.get_num_no_AD_fwd_passes() << '\n';
  }
}

}  // namespace cmdstan
