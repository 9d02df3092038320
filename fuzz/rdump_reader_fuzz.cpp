// libFuzzer harness of the R dump reader and its size pre-scan.
// Sizes the pre-scan lets through may still be gigabytes on a large machine,
// beyond a fuzzer's memory limit: inputs with a number of eight digits or
// more (blanks between digits count for nothing, as in the reader) are
// skipped; the reader tests cover those sizes.
#include "reader_fuzz.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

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
  read_and_query(text, false, "int");
  return 0;
}
