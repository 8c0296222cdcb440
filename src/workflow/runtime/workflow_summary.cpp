/*
 * Turns a workflow into a listing row, and a row into one JSON object assembled directly in a
 * string.
 */
#include "workflow/runtime/workflow_summary.hpp"

#include "util/json_string.hpp"

namespace tarq::workflow::runtime {

WorkflowSummary summarize(const WorkflowConfig& workflow) {
  // Filled by position: the order must match the struct, and swapping the two flags at the end
  // would still compile.
  return {workflow.id,
          workflow.name,
          workflow.description,
          workflow.steps.size(),
          requires_signature(workflow),
          workflow.signature.has_value()};
}

std::string to_json(const WorkflowSummary& summary) {
  std::string out = "{\"id\":";
  util::append_json_string(out, summary.id);
  // Each later member brings its own leading comma.
  out += ",\"name\":";
  util::append_json_string(out, summary.name);
  out += ",\"description\":";
  util::append_json_string(out, summary.description);
  out += ",\"step_count\":" + std::to_string(summary.step_count);
  out += ",\"requires_signature\":";
  out += summary.requires_signature ? "true" : "false";
  out += ",\"signed\":";
  out += summary.signed_ ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace tarq::workflow::runtime
