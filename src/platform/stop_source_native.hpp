#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

namespace tarq::platform {

// Listens for the operating system's interrupts and turns each into request_stop() for as
// long as the returned handle lives.
std::shared_ptr<void> listen_for_interrupts(const boost::asio::any_io_executor& executor);

}  // namespace tarq::platform
