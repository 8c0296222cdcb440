/*
 * Drains one broadcast receiver, sorting each result into an event, a lag report or the end.
 */
#include "ws/event_logger.hpp"

#include "util/log.hpp"
#include "ws/event_text.hpp"
#include "ws/logger.hpp"

namespace tarq::ws {

boost::asio::awaitable<void> run_event_logger(util::BroadcastReceiver<WsEvent> events) {
  for (;;) {
    auto received = co_await events.receive();
    if (const auto* event = std::get_if<WsEvent>(&received)) {
      kLog.info("ws event", {{"event", describe(*event)}});
    } else if (const auto* lagged = std::get_if<util::Lagged>(&received)) {
      kLog.warn("ws event stream lagged", {{"dropped", lagged->dropped}});
    } else {
      // Neither an event nor a lag report is left, so the channel has ended.
      co_return;
    }
  }
}

}  // namespace tarq::ws
