#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::workflow::triggers {

// Waits `delay_ms` (not at all when 0), logs "startup trigger firing" and runs the
// workflow once.
boost::asio::awaitable<void> run_startup_trigger(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                                 std::string workflow_id, std::uint64_t delay_ms);

}  // namespace tarq::workflow::triggers
