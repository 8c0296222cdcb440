#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "local_api/local_api.hpp"
#include "support/http_probe.hpp"
#include "support/temp_dir.hpp"
#include "util/blocking.hpp"

namespace tarq::local_api {

// The real local API on a free loopback port, served by two threads.
class RunningLocalApi {
 public:
  explicit RunningLocalApi(LocalApiContext context) : port_(test::free_local_port()) {
    context.config.local_port = port_;
    boost::asio::co_spawn(io_, run_local_api(std::move(context)), boost::asio::detached);
    for (auto& thread : threads_)
      thread = std::thread([this] { io_.run(); });
    wait_until_listening();
  }
  ~RunningLocalApi() {
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
    // Blocking-pool work of a request may still hold an executor of `io_`.
    util::shutdown_blocking_pool();
  }

  std::uint16_t port() const { return port_; }

  // One request with the right Host header; `extra` header lines end in "\r\n".
  test::ProbeResponse send(const std::string& method, const std::string& target,
                           const std::string& extra = "", const std::string& body = "") const {
    return test::http_exchange(port_, test::http_request(method, target, port_, extra, body),
                               method == "HEAD");
  }

 private:
  void wait_until_listening() const {
    for (int attempt = 0; attempt < 500; ++attempt) {
      try {
        send("GET", "/health");
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  boost::asio::io_context io_{2};
  std::uint16_t port_;
  std::thread threads_[2];
};

}  // namespace tarq::local_api
