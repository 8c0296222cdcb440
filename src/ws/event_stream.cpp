#include "ws/event_stream.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <variant>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "net/url.hpp"
#include "util/json_string.hpp"
#include "util/log.hpp"
#include "util/run_on.hpp"
#include "ws/logger.hpp"

namespace tarq::ws {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{60};
// A connection that stayed subscribed this long was a working one: the next attempt is not
// treated as another failure in a row.
constexpr std::chrono::minutes kSettledConnection{1};
// Frames can be up to the message limit; a log line shows the start of one.
constexpr std::size_t kLoggedFrameBytes = 256;
constexpr std::size_t kHeartbeatQueue = 4;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// {"type":…,"agentId":…}, in that order.
std::string agent_frame(std::string_view type, std::string_view agent_id) {
  std::string frame = R"({"type":)";
  util::append_json_string(frame, type);
  frame += R"(,"agentId":)";
  util::append_json_string(frame, agent_id);
  frame += "}";
  return frame;
}

// The start of `text`, cut on a UTF-8 character boundary, with the full size when cut.
std::string loggable(std::string_view text) {
  if (text.size() <= kLoggedFrameBytes)
    return std::string(text);
  std::size_t end = kLoggedFrameBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end)) + "… (" + std::to_string(text.size()) + " bytes)";
}

using Queue = asio::experimental::channel<void(boost::system::error_code, std::string)>;

// One subscribed connection: the reader publishes events, the writer sends the heartbeat
// frames that the ticker queues. The three run together on the connection's strand; the
// first to end ends the others. Each returns its failure instead of throwing it, so that
// the first to end decides the outcome.
class Session {
 public:
  Session(net::WebSocketConnection& connection, const std::string& agent_id,
          const util::BroadcastSender<WsEvent>& events, std::chrono::milliseconds period,
          const asio::any_io_executor& strand)
      : connection_(connection),
        agent_id_(agent_id),
        events_(events),
        period_(period),
        queue_(strand, kHeartbeatQueue) {}

  // Ends without error when the relay closes the connection.
  asio::awaitable<std::exception_ptr> read_events() {
    try {
      while (auto message = co_await connection_.read()) {
        if (message->text)
          publish(message->data);
      }
    } catch (...) {
      co_return std::current_exception();
    }
    co_return nullptr;
  }

  asio::awaitable<std::exception_ptr> write_heartbeats() {
    try {
      for (;;) {
        auto frame = co_await queue_.async_receive(use_awaitable);
        try {
          co_await connection_.write_text(std::move(frame));
        } catch (...) {
          rethrow_with_context("ws write heartbeat");
        }
      }
    } catch (...) {
      co_return std::current_exception();
    }
  }

  // A fixed-period ticker whose first tick is at once; waits while the queue is full.
  asio::awaitable<std::exception_ptr> tick_heartbeats() {
    try {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      auto next = Clock::now();
      for (;;) {
        co_await queue_.async_send(boost::system::error_code(), agent_frame("heartbeat", agent_id_),
                                   use_awaitable);
        next += period_;
        timer.expires_at(next);
        co_await timer.async_wait(use_awaitable);
      }
    } catch (...) {
      co_return std::current_exception();
    }
  }

 private:
  void publish(const std::string& text) {
    auto event = decode_ws_event(text);
    if (!event) {
      kLog.warn("ws frame not JSON", {{"txt", loggable(text)}});
      return;
    }
    events_.send(std::move(*event));
  }

  net::WebSocketConnection& connection_;
  const std::string& agent_id_;
  const util::BroadcastSender<WsEvent>& events_;
  std::chrono::milliseconds period_;
  Queue queue_;
};

// One connection from connecting to its end; `subscribed_at` is set once the subscribe
// frame went out. Throws the failure that ended it.
asio::awaitable<void> run_connection(const std::string& url, const std::string& agent_id,
                                     const util::BroadcastSender<WsEvent>& events,
                                     const EventStreamOptions& options,
                                     std::optional<Clock::time_point>& subscribed_at) {
  kLog.info("ws connecting", {{"ws_url", net::without_userinfo(url)}});
  auto connection_options = options.connection;
  if (!options.token.empty())
    connection_options.headers.emplace_back("Authorization", "Bearer " + options.token);
  std::unique_ptr<net::WebSocketConnection> connection;
  try {
    connection = co_await net::WebSocketConnection::open(url, std::move(connection_options));
  } catch (...) {
    rethrow_with_context("ws connect");
  }
  co_await connection->write_text(agent_frame("subscribe", agent_id));
  subscribed_at = options.now();
  auto& connected = metrics::agent_metrics().event_stream_connected;
  connected.set(1);
  // However the connection ends, cancellation included.
  struct Disconnected {
    metrics::Gauge& gauge;
    ~Disconnected() { gauge.set(0); }
  } disconnected{connected};

  Session session(*connection, agent_id, events, options.heartbeat_period,
                  co_await asio::this_coro::executor);
  const auto ended =
      co_await (session.read_events() || session.write_heartbeats() || session.tick_heartbeats());
  const auto failure = std::visit([](const std::exception_ptr& e) { return e; }, ended);
  if (failure)
    std::rethrow_exception(failure);
}

asio::awaitable<void> sleep_on_timer(std::chrono::seconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_awaitable);
}

}  // namespace

std::string event_stream_url(std::string_view relay_url) {
  auto url = replace_all(std::string(relay_url), "https://", "wss://");
  url = replace_all(std::move(url), "http://", "ws://");
  return url + "/ws";
}

asio::awaitable<void> run_event_stream(std::string relay_url, std::string agent_id,
                                       util::BroadcastSender<WsEvent> events,
                                       EventStreamOptions options) {
  if (!options.now)
    options.now = [] { return Clock::now(); };
  if (!options.sleep)
    options.sleep = sleep_on_timer;
  const auto url = event_stream_url(relay_url);
  const auto executor = co_await asio::this_coro::executor;
  auto delay = kFirstDelay;
  for (;;) {
    std::optional<Clock::time_point> subscribed_at;
    std::exception_ptr failure;
    try {
      // A strand of its own: the connection's reads, writes and timers never run at once.
      auto connection = run_connection(url, agent_id, events, options, subscribed_at);
      co_await util::run_on(asio::make_strand(executor), std::move(connection));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && is_cancellation(failure))
      std::rethrow_exception(failure);
    if (failure)
      kLog.warn("ws disconnected", {{"err", error_text(failure)}});
    if (!failure || (subscribed_at && options.now() - *subscribed_at >= kSettledConnection))
      delay = kFirstDelay;
    co_await options.sleep(delay);
    delay = std::min(delay * 2, kLongestDelay);
    metrics::agent_metrics().event_stream_reconnects.add();
  }
}

}  // namespace tarq::ws
