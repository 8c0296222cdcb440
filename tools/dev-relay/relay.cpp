/*
 * Routes each HTTP request to its handler and runs the start and end of an agent's event stream.
 * `handle_request` wraps `route` and turns failures into error replies. For a stream,
 * `admit_websocket` first maps the bearer token to an agent id, `open_session` then attaches the
 * session and delivers the backlog, and `close_session` detaches it. The calls share the records,
 * the hub of attached sessions and the fault switches in `RelayContext`.
 */
#include "relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <vector>

#include "admin_routes.hpp"
#include "agent_routes.hpp"
#include "base/error.hpp"
#include "frames.hpp"
#include "link_flow.hpp"
#include "util/log.hpp"

namespace tarq::dev_relay {
namespace {

namespace asio = boost::asio;

constexpr log::Logger kRelayLog("tarq_dev_relay");

// The fault switches, for every call but the admin interface's. nullopt: go ahead.
asio::awaitable<std::optional<Reply>> apply_faults(RelayContext& relay) {
  // The stall comes first, so both switches together give a delayed error. The timer suspends this
  // coroutine only and leaves the thread free for others.
  if (const auto stall = relay.faults.stall_ms.load(); stall > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(stall));
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (const auto status = relay.faults.status.load(); status != 0)
    co_return Reply::error(status, "fault switched on by the admin interface");
  co_return std::nullopt;
}

// A kind not named here becomes 500, so a handler that wants a 4xx reply from a throw must use one
// of these three.
unsigned status_of(const std::exception_ptr& failure) {
  switch (error_kind(failure)) {
    case ErrorKind::kInvalidInput:
      return 400;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kRefused:
      return 403;
    default:
      return 500;
  }
}

asio::awaitable<Reply> route(RelayContext& relay, const RequestHead& head, RequestBody& body) {
  const auto path = head.path_segments();
  // Admin calls branch off before the faults, or a switched-on fault would also block the call
  // that switches it off.
  if (!path.empty() && path[0] == "admin")
    co_return co_await handle_admin_call(relay, head, body, path);
  if (auto refusal = co_await apply_faults(relay))
    co_return std::move(*refusal);
  // Link calls come before the token check because a device has no token until its poll returns
  // one. With another method the same path falls through and needs a token.
  if (path.size() == 3 && path[0] == "device" && path[1] == "link" && path[2] == "request" &&
      head.method == "POST")
    co_return co_await request_link(relay, body);
  if (path.size() == 4 && path[0] == "device" && path[1] == "link" && path[2] == "poll" &&
      head.method == "GET")
    co_return co_await poll_link(relay, path[3]);
  const auto token = head.bearer_token();
  // Copies the agent out, since a pointer into the records must not be used once `read` has
  // returned and the coroutine may suspend.
  const auto caller = relay.state.read([&](const Records& records) -> std::optional<AgentEntry> {
    const auto* agent = records.agent_of_token(token);
    return agent ? std::optional(*agent) : std::nullopt;
  });
  if (!caller)
    co_return Reply::error(
        401, token.empty() ? "a bearer token is required" : "the bearer token is not valid");
  co_return co_await handle_agent_call(relay, head, body, path, *caller);
}

}  // namespace

asio::awaitable<Reply> handle_request(RelayContext& relay, const RequestHead& head,
                                      RequestBody& body) {
  std::exception_ptr failure;
  try {
    co_return co_await route(relay, head, body);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled request must unwind, not be answered and logged as a failure.
  if (is_cancellation(failure))
    std::rethrow_exception(failure);
  const auto text = error_text(failure);
  kRelayLog.warn("request failed",
                 {{"method", head.method}, {"target", head.target}, {"error", text}});
  co_return Reply::error(status_of(failure), text);
}

asio::awaitable<std::variant<std::string, Reply>> admit_websocket(RelayContext& relay,
                                                                  const RequestHead& head) {
  if (auto refusal = co_await apply_faults(relay))
    co_return std::move(*refusal);
  if (relay.faults.refuse_websockets)
    co_return Reply::error(503, "WebSockets refused by the admin interface");
  const auto token = head.bearer_token();
  auto agent_id = relay.state.read([&](const Records& records) -> std::string {
    const auto* agent = records.agent_of_token(token);
    return agent ? agent->agent_id : std::string();
  });
  // An empty id stands for a token that matches no agent.
  if (agent_id.empty())
    co_return Reply::error(401, "the event stream needs the agent's bearer token");
  co_return agent_id;
}

// `agent_id` is a reference still used after `persist` suspends, so the caller must keep it alive
// until this coroutine finishes.
asio::awaitable<void> open_session(RelayContext& relay, const std::string& agent_id,
                                   std::shared_ptr<SessionLink> session) {
  session->send(subscribed_frame(agent_id));
  // Attached before the backlog is collected, which leaves no gap where a message is stored too
  // late for the scan but before the session is known to the hub.
  const bool came_online = relay.hub.attach(agent_id, session);
  const auto waiting = relay.state.write([&](Records& records) {
    std::vector<MessageEntry> unsent;
    for (auto& [id, message] : records.messages) {
      if (message.receiver_id == agent_id && !message.notified) {
        // Marked in the same write that collects it, so of two sessions opening at once for one
        // agent only the first picks the message up.
        message.notified = true;
        unsent.push_back(message);
      }
    }
    return unsent;
  });
  for (const auto& message : waiting)
    session->send(new_message_frame(message));
  // Only the `notified` marks need saving, so with no backlog nothing is written.
  if (!waiting.empty())
    co_await relay.persist();
  // Other agents are told only when `attach` reports the change, not for each further session of
  // an agent.
  if (came_online)
    relay.hub.send_to_others(agent_id, presence_frame("agent_online", agent_id));
  kRelayLog.info("agent subscribed", {{"agent", agent_id}, {"waiting_messages", waiting.size()}});
}

// Presence goes out only if `detach` returns true, so closing one of an agent's several sessions
// stays silent.
void close_session(RelayContext& relay, const std::string& agent_id, const SessionLink* session) {
  if (relay.hub.detach(agent_id, session)) {
    relay.hub.send_to_others(agent_id, presence_frame("agent_offline", agent_id));
    kRelayLog.info("agent offline", {{"agent", agent_id}});
  }
}

}  // namespace tarq::dev_relay
