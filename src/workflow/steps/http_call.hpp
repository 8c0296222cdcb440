#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "net/client_message.hpp"
#include "net/http_client.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// What http_request and webhook_out share: the params around their own, and one call.

struct HttpCallParams {
  std::string url;
  std::string method;  // as given; sent upper-cased
  std::map<std::string, std::string, std::less<>> headers;
  std::uint64_t timeout_sec = 30;
  std::string output_var;
  bool fail_on_error_status = true;
};

// The fields that come before a kind's own, in their order: `url`, `method` (default
// `default_method`), `headers`.
void bind_call_target(util::json::Record& record, HttpCallParams& params,
                      const char* default_method);

// The fields that come after a kind's own, in their order: `timeout_sec` (30),
// `output_var` (default `default_output_var`), `fail_on_error_status` (true).
void bind_call_handling(util::json::Record& record, HttpCallParams& params,
                        const char* default_output_var);

// Throws "<kind> requires non-empty `url`".
void require_url(std::string_view kind, const HttpCallParams& params);

struct HttpExchange {
  net::Response response;
  std::uint64_t duration_ms = 0;
};

// One step's HTTP call, reused by every attempt: the client (its every exchange limited
// to `timeout_sec`, through `proxies`) and the texts that name the call in failures.
class HttpCall {
 public:
  // `send_context` is the context of a failed send; `status_subject` starts the failure
  // "<status_subject> returned 404 Not Found". Throws "create HTTP client: …".
  HttpCall(const HttpCallParams& params, std::string send_context, std::string status_subject,
           net::ProxySettings proxies);

  const HttpCallParams& params() const { return params_; }

  // A request with the method upper-cased, the url and the headers; the caller adds the
  // body. Throws "invalid HTTP method `<method>`: …", "invalid header name `<name>`: …"
  // or "invalid header value for `<name>`: …".
  net::Request new_request() const;

  // Sends `request` and reads the response; the duration counts from `started`. A failure
  // (an invalid URL and the time limit included) gets the send context.
  boost::asio::awaitable<HttpExchange> send(net::Request request,
                                            std::chrono::steady_clock::time_point started) const;

  // The result members both kinds have: `duration_ms`, `method` (as given), `status`, `url`.
  nlohmann::json common_result(const HttpExchange& exchange) const;

  // Writes `result` to the run variable `output_var` and returns it, unless the status is
  // outside 200–299 and `fail_on_error_status` is set: then, with the variable written,
  // throws "<status_subject> returned <status>".
  nlohmann::json finish(RunContext& context, nlohmann::json result,
                        const net::Response& response) const;

 private:
  HttpCallParams params_;
  net::Client client_;
  std::string send_context_;
  std::string status_subject_;
};

}  // namespace tarq::workflow::steps
