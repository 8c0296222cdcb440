#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "util/broadcast.hpp"
#include "workflow/runtime/workflow_runtime.hpp"
#include "ws/event.hpp"

namespace tarq::workflow::triggers {

// Logs "incoming trigger online", then runs the workflow for every incoming transfer
// (`NewMessage`) from `sender` (exactly, letter case included; from anyone when absent),
// one run at a time: events published meanwhile wait in `events`. The run gets the
// variables "trigger.msg_id", "trigger.sender_id", "trigger.filename" and
// "trigger.file_count". Ends when the event channel closes.
boost::asio::awaitable<void> run_incoming_trigger(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                                  std::string workflow_id,
                                                  std::optional<std::string> sender,
                                                  util::BroadcastReceiver<ws::WsEvent> events);

}  // namespace tarq::workflow::triggers
