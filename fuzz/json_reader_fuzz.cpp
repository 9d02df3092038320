// libFuzzer harness of the JSON reader.
#include "reader_fuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_and_query(std::string(reinterpret_cast<const char*>(data), size), true, "double");
  return 0;
}
