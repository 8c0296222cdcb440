/*
 * Each describe_members overload passes one type's fields, with their JSON names, to a visitor
 * `m`, which decides what a required, defaulted or tagged member means. Because the object may be
 * const or mutable, one list serves both reading and writing. The name arrays work by position,
 * matching enumerators or variant alternatives. The order of calls in an overload is the member
 * order of the indented document.
 */
#pragma once

// The JSON members of every workflow document type, declared once (see
// util/json/members.hpp). The strict reader, the indented writer, the generic value and
// the canonical bytes are all derived from these lists; defaults are the initializers in
// workflow_config.hpp.

#include <string_view>

#include "util/json/members.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow {

using util::json::MaybeConst;

// Entries stand in enumerator order: kContinue has value 1 and so takes "continue". A new
// enumerator needs its name at the same position.
inline constexpr std::string_view kFailureActionNames[] = {"abort", "continue", "escalate"};
inline constexpr std::string_view kFileEventNames[] = {"created", "modified", "deleted"};
inline constexpr std::string_view kBackoffTypes[] = {"fixed", "exponential"};
// Same order as the Trigger variant, since type_name indexes this list with trigger.index(): a
// FileWatchTrigger has index 2 and gives "file_watch".
inline constexpr std::string_view kTriggerTypes[] = {"manual",   "cron",    "file_watch",
                                                     "incoming", "startup", "webhook_in"};

// The argument only selects the overload by its type; its value is not used.
constexpr util::json::Names names_of(FailureAction) {
  return {kFailureActionNames, "enum FailureAction"};
}

constexpr util::json::Names names_of(FileEvent) {
  return {kFileEventNames, "enum FileEvent"};
}

inline constexpr util::json::Names kBackoffNames = {kBackoffTypes,
                                                    "internally tagged enum Backoff"};
inline constexpr util::json::Names kTriggerNames = {kTriggerTypes,
                                                    "internally tagged enum Trigger"};

void describe_members(auto& m, MaybeConst<FixedBackoff> auto& backoff) {
  m.required("ms", backoff.ms);
}

void describe_members(auto& m, MaybeConst<ExponentialBackoff> auto& backoff) {
  m.required("initial_ms", backoff.initial_ms);
  m.required("max_ms", backoff.max_ms);
  // The struct's own initializer for jitter is 0; the 0.2 belongs to the complete backoff that
  // StepPolicy starts with.
  m.defaulted("jitter", backoff.jitter);
}

// The tag is handled before the alternative's own members, which share its object, as in
// {"type":"fixed","ms":500}.
void describe_members(auto& m, MaybeConst<Backoff> auto& backoff) {
  m.tag("type", backoff, kBackoffNames);
  m.alternative(backoff);
}

void describe_members(auto& m, MaybeConst<StepPolicy> auto& policy) {
  m.record("StepPolicy");
  m.defaulted("max_attempts", policy.max_attempts);
  m.defaulted("backoff", policy.backoff);
  m.defaulted("on_failure", policy.on_failure);
}

void describe_members(auto& m, MaybeConst<StepConfig> auto& step) {
  m.record("StepConfig");
  m.required("id", step.id);
  m.required("type", step.type);
  m.defaulted("policy", step.policy);
  m.defaulted("params", step.params);
}

// No members beyond the tag, but the overload must exist because every alternative of Trigger is
// described.
void describe_members(auto&, MaybeConst<ManualTrigger> auto&) {}

void describe_members(auto& m, MaybeConst<CronTrigger> auto& trigger) {
  m.required("cron", trigger.cron);
}

void describe_members(auto& m, MaybeConst<FileWatchTrigger> auto& trigger) {
  m.required("path", trigger.path);
  m.defaulted("filter", trigger.filter);
  // When left out, this means created and modified, so a workflow that reacts to deletions has to
  // list them.
  m.defaulted("events", trigger.events);
}

void describe_members(auto& m, MaybeConst<IncomingTrigger> auto& trigger) {
  m.defaulted("sender", trigger.sender);
}

void describe_members(auto& m, MaybeConst<StartupTrigger> auto& trigger) {
  m.defaulted("delay_ms", trigger.delay_ms);
}

void describe_members(auto&, MaybeConst<WebhookInTrigger> auto&) {}

void describe_members(auto& m, MaybeConst<Trigger> auto& trigger) {
  m.tag("type", trigger, kTriggerNames);
  m.alternative(trigger);
}

void describe_members(auto& m, MaybeConst<WorkflowSignature> auto& signature) {
  m.record("WorkflowSignature");
  m.required("signer_did", signature.signer_did);
  m.required("sig_b64", signature.sig_b64);
}

void describe_members(auto& m, MaybeConst<WorkflowConfig> auto& workflow) {
  m.record("WorkflowConfig");
  m.required("id", workflow.id);
  m.required("name", workflow.name);
  m.defaulted("description", workflow.description);
  m.required("steps", workflow.steps);
  m.defaulted("signature", workflow.signature);
  // Left out, this is an empty list, and fire_webhook then refuses the workflow.
  m.defaulted("triggers", workflow.triggers);
}

}  // namespace tarq::workflow
