#include "workflow/steps/webhook_out.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/client_message.hpp"
#include "net/http_client.hpp"
#include "util/json/record.hpp"
#include "util/lossy_utf8.hpp"
#include "workflow/steps/http_call.hpp"

namespace tarq::workflow::steps {
namespace {

struct WebhookParams {
  std::string url;
  std::string method;
  std::map<std::string, std::string, std::less<>> headers;
  std::optional<nlohmann::json> body;
  std::optional<std::vector<std::string>> include_vars;
  std::uint64_t timeout_sec = 30;
  std::string output_var;
  bool fail_on_error_status = true;
};

WebhookParams read_params(const nlohmann::json& params) {
  WebhookParams p;
  util::json::Record record("WebhookParams");
  record.required("url", p.url);
  record.with_default("method", p.method, "POST");
  record.with_default("headers", p.headers, std::map<std::string, std::string, std::less<>>{});
  record.optional("body", p.body);
  record.optional("include_vars", p.include_vars);
  record.with_default("timeout_sec", p.timeout_sec, 30u);
  record.with_default("output_var", p.output_var, "webhook_response");
  record.with_default("fail_on_error_status", p.fail_on_error_status, true);
  with_context("parse webhook_out params", [&] { record.read(params); });
  return p;
}

// The run's identity, then the variables (all, or the listed ones that exist); a variable
// named like an identity member replaces it.
nlohmann::json default_notice(const RunContext& context,
                              const std::optional<std::vector<std::string>>& include_vars) {
  nlohmann::json notice = {{"workflow_id", context.workflow_id}, {"run_id", context.run_id}};
  if (!include_vars) {
    for (const auto& [name, value] : context.vars) {
      notice[name] = value;
    }
    return notice;
  }
  for (const auto& name : *include_vars) {
    const auto found = context.vars.find(name);
    if (found != context.vars.end()) {
      notice[name] = found->second;
    }
  }
  return notice;
}

class WebhookOutStep : public Step {
 public:
  WebhookOutStep(WebhookParams params, net::Client client)
      : params_(std::move(params)), client_(std::move(client)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto started = std::chrono::steady_clock::now();
    net::Request request;
    request.method = wire_method(params_.method);
    request.url = params_.url;
    request.headers = request_headers(params_.headers);
    net::set_json_body(
        request, params_.body ? *params_.body : default_notice(context, params_.include_vars));

    std::optional<net::Response> response;
    try {
      response = co_await client_.request(std::move(request));
    } catch (...) {
      rethrow_with_context(params_.method + " " + params_.url);
    }
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    nlohmann::json result = {{"body", util::decode_utf8_lossy(response->body)},
                             {"duration_ms", static_cast<std::uint64_t>(duration.count())},
                             {"method", params_.method},
                             {"status", response->status},
                             {"url", params_.url}};
    context.vars[params_.output_var] = result;
    if (params_.fail_on_error_status && !response->success()) {
      throw Error("webhook_out " + params_.url + " returned " + net::status_text(response->status));
    }
    co_return result;
  }

 private:
  WebhookParams params_;
  net::Client client_;
};

}  // namespace

std::unique_ptr<Step> build_webhook_out_step(const nlohmann::json& params) {
  WebhookParams parsed = read_params(params);
  if (parsed.url.empty()) {
    throw Error("webhook_out requires non-empty `url`");
  }
  net::Client client = step_client(parsed.timeout_sec);
  return std::make_unique<WebhookOutStep>(std::move(parsed), std::move(client));
}

}  // namespace tarq::workflow::steps
