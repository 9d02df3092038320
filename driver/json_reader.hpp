// The JSON reader of data, initial-value and metric files. RapidJSON parses
// the text in memory and hands its events to the Stan library's JSON
// handler, which builds the variables and reports their structure, names and
// types; numbers are checked and converted here on their way to it.
#ifndef LRM_DRIVER_JSON_READER_HPP
#define LRM_DRIVER_JSON_READER_HPP

#include <stan/io/var_context.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace cmdstan {

// Bytes the JSON reader appends to a text before parsing it: a text with that
// much spare capacity is not moved.
constexpr std::size_t json_text_padding = 3;

// The variables of the JSON text that read_text gives. The text is parsed in
// place; read_text is called a second time only for a text holding a zero
// with an exponent beyond the double range, which RapidJSON refuses. A number is the JSON
// grammar's or one of the bare tokens NaN, Inf, Infinity, -Inf and
// -Infinity; it is rounded correctly to the nearest double, a zero or an
// underflow reads as the value it denotes, and one beyond the double range
// is refused. An
// integer within the int range is an int, any other a real. Arrays and
// objects nested more than max_depth levels deep, the enclosing object
// included, are refused.
//
// validate_dims checks existence first ("variable does not exist", "int
// variable contained non-int values"), then the shape; a variable with no
// elements matches any declared shape with no elements, a missing one none.
//
// Throws std::invalid_argument for malformed text, with the offset of the
// fault where there is one.
std::unique_ptr<stan::io::var_context> parse_json(const std::function<std::string()>& read_text,
                                                  std::size_t max_depth);

}  // namespace cmdstan

#endif
