/*
 * Builds and runs the step that puts a question to the relay's AI service. Building reads and
 * checks the params once; running renders the templates into a new request, awaits the answer and
 * hands it on twice, as run variables for later steps and as the step's JSON result. A failed call
 * and an answer with ok=false both end as an error that opens with the same context text.
 */
#include "relay_steps/ai_query.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "text/ascii.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/step_params.hpp"
#include "workflow/steps/template.hpp"

namespace tarq::relay_steps {
namespace {

using workflow::steps::RunContext;
using workflow::steps::StepResult;

struct AiQueryParams {
  std::string prompt;
  std::optional<std::string> system;
  std::string mode;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_tokens;
  std::string output_var;
};

// `run` only reads the params, which keep the templates unrendered, so a second run renders them
// again from the variables of that moment.
class AiQueryStep : public workflow::steps::Step {
 public:
  AiQueryStep(std::shared_ptr<const api::RelayClient> relay, AiQueryParams params)
      : relay_(std::move(relay)), params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    api::AiQueryRequest request;
    request.prompt = workflow::steps::render_template(params_.prompt, context.vars);
    if (params_.system)
      request.system = workflow::steps::render_template(*params_.system, context.vars);
    request.mode = params_.mode;
    request.model = params_.model;
    request.max_tokens = params_.max_tokens;

    const std::string failure_context = "ai_query (mode=" + params_.mode + ")";
    api::AiQueryResponse answer;
    try {
      answer = co_await relay_->ai_query(std::move(request));
    } catch (...) {
      rethrow_with_context(failure_context);
    }
    if (!answer.ok) {
      std::vector<std::string> chain = {failure_context, "the AI service answered ok=false"};
      // Without a text the chain ends at the ok=false line instead of with an empty cause.
      if (!answer.text.empty())
        chain.push_back(answer.text);
      throw Error(std::move(chain));
    }

    // Copied here, because the result below moves the same value and text out of `answer`.
    context.vars[params_.output_var] = answer.value;
    context.vars[params_.output_var + "_text"] = answer.text;
    co_return nlohmann::json{{"mode", std::move(answer.mode)},
                             {"model", std::move(answer.model)},
                             {"output_var", params_.output_var},
                             {"text", std::move(answer.text)},
                             {"value", std::move(answer.value)}};
  }

 private:
  std::shared_ptr<const api::RelayClient> relay_;
  AiQueryParams params_;
};

}  // namespace

std::unique_ptr<workflow::steps::Step> build_ai_query_step(
    std::shared_ptr<const api::RelayClient> relay, const nlohmann::json& params) {
  AiQueryParams p;
  util::json::Record record("AiQueryParams");
  record.required("prompt", p.prompt);
  record.optional("system", p.system);
  record.with_default("mode", p.mode, "text");
  record.optional("model", p.model);
  record.optional("max_tokens", p.max_tokens);
  record.with_default("output_var", p.output_var, "ai_response");
  workflow::steps::read_step_params("ai_query", record, params);

  // This looks at the template as written, since the run variables are not known when the step is
  // built.
  if (text::trim_whitespace(p.prompt).empty())
    throw Error("ai_query: `prompt` is required and must be non-empty");
  // Compared exactly, so `JSON` is refused; a left-out mode has become "text" by now and passes.
  if (p.mode != "text" && p.mode != "boolean" && p.mode != "json")
    throw Error("ai_query: `mode` must be one of text|boolean|json (got `" + p.mode + "`)");
  return std::make_unique<AiQueryStep>(std::move(relay), std::move(p));
}

}  // namespace tarq::relay_steps
