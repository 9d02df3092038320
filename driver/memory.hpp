// Sizes that input asks the program to allocate, checked before the
// allocation: a count that cannot be met is refused with a message naming
// what it comes from, not left to end in std::bad_alloc or the
// out-of-memory killer.
#ifndef LRM_DRIVER_MEMORY_HPP
#define LRM_DRIVER_MEMORY_HPP

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace cmdstan {

// Bytes the process can have: the machine's physical memory, or less where
// the data segment's limit is lower.
inline std::size_t memory_limit_bytes() {
  unsigned long long limit = std::numeric_limits<std::size_t>::max();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0)
    limit = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
  rlimit data{};
  if (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY
      && data.rlim_cur < limit)
    limit = data.rlim_cur;
  return static_cast<std::size_t>(limit);
}

// Throws std::invalid_argument when count values of element_size bytes each
// exceed memory_limit_bytes(). element_size counts every copy the allocating
// component holds at its peak; what names the source of the count, as in
// "variable zz of the data file" or "num_chains".
inline void check_allocation(std::size_t count, std::size_t element_size,
                             const std::string& what) {
  const std::size_t memory = memory_limit_bytes();
  if (element_size == 0 || count <= memory / element_size)
    return;
  throw std::invalid_argument(what + " asks for " + std::to_string(count) + " values of "
                              + std::to_string(element_size) + " bytes, more than the "
                              + std::to_string(memory) + " bytes of this machine's memory.");
}

}  // namespace cmdstan

#endif
