#include <string>
#include <vector>

#include "main/entry.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tarq::main::run_entry(args);
}
