/*
 * Reads workflow text into a WorkflowConfig through the member lists in workflow_members.hpp, and
 * answers questions about names and signing. The read_json overloads are the hooks by which the
 * generic reader descends into nested records and enums.
 */
#include "workflow/workflow_config.hpp"

#include <algorithm>
#include <array>

#include "util/json/member_reader.hpp"
#include "util/json/parse.hpp"
#include "workflow/workflow_members.hpp"

namespace tarq::workflow {

using util::json::Node;

std::string_view to_string(FailureAction action) {
  return util::json::name_of(action);
}

std::string_view to_string(FileEvent event) {
  return util::json::name_of(event);
}

std::string_view type_name(const Backoff& backoff) {
  // The variant index is the position in the name list, so FixedBackoff, index 0, gives "fixed";
  // both orders must change together.
  return kBackoffNames[backoff.index()];
}

std::string_view type_name(const Trigger& trigger) {
  return kTriggerNames[trigger.index()];
}

// Where the util::json readers of vectors, optionals and record members find the types
// declared in workflow_members.hpp.
template <util::json::Described T>
void read_json(const Node& node, T& out) {
  util::json::read_members(node, out);
}

template <util::json::Named Enum>
void read_json(const Node& node, Enum& out) {
  util::json::read_name(node, out);
}

// Not a template, so other source files can link to it through its header declaration.
void read_json(const Node& node, WorkflowConfig& out) {
  util::json::read_members(node, out);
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
  // One exec-capable step is enough, and a workflow without steps gives false.
  return std::any_of(workflow.steps.begin(), workflow.steps.end(),
                     [](const StepConfig& step) { return is_exec_capable(step.type); });
}

}  // namespace tarq::workflow
