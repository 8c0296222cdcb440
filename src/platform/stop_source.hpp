#pragma once

#include <boost/asio/awaitable.hpp>

namespace tarq::platform {

// The one place the agent learns that it should stop: SIGINT or SIGTERM on Linux; Ctrl+C,
// Ctrl+Break, closing the console or logging off / shutting down on Windows; and a stop or
// shutdown control when the service manager runs the agent.

// Completes once a stop has been requested. The operating system's interrupts are listened
// for only while it waits, so that an interrupt before then keeps its default action and
// ends the process at once; a request made before the wait began completes it immediately.
boost::asio::awaitable<void> wait_for_stop_request();

// Requests the stop from any thread (the service manager's control handler calls it).
void request_stop();

}  // namespace tarq::platform
