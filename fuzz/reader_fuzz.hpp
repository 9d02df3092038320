// What the reader harnesses share: the text of the fuzzer's bytes read as a
// data file either gives variables that a model can query or an
// std::invalid_argument; nothing else may escape.
#ifndef LRM_FUZZ_READER_FUZZ_HPP
#define LRM_FUZZ_READER_FUZZ_HPP

#include <driver/io.hpp>

#include <stdexcept>
#include <string>
#include <vector>

// Reads text (as JSON or R dump) and queries every real variable as a model
// declaring it of base_type would.
inline void read_and_query(const std::string& text, bool json, const char* base_type) {
  try {
    auto context = cmdstan::parse_var_context(text, json);
    std::vector<std::string> names;
    context->names_r(names);
    for (const std::string& name : names) {
      context->vals_r(name);
      context->vals_c(name);
      try {
        context->validate_dims("data initialization", name, base_type, context->dims_r(name));
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::invalid_argument&) {
  }
}

#endif
