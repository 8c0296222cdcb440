/*
 * Builds the timed waits on top of pump() and streams_open(), which the platform sources define,
 * so both systems share the same loops and deadlines.
 */
#include "support/child_process.hpp"

namespace tarq::test {

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (result_.out.find(text) == std::string::npos) {
    // The text is searched for before the clock is read, so output from the last pump still counts
    // after the deadline.
    if (std::chrono::steady_clock::now() >= until || !streams_open())
      return false;
    pump(50);
  }
  return true;
}

void ChildProcess::drain(std::chrono::milliseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < until && streams_open())
    pump(20);
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildProcess::Env& env) {
  ChildProcess child(argv, env);
  return child.wait();
}

std::string agent_binary() {
  return TARQ_AGENT_BINARY;
}

}  // namespace tarq::test
