#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "workflow/runtime/workflow_runtime.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::triggers {

// Watches `trigger.path` (created first when missing) and runs the workflow once per
// settled file: a regular file directly inside the folder whose name passes the trigger's
// filter, after a matching change and 500 ms without another. Runs never overlap: changes
// that arrive during a run are handled after it. Ends when the watch ends.
boost::asio::awaitable<void> run_file_watch_trigger(
    std::shared_ptr<runtime::WorkflowRuntime> runtime, std::string workflow_id,
    FileWatchTrigger trigger);

}  // namespace tarq::workflow::triggers
