// std::filesystem instead of Boost.Filesystem, which is not part of the toolchain. In that
// mode Boost.Process 1.81 still names boost::optional and Boost type traits without
// including them.
#define BOOST_PROCESS_USE_STD_FS 1
#include <boost/optional.hpp>
#include <boost/type_traits.hpp>

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/process/v2/environment.hpp>
// Header-only Boost.Process 1.81 leaves this definition out; this is the one file that
// starts programs.
#include <boost/process/v2/impl/environment.ipp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "platform/child_descriptors.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"
#include "util/json/record.hpp"
#include "util/run_on.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"
#include "workflow/steps/time_limit.hpp"

namespace tarq::workflow::steps {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using asio::use_awaitable;

constexpr std::size_t kChunkBytes = 8192;

struct ExecParams {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::map<std::string, std::string, std::less<>> env;
  std::uint64_t timeout_sec = 60;
  std::uint64_t max_output_bytes = 1048576;
  std::string output_var;
  bool fail_on_nonzero = true;
};

ExecParams read_exec_params(const nlohmann::json& params) {
  ExecParams p;
  util::json::Record record("ExecParams");
  record.required("command", p.command);
  record.with_default("args", p.args, std::vector<std::string>{});
  record.optional("cwd", p.cwd);
  record.with_default("env", p.env, std::map<std::string, std::string, std::less<>>{});
  record.with_default("timeout_sec", p.timeout_sec, 60u);
  record.with_default("max_output_bytes", p.max_output_bytes, 1048576u);
  record.with_default("output_var", p.output_var, "exec_result");
  record.with_default("fail_on_nonzero", p.fail_on_nonzero, true);
  read_step_params("exec_command", record, params);
  return p;
}

// Starting a child makes Boost.Process announce the fork to the io_context of the
// child's handle, which must not happen while other threads run that context. Children
// are therefore started on this private context, which nothing runs, one at a time, and
// watched through a second handle on the runtime's executor.
struct Launcher {
  std::mutex mutex;
  asio::io_context context;
};

Launcher& launcher() {
  static Launcher instance;
  return instance;
}

// A started program, killed and reaped when dropped while it still runs.
class Child {
 public:
  Child(bp::basic_process<asio::io_context::executor_type> launched, asio::any_io_executor executor)
      : launched_(std::move(launched)), watched_(std::in_place, executor, launched_->id()) {}

  ~Child() {
    watched_.reset();
    std::lock_guard lock(launcher().mutex);
    launched_.reset();
  }

  bp::process& process() { return *watched_; }

 private:
  std::optional<bp::basic_process<asio::io_context::executor_type>> launched_;
  std::optional<bp::process> watched_;
};

std::filesystem::path find_program(const std::string& command) {
  const std::filesystem::path program(command);
  if (program.has_parent_path()) {
    return program;
  }
  auto found = bp::environment::find_executable(program);
  if (found.empty()) {
    throw Error(std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  return found;
}

// The agent's environment with `overrides` put over it.
std::vector<std::string> child_environment(
    const std::map<std::string, std::string, std::less<>>& overrides) {
  std::vector<std::string> entries;
  for (const auto& entry : bp::environment::current()) {
    if (overrides.find(entry.key().string()) == overrides.end()) {
      entries.push_back(entry.string());
    }
  }
  for (const auto& [name, value] : overrides) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

std::unique_ptr<Child> spawn(const ExecParams& params, asio::readable_pipe& out,
                             asio::readable_pipe& err) {
  const auto program = find_program(params.command);
  std::vector<bp::string_view> args(params.args.begin(), params.args.end());
  // process_environment keeps pointers into these strings.
  const std::vector<std::string> environment_entries = child_environment(params.env);
  bp::process_environment environment(environment_entries);
  const std::filesystem::path start_dir =
      params.cwd ? platform::path_from_text(*params.cwd) : std::filesystem::current_path();

  auto& shared = launcher();
  std::lock_guard lock(shared.mutex);
  bp::error_code ec;
  bp::default_process_launcher start;
  auto launched =
      start(shared.context.get_executor(), ec, program, args, bp::process_stdio{nullptr, out, err},
            environment, bp::process_start_dir(start_dir), platform::InheritNoDescriptors{});
  if (ec) {
    throw Error(ec.message());
  }
  return std::make_unique<Child>(std::move(launched), out.get_executor());
}

struct Collected {
  std::string kept;
  bool truncated = false;
};

// Reads `stream` to its end in 8 KiB chunks, keeping at most `limit` bytes; reading on
// past the limit keeps the program from blocking on a full pipe.
asio::awaitable<Collected> collect_stream(asio::readable_pipe& stream, std::uint64_t limit,
                                          const char* context) {
  Collected collected;
  collected.kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kChunkBytes)));
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t got = co_await stream.async_read_some(
        asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) {
      co_return collected;
    }
    if (ec) {
      throw Error({context, ec.message()});
    }
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - collected.kept.size(), got));
    collected.kept.append(chunk.data(), room);
    collected.truncated = collected.truncated || room < got;
  }
}

asio::awaitable<int> wait_for_exit(bp::process& process) {
  try {
    // The exit status, or the number of the signal that ended the program.
    co_return co_await process.async_wait(use_awaitable);
  } catch (const boost::system::system_error& error) {
    throw Error({"wait on child", error.code().message()});
  }
}

nlohmann::json result_object(const ExecParams& params, std::uint64_t duration_ms, int exit_code,
                             const Collected& out, const Collected& err) {
  return {{"args", params.args},
          {"command", params.command},
          {"duration_ms", duration_ms},
          {"exit_code", exit_code},
          {"stderr", text::decode_utf8_lossy(err.kept)},
          {"stderr_truncated", err.truncated},
          {"stdout", text::decode_utf8_lossy(out.kept)},
          {"stdout_truncated", out.truncated}};
}

asio::awaitable<StepResult> execute(const ExecParams& params, RunContext& context) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::readable_pipe out(executor);
  asio::readable_pipe err(executor);

  const auto started = std::chrono::steady_clock::now();
  auto child =
      with_context("spawn `" + params.command + "`", [&] { return spawn(params, out, err); });

  // The deadline covers the program and its output streams: a descendant that keeps
  // them open counts as the program still running.
  asio::steady_timer deadline(executor, bounded_seconds(params.timeout_sec));
  auto outcome = co_await ((collect_stream(out, params.max_output_bytes, "collect stdout") &&
                            collect_stream(err, params.max_output_bytes, "collect stderr") &&
                            wait_for_exit(child->process())) ||
                           deadline.async_wait(use_awaitable));
  if (outcome.index() == 1) {
    child.reset();  // kills and reaps it
    throw Error("exec_command `" + params.command + "` timed out after " +
                std::to_string(params.timeout_sec) + "s");
  }
  const auto& [collected_out, collected_err, exit_code] = std::get<0>(outcome);
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  nlohmann::json result = result_object(params, static_cast<std::uint64_t>(duration.count()),
                                        exit_code, collected_out, collected_err);
  context.vars[params.output_var] = result;
  if (params.fail_on_nonzero && exit_code != 0) {
    throw Error("exec_command `" + params.command + "` exited with code " +
                std::to_string(exit_code));
  }
  co_return result;
}

class ExecCommandStep : public Step {
 public:
  explicit ExecCommandStep(ExecParams params) : params_(std::move(params)) {}

  asio::awaitable<StepResult> run(RunContext& context) override {
    // The collectors, the wait and the deadline share one strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await util::run_on(std::move(strand), execute(params_, context));
  }

 private:
  ExecParams params_;
};

}  // namespace

std::unique_ptr<Step> build_exec_command_step(const nlohmann::json& params) {
  ExecParams parsed = read_exec_params(params);
  if (parsed.command.empty()) {
    throw Error("exec_command requires non-empty `command`");
  }
  return std::make_unique<ExecCommandStep>(std::move(parsed));
}

}  // namespace tarq::workflow::steps
