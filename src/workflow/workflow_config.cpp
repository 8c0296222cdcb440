#include "workflow/workflow_config.hpp"

#include <algorithm>
#include <array>

#include "util/json/parse.hpp"
#include "util/json/record.hpp"
#include "util/json/tagged.hpp"

namespace tarq::workflow {

using util::json::Node;
using util::json::Record;

namespace {

constexpr std::array<std::string_view, 3> kFailureActions = {"abort", "continue", "escalate"};
constexpr std::array<std::string_view, 3> kFileEvents = {"created", "modified", "deleted"};
constexpr std::array<std::string_view, 2> kBackoffTypes = {"fixed", "exponential"};
constexpr std::array<std::string_view, 6> kTriggerTypes = {"manual",   "cron",    "file_watch",
                                                           "incoming", "startup", "webhook_in"};

}  // namespace

std::string_view to_string(FailureAction action) {
  return kFailureActions[static_cast<std::size_t>(action)];
}

std::string_view to_string(FileEvent event) {
  return kFileEvents[static_cast<std::size_t>(event)];
}

std::string_view type_name(const Backoff& backoff) {
  return kBackoffTypes[backoff.index()];
}

std::string_view type_name(const Trigger& trigger) {
  return kTriggerTypes[trigger.index()];
}

void read_json(const Node& node, FailureAction& out) {
  out = static_cast<FailureAction>(
      util::json::read_variant_name(node, {"abort", "continue", "escalate"}, "enum FailureAction"));
}

void read_json(const Node& node, FileEvent& out) {
  out = static_cast<FileEvent>(
      util::json::read_variant_name(node, {"created", "modified", "deleted"}, "enum FileEvent"));
}

void read_json(const Node& node, FixedBackoff& out) {
  Record record("Fixed");
  record.required("ms", out.ms);
  record.read(node);
}

void read_json(const Node& node, ExponentialBackoff& out) {
  Record record("Exponential");
  record.required("initial_ms", out.initial_ms);
  record.required("max_ms", out.max_ms);
  record.with_default("jitter", out.jitter, 0.0f);
  record.read(node);
}

void read_json(const Node& node, Backoff& out) {
  util::json::read_tagged(node, out, "type", {"fixed", "exponential"},
                          "internally tagged enum Backoff");
}

void read_json(const Node& node, StepPolicy& out) {
  Record record("StepPolicy");
  record.with_default("max_attempts", out.max_attempts, StepPolicy{}.max_attempts);
  record.with_default("backoff", out.backoff, StepPolicy{}.backoff);
  record.with_default("on_failure", out.on_failure, FailureAction::kAbort);
  record.read(node);
}

void read_json(const Node& node, StepConfig& out) {
  Record record("StepConfig");
  record.required("id", out.id);
  record.required("type", out.type);
  record.with_default("policy", out.policy, StepPolicy{});
  record.with_default("params", out.params, nullptr);
  record.read(node);
}

void read_json(const Node& node, ManualTrigger&) {
  Record("Manual").read(node);
}

void read_json(const Node& node, CronTrigger& out) {
  Record record("Cron");
  record.required("cron", out.cron);
  record.read(node);
}

void read_json(const Node& node, FileWatchTrigger& out) {
  Record record("FileWatch");
  record.required("path", out.path);
  record.with_default("filter", out.filter, "*");
  record.with_default("events", out.events, FileWatchTrigger{}.events);
  record.read(node);
}

void read_json(const Node& node, IncomingTrigger& out) {
  Record record("Incoming");
  record.optional("sender", out.sender);
  record.read(node);
}

void read_json(const Node& node, StartupTrigger& out) {
  Record record("Startup");
  record.with_default("delay_ms", out.delay_ms, 0u);
  record.read(node);
}

void read_json(const Node& node, WebhookInTrigger&) {
  Record("WebhookIn").read(node);
}

void read_json(const Node& node, Trigger& out) {
  util::json::read_tagged(node, out, "type",
                          {"manual", "cron", "file_watch", "incoming", "startup", "webhook_in"},
                          "internally tagged enum Trigger");
}

void read_json(const Node& node, WorkflowSignature& out) {
  Record record("WorkflowSignature");
  record.required("signer_did", out.signer_did);
  record.required("sig_b64", out.sig_b64);
  record.read(node);
}

void read_json(const Node& node, WorkflowConfig& out) {
  Record record("WorkflowConfig");
  record.required("id", out.id);
  record.required("name", out.name);
  record.with_default("description", out.description, "");
  record.required("steps", out.steps);
  record.optional("signature", out.signature);
  record.with_default("triggers", out.triggers, std::vector<Trigger>{});
  record.read(node);
}

WorkflowConfig parse(std::string_view bytes) {
  return util::json::read_text<WorkflowConfig>(bytes);
}

bool is_exec_capable(std::string_view step_kind) {
  static constexpr std::array<std::string_view, 6> kExecCapable = {
      "exec_command", "http_request", "local_move", "local_copy", "webhook_out", "fan_out_send"};
  return std::find(kExecCapable.begin(), kExecCapable.end(), step_kind) != kExecCapable.end();
}

bool requires_signature(const WorkflowConfig& workflow) {
  return std::any_of(workflow.steps.begin(), workflow.steps.end(),
                     [](const StepConfig& step) { return is_exec_capable(step.type); });
}

}  // namespace tarq::workflow
