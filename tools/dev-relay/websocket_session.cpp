/*
 * Serves one WebSocket connection with two coroutines, a reader that handles the agent's frames
 * and a writer that empties a bounded queue. Replies and frames from the hub all pass through that
 * queue, so writes never overlap and keep their order. Other threads touch the session only by
 * posting to its executor. Whichever coroutine ends first cancels the other, after which the queue
 * is closed and a subscribed session is taken off the relay.
 */
#include "websocket_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "frames.hpp"
#include "relay.hpp"
#include "util/log.hpp"

namespace tarq::dev_relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as the first tuple element instead of being thrown.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr log::Logger kSessionLog("tarq_dev_relay::ws");
constexpr std::size_t kMaxMessage = 1024 * 1024;

using Queue = asio::experimental::channel<void(boost::system::error_code, std::string)>;

// One event-stream connection. The coroutine that serves it and the hub share it; every
// use of the stream happens on the connection's strand.
class Session final : public SessionLink, public std::enable_shared_from_this<Session> {
 public:
  // No strand is created here: strand_ is the executor the socket came with, so the caller must
  // supply one that runs handlers one at a time.
  Session(tcp::socket socket, std::string agent_id, std::size_t queue_frames)
      : ws_(std::move(socket)),
        strand_(ws_.get_executor()),
        agent_id_(std::move(agent_id)),
        queue_(strand_, queue_frames) {}

  // The posted handler holds a shared pointer, so the session outlives it. A full queue drops the
  // connection rather than making the sender wait: with a limit of 256, a slow agent is cut off
  // once that many frames are waiting.
  void send(std::string frame) override {
    auto queue_it = [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (!self->queue_.try_send(boost::system::error_code(), std::move(frame))) {
        kSessionLog.warn("session queue full, dropping the session", {{"agent", self->agent_id_}});
        self->drop_now();
      }
    };
    asio::post(strand_, std::move(queue_it));
  }

  void drop() override {
    auto drop_it = [self = shared_from_this()] { self->drop_now(); };
    asio::post(strand_, std::move(drop_it));
  }

  asio::awaitable<void> run(const RequestHead& head, RelayContext& relay) {
    // The request head has already been read from the socket, so it is rebuilt for async_accept,
    // which would otherwise wait for it on the wire. 11 means HTTP/1.1, and insert keeps repeated
    // headers that set would replace.
    http::request<http::empty_body> upgrade(http::string_to_verb(head.method), head.target, 11);
    for (const auto& [name, value] : head.headers)
      upgrade.insert(name, value);
    ws_.read_message_max(kMaxMessage);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = std::chrono::seconds(120);
    // With pings on, a silent agent stays connected as long as it answers them; one that does not
    // is timed out.
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    if (auto [error] = co_await ws_.async_accept(upgrade, kNoThrow); error)
      co_return;
    // `||` waits for the first side to finish without an exception and cancels the other. Both
    // loops therefore return normally on errors, so either one ending ends the session.
    co_await (read_frames(relay) || write_frames());
    queue_.close();
    if (subscribed_)
      close_session(relay, agent_id_, this);
  }

 private:
  void drop_now() {
    // Closes the socket without a closing handshake. Pending reads and writes then fail, and `run`
    // goes through its usual cleanup.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  void queue_close(std::string_view why) {
    // The empty frame tells the writer to close once the error frame is out.
    send(error_frame(why));
    send(std::string());
  }

  asio::awaitable<void> read_frames(RelayContext& relay) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await ws_.async_read(buffer, kNoThrow);
      if (error)
        co_return;
      if (!ws_.got_text()) {
        buffer.consume(size);
        continue;
      }
      // Parsing does not throw here: malformed text gives a discarded value, which is no object,
      // so its type becomes null and the frame is ignored.
      const auto frame =
          nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      buffer.consume(size);
      const auto type =
          frame.is_object() ? frame.value("type", nlohmann::json()) : nlohmann::json();
      if (type == "subscribe") {
        const auto claimed = frame.value("agentId", nlohmann::json());
        // A missing agentId is null and so counts as a mismatch too.
        if (claimed != agent_id_) {
          queue_close("subscribe as `" + (claimed.is_string() ? claimed.get<std::string>() : "") +
                      "` does not match the bearer token's agent");
          // Keeps reading on purpose: returning would cancel the writer before the error frame and
          // the close are out.
          continue;
        }
        if (!subscribed_) {
          // Set before the await, so that cleanup also covers a session that ends while it is
          // still being opened. A repeated subscribe is only acknowledged again.
          subscribed_ = true;
          co_await open_session(relay, agent_id_, shared_from_this());
        } else {
          send(subscribed_frame(agent_id_));
        }
      } else if (type == "heartbeat" && subscribed_) {
        send(heartbeat_ack_frame());
      }
    }
  }

  asio::awaitable<void> write_frames() {
    for (;;) {
      auto [error, frame] = co_await queue_.async_receive(kNoThrow);
      if (error)
        co_return;
      // The queue keeps order, so earlier frames are already written. An empty string is reserved
      // for this and must not be sent as a frame.
      if (frame.empty()) {
        co_await ws_.async_close(websocket::close_code::policy_error, kNoThrow);
        co_return;
      }
      ws_.text(true);
      if (auto [write_error, written] = co_await ws_.async_write(asio::buffer(frame), kNoThrow);
          write_error)
        co_return;
    }
  }

  websocket::stream<tcp::socket> ws_;
  asio::any_io_executor strand_;
  std::string agent_id_;
  Queue queue_;
  bool subscribed_ = false;
};

}  // namespace

asio::awaitable<void> serve_websocket(tcp::socket socket, RequestHead head, std::string agent_id,
                                      RelayContext& relay) {
  // Shared ownership is required, because `send` and `drop` call shared_from_this.
  auto session = std::make_shared<Session>(std::move(socket), std::move(agent_id),
                                           relay.options.session_queue_frames);
  co_await session->run(head, relay);
}

}  // namespace tarq::dev_relay
