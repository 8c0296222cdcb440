/*
 * Runs HTTP requests as layers of coroutines. Client::request puts the work on a strand,
 * run_with_time_limit races it against a watchdog, follow_redirects loops over the hops, and
 * exchange does one request and response on a pooled or new connection. ClientState holds what
 * requests share: options, TLS context and pool. Failures travel up as exceptions, except across
 * the race, where settle turns them into values.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "net/connection_pool.hpp"
#include "net/http_connection.hpp"
#include "net/tls_client.hpp"
#include "net/url.hpp"
#include "util/run_on.hpp"

namespace tarq::net {
namespace asio = boost::asio;

// Each running request holds this through a shared_ptr, so it lives until the last of them has
// ended.
class ClientState {
 public:
  // `tls` and `pool` are built from the member `options`, since the parameter has been moved from;
  // `options` therefore has to stay declared first.
  explicit ClientState(ClientOptions client_options)
      : options(std::move(client_options)),
        tls(make_client_tls_context(options.extra_ca_pem)),
        pool(options.max_idle_per_origin, options.idle_timeout) {}

  const ClientOptions options;
  asio::ssl::context tls;
  ConnectionPool pool;
};

namespace {

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether following a redirect turns the request into a GET without its body.
bool becomes_get(unsigned status, std::string_view method) {
  // A POST answered with 302 goes on as GET, while 307 and 308 keep method and body. A HEAD stays
  // a HEAD even after 303.
  return (status == 303 && method != "HEAD") ||
         ((status == 301 || status == 302) && method == "POST");
}

bool is_idempotent(std::string_view method) {
  // POST and PATCH are left out because the server may have acted on the request before it closed
  // the connection, and a repeat could do the work twice.
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS" || method == "TRACE";
}

// How a kept-alive connection fails when the server closed it just as it was reused.
bool is_closed_by_peer(const boost::system::error_code& code) {
  // stream_truncated is the TLS case: the peer closed without the closing message of the protocol.
  return code == asio::error::eof || code == asio::error::connection_reset ||
         code == asio::error::broken_pipe || code == asio::ssl::error::stream_truncated;
}

std::string describe_duration(std::chrono::milliseconds duration) {
  // 30000 ms reads as `30s`, but 1500 ms stays `1500ms`, so nothing is rounded away.
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + "s";
  }
  return std::to_string(duration.count()) + "ms";
}

void remove_headers(Headers& headers, std::string_view name) {
  // A name may occur more than once, so all its fields go.
  std::erase_if(headers,
                [name](const auto& field) { return boost::beast::iequals(field.first, name); });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& field) {
    return boost::beast::iequals(field.first, name);
  });
}

void check_request(const Request& request) {
  if (request.body_source != nullptr && !request.body.empty())
    throw Error("a request takes either a body or a body source, not both");
  with_context("invalid HTTP method `" + request.method + "`",
               [&] { check_method(request.method); });
  for (const auto& [name, value] : request.headers)
    check_header(name, value);
}

// One hop of a request, as references into variables of follow_redirects. It is valid only for the
// exchange it was made for, because the loop changes those variables before the next hop.
struct Hop {
  const Target& target;
  const std::string& method;
  const Headers& headers;
  const std::string& body;
  BodySource* source;
  BodySink* sink;
  BodyLimit limit;
};

// Whether the client follows `redirect_status` for this request: a body read from a source
// is never sent twice.
bool follows(unsigned redirect_status, const Hop& hop) {
  // With a body source, a PUT answered with 307 would need the body again and is not followed; a
  // POST answered with 303 becomes a GET without a body and is.
  return hop.source == nullptr || becomes_get(redirect_status, hop.method);
}

asio::awaitable<ResponseHead> send_on(HttpConnection& connection, const Hop& hop) {
  if (hop.source != nullptr)
    co_return co_await connection.send(hop.method, hop.target, hop.headers, *hop.source);
  co_return co_await connection.send(hop.method, hop.target, hop.headers, hop.body);
}

// One request and its response on a pooled or new connection. A kept-alive connection
// that turns out to be closed is replaced once for requests that are safe to repeat; a
// streamed request body always goes out on a new connection, once.
asio::awaitable<Response> exchange(ClientState& state, Hop hop) {
  const std::string origin = hop.target.origin();
  // Empty as long as no attempt has brought an answer; the checks below use that to choose between
  // failing, retrying and going on.
  std::optional<ResponseHead> head;
  std::unique_ptr<HttpConnection> connection =
      hop.source == nullptr ? state.pool.take(origin) : nullptr;
  boost::system::error_code failure;
  if (connection) {
    try {
      head = co_await send_on(*connection, hop);
    } catch (const boost::system::system_error& error) {
      // Only the code is kept here, because the second attempt has to co_await and a catch block
      // cannot.
      failure = error.code();
    }
    // A reused connection that fails in another way, or under a POST, ends the request here. A GET
    // that met a closed connection falls through to the new one.
    if (!head && !(is_idempotent(hop.method) && is_closed_by_peer(failure))) {
      throw Error({"exchange with " + origin, failure.message()});
    }
  }
  if (!head) {
    // Reached when the pool had nothing, when a body source rules out reuse, or after a reused
    // connection was found closed. A failure on this new connection is final.
    connection = co_await HttpConnection::open(hop.target, state.tls,
                                               state.options.proxies.proxy_for(hop.target));
    try {
      head = co_await send_on(*connection, hop);
    } catch (const boost::system::system_error& error) {
      failure = error.code();
    }
    if (!head) {
      throw Error({"exchange with " + origin, failure.message()});
    }
  }

  // A redirect's own body is read only to keep the connection.
  const bool redirect = is_redirect(head->status) && has_header(head->headers, "Location") &&
                        follows(head->status, hop);
  // Keeps zero bytes and discards the rest, so the caller's own limit cannot make a long redirect
  // page fail the request.
  const BodyLimit limit = redirect ? BodyLimit{0, true} : hop.limit;
  const bool to_sink = hop.sink != nullptr && head->status >= 200 && head->status <= 299;
  std::optional<ResponseBody> body;
  try {
    if (to_sink) {
      co_await connection->read_body(*hop.sink, hop.limit.max_bytes);
      // Marks the read as done; the bytes went to the sink, so the body in the response stays
      // empty.
      body.emplace();
    } else {
      body = co_await connection->read_body(limit);
    }
  } catch (const boost::system::system_error& error) {
    failure = error.code();
  } catch (...) {
    // Errors of other kinds, such as one thrown by the sink, get the same context as the network
    // errors reported below.
    rethrow_with_context("read response body from " + origin);
  }
  if (!body) {
    throw Error({"read response body from " + origin, failure.message()});
  }
  // The connection goes back only after the body has been read, since leftover bytes would be
  // taken for the next answer. On the error paths above it is destroyed instead.
  if (connection->reusable()) {
    state.pool.give_back(origin, std::move(connection));
  }

  Response response;
  response.status = head->status;
  response.reason = std::move(head->reason);
  response.headers = std::move(head->headers);
  response.body = std::move(body->bytes);
  response.truncated = body->truncated;
  co_return response;
}

asio::awaitable<Response> follow_redirects(std::shared_ptr<ClientState> state, Request request) {
  // Checked before anything is opened, so a bad method or header costs no connection.
  check_request(request);
  if (!state->options.user_agent.empty() && !has_header(request.headers, "User-Agent")) {
    request.headers.emplace_back("User-Agent", state->options.user_agent);
  }
  // Follows the hops, while request.url keeps the first address for the error message below.
  std::string url = request.url;
  Target target = parse_target(url);
  // The loop has no condition of its own: it ends by returning a response or by throwing.
  for (int redirects = 0;; ++redirects) {
    const Hop hop{target,
                  request.method,
                  request.headers,
                  request.body,
                  request.body_source,
                  request.body_sink,
                  request.body_limit};
    Response response = co_await exchange(*state, hop);
    response.url = url;
    const std::string* location = response.header("Location");
    if (!is_redirect(response.status) || location == nullptr || !follows(response.status, hop)) {
      co_return response;
    }
    // Tested before the next hop is taken, so the allowed number is followed in full: a limit of
    // 10 would throw on the 11th redirect.
    if (redirects == Client::kMaxRedirects) {
      throw Error("more than " + std::to_string(Client::kMaxRedirects) + " redirects from " +
                  without_userinfo(request.url));
    }
    // A relative location counts from the URL of this hop, not from the first one.
    std::string next_url = resolve_location(url, *location);
    Target next = parse_target(next_url);
    // A bearer token is meant for the origin it was given for.
    if (next.origin() != target.origin()) {
      // The removal lasts: a later redirect back to the first origin goes out without the header
      // too.
      remove_headers(request.headers, "Authorization");
    }
    // `hop` refers to the method, headers and body changed here, so it must not be used from this
    // point on.
    if (becomes_get(response.status, request.method)) {
      request.method = "GET";
      request.body.clear();
      // Clearing the source also lets the next hop use a pooled connection and follow any further
      // redirect.
      request.body_source = nullptr;
      // Both headers describe the body that has just been dropped.
      remove_headers(request.headers, "Content-Type");
      remove_headers(request.headers, "Content-Length");
    }
    url = std::move(next_url);
    target = std::move(next);
  }
}

// The exchange's result, or what it threw.
struct Settled {
  // Exactly one of the two is set once settle returns.
  std::optional<Response> response;
  std::exception_ptr failure;
};

// `a || b` waits for the first operation that *succeeds*: an exchange that fails at once
// must still end the race against its timer, so its failure travels as a value.
asio::awaitable<Settled> settle(asio::awaitable<Response> exchange) {
  Settled settled;
  try {
    settled.response = co_await std::move(exchange);
  } catch (...) {
    settled.failure = std::current_exception();
  }
  co_return settled;
}

// When a streamed body last moved a byte; read by the watchdog.
class BodyProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // Relaxed is enough because the time stamp stands alone: no other data is read on the strength
  // of it.
  void touch() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point last() const {
    return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
  }

 private:
  // Starts at construction, so an exchange that never moves a byte still reaches its idle limit.
  std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
};

// Passes reads on and stamps the time once each has completed, so a read that hangs leaves the old
// stamp to age. Both references must outlive the exchange.
class WatchedSource final : public BodySource {
 public:
  WatchedSource(BodySource& inner, BodyProgress& progress) : inner_(inner), progress_(progress) {}
  std::uint64_t size() const override { return inner_.size(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const std::size_t count = co_await inner_.read_some(out);
    progress_.touch();
    co_return count;
  }

 private:
  BodySource& inner_;
  BodyProgress& progress_;
};

// The same for the receiving side: the stamp follows the inner write, so a sink that hangs counts
// as idle.
class WatchedSink final : public BodySink {
 public:
  WatchedSink(BodySink& inner, BodyProgress& progress) : inner_(inner), progress_(progress) {}
  asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    co_await inner_.write(chunk);
    progress_.touch();
  }
  asio::awaitable<void> finish() override { return inner_.finish(); }

 private:
  BodySink& inner_;
  BodyProgress& progress_;
};

// Returns the error text once the total limit passes or the bodies stall.
asio::awaitable<std::string> watchdog(std::optional<std::chrono::milliseconds> total,
                                      std::optional<std::chrono::milliseconds> idle,
                                      const BodyProgress& progress) {
  using Clock = BodyProgress::Clock;
  const auto start = Clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = Clock::now();
    // Looked at before the idle limit, so the total is what gets reported when both have passed.
    if (total && now >= start + *total)
      co_return "timed out after " + describe_duration(*total);
    if (idle && now >= progress.last() + *idle)
      co_return "no data moved for " + describe_duration(*idle);
    // Sleeps until the nearer deadline. At least one limit has to be set, as the caller ensures,
    // or the timer would wait for the end of time.
    auto next = Clock::time_point::max();
    if (total)
      next = std::min(next, start + *total);
    // Progress does not wake the timer. With an idle limit of 30 s and a byte moved at 20 s, it
    // wakes at 30 s, finds the deadline now at 50 s and sleeps again.
    if (idle)
      next = std::min(next, progress.last() + *idle);
    timer.expires_at(next);
    // When the exchange wins the race this wait is cancelled and throws, which ends the loop.
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Response> run_with_time_limit(std::shared_ptr<ClientState> state, Request request) {
  using namespace asio::experimental::awaitable_operators;
  const auto limit = request.timeout ? request.timeout : state->options.timeout;
  const auto idle_limit = request.inactivity_timeout;
  if (!limit && !idle_limit) {
    // With no limit to watch there is no race and no timer.
    co_return co_await follow_redirects(std::move(state), std::move(request));
  }
  // The race refers to these three locals. That holds because `||` cancels the loser and returns
  // only after both sides have ended.
  BodyProgress progress;
  std::optional<WatchedSource> source;
  std::optional<WatchedSink> sink;
  // The wrapper takes the caller's source before the pointer is turned to the wrapper itself.
  // Without an idle limit nobody reads the stamps, so the body stays unwrapped.
  if (idle_limit && request.body_source != nullptr)
    request.body_source = &source.emplace(*request.body_source, progress);
  if (idle_limit && request.body_sink != nullptr)
    request.body_sink = &sink.emplace(*request.body_sink, progress);
  auto outcome = co_await (settle(follow_redirects(std::move(state), std::move(request))) ||
                           watchdog(limit, idle_limit, progress));
  // Index 1 is the watchdog's side: its text becomes the error, and whatever the cancelled
  // exchange left behind is dropped.
  if (outcome.index() == 1) {
    throw Error(std::get<1>(std::move(outcome)));
  }
  auto settled = std::get<0>(std::move(outcome));
  // Back to an ordinary exception, now that the race is over.
  if (settled.failure)
    std::rethrow_exception(settled.failure);
  co_return std::move(*settled.response);
}

}  // namespace

// A failure while the TLS context or the pool is set up is reported under `create HTTP client`.
Client::Client(ClientOptions options)
    : state_(with_context("create HTTP client",
                          [&] { return std::make_shared<ClientState>(std::move(options)); })) {}

asio::awaitable<Response> Client::request(Request request) const {
  // Each exchange runs on a strand of its own: its operations and its timer never run
  // at the same time on the multi-threaded runtime.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Nothing runs yet: the coroutine starts once run_on takes it to the strand. It gets its own
  // share of the state and owns the request.
  auto exchange = run_with_time_limit(state_, std::move(request));
  co_return co_await util::run_on(std::move(strand), std::move(exchange));
}

}  // namespace tarq::net
