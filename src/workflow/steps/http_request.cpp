#include "workflow/steps/http_request.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/client_message.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"
#include "util/json/parse.hpp"
#include "util/json/read_error.hpp"
#include "util/json/record.hpp"
#include "util/lossy_utf8.hpp"
#include "workflow/steps/http_call.hpp"

namespace tarq::workflow::steps {
namespace {

struct HttpParams {
  std::string url;
  std::string method;
  std::map<std::string, std::string, std::less<>> headers;
  std::optional<nlohmann::json> body_json;
  std::optional<std::string> body_text;
  std::uint64_t timeout_sec = 30;
  std::string output_var;
  bool fail_on_error_status = true;
  std::uint64_t max_body_bytes = 1048576;
};

HttpParams read_params(const nlohmann::json& params) {
  HttpParams p;
  util::json::Record record("HttpParams");
  record.required("url", p.url);
  record.with_default("method", p.method, "GET");
  record.with_default("headers", p.headers, std::map<std::string, std::string, std::less<>>{});
  record.optional("body_json", p.body_json);
  record.optional("body_text", p.body_text);
  record.with_default("timeout_sec", p.timeout_sec, 30u);
  record.with_default("output_var", p.output_var, "http_response");
  record.with_default("fail_on_error_status", p.fail_on_error_status, true);
  record.with_default("max_body_bytes", p.max_body_bytes, 1048576u);
  with_context("parse http_request params", [&] { record.read(params); });
  return p;
}

// The body as one JSON value, or null when it is not one (a body nested too deeply
// included).
nlohmann::json parse_body_json(std::string_view body_text) {
  try {
    return util::json::parse_value(body_text);
  } catch (const util::json::ReadError&) {
    return nullptr;
  }
}

bool is_visible_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

// Lower-case names; of repeated names the last value; values that are not visible ASCII
// are left out.
nlohmann::json response_headers(const net::Headers& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    if (!is_visible_ascii(value)) {
      continue;
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    out[lower] = value;
  }
  return out;
}

class HttpRequestStep : public Step {
 public:
  HttpRequestStep(HttpParams params, net::Client client)
      : params_(std::move(params)), client_(std::move(client)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto started = std::chrono::steady_clock::now();
    net::Request request;
    request.method = wire_method(params_.method);
    request.url = params_.url;
    request.headers = request_headers(params_.headers);
    if (params_.body_json) {
      net::set_json_body(request, *params_.body_json);
    } else if (params_.body_text) {
      request.body = *params_.body_text;
    }
    // The body is read up to the limit and the rest discarded, so that a huge answer
    // cannot take the agent's memory.
    const auto limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(params_.max_body_bytes, SIZE_MAX - 1));
    request.body_limit = {limit, true};

    std::optional<net::Response> response;
    try {
      response = co_await client_.request(std::move(request));
    } catch (...) {
      rethrow_with_context("send " + params_.method + " " + params_.url);
    }
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    std::string body_text = util::decode_utf8_lossy(response->body);
    nlohmann::json body_json = parse_body_json(body_text);
    nlohmann::json result = {{"body_json", std::move(body_json)},
                             {"body_text", std::move(body_text)},
                             {"duration_ms", static_cast<std::uint64_t>(duration.count())},
                             {"headers", response_headers(response->headers)},
                             {"method", params_.method},
                             {"status", response->status},
                             {"truncated", response->truncated},
                             {"url", params_.url}};
    context.vars[params_.output_var] = result;
    if (params_.fail_on_error_status && !response->success()) {
      throw Error("http_request " + params_.method + " " + params_.url + " returned " +
                  net::status_text(response->status));
    }
    co_return result;
  }

 private:
  HttpParams params_;
  net::Client client_;
};

}  // namespace

std::unique_ptr<Step> build_http_request_step(const nlohmann::json& params) {
  HttpParams parsed = read_params(params);
  if (parsed.url.empty()) {
    throw Error("http_request requires non-empty `url`");
  }
  if (parsed.body_json && parsed.body_text) {
    throw Error("http_request: set body_json OR body_text, not both");
  }
  net::Client client = step_client(parsed.timeout_sec);
  return std::make_unique<HttpRequestStep>(std::move(parsed), std::move(client));
}

}  // namespace tarq::workflow::steps
