// libFuzzer harness of the R dump reader and its size pre-scan: any bytes
// either give variables that a model can query or an std::invalid_argument.
// Sizes the pre-scan lets through may still be gigabytes on a large machine,
// beyond a fuzzer's memory limit: inputs with a number of eight digits or
// more (blanks between digits count for nothing, as in the reader) are
// skipped; the reader tests cover those sizes.
#include <driver/io.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (!std::isspace(static_cast<unsigned char>(c)))
      digits = 0;
    if (digits >= 8)
      return 0;
  }
  try {
    auto context = cmdstan::parse_var_context(text, false);
    std::vector<std::string> names;
    context->names_r(names);
    for (const std::string& name : names) {
      context->vals_r(name);
      context->vals_c(name);
      try {
        context->validate_dims("data initialization", name, "int", context->dims_r(name));
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
