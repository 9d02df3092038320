// The fitted-parameters CSV reader of generate_quantities.
#include <driver/io.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    cmdstan::read_fitted_params(in, "fitted.csv");
  } catch (const std::exception&) {
    // Refused input: what the driver reports as an error.
  }
  return 0;
}
