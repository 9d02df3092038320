/*
 * Collapses any nonzero command status, or an escaping std::exception, to exit status 1.
 */
#include <driver/command.hpp>

#include <exception>
#include <iostream>

int main(int argc, const char* argv[]) {
  try {
    return cmdstan::command(argc, argv) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
