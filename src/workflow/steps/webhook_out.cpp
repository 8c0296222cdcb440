/*
 * Turns the JSON parameters of a webhook_out step into a runnable step that sends one JSON request
 * and hands the answer on to the run. Building parses the parameters and checks the URL before a
 * step exists; running picks the body, sends it through the shared HTTP call and shapes the
 * result. The run variables are read when the step runs, so the default body shows what earlier
 * steps left there.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "text/utf8.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/http_call.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

struct WebhookParams {
  HttpCallParams call;
  std::optional<nlohmann::json> body;
  std::optional<std::vector<std::string>> include_vars;
};

// The binds only tie names to fields of `p`; the fields get their values in read_step_params, so
// every bind has to come before it and `p` has to outlive `record`.
WebhookParams read_webhook_params(const nlohmann::json& params) {
  WebhookParams p;
  util::json::Record record("WebhookParams");
  bind_call_target(record, p.call, "POST");
  record.optional("body", p.body);
  record.optional("include_vars", p.include_vars);
  bind_call_handling(record, p.call, "webhook_response");
  read_step_params("webhook_out", record, params);
  return p;
}

// The run's identity, then the variables (all, or the listed ones that exist); a variable
// named like an identity member replaces it.
nlohmann::json default_notice(const RunContext& context,
                              const std::optional<std::vector<std::string>>& include_vars) {
  nlohmann::json notice = {{"workflow_id", context.workflow_id}, {"run_id", context.run_id}};
  // No list and an empty list differ: without one every variable is sent, while [] sends just
  // workflow_id and run_id.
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
  // `params.call` is passed without a move because the other arguments read its method and URL,
  // and C++ leaves the order of argument evaluation open.
  WebhookOutStep(WebhookParams params, net::ProxySettings proxies)
      : call_(params.call, params.call.method + " " + params.call.url,
              "webhook_out " + params.call.url, std::move(proxies)),
        body_(std::move(params.body)),
        include_vars_(std::move(params.include_vars)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto started = std::chrono::steady_clock::now();
    net::Request request = call_.new_request();
    // A configured body goes out as given, with no variables merged in, so include_vars matters
    // only when there is no body.
    net::set_json_body(request, body_ ? *body_ : default_notice(context, include_vars_));

    const auto exchange = co_await call_.send(std::move(request), started);
    nlohmann::json result = call_.common_result(exchange);
    // The answer may hold any bytes, while nlohmann's default dump throws on invalid UTF-8, hence
    // the lossy decoding before the text enters the result.
    result["body"] = text::decode_utf8_lossy(exchange.response.body);
    co_return call_.finish(context, std::move(result), exchange.response);
  }

 private:
  HttpCall call_;
  std::optional<nlohmann::json> body_;
  std::optional<std::vector<std::string>> include_vars_;
};

}  // namespace

std::unique_ptr<Step> build_proxied_webhook_out_step(const nlohmann::json& params,
                                                     const net::ProxySettings& proxies) {
  WebhookParams parsed = read_webhook_params(params);
  require_url("webhook_out", parsed.call);
  return std::make_unique<WebhookOutStep>(std::move(parsed), proxies);
}

std::unique_ptr<Step> build_webhook_out_step(const nlohmann::json& params) {
  return build_proxied_webhook_out_step(params, {});
}

}  // namespace tarq::workflow::steps
