#include "main/entry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "main/agent.hpp"
#include "main/cli.hpp"
#include "main/service.hpp"
#include "main/sign.hpp"
#include "platform/service_manager.hpp"
#include "platform/stop_source.hpp"
#include "settings/version.hpp"
#include "util/blocking.hpp"
#include "vault/vault_storage.hpp"

namespace tarq::main {
namespace {

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

[[noreturn]] void runtime_build_failed(const std::exception& e) {
  print(stderr, std::string("Failed building the Runtime: ") + e.what() + "\n");
  std::abort();
}

// Runs `task` to completion on `threads` threads (the calling thread among them) and
// rethrows what it threw. Tasks still pending when it ends are dropped with the runtime.
void run_to_completion(boost::asio::awaitable<void> task, unsigned threads) {
  std::exception_ptr failure;
  boost::asio::io_context io(static_cast<int>(threads));
  // A stop that comes before the run listens for it (the service manager's, during the boot)
  // ends the run at once, with what it started dropped with the runtime.
  const auto stop_during_boot = platform::interrupt_before_listening([&io] { io.stop(); });
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    io.stop();
  });
  std::vector<std::thread> workers;
  try {
    for (unsigned i = 1; i < threads; ++i)
      workers.emplace_back([&io] { io.run(); });
  } catch (const std::exception& e) {
    runtime_build_failed(e);
  }
  io.run();
  for (auto& worker : workers)
    worker.join();
  util::shutdown_blocking_pool();
  if (failure)
    std::rethrow_exception(failure);
}

// Runs a one-shot action and turns its outcome into the exit status.
template <class Action>
int finish(Action&& action) {
  try {
    action();
    return 0;
  } catch (...) {
    print(stderr, error_report(std::current_exception()));
    return 1;
  }
}

void run_agent_to_completion() {
  run_to_completion(run_agent(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int run_entry(std::span<const std::string> args) {
  switch (parse_action(args)) {
    case Action::help:
      print(stdout, usage_text());
      return 0;
    case Action::version:
      print(stdout, std::string(settings::kVersion) + "\n");
      return 0;
    case Action::unknown:
      print(stderr, "unknown flag: " + args.front() + "\n");
      print(stdout, usage_text());
      return 2;
    case Action::install_service:
      return finish([] { print(stdout, "installed " + install_service() + "\n"); });
    case Action::uninstall_service:
      return finish([] { print(stdout, "uninstalled " + uninstall_service() + "\n"); });
    case Action::reset:
      return finish([] {
        vault::wipe_identity();
        print(stdout, "Stored identity cleared. Run `tarq-agent` to start a fresh link flow.\n");
      });
    case Action::sign:
      return finish([&] {
        const auto paths = parse_sign_args(args.subspan(1));
        run_to_completion(sign_workflow_file(paths.input, paths.output), 1);
      });
    case Action::run:
      return finish(run_agent_to_completion);
    case Action::service: {
      // The dispatcher itself can fail to start, apart from the agent run it hosts.
      int status = 1;
      const int dispatched = finish([&] {
        status = platform::run_as_service([] { return finish(run_agent_to_completion); });
      });
      return dispatched != 0 ? dispatched : status;
    }
  }
  return 1;
}

}  // namespace tarq::main
