#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/relay_client.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "settings/shared_settings.hpp"
#include "support/recording_runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"
#include "util/async_rw_lock.hpp"
#include "util/broadcast.hpp"
#include "ws/event.hpp"

namespace tarq::commands {

// Where slow work waits while a test holds it closed (the "hold" workflow step and the
// test's own operations). Counts who is inside.
class Gate {
 public:
  // Holds the gate closed until the guard is released.
  boost::asio::awaitable<util::AsyncRwLock::Guard> close();
  // Waits until the gate is open; `who` is noted on the way in.
  boost::asio::awaitable<void> pass(std::string who);

  std::size_t inside() const;
  std::size_t peak() const;
  std::vector<std::string> entered() const;

 private:
  util::AsyncRwLock lock_;
  mutable std::mutex mutex_;
  std::size_t inside_ = 0;
  std::size_t peak_ = 0;
  std::vector<std::string> entered_;
};

// The dispatcher with its real parts: a loopback relay that records the posted results
// (answering 200, or the status set for a command id), a real relay client, a workflow
// runtime with the workflows "rec" (one "record" step) and "slow" (one "hold" step), and
// settings persisted to a file in a temporary folder.
class CommandHarness {
 public:
  CommandHarness();

  // Answers the result post of `cmd_id` with `status`.
  void answer_with(const std::string& cmd_id, unsigned status);
  // An operation beside the agent's own.
  void add_operation(std::string op, Operation operation);

  // Sends `events` (past the channel's capacity the oldest are lost), then dispatches them
  // and returns once every result is posted.
  void run(const std::vector<ws::WsEvent>& events);
  // Runs the dispatcher beside `scenario`, which sends the commands and closes the sender.
  void run_with(
      std::function<boost::asio::awaitable<void>(util::BroadcastSender<ws::WsEvent>&)> scenario);

  // The bodies posted for `cmd_id`, in the order they came.
  std::vector<nlohmann::json> posts_of(const std::string& cmd_id) const;
  // The one body posted for `cmd_id`.
  nlohmann::json result_of(const std::string& cmd_id) const;
  std::size_t result_count() const;

  std::vector<std::vector<settings::WatchFolder>> replacements() const;

  test::TempDir dir;
  std::filesystem::path config_file;
  settings::Config initial;
  settings::SharedSettings settings;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<test::RunRecorder> recorder = std::make_shared<test::RunRecorder>();
  std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime;
  std::filesystem::path profile_dir;
  DispatcherLimits limits;

 private:
  std::shared_ptr<const CommandTable> table();
  // Runs `task` on the harness's two-thread runtime until it ends; rethrows its failure.
  void drive(boost::asio::awaitable<void> task);

  // Declared before the relay client: its pooled connections must close before the
  // runtime that they were opened on goes.
  boost::asio::io_context io_{2};
  mutable std::mutex mutex_;
  std::map<std::string, unsigned> statuses_;
  std::vector<std::vector<settings::WatchFolder>> replacements_;
  std::vector<std::pair<std::string, Operation>> extra_operations_;
  test::TestHttpServer relay_server_;
  std::shared_ptr<const api::RelayClient> relay_;
};

// Resumes once `condition` holds; throws when it has not after a long while (a hung test
// fails instead of hanging).
boost::asio::awaitable<void> wait_until(std::function<bool()> condition);

// The number of times `needle` occurs in `text`.
std::size_t count_of(const std::string& text, std::string_view needle);

}  // namespace tarq::commands
