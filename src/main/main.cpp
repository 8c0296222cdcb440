/*
 * Sets the standard streams to binary before run_entry can print, then returns its status.
 */
#include "main/entry.hpp"
#include "platform/process_arguments.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  tarq::platform::use_binary_standard_streams();
  return tarq::main::run_entry(tarq::platform::process_arguments(argc, argv));
}
