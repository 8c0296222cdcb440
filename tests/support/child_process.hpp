#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::test {

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// A real child process with its standard output and error captured through pipes and
// its standard input closed. `env` entries replace or add variables; a nullopt value
// removes one.
class ChildProcess {
 public:
  using Env = std::map<std::string, std::optional<std::string>>;

  ChildProcess(const std::vector<std::string>& argv, const Env& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads until standard output contains `text`; false when the process ended or the
  // deadline passed first.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Collects whatever the process writes during `period`, so that a long wait on something
  // else never lets its pipes fill up and stall it.
  void drain(std::chrono::milliseconds period);
  // On Windows every signal ends the process as TerminateProcess does, with the status a
  // POSIX system gives for that signal (128 + signal).
  void send_signal(int signal);
  // Waits for the end and collects the rest of both streams.
  ChildResult wait();
  const std::string& out_so_far() const { return result_.out; }
  long pid() const;

 private:
  struct Native;  // the system's process and pipe handles

  // Reads what is there within `timeout_ms`; true while either stream is open.
  bool pump(int timeout_ms);
  bool streams_open() const;

  std::unique_ptr<Native> native_;
  ChildResult result_;
};

// Starts, waits, collects.
ChildResult run_child(const std::vector<std::string>& argv, const ChildProcess::Env& env = {});

// The agent binary under test.
std::string agent_binary();

}  // namespace tarq::test
