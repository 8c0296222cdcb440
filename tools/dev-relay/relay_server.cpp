/*
 * Binds the listener in the constructor, so the port is known before any caller sees the object,
 * then serves it from a single thread that runs io_. The relay's coroutines run on that loop. To
 * stop, the task group's shutdown runs on the same loop, and only after it ends are the loop
 * stopped and the thread joined.
 */
#include "relay_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <future>

#include "http_service.hpp"
#include "net/http_server.hpp"

namespace tarq::dev_relay {

RelayServer::RelayServer(RelayOptions options)
    : io_(1),
      relay_(std::make_unique<RelayContext>(std::move(options))),
      tasks_(io_.get_executor(), "dev relay") {
  auto listener = net::bind_listener(io_.get_executor(), relay_->options.listen, 64);
  const auto bound = listener.local_endpoint();
  port_ = bound.port();
  host_ = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                  : bound.address().to_string();
  tasks_.spawn(serve_relay(std::move(listener), *relay_), "serve");
  thread_ = std::thread([this] {
    // The guard keeps run from returning while the loop has no pending work.
    auto work = boost::asio::make_work_guard(io_);
    io_.run();
  });
}

RelayServer::~RelayServer() {
  stop();
}

std::string RelayServer::url() const {
  return "http://" + host_ + ":" + std::to_string(port_);
}

void RelayServer::stop() {
  if (!thread_.joinable())
    return;
  // The wait keeps `ended` alive for the handler that refers to it. Calling this on thread_ would
  // block the loop that shutdown needs.
  std::promise<void> ended;
  boost::asio::co_spawn(io_, tasks_.shutdown(),
                        [&ended](std::exception_ptr) { ended.set_value(); });
  ended.get_future().wait();
  io_.stop();
  thread_.join();
}

}  // namespace tarq::dev_relay
