#include "workflow/store/run_records.hpp"

#include <limits>

#include "util/json/parse.hpp"
#include "util/json/read_error.hpp"
#include "util/json_string.hpp"

namespace tarq::workflow::store {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

void append_member(std::string& out, std::string_view name) {
  out += ',';
  util::append_json_string(out, name);
  out += ':';
}

void append_member(std::string& out, std::string_view name, std::uint64_t number) {
  append_member(out, name);
  out += std::to_string(number);
}

void append_member(std::string& out, std::string_view name, std::string_view text) {
  append_member(out, name);
  util::append_json_string(out, text);
}

// Opens the object with its tag member; the caller appends the rest and closes it.
std::string open_tagged(std::string_view tag_name, std::string_view tag) {
  std::string out = "{";
  util::append_json_string(out, tag_name);
  out += ':';
  util::append_json_string(out, tag);
  return out;
}

std::optional<std::uint64_t> read_u64(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned())
    return std::nullopt;
  return found->get<std::uint64_t>();
}

std::optional<std::string> read_string(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

std::optional<RunState> read_detail(const nlohmann::json& object, std::string_view state,
                                    RunState run) {
  if (state == "started") {
    run.detail = RunState::Started{};
  } else if (state == "in_progress") {
    const auto step = read_u64(object, "current_step");
    if (!step || *step > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    run.detail = RunState::InProgress{static_cast<std::uint32_t>(*step)};
  } else if (state == "completed") {
    const auto at = read_u64(object, "completed_at_ms");
    if (!at)
      return std::nullopt;
    run.detail = RunState::Completed{*at};
  } else if (state == "failed" || state == "halted") {
    const auto at = read_u64(object, state == "failed" ? "failed_at_ms" : "halted_at_ms");
    auto reason = read_string(object, "reason");
    if (!at || !reason)
      return std::nullopt;
    if (state == "failed") {
      run.detail = RunState::Failed{*at, std::move(*reason)};
    } else {
      run.detail = RunState::Halted{*at, std::move(*reason)};
    }
  } else {
    return std::nullopt;
  }
  return run;
}

}  // namespace

std::string_view state_name(const RunState& state) {
  return std::visit(Overloaded{
                        [](const RunState::Started&) { return "started"; },
                        [](const RunState::InProgress&) { return "in_progress"; },
                        [](const RunState::Completed&) { return "completed"; },
                        [](const RunState::Failed&) { return "failed"; },
                        [](const RunState::Halted&) { return "halted"; },
                    },
                    state.detail);
}

std::string to_json(const RunState& state) {
  std::string out = open_tagged("state", state_name(state));
  append_member(out, "workflow_id", state.workflow_id);
  append_member(out, "started_at_ms", state.started_at_ms);
  std::visit(Overloaded{
                 [](const RunState::Started&) {},
                 [&](const RunState::InProgress& s) {
                   append_member(out, "current_step", s.current_step);
                 },
                 [&](const RunState::Completed& s) {
                   append_member(out, "completed_at_ms", s.completed_at_ms);
                 },
                 [&](const RunState::Failed& s) {
                   append_member(out, "failed_at_ms", s.failed_at_ms);
                   append_member(out, "reason", s.reason);
                 },
                 [&](const RunState::Halted& s) {
                   append_member(out, "halted_at_ms", s.halted_at_ms);
                   append_member(out, "reason", s.reason);
                 },
             },
             state.detail);
  out += '}';
  return out;
}

std::string to_json(const StepOutcome& outcome) {
  std::string out = std::visit(Overloaded{
                                   [](const StepOutcome::Success& s) {
                                     std::string json = open_tagged("outcome", "success");
                                     append_member(json, "attempt", s.attempt);
                                     append_member(json, "output");
                                     // Step outputs may carry paths that are not valid UTF-8;
                                     // recording the run matters more than those bytes.
                                     json += s.output.dump(
                                         -1, ' ', false, nlohmann::json::error_handler_t::replace);
                                     return json;
                                   },
                                   [](const StepOutcome::Failed& s) {
                                     std::string json = open_tagged("outcome", "failed");
                                     append_member(json, "attempts", s.attempts);
                                     append_member(json, "error", s.error);
                                     return json;
                                   },
                                   [](const StepOutcome::Halted& s) {
                                     std::string json = open_tagged("outcome", "halted");
                                     append_member(json, "reason", s.reason);
                                     return json;
                                   },
                               },
                               outcome.detail);
  append_member(out, "finished_at_ms", outcome.finished_at_ms);
  out += '}';
  return out;
}

std::string to_json(const RunView& view) {
  std::string out = "{";
  util::append_json_string(out, "run_id");
  out += ':';
  util::append_json_string(out, view.run_id);
  append_member(out, "workflow_id", view.workflow_id);
  append_member(out, "status", view.status);
  append_member(out, "started_at_ms", view.started_at_ms);
  append_member(out, "finished_at_ms");
  out += view.finished_at_ms ? std::to_string(*view.finished_at_ms) : "null";
  append_member(out, "current_step");
  out += view.current_step ? std::to_string(*view.current_step) : "null";
  append_member(out, "reason");
  if (view.reason) {
    util::append_json_string(out, *view.reason);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::optional<RunState> read_run_state(std::string_view json) {
  nlohmann::json value;
  try {
    value = util::json::parse_value(json);
  } catch (const util::json::ReadError&) {
    return std::nullopt;
  }
  if (!value.is_object())
    return std::nullopt;
  const auto state = read_string(value, "state");
  auto workflow_id = read_string(value, "workflow_id");
  const auto started_at_ms = read_u64(value, "started_at_ms");
  if (!state || !workflow_id || !started_at_ms)
    return std::nullopt;
  RunState run;
  run.workflow_id = std::move(*workflow_id);
  run.started_at_ms = *started_at_ms;
  return read_detail(value, *state, std::move(run));
}

RunView to_view(std::string run_id, const RunState& state) {
  RunView view;
  view.run_id = std::move(run_id);
  view.workflow_id = state.workflow_id;
  view.status = std::string(state_name(state));
  view.started_at_ms = state.started_at_ms;
  std::visit(Overloaded{
                 [](const RunState::Started&) {},
                 [&](const RunState::InProgress& s) { view.current_step = s.current_step; },
                 [&](const RunState::Completed& s) { view.finished_at_ms = s.completed_at_ms; },
                 [&](const RunState::Failed& s) {
                   view.finished_at_ms = s.failed_at_ms;
                   view.reason = s.reason;
                 },
                 [&](const RunState::Halted& s) {
                   view.finished_at_ms = s.halted_at_ms;
                   view.reason = s.reason;
                 },
             },
             state.detail);
  return view;
}

}  // namespace tarq::workflow::store
