#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "settings/config.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::local_api {

struct LocalApiContext {
  // The API's own copy of the settings: its changes reach agent.toml but not the rest of
  // the running agent, and the relay's changes do not reach it, until the next start.
  settings::Config config;
  // Where PATCH /settings writes the whole copy.
  std::filesystem::path config_file;
  std::string agent_id;
  std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime;
};

// Binds 127.0.0.1:`local_port` (backlog 128), logs "local api listening" and serves until
// cancelled, and then ends its connections. A bind failure ends it with that error, for its
// owner to log.
boost::asio::awaitable<void> run_local_api(LocalApiContext context);

}  // namespace tarq::local_api
