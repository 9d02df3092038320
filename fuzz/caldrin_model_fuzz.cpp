// The caldrin model built from a JSON data file, then evaluated (model_fuzz.hpp).
#include "model_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return lrm_fuzz::run(data, size);
}
