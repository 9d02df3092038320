#include <driver/json_reader.hpp>

#include <driver/data_context.hpp>
#include <driver/rapidjson_assert.hpp>

#include <stan/io/json/json_data_handler.hpp>
#include <stan/io/json/rapidjson_parser.hpp>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#ifndef LRM_DRIVER_RAPIDJSON_ASSERT_HPP
#error "RapidJSON must see the driver's assertion"
#endif

namespace cmdstan {

namespace {

// The Stan library reader's flags, numbers handed over as their text, and the
// text parsed in place: strings are unescaped inside the buffer, and numbers
// are read where they stand instead of being copied twice over RapidJSON's
// stack.
constexpr unsigned parse_flags = rapidjson::kParseNanAndInfFlag
                                 | rapidjson::kParseValidateEncodingFlag
                                 | rapidjson::kParseFullPrecisionFlag
                                 | rapidjson::kParseNumbersAsStringsFlag
                                 | rapidjson::kParseInsituFlag;

using library_handler = stan::json::RapidJSONHandler<stan::json::json_data_handler>;

// The message of the Stan library's JSON reader.
std::string parse_error(std::size_t offset, const std::string& what) {
  std::ostringstream msg;
  msg << "Error in JSON parsing \nat offset " << offset << ": \n" << what << "\n";
  return msg.str();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class number_kind { invalid, integer, real, nan, infinity, negative_infinity };

// The kind of a number token: the JSON grammar's integer or real, or one of
// the bare tokens RapidJSON reads as special values: NaN, Inf, Infinity,
// -Inf and -Infinity.
number_kind classify(const char* text, std::size_t length) {
  std::size_t i = 0;
  const bool minus = length > 0 && text[0] == '-';
  if (minus)
    ++i;
  auto rest_is = [&](const char* word) {
    return length - i == std::strlen(word) && std::memcmp(text + i, word, length - i) == 0;
  };
  if (i < length && (text[i] == 'N' || text[i] == 'I')) {
    if (!minus && rest_is("NaN"))
      return number_kind::nan;
    if (rest_is("Infinity") || rest_is("Inf"))
      return minus ? number_kind::negative_infinity : number_kind::infinity;
    return number_kind::invalid;
  }
  auto digits = [&] {
    const std::size_t begin = i;
    while (i < length && is_digit(text[i]))
      ++i;
    return i > begin;
  };
  if (i < length && text[i] == '0')
    ++i;
  else if (!digits())
    return number_kind::invalid;
  bool real = false;
  if (i < length && text[i] == '.') {
    ++i;
    real = true;
    if (!digits())
      return number_kind::invalid;
  }
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    real = true;
    if (i < length && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (!digits())
      return number_kind::invalid;
  }
  if (i != length)
    return number_kind::invalid;
  return real ? number_kind::real : number_kind::integer;
}

// The value of a real token rounded to nearest; false when it lies beyond
// the double range.
bool to_double(const char* text, std::size_t length, double& value) {
  const std::from_chars_result result = std::from_chars(text, text + length, value);
  if (result.ec == std::errc())
    return true;
  // Out of range: strtod tells an overflow from an underflow to zero.
  value = std::strtod(std::string(text, length).c_str(), nullptr);
  return !std::isinf(value);
}

// Longest variable name handed to the library's handler.
constexpr std::size_t max_name_length = 1000;

// Not a variable name: the library ignores a variable so named.
constexpr const char* ignored_name = "-";

// A letter, then letters, digits and underscores, at most max_name_length.
bool short_variable_name(const char* name, std::size_t length) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (length == 0 || length > max_name_length || !letter(name[0]))
    return false;
  for (std::size_t i = 1; i < length; ++i)
    if (!letter(name[i]) && !is_digit(name[i]) && name[i] != '_')
      return false;
  return true;
}

// RapidJSON's events on their way to the library's handler: numbers are
// checked and converted, and nesting is counted.
class number_filter {
 public:
  // in reads the text that begins at text.
  number_filter(library_handler& next, rapidjson::InsituStringStream& in,
                const char* text, std::size_t max_depth)
      : next_(next), in_(in), text_(text), max_depth_(max_depth) {}

  bool Null() { return next_.Null(); }
  bool Bool(bool b) { return next_.Bool(b); }
  bool Int(int i) { return next_.Int(i); }
  bool Uint(unsigned u) { return next_.Uint(u); }
  bool Int64(int64_t i) { return next_.Int64(i); }
  bool Uint64(uint64_t u) { return next_.Uint64(u); }
  bool Double(double d) { return next_.Double(d); }
  bool String(const char* str, rapidjson::SizeType length, bool copy) {
    return next_.String(str, length, copy);
  }
  // The library ignores a variable whose name is not a Stan variable name;
  // it tells them apart with a regular expression that recurses once per
  // character, which a long name takes beyond the end of the stack. Such
  // names, and names longer than any variable a model declares, are handed
  // on as a name the library ignores in the same way.
  bool Key(const char* str, rapidjson::SizeType length, bool copy) {
    if (depth_ == 1 && !short_variable_name(str, length))
      return next_.Key(ignored_name, 1, false);
    return next_.Key(str, length, copy);
  }
  bool StartObject() { return enter() && next_.StartObject(); }
  bool EndObject(rapidjson::SizeType count) {
    --depth_;
    return next_.EndObject(count);
  }
  bool StartArray() { return enter() && next_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    --depth_;
    return next_.EndArray(count);
  }

  // Parsing in place, the number is the length bytes at text, inside the
  // text and not terminated.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const auto offset = static_cast<std::size_t>(text - text_);
    switch (classify(text, length)) {
      case number_kind::integer: {
        // An int when it is one, else a real.
        int value;
        const std::from_chars_result result = std::from_chars(text, text + length, value);
        if (result.ec == std::errc())
          return next_.Int(value);
        [[fallthrough]];
      }
      case number_kind::real: {
        double value;
        if (!to_double(text, length, value))
          return fail(offset, rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig));
        return next_.Double(value);
      }
      case number_kind::nan:
        return next_.Double(std::numeric_limits<double>::quiet_NaN());
      case number_kind::infinity:
        return next_.Double(std::numeric_limits<double>::infinity());
      case number_kind::negative_infinity:
        return next_.Double(-std::numeric_limits<double>::infinity());
      case number_kind::invalid:
        break;
    }
    return fail(offset, rapidjson::GetParseError_En(rapidjson::kParseErrorValueInvalid));
  }

  const std::string& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_)
      return true;
    std::ostringstream msg;
    msg << "Arrays and objects nested more than " << max_depth_
        << " levels deep; no data variable needs that many.";
    return fail(in_.Tell() - 1, msg.str());
  }

  bool fail(std::size_t offset, const std::string& what) {
    error_ = what;
    error_offset_ = offset;
    return false;
  }

  library_handler& next_;
  rapidjson::InsituStringStream& in_;  // Tell() is not const
  const char* text_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string error_;
  std::size_t error_offset_ = 0;
};

// Whether the number at offset has a zero significand: "0", "-0.00" and the
// like, followed by an exponent.
bool zero_significand(const char* text, std::size_t size, std::size_t offset) {
  std::size_t i = offset;
  if (i < size && text[i] == '-')
    ++i;
  if (i >= size || text[i] != '0')
    return false;
  ++i;
  if (i < size && text[i] == '.') {
    ++i;
    if (i >= size || text[i] != '0')
      return false;
    while (i < size && text[i] == '0')
      ++i;
  }
  return i < size && (text[i] == 'e' || text[i] == 'E');
}

// Sets to 0 every digit of the exponents of numbers with a zero
// significand, outside strings: the value stays 0 (or -0) and every offset
// stays where it was.
void zero_exponents_of_zeros(std::string& text) {
  auto in_token = [](char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.'
           || std::isalpha(static_cast<unsigned char>(c)) != 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\')
          ++i;
      ++i;
      continue;
    }
    if (!in_token(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_token(text[end]))
      ++end;
    if (classify(text.data() + i, end - i) == number_kind::real
        && zero_significand(text.data(), end, i)) {
      std::size_t exponent = text.find_first_of("eE", i);
      for (std::size_t k = exponent + 1; k < end; ++k)
        if (is_digit(text[k]))
          text[k] = '0';
    }
    i = end;
  }
}

enum class parse_result { done, zero_beyond_exponent_range };

// Parses text in place into context.
parse_result parse_into(data_context& context, std::string& text, std::size_t max_depth) {
  // In place, RapidJSON's UTF-8 check takes the three bytes after a
  // sequence's first without looking for the end of the text: the text ends
  // in that many NUL bytes more than its own.
  const std::size_t size = text.size();
  text.append(json_text_padding, '\0');
  stan::json::json_data_handler handler(context.real_variables(), context.int_variables());
  library_handler library(handler);
  rapidjson::InsituStringStream in(&text[0]);  // ends at the first NUL
  number_filter filter(library, in, text.data(), max_depth);
  rapidjson::Reader reader;
  try {
    handler.start_text();
    if (!reader.Parse<parse_flags>(in, filter)) {
      const rapidjson::ParseErrorCode code = reader.GetParseErrorCode();
      const std::size_t offset = reader.GetErrorOffset();
      // RapidJSON refuses an exponent beyond the double range even for a
      // zero significand.
      if (code == rapidjson::kParseErrorNumberTooBig
          && zero_significand(text.data(), size, offset))
        return parse_result::zero_beyond_exponent_range;
      if (!filter.error().empty())
        throw std::invalid_argument(parse_error(filter.error_offset(), filter.error()));
      if (!library.error_message_.empty())
        throw std::invalid_argument(parse_error(offset, library.error_message_));
      throw std::invalid_argument(parse_error(offset, rapidjson::GetParseError_En(code)));
    }
    // A NUL byte ends the stream early: what follows it is not read.
    if (in.Tell() != size)
      throw std::invalid_argument(parse_error(
          in.Tell(), rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)));
    handler.end_text();
  } catch (const rapidjson_assertion& e) {
    throw std::invalid_argument(parse_error(in.Tell(), e.what()));
  } catch (const stan::json::json_error& e) {
    // A logic_error by type; it is bad input all the same.
    throw std::invalid_argument(e.what());
  }
  return parse_result::done;
}

}  // namespace

std::unique_ptr<stan::io::var_context> parse_json(const std::function<std::string()>& read_text,
                                                  std::size_t max_depth) {
  std::string text = read_text();
  auto context = std::make_unique<data_context>(data_context::format::json);
  if (parse_into(*context, text, max_depth) == parse_result::done)
    return context;
  // The first pass changed the text: read it anew.
  context.reset();
  text = std::string();
  text = read_text();
  zero_exponents_of_zeros(text);
  context = std::make_unique<data_context>(data_context::format::json);
  if (parse_into(*context, text, max_depth) != parse_result::done)
    throw std::invalid_argument(parse_error(0, "Number too big to be stored in double."));
  return context;
}

}  // namespace cmdstan
