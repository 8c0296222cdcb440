#include "platform/stop_source.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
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
  int listeners = 0;
  std::list<std::function<void()>> waiters;
  std::list<std::function<void()>> interrupts;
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
    // Under the lock, so that the owner of an interrupt can take it back before what it
    // interrupts is gone.
    if (!state.requested && state.listeners == 0)
      for (auto& interrupt : state.interrupts)
        interrupt();
    state.requested = true;
    waiters.swap(state.waiters);
  }
  for (auto& wake : waiters)
    wake();
}

std::shared_ptr<void> interrupt_before_listening(std::function<void()> interrupt) {
  auto& state = stop_state();
  std::lock_guard lock(state.mutex);
  auto registration = state.interrupts.insert(state.interrupts.end(), std::move(interrupt));
  return std::shared_ptr<void>(nullptr, [registration](void*) {
    auto& state = stop_state();
    std::lock_guard lock(state.mutex);
    state.interrupts.erase(registration);
  });
}

StopListener::StopListener(const asio::any_io_executor& executor)
    : interrupts_(listen_for_interrupts(executor)) {
  auto& state = stop_state();
  std::lock_guard lock(state.mutex);
  ++state.listeners;
}

StopListener::~StopListener() {
  auto& state = stop_state();
  std::lock_guard lock(state.mutex);
  --state.listeners;
}

asio::awaitable<void> StopListener::wait() {
  auto executor = co_await asio::this_coro::executor;
  // The request may come on any thread, before or after the receive below starts: the
  // channel is safe across threads and keeps one wake-up until it is received.
  using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto wakeup = std::make_shared<Wakeup>(executor, 1);
  auto& state = stop_state();
  std::list<std::function<void()>>::iterator registration;
  {
    std::lock_guard lock(state.mutex);
    if (state.requested)
      co_return;
    registration = state.waiters.insert(
        state.waiters.end(), [wakeup] { wakeup->try_send(boost::system::error_code()); });
  }
  boost::system::error_code ignored;
  co_await wakeup->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(state.mutex);
  // A request took the whole list; otherwise the wait ended some other way.
  if (!state.requested)
    state.waiters.erase(registration);
}

}  // namespace tarq::platform
