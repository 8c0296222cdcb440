#include "workflow/engine/run_sources.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "crypto/random.hpp"
#include "util/unix_time.hpp"

namespace tarq::workflow::engine {
namespace {

boost::asio::awaitable<void> system_sleep_ms(std::uint64_t ms) {
  // Waited in slices of a day: a saturated delay would overflow the timer's clock.
  constexpr std::uint64_t kSliceMs = 24ull * 60 * 60 * 1000;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (ms > 0) {
    const auto slice = std::min(ms, kSliceMs);
    timer.expires_after(std::chrono::milliseconds(slice));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ms -= slice;
  }
}

}  // namespace

RunSources system_run_sources() {
  return {util::unix_now_ms, crypto::fill_random, system_sleep_ms};
}

}  // namespace tarq::workflow::engine
