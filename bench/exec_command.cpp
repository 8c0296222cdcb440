// exec_command of /bin/true against posix_spawn + waitpid of the same program.
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "workflow/steps/kinds.hpp"

// Times 500 launches of /bin/true through the workflow step and 500 through posix_spawn, then
// prints both rates and their ratio. step_seconds drives the step as a coroutine on an io_context
// run by the calling thread, while spawn_seconds blocks in a plain loop. Both await one launch
// before starting the next, so the figures are sequential cost, not parallel throughput.
extern char** environ;

namespace {

constexpr int kRuns = 500;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

boost::asio::awaitable<void> run_all(tarq::workflow::steps::Step& step, int& ok) {
  for (int i = 0; i < kRuns; ++i) {
    tarq::workflow::steps::RunContext context;
    co_await step.run(context);
    ++ok;
  }
}

double step_seconds() {
  auto step = tarq::workflow::steps::build_exec_command_step({{"command", "/bin/true"}});
  boost::asio::io_context context(1);
  int ok = 0;
  const auto start = std::chrono::steady_clock::now();
  boost::asio::co_spawn(context, run_all(*step, ok), boost::asio::detached);
  context.run();
  const double elapsed = seconds_since(start);
  // A step that throws ends run_all early and detached drops the exception, so a short count is
  // the only sign of it here.
  if (ok != kRuns)
    std::printf("exec_command: only %d of %d runs succeeded\n", ok, kRuns);
  return elapsed;
}

double spawn_seconds() {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
      return -1;
    int status;
    waitpid(pid, &status, 0);
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  step_seconds();  // warm-up
  const double ours = step_seconds();
  const double baseline = spawn_seconds();
  std::printf("/bin/true, %d runs\n", kRuns);
  std::printf("  exec_command:          %8.0f runs/s\n", kRuns / ours);
  std::printf("  posix_spawn + waitpid: %8.0f runs/s\n", kRuns / baseline);
  // Rates are inverse to times: 0.6 s for posix_spawn against 1.0 s for the step is 833 against
  // 500 runs/s, a ratio of 0.60.
  std::printf("  ratio exec_command/posix_spawn: %.2f (goal >= 0.5)\n", baseline / ours);
  return 0;
}
