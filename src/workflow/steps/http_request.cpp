/*
 * Builds a step that sends one HTTP request and turns the answer into a JSON result. The builder
 * reads and checks the params once; each run then makes a fresh request from the stored parts, so
 * retries start from the same state. `HttpCall` does the sending, the shared result members and
 * the final status check, while the code here adds the body handling and the headers.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "util/json/parse.hpp"
#include "util/json/read_error.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/http_call.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

struct HttpParams {
  HttpCallParams call;
  std::optional<nlohmann::json> body_json;
  std::optional<std::string> body_text;
  std::uint64_t max_body_bytes = 1048576;
};

// The bind calls only declare the fields; `p` is filled when `read_step_params` runs the record
// over `params`. The shared fields are bound around the two body fields to keep the field order
// that `http_call.hpp` describes.
HttpParams read_http_params(const nlohmann::json& params) {
  HttpParams p;
  util::json::Record record("HttpParams");
  bind_call_target(record, p.call, "GET");
  record.optional("body_json", p.body_json);
  record.optional("body_text", p.body_text);
  bind_call_handling(record, p.call, "http_response");
  record.with_default("max_body_bytes", p.max_body_bytes, 1048576u);
  read_step_params("http_request", record, params);
  return p;
}

// The body as one JSON value, or null when it is not one (a body nested too deeply
// included).
nlohmann::json parse_body_json(std::string_view body_text) {
  try {
    return util::json::parse_value(body_text);
  } catch (const util::json::ReadError&) {
    // A non-JSON answer is an ordinary result, not a failed step. A body that is literally `null`
    // gives the same value, so `body_text` is what tells them apart.
    return nullptr;
  }
}

// Tab counts as visible, and an empty value passes. Bytes from 0x80 up fail whether `char` is
// signed or not.
bool is_visible_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

// Lower-case names; of repeated names the last value; values that are not visible ASCII
// are left out.
nlohmann::json response_headers(const net::Headers& headers) {
  // Starting from an object makes a response without usable headers give `{}` instead of null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    if (!is_visible_ascii(value)) {
      continue;
    }
    out[text::ascii_lower(name)] = value;
  }
  return out;
}

class HttpRequestStep : public Step {
 public:
  HttpRequestStep(HttpParams params, net::ProxySettings proxies)
      : call_(params.call, "send " + params.call.method + " " + params.call.url,
              "http_request " + params.call.method + " " + params.call.url, std::move(proxies)),
        body_json_(std::move(params.body_json)),
        body_text_(std::move(params.body_text)),
        max_body_bytes_(params.max_body_bytes) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    // Taken before the request is built, so `duration_ms` covers that work too.
    const auto started = std::chrono::steady_clock::now();
    net::Request request = call_.new_request();
    // At most one body is set, because the builder rejects params with both. Bodies are copied,
    // not moved, since a later attempt needs them again.
    if (body_json_) {
      net::set_json_body(request, *body_json_);
    } else if (body_text_) {
      request.body = *body_text_;
    }
    // The body is read up to the limit and the rest discarded, so that a huge answer
    // cannot take the agent's memory.
    const auto limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(max_body_bytes_, SIZE_MAX - 1));
    // Clamping before the cast keeps a `max_body_bytes` wider than `size_t` from wrapping to a
    // small limit.
    request.body_limit = {limit, true};

    const auto exchange = co_await call_.send(std::move(request), started);
    // JSON text must be valid UTF-8, so the raw bytes are decoded before they go into the result.
    std::string body_text = text::decode_utf8_lossy(exchange.response.body);
    nlohmann::json result = call_.common_result(exchange);
    // Must come before the next line, which moves `body_text` away.
    result["body_json"] = parse_body_json(body_text);
    result["body_text"] = std::move(body_text);
    result["headers"] = response_headers(exchange.response.headers);
    result["truncated"] = exchange.response.truncated;
    co_return call_.finish(context, std::move(result), exchange.response);
  }

 private:
  HttpCall call_;
  std::optional<nlohmann::json> body_json_;
  std::optional<std::string> body_text_;
  std::uint64_t max_body_bytes_;
};

}  // namespace

std::unique_ptr<Step> build_proxied_http_request_step(const nlohmann::json& params,
                                                      const net::ProxySettings& proxies) {
  HttpParams parsed = read_http_params(params);
  require_url("http_request", parsed.call);
  if (parsed.body_json && parsed.body_text) {
    throw Error("http_request: set body_json OR body_text, not both");
  }
  return std::make_unique<HttpRequestStep>(std::move(parsed), proxies);
}

std::unique_ptr<Step> build_http_request_step(const nlohmann::json& params) {
  return build_proxied_http_request_step(params, {});
}

}  // namespace tarq::workflow::steps
