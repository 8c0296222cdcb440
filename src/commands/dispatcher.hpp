#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "api/relay_client.hpp"
#include "commands/command_table.hpp"
#include "util/broadcast.hpp"
#include "ws/event.hpp"

namespace tarq::commands {

struct DispatcherLimits {
  // Commands running at once, results being posted included; later ones wait their turn.
  std::size_t running = 32;
  // Of those, the ones running a workflow.
  std::size_t workflow_runs = 24;
  // Command ids remembered: a command whose id is among the last ones is not run again
  // (a relay that sends it again after a reconnect must not start a second run).
  std::size_t remembered_ids = 1024;
};

// Reads `events` and runs every command event in a task of its own: the operation from
// `table`, then its result posted to the relay (a failed post is logged, not retried).
// Other events are ignored. Ends once the channel is closed and the commands in flight
// have posted their results; cancelling it cancels them and waits for them.
boost::asio::awaitable<void> run_command_dispatcher(std::shared_ptr<const CommandTable> table,
                                                    util::BroadcastReceiver<ws::WsEvent> events,
                                                    std::shared_ptr<const api::RelayClient> relay,
                                                    DispatcherLimits limits = {});

}  // namespace tarq::commands
