#include "platform/stop_source.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <list>
#include <mutex>

#include "platform/stop_source_native.hpp"

namespace tarq::platform {
namespace {

namespace asio = boost::asio;

// Process-wide, since the requests come from signal and control handlers that know
// nothing of the agent.
struct StopState {
  std::mutex mutex;
  bool requested = false;
  std::list<std::function<void()>> waiters;
};

StopState& stop_state() {
  static StopState state;
  return state;
}

}  // namespace

void request_stop() {
  auto& state = stop_state();
  std::list<std::function<void()>> waiters;
  {
    std::lock_guard lock(state.mutex);
    state.requested = true;
    waiters.swap(state.waiters);
  }
  for (auto& wake : waiters)
    wake();
}

StopListener::StopListener(const asio::any_io_executor& executor)
    : interrupts_(listen_for_interrupts(executor)) {}

asio::awaitable<void> StopListener::wait() {
  auto executor = co_await asio::this_coro::executor;
  // A timer that never expires by itself: the request cancels it on its own executor.
  auto timer =
      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  auto& state = stop_state();
  std::list<std::function<void()>>::iterator registration;
  {
    std::lock_guard lock(state.mutex);
    if (state.requested)
      co_return;
    registration = state.waiters.insert(state.waiters.end(), [timer] {
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    });
  }
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(state.mutex);
  // A request took the whole list; otherwise the wait ended some other way.
  if (!state.requested)
    state.waiters.erase(registration);
}

}  // namespace tarq::platform
