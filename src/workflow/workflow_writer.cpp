#include "workflow/workflow_writer.hpp"

#include <cmath>

#include "platform/path_text.hpp"
#include "util/json/pretty_writer.hpp"

namespace tarq::workflow {
namespace {

using util::json::PrettyWriter;

void write(PrettyWriter& out, const Backoff& backoff) {
  out.begin_object();
  out.key("type");
  out.string(type_name(backoff));
  if (const auto* fixed = std::get_if<FixedBackoff>(&backoff)) {
    out.key("ms");
    out.unsigned_integer(fixed->ms);
  } else {
    const auto& exponential = std::get<ExponentialBackoff>(backoff);
    out.key("initial_ms");
    out.unsigned_integer(exponential.initial_ms);
    out.key("max_ms");
    out.unsigned_integer(exponential.max_ms);
    out.key("jitter");
    out.float32(exponential.jitter);
  }
  out.end_object();
}

void write(PrettyWriter& out, const StepConfig& step) {
  out.begin_object();
  out.key("id");
  out.unsigned_integer(step.id);
  out.key("type");
  out.string(step.type);
  out.key("policy");
  out.begin_object();
  out.key("max_attempts");
  out.unsigned_integer(step.policy.max_attempts);
  out.key("backoff");
  write(out, step.policy.backoff);
  out.key("on_failure");
  out.string(to_string(step.policy.on_failure));
  out.end_object();
  out.key("params");
  out.value(step.params);
  out.end_object();
}

void write(PrettyWriter& out, const Trigger& trigger) {
  out.begin_object();
  out.key("type");
  out.string(type_name(trigger));
  if (const auto* cron = std::get_if<CronTrigger>(&trigger)) {
    out.key("cron");
    out.string(cron->cron);
  } else if (const auto* watch = std::get_if<FileWatchTrigger>(&trigger)) {
    out.key("path");
    out.string(platform::path_text_or_throw(watch->path));
    out.key("filter");
    out.string(watch->filter);
    out.key("events");
    out.begin_array();
    for (const auto event : watch->events)
      out.string(to_string(event));
    out.end_array();
  } else if (const auto* incoming = std::get_if<IncomingTrigger>(&trigger)) {
    out.key("sender");
    if (incoming->sender)
      out.string(*incoming->sender);
    else
      out.null();
  } else if (const auto* startup = std::get_if<StartupTrigger>(&trigger)) {
    out.key("delay_ms");
    out.unsigned_integer(startup->delay_ms);
  }
  out.end_object();
}

nlohmann::json backoff_value(const Backoff& backoff) {
  nlohmann::json value = {{"type", type_name(backoff)}};
  if (const auto* fixed = std::get_if<FixedBackoff>(&backoff)) {
    value["ms"] = fixed->ms;
  } else {
    const auto& exponential = std::get<ExponentialBackoff>(backoff);
    value["initial_ms"] = exponential.initial_ms;
    value["max_ms"] = exponential.max_ms;
    const auto jitter = static_cast<double>(exponential.jitter);
    value["jitter"] = std::isfinite(jitter) ? nlohmann::json(jitter) : nlohmann::json(nullptr);
  }
  return value;
}

nlohmann::json trigger_value(const Trigger& trigger) {
  nlohmann::json value = {{"type", type_name(trigger)}};
  if (const auto* cron = std::get_if<CronTrigger>(&trigger)) {
    value["cron"] = cron->cron;
  } else if (const auto* watch = std::get_if<FileWatchTrigger>(&trigger)) {
    value["path"] = platform::path_text_or_throw(watch->path);
    value["filter"] = watch->filter;
    auto events = nlohmann::json::array();
    for (const auto event : watch->events)
      events.push_back(to_string(event));
    value["events"] = std::move(events);
  } else if (const auto* incoming = std::get_if<IncomingTrigger>(&trigger)) {
    value["sender"] = incoming->sender ? nlohmann::json(*incoming->sender) : nullptr;
  } else if (const auto* startup = std::get_if<StartupTrigger>(&trigger)) {
    value["delay_ms"] = startup->delay_ms;
  }
  return value;
}

}  // namespace

std::string to_pretty_json(const WorkflowConfig& workflow) {
  PrettyWriter out;
  out.begin_object();
  out.key("id");
  out.string(workflow.id);
  out.key("name");
  out.string(workflow.name);
  out.key("description");
  out.string(workflow.description);
  out.key("steps");
  out.begin_array();
  for (const auto& step : workflow.steps)
    write(out, step);
  out.end_array();
  out.key("signature");
  if (workflow.signature) {
    out.begin_object();
    out.key("signer_did");
    out.string(workflow.signature->signer_did);
    out.key("sig_b64");
    out.string(workflow.signature->sig_b64);
    out.end_object();
  } else {
    out.null();
  }
  out.key("triggers");
  out.begin_array();
  for (const auto& trigger : workflow.triggers)
    write(out, trigger);
  out.end_array();
  out.end_object();
  return out.take();
}

nlohmann::json to_json_value(const WorkflowConfig& workflow) {
  auto steps = nlohmann::json::array();
  for (const auto& step : workflow.steps) {
    steps.push_back({{"id", step.id},
                     {"type", step.type},
                     {"policy",
                      {{"max_attempts", step.policy.max_attempts},
                       {"backoff", backoff_value(step.policy.backoff)},
                       {"on_failure", to_string(step.policy.on_failure)}}},
                     {"params", step.params}});
  }
  auto triggers = nlohmann::json::array();
  for (const auto& trigger : workflow.triggers)
    triggers.push_back(trigger_value(trigger));
  nlohmann::json signature = nullptr;
  if (workflow.signature) {
    signature = {{"signer_did", workflow.signature->signer_did},
                 {"sig_b64", workflow.signature->sig_b64}};
  }
  return {{"id", workflow.id},
          {"name", workflow.name},
          {"description", workflow.description},
          {"steps", std::move(steps)},
          {"signature", std::move(signature)},
          {"triggers", std::move(triggers)}};
}

}  // namespace tarq::workflow
