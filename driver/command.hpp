#ifndef LRM_DRIVER_COMMAND_HPP
#define LRM_DRIVER_COMMAND_HPP

namespace cmdstan {

// Runs the program on its command line; returns the process status.
int command(int argc, const char* argv[]);

}  // namespace cmdstan

#endif
