/*
 * Turns input files into variables or fitted draws, and turns a run's results into CSV text. A
 * data file goes to the JSON parser or, after a scan of its text, to Stan's R dump reader; the
 * scan comes first because that reader expands sequences and zero vectors in memory. The
 * csv_writer calls put non-tabular lines behind "# ", which read_fitted_params skips when such a
 * file is read back. Write errors are kept in the stream's state until finish reports them.
 */
#include <driver/io.hpp>

#include <driver/data_context.hpp>
#include <driver/json_reader.hpp>
#include <driver/memory.hpp>

#include <stan/io/dump.hpp>
#include <stan/version.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace cmdstan {

namespace {

// The size test must come first, as the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size()
         && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string in_quotes(const std::string& file) { return "\"" + file + "\""; }

// The cast is needed because isspace is undefined for negative values, which plain char can hold
// for bytes outside ASCII.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The name of the R dump variable whose value holds offset: the name before
// the last "<" ahead of it, without quotes.
std::string dump_variable_at(const std::string& text, std::size_t offset) {
  // In "N <- c(1:3)" an offset at the 1 finds the "<" and yields "N". Without a "<" the name is
  // empty, which affects nothing but the wording of the message.
  std::size_t end = text.rfind('<', offset);
  if (end == std::string::npos)
    return "";
  while (end > 0 && (blank(text[end - 1]) || text[end - 1] == '"' || text[end - 1] == '\''))
    --end;
  std::size_t begin = end;
  while (begin > 0
         && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_'
             || text[begin - 1] == '.'))
    --begin;
  return text.substr(begin, end - begin);
}

// Refuses an R dump value of count elements that the reader cannot hold. It
// pushes them one by one (a growing vector reaches 1.5 times the count at its
// last growth, twice it after) and then copies them into the variable, so it
// holds three copies of element_size bytes at its peak.
void check_dump_size(const std::string& text, std::size_t offset, unsigned long long count,
                     std::size_t element_size) {
  // A sequence of 1,000,000 ints is thus checked as 1,000,000 elements of 12 bytes.
  check_allocation(static_cast<std::size_t>(count), 3 * element_size,
                   "Error in R dump data at offset " + std::to_string(offset) + ": variable "
                       + dump_variable_at(text, offset));
}

// Refuses "double(n)" and "integer(n)" of a size that cannot be met. Like the
// reader, blanks may stand between the letters of the word and between the
// digits of the size.
void check_dump_zero_vectors(const std::string& text) {
  constexpr unsigned long long int_limit = 2147483647ULL;
  for (std::size_t paren = text.find('('); paren != std::string::npos;
       paren = text.find('(', paren + 1)) {
    // The word before the parenthesis, read backwards.
    auto word_before = [&](const char* word) {
      // Matches the word from its last letter to its first and returns the index where it begins,
      // or npos. For "double(3)" at the start of the text, paren is 6 and the result 0.
      std::size_t i = paren;
      for (std::size_t k = std::strlen(word); k > 0; --k) {
        while (i > 0 && blank(text[i - 1]))
          --i;
        if (i == 0 || text[i - 1] != word[k - 1])
          return std::string::npos;
        --i;
      }
      return i;
    };
    std::size_t begin = word_before("double");
    std::size_t element_size = sizeof(double);
    if (begin == std::string::npos) {
      begin = word_before("integer");
      element_size = sizeof(int);
    }
    // Other parentheses, such as those of "c(" or "structure(", are passed over.
    if (begin == std::string::npos)
      continue;
    unsigned long long count = 0;
    // Capping at one above the limit keeps a long run of digits from overflowing, and still marks
    // the size as too large. Empty parentheses count as 0.
    for (std::size_t i = paren + 1; i < text.size() && (digit(text[i]) || blank(text[i])); ++i)
      if (digit(text[i]))
        count = std::min(count * 10 + static_cast<unsigned>(text[i] - '0'), int_limit + 1);
    if (count <= int_limit)  // larger sizes the reader refuses itself
      check_dump_size(text, begin, count, element_size);
  }
}

// Every variable's values must fill its dimensions; the R dump reader takes
// ".Dim" as given.
void check_shape(const std::string& name, std::size_t count, const std::vector<size_t>& dims) {
  // A scalar has no dimensions and so needs exactly one value. Dimensions {2, 3} with 5 values are
  // refused with "dimensions call for 6 values, found 5".
  std::size_t expected = 1;
  for (std::size_t d : dims)
    expected *= d;
  if (expected != count)
    throw std::invalid_argument("variable " + name + ": dimensions call for "
                                + std::to_string(expected) + " values, found "
                                + std::to_string(count));
}

// A read-only stream buffer over text in memory.
class memory_buffer : public std::streambuf {
 public:
  memory_buffer(const char* text, std::size_t size) {
    char* begin = const_cast<char*>(text);  // never written: putback returns what was read
    // The whole text becomes the read area, so nothing is copied and reading past it gives end of
    // file. The text must outlive the buffer.
    setg(begin, begin, begin + size);
  }
};

std::unique_ptr<stan::io::var_context> parse_dump(const char* text, std::size_t size) {
  memory_buffer buffer(text, size);
  std::istream in(&buffer);
  stan::io::dump_reader reader(in);
  auto context = std::make_unique<data_context>(data_context::format::r_dump);
  // Each successful call to next provides one variable. Its shape is checked before the move,
  // which would leave the vector's size unusable.
  while (reader.next()) {
    std::vector<size_t> dims = reader.dims();
    if (reader.is_int()) {
      std::vector<int> values = reader.int_values();
      check_shape(reader.name(), values.size(), dims);
      // Assignment through the index means that a later int variable of the same name replaces the
      // earlier one.
      context->int_variables()[reader.name()] = {std::move(values), std::move(dims)};
    } else {
      std::vector<double> values = reader.double_values();
      check_shape(reader.name(), values.size(), dims);
      context->real_variables()[reader.name()] = {std::move(values), std::move(dims)};
    }
  }
  return context;
}

// The whole file, read by its size where it has one.
std::string read_file(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::invalid_argument("Can't open specified file, " + in_quotes(file));
  struct stat info {};
  std::string text;
  // A directory can be opened for reading, so it has to be turned away here.
  bool failed = ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode);
  const bool sized = !failed && S_ISREG(info.st_mode);
  if (sized) {
    // Reserving first puts the padding in the same allocation as the text, so the resize below
    // does not reallocate. Pipes and other files without a size skip this and grow in the loop.
    text.reserve(static_cast<std::size_t>(info.st_size) + json_text_padding);
    text.resize(static_cast<std::size_t>(info.st_size));
  }
  std::size_t filled = 0;
  // A regular file is finished once its recorded size has been read, without another read to find
  // the end.
  while (!failed && !(sized && filled == text.size())) {
    // Reached just for input without a known size: the buffer starts at 65536 bytes and doubles
    // each time it is full.
    if (filled == text.size())
      text.resize(std::max<std::size_t>(2 * text.size(), 1 << 16));
    const ssize_t got = ::read(fd, &text[filled], text.size() - filled);
    // A signal interrupted the read before data arrived, so the same read is tried again.
    if (got < 0 && errno == EINTR)
      continue;
    failed = got < 0;
    if (got <= 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (failed)
    throw std::invalid_argument("Can't read specified file, " + in_quotes(file));
  // Cuts off the unused part of the buffer, or the tail of a file that ended before its recorded
  // size.
  text.resize(filled);
  return text;
}

}  // namespace

// Scans for colons instead of parsing: around each one it works out the start, the end and their
// signs, and refuses a sequence that is too large before the reader can expand it. For "x <- 1:5"
// it finds first 1 and last 5 and checks room for 5 ints.
void check_dump_ranges(const std::string& text) {
  constexpr unsigned long long int_limit = 2147483647ULL;
  // The value of a run of digits (blanks skipped), saturated above int_limit.
  auto value_of = [&](std::size_t begin, std::size_t end) {
    // The cap keeps the product within 64 bits however many digits follow, and a capped value
    // still fails the limit test below.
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
    // Looks past the digits to the character ahead of them: "=" marks dimensions, as in ".Dim =
    // 2:3", and "(" an opened call. This decides whether blanks may belong to the number.
    while (before > 0 && (digit(text[before - 1]) || blank(text[before - 1])))
      --before;
    const bool dimensions = before > 0 && text[before - 1] == '=';
    const bool spaced_digits = dimensions || (before > 0 && text[before - 1] == '(');
    auto in_number = [&](char c) { return digit(c) || (spaced_digits && blank(c)); };
    std::size_t begin = start_end;
    while (begin > 0 && in_number(text[begin - 1]))
      --begin;
    // The walk backwards may have taken in blanks ahead of the first digit; they are given back,
    // so that begin is the offset shown in messages.
    while (begin < start_end && blank(text[begin]))
      ++begin;
    // A sign before the start, blanks between them allowed; the "-" of the
    // arrow "<-" is none.
    auto before_blanks = [&](std::size_t i) {
      while (i > 0 && blank(text[i - 1]))
        --i;
      return i;
    };
    // In "x <- -3:2" the character before the 3 is a minus whose own predecessor is the arrow's
    // "-", so the start is negative. In "x <-3:2" the minus follows "<" and belongs to the arrow.
    const std::size_t sign = before_blanks(begin);
    const bool start_negative = sign > 0 && text[sign - 1] == '-'
                                && !(before_blanks(sign - 1) > 0
                                     && text[before_blanks(sign - 1) - 1] == '<');
    // The end: an optional sign and digits after it.
    std::size_t end = colon + 1;
    while (end < text.size() && blank(text[end]))
      ++end;
    const bool end_negative = end < text.size() && text[end] == '-';
    if (end < text.size() && (text[end] == '-' || text[end] == '+'))
      ++end;
    const std::size_t end_begin = end;
    while (end < text.size() && in_number(text[end]))
      ++end;
    // Trailing blanks are dropped so that the quoted sequence ends at its last digit.
    while (end > end_begin && blank(text[end - 1]))
      --end;
    if (begin == start_end || end == end_begin)
      continue;  // not a range of integers; the reader reports what it finds
    const unsigned long long first = value_of(begin, start_end);
    const unsigned long long last = value_of(end_begin, end);
    const char* problem = nullptr;
    // The limit itself is refused too: 2147483647 fails on either side, while 2147483646 passes.
    // Signs play no part, since the magnitudes are compared.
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
    // Both magnitudes are below the limit by now, so the signed conversions and the difference
    // below fit in long long.
    const long long from = start_negative ? -static_cast<long long>(first)
                                          : static_cast<long long>(first);
    const long long to = end_negative ? -static_cast<long long>(last)
                                      : static_cast<long long>(last);
    // Both ends count and the direction does not matter: -2:3 has 6 elements and 5:1 has 5.
    const unsigned long long count = static_cast<unsigned long long>(std::llabs(to - from)) + 1;
    // Dimensions are held as size_t and values as int, hence the two element sizes.
    check_dump_size(text, begin, count, dimensions ? sizeof(size_t) : sizeof(int));
  }
  check_dump_zero_vectors(text);
}

std::unique_ptr<stan::io::var_context> parse_var_context(const std::string& text, bool json) {
  if (json)
    return parse_json([&] { return text; }, max_json_depth);
  // Must come before parse_dump, which would already be allocating the sequences that this check
  // refuses.
  check_dump_ranges(text);
  return parse_dump(text.data(), text.size());
}

std::unique_ptr<stan::io::var_context> read_var_context(const std::string& file) {
  // No file name means no variables, and the caller still gets a valid, empty context.
  if (file.empty())
    return std::make_unique<data_context>(data_context::format::r_dump);
  try {
    // The suffix is matched with its case, so "d.JSON" is read as an R dump.
    if (ends_with(file, ".json"))
      return parse_json([&] { return read_file(file); }, max_json_depth);
    return parse_var_context(read_file(file), false);
  } catch (const std::bad_alloc&) {
    // Thrown as another type, this passes through in_stage in the command unchanged and keeps the
    // file's name.
    throw std::invalid_argument("Not enough memory to read the variables of file "
                                + in_quotes(file));
  }
}

std::string chain_file_name(const std::string& file, int chain_id, int num_chains) {
  if (num_chains == 1)
    return file;
  std::size_t slash = file.find_last_of('/');
  std::size_t dot = file.find_last_of('.');
  // A dot inside a directory name is no extension: for chain 2 of 4, "run.d/out" becomes
  // "run.d/out_2", while "run.d/out.csv" becomes "run.d/out_2.csv".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    dot = file.size();
  return file.substr(0, dot) + "_" + std::to_string(chain_id) + file.substr(dot);
}

csv_writer::csv_writer(const std::string& path, int sig_figs) : path_(path) {
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_.is_open())
    throw std::invalid_argument("Can't open output file " + in_quotes(path));
  // With -1 the stream keeps its default precision of 6 digits.
  if (sig_figs > -1)
    out_.precision(sig_figs);
}

void csv_writer::operator()(const std::vector<std::string>& names) {
  if (!out_.is_open())
    return;
  for (std::size_t i = 0; i < names.size(); ++i)
    out_ << (i == 0 ? "" : ",") << names[i];
  // An empty list writes nothing at all, not even a blank line.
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
  // The prefix covers just the first line of message, so callers must pass one line at a time.
  if (out_.is_open())
    out_ << "# " << message << '\n';
}

void csv_writer::finish() {
  // Covers writers that never had a file, and makes a second call do nothing.
  if (!out_.is_open())
    return;
  out_.flush();
  // The stream keeps its failure state, so an error from any earlier row shows here. It is noted
  // before closing, and closing can add a failure of its own.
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
  // The tree is written line by line so that each line gets its own comment prefix.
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
  // The formatted text takes 23 characters and a terminating null, so 32 are enough.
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
    // At the last field comma is npos, and substr then limits the huge length to the rest of the
    // line. "a,,b" gives three fields with an empty one in the middle, and a trailing comma adds
    // an empty field.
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
  // strtod sets errno on a range error but does not clear it, so an old value could be mistaken
  // for an overflow.
  errno = 0;
  value = std::strtod(begin, &end);
  // Underflow to a subnormal or zero is fine; overflow is not a number here.
  if (errno == ERANGE && std::isinf(value))
    return false;
  // The whole field must be used up: "1.5x" is refused, while "nan", as csv_writer prints it, is
  // accepted.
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
    // Skipped lines have already been counted, so line numbers in messages match the file.
    if (line.empty() || line[0] == '#' || line == "\r")
      continue;
    std::vector<std::string> fields = split_fields(line);
    // The first line that is kept holds the names and fixes the number of fields that later rows
    // must have.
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
      // The number of rows is unknown until the end, so values are gathered row after row in one
      // flat vector.
      values.push_back(value);
    }
    ++rows;
  }
  // Tells a read error from the ordinary end of the file, since both end the loop.
  if (in.bad())
    throw std::invalid_argument("Can't read specified file, " + in_quotes(file));
  if (!have_header)
    throw std::invalid_argument("Error reading fitted param names from sample csv file "
                                + in_quotes(file));
  draws.values.resize(rows, draws.names.size());
  // Element (r, c) sits at r times the column count plus c: with 9 columns, row 2 and column 3
  // come from values[21]. A header without rows gives a matrix of 0 rows.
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
  // The map's key pairs the profile's name with a thread id, so a name used on two threads gets
  // two rows. The total time is not stored but summed from the forward and reverse times.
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
