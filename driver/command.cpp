#include <driver/command.hpp>

#include <iostream>

namespace cmdstan {

int command(int argc, const char* argv[]) {
  std::cout << "usage: " << (argc > 0 ? argv[0] : "program") << " <method> [arguments]\n";
  return argc > 1 ? 0 : 1;
}

}  // namespace cmdstan
