/*
 * Writes one log line per run and returns the message and channel as the step's output. The
 * builder reads the params once, and the step keeps them unchanged for every attempt. No run
 * variable is read or written.
 */
#include <optional>
#include <string>

#include "base/error.hpp"
#include "util/json/record.hpp"
#include "util/log.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/logger.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

struct NotifyParams {
  std::string message;
  std::optional<std::string> channel;
};

class NotifyStep : public Step {
 public:
  explicit NotifyStep(NotifyParams params) : params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    kLog.info("workflow notify", {{"workflow", context.workflow_id},
                                  {"run", context.run_id},
                                  {"channel", params_.channel.value_or("log")},
                                  {"message", params_.message}});
    // The result keeps null for a channel that was not given, while the log line shows "log"
    // instead.
    nlohmann::json channel = nullptr;
    if (params_.channel)
      channel = *params_.channel;
    co_return nlohmann::json{{"channel", std::move(channel)}, {"message", params_.message}};
  }

 private:
  NotifyParams params_;
};

}  // namespace

std::unique_ptr<Step> build_notify_step(const nlohmann::json& params) {
  NotifyParams p;
  util::json::Record record("NotifyParams");
  // The only field that must be present; without it the read fails and no step is built.
  record.required("message", p.message);
  record.optional("channel", p.channel);
  read_step_params("notify", record, params);
  return std::make_unique<NotifyStep>(std::move(p));
}

}  // namespace tarq::workflow::steps
