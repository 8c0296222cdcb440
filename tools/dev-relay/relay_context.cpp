#include "relay_context.hpp"

#include <boost/asio/post.hpp>

#include "util/blocking.hpp"

namespace tarq::dev_relay {

std::shared_ptr<boost::asio::steady_timer> CommandWaiters::expect(
    const std::string& cmd_id, boost::asio::any_io_executor executor,
    std::chrono::milliseconds wait) {
  auto timer = std::make_shared<boost::asio::steady_timer>(std::move(executor), wait);
  std::lock_guard lock(mutex_);
  timers_[cmd_id] = timer;
  return timer;
}

void CommandWaiters::resolve(const std::string& cmd_id) {
  std::shared_ptr<boost::asio::steady_timer> timer;
  {
    std::lock_guard lock(mutex_);
    const auto found = timers_.find(cmd_id);
    if (found == timers_.end())
      return;
    timer = found->second;
  }
  // A timer is used only from its own executor. Expiring it rather than cancelling it also
  // wakes a waiter that starts waiting only after this (the result can come back while the
  // command is still being persisted).
  boost::asio::post(timer->get_executor(), [timer] {
    timer->expires_at(boost::asio::steady_timer::clock_type::time_point::min());
  });
}

void CommandWaiters::forget(const std::string& cmd_id) {
  std::lock_guard lock(mutex_);
  timers_.erase(cmd_id);
}

boost::asio::awaitable<void> RelayContext::persist() {
  auto write = [this] { state.persist(); };
  co_await util::run_blocking(pool, std::move(write));
}

}  // namespace tarq::dev_relay
