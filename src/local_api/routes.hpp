#pragma once

#include <boost/asio/awaitable.hpp>
#include <shared_mutex>

#include "local_api/local_api.hpp"
#include "net/http_server.hpp"

namespace tarq::local_api {

// The API's request handling: guard, CORS, routing and the routes themselves.
class Routes {
 public:
  // `port`: the one the server is bound to, which the Host header must name (the settings
  // may say 0, any free port).
  Routes(LocalApiContext context, std::uint16_t port);

  boost::asio::awaitable<net::HttpResponse> handle(net::HttpRequest request);

 private:
  boost::asio::awaitable<net::HttpResponse> route(const net::HttpRequest& request);
  boost::asio::awaitable<net::HttpResponse> get_settings();
  boost::asio::awaitable<net::HttpResponse> patch_settings(const net::HttpRequest& request);
  boost::asio::awaitable<net::HttpResponse> get_workflows();
  boost::asio::awaitable<net::HttpResponse> run_workflow(std::string id);
  boost::asio::awaitable<net::HttpResponse> fire_trigger(std::string id,
                                                         const net::HttpRequest& request);
  boost::asio::awaitable<net::HttpResponse> get_runs(std::size_t limit);
  boost::asio::awaitable<net::HttpResponse> get_metrics();

  const std::uint16_t port_;
  const std::filesystem::path config_file_;
  const std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime_;
  const std::string agent_id_;
  // GET /metrics exists only when the settings loaded at start ask for it.
  const bool metrics_enabled_;
  // The body while everything works, written once.
  const std::string health_json_;
  // Held only on the blocking pool: a PATCH keeps it across the file write.
  std::shared_mutex settings_mutex_;
  settings::Config settings_;
};

}  // namespace tarq::local_api
