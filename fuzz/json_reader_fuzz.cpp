// libFuzzer harness of the JSON reader: any bytes either give variables that
// a model can query or an std::invalid_argument; nothing else may escape.
#include <driver/io.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto context = cmdstan::parse_var_context(text, true);
    std::vector<std::string> names;
    context->names_r(names);
    for (const std::string& name : names) {
      context->vals_r(name);
      context->vals_c(name);
      try {
        context->validate_dims("data initialization", name, "double", context->dims_r(name));
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
