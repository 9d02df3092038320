// RapidJSON's internal assertions throw instead of aborting the process: a
// text that trips one is bad input like any other. Every translation unit
// that includes RapidJSON includes this header first (the precompiled header
// does), so all of them see the same definition.
#ifndef LRM_DRIVER_RAPIDJSON_ASSERT_HPP
#define LRM_DRIVER_RAPIDJSON_ASSERT_HPP

#ifdef RAPIDJSON_ASSERT
#error "RapidJSON was included before driver/rapidjson_assert.hpp"
#endif

#include <stdexcept>
#include <string>

namespace cmdstan {

struct rapidjson_assertion : std::logic_error {
  using std::logic_error::logic_error;
};

[[noreturn]] inline void rapidjson_assertion_failed(const char* condition) {
  throw rapidjson_assertion(std::string("RapidJSON assertion failed: ") + condition);
}

}  // namespace cmdstan

#define RAPIDJSON_ASSERT(x) \
  ((x) ? static_cast<void>(0) : ::cmdstan::rapidjson_assertion_failed(#x))

#endif
