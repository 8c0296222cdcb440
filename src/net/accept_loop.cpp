/*
 * Runs an endless accept loop whose exits lead to one common ending. A cancelled accept leaves the
 * loop, an exception is stored, and both then go through the shutdown of the task group before the
 * coroutine returns or rethrows. Each accepted socket goes straight to `serve` on the strand it
 * was accepted for.
 */
#include "net/accept_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <utility>

#include "base/error.hpp"
#include "util/log.hpp"
#include "util/task_group.hpp"

namespace tarq::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr log::Logger kLog("tarq_agent::net");
// Errors come back as values, so a failed accept can be logged and retried without an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<bool> cancelled() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() !=
      asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> accept_connections(tcp::acceptor listener, ConnectionServer serve,
                                         std::string group) {
  const auto executor = co_await asio::this_coro::executor;
  util::TaskGroup connections(executor, std::move(group));
  asio::steady_timer pause(executor);
  std::exception_ptr failure;
  try {
    for (;;) {
      // The socket is bound to this strand and its server is spawned on it too, so the handlers of
      // one connection do not overlap.
      auto strand = asio::make_strand(executor);
      auto [error, socket] = co_await listener.async_accept(strand, kNoThrow);
      if (co_await cancelled())
        break;
      if (error) {
        // Out of descriptors and the like: let connections end before accepting again.
        kLog.warn("accept failed", {{"error", error.message()}});
        // A condition such as full descriptors would make the next accept fail at once, and the
        // loop would spin.
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      // Passing `error` selects the overload that does not throw: a connection that refuses the
      // option is still served.
      socket.set_option(tcp::no_delay(true), error);
      connections.spawn_on(strand, serve(std::move(socket)));
    }
  } catch (...) {
    // Stored because co_await is not allowed inside a catch block, and the shutdown below has to
    // be awaited first.
    failure = std::current_exception();
  }
  // The connections end with the server, their requests in flight included.
  co_await asio::this_coro::reset_cancellation_state();
  // Without the reset above, Asio would throw at this co_await in a cancelled coroutine instead of
  // waiting.
  co_await connections.shutdown();
  // Cancellation is the normal way to stop, so it ends as a plain return.
  if (failure && !is_cancellation(failure))
    std::rethrow_exception(failure);
}

}  // namespace tarq::net
