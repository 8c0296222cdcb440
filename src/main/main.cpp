#include "main/entry.hpp"
#include "platform/process_arguments.hpp"

int main(int argc, char** argv) {
  return tarq::main::run_entry(tarq::platform::process_arguments(argc, argv));
}
