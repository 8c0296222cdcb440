#include "workflow/steps/http_call.hpp"

#include <optional>

#include "base/error.hpp"
#include "text/ascii.hpp"
#include "util/in_context.hpp"
#include "workflow/steps/time_limit.hpp"

namespace tarq::workflow::steps {
namespace {

std::string wire_method(const std::string& method) {
  const auto upper = text::ascii_upper(method);
  with_context("invalid HTTP method `" + method + "`", [&] { net::check_method(upper); });
  return upper;
}

net::Headers request_headers(const std::map<std::string, std::string, std::less<>>& headers) {
  net::Headers checked;
  for (const auto& [name, value] : headers) {
    net::check_header(name, value);
    checked.emplace_back(name, value);
  }
  return checked;
}

net::Client limited_client(std::uint64_t timeout_sec, net::ProxySettings proxies) {
  net::ClientOptions options;
  options.timeout = bounded_seconds(timeout_sec);
  options.proxies = std::move(proxies);
  return net::Client(std::move(options));
}

}  // namespace

void bind_call_target(util::json::Record& record, HttpCallParams& params,
                      const char* default_method) {
  record.required("url", params.url);
  record.with_default("method", params.method, default_method);
  record.with_default("headers", params.headers, std::map<std::string, std::string, std::less<>>{});
}

void bind_call_handling(util::json::Record& record, HttpCallParams& params,
                        const char* default_output_var) {
  record.with_default("timeout_sec", params.timeout_sec, 30u);
  record.with_default("output_var", params.output_var, default_output_var);
  record.with_default("fail_on_error_status", params.fail_on_error_status, true);
}

void require_url(std::string_view kind, const HttpCallParams& params) {
  if (params.url.empty())
    throw Error(std::string(kind) + " requires non-empty `url`");
}

HttpCall::HttpCall(const HttpCallParams& params, std::string send_context,
                   std::string status_subject, net::ProxySettings proxies)
    : params_(params),
      client_(limited_client(params_.timeout_sec, std::move(proxies))),
      send_context_(std::move(send_context)),
      status_subject_(std::move(status_subject)) {}

net::Request HttpCall::new_request() const {
  net::Request request;
  request.method = wire_method(params_.method);
  request.url = params_.url;
  request.headers = request_headers(params_.headers);
  return request;
}

boost::asio::awaitable<HttpExchange> HttpCall::send(
    net::Request request, std::chrono::steady_clock::time_point started) const {
  auto sending = client_.request(std::move(request));
  auto response = co_await util::in_context(send_context_, std::move(sending));
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  co_return HttpExchange{std::move(response), static_cast<std::uint64_t>(duration.count())};
}

nlohmann::json HttpCall::common_result(const HttpExchange& exchange) const {
  return {{"duration_ms", exchange.duration_ms},
          {"method", params_.method},
          {"status", exchange.response.status},
          {"url", params_.url}};
}

nlohmann::json HttpCall::finish(RunContext& context, nlohmann::json result,
                                const net::Response& response) const {
  context.vars[params_.output_var] = result;
  if (params_.fail_on_error_status && !response.success())
    throw Error(status_subject_ + " returned " + net::status_text(response.status));
  return result;
}

}  // namespace tarq::workflow::steps
