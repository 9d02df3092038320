// Sizes that input asks the program to allocate, checked before the
// allocation: a count that cannot be met is refused with a message naming
// what it comes from, not left to end in std::bad_alloc or the
// out-of-memory killer.
#ifndef LRM_DRIVER_MEMORY_HPP
#define LRM_DRIVER_MEMORY_HPP

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace cmdstan {

// Bytes of physical memory of this machine.
inline std::size_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0)
    return std::numeric_limits<std::size_t>::max();
  const auto total = static_cast<unsigned long long>(pages)
                     * static_cast<unsigned long long>(page_size);
  return total > std::numeric_limits<std::size_t>::max()
             ? std::numeric_limits<std::size_t>::max()
             : static_cast<std::size_t>(total);
}

// Throws std::invalid_argument when count elements of element_size bytes
// exceed the machine's physical memory. what names the source of the count,
// as in "variable zz of the data file" or "num_chains".
inline void check_allocation(std::size_t count, std::size_t element_size,
                             const std::string& what) {
  const std::size_t memory = physical_memory_bytes();
  if (element_size == 0 || count <= memory / element_size)
    return;
  throw std::invalid_argument(what + " asks for " + std::to_string(count) + " values of "
                              + std::to_string(element_size) + " bytes, more than the "
                              + std::to_string(memory) + " bytes of this machine's memory.");
}

}  // namespace cmdstan

#endif
