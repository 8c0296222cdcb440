/*
 * Defines the JSON form of run states, step outcomes and listing rows, and flattens a state into a
 * listing row. One describe_members overload per type names its members, and the same description
 * drives both writing and reading, so the two cannot drift apart. Writing passes through
 * CompactMembers, which builds the text piece by piece; reading parses first and then fills a
 * default-constructed state. The name tables are tied by position to the variants they label.
 */
#include "workflow/store/run_records.hpp"

#include <concepts>

#include "util/json/member_reader.hpp"
#include "util/json/members.hpp"
#include "util/json/number_format.hpp"
#include "util/json/parse.hpp"
#include "util/json/read_error.hpp"
#include "util/json_string.hpp"

namespace tarq::workflow::store {

using util::json::MaybeConst;

// The members of each record, in the order they are written.

constexpr std::string_view kStateNames[] = {"started", "in_progress", "completed", "failed",
                                            "halted"};
// Entries follow the order of the alternatives in StepOutcome::detail; a new alternative needs its
// name at the same position, here and likewise in kStateNames.
constexpr std::string_view kOutcomeNames[] = {"success", "failed", "halted"};

// Started has no members, yet it needs an overload because the description of RunState covers
// whichever alternative is held.
void describe_members(auto&, MaybeConst<RunState::Started> auto&) {}

void describe_members(auto& m, MaybeConst<RunState::InProgress> auto& state) {
  m.required("current_step", state.current_step);
}

void describe_members(auto& m, MaybeConst<RunState::Completed> auto& state) {
  m.required("completed_at_ms", state.completed_at_ms);
}

void describe_members(auto& m, MaybeConst<RunState::Failed> auto& state) {
  m.required("failed_at_ms", state.failed_at_ms);
  m.required("reason", state.reason);
}

void describe_members(auto& m, MaybeConst<RunState::Halted> auto& state) {
  m.required("halted_at_ms", state.halted_at_ms);
  m.required("reason", state.reason);
}

// The tag comes first because a reader must know which alternative to create before `alternative`
// can fill it. A run at step 2 is written as
// {"state":"in_progress","workflow_id":"w","started_at_ms":5,"current_step":2}.
void describe_members(auto& m, MaybeConst<RunState> auto& state) {
  m.tag("state", state.detail, {kStateNames, "internally tagged enum RunState"});
  m.required("workflow_id", state.workflow_id);
  m.required("started_at_ms", state.started_at_ms);
  m.alternative(state.detail);
}

void describe_members(auto& m, MaybeConst<StepOutcome::Success> auto& outcome) {
  m.required("attempt", outcome.attempt);
  m.required("output", outcome.output);
}

void describe_members(auto& m, MaybeConst<StepOutcome::Failed> auto& outcome) {
  m.required("attempts", outcome.attempts);
  m.required("error", outcome.error);
}

void describe_members(auto& m, MaybeConst<StepOutcome::Halted> auto& outcome) {
  m.required("reason", outcome.reason);
}

// Unlike in RunState, the alternative's members come before the shared one:
// {"outcome":"halted","reason":"r","finished_at_ms":9}.
void describe_members(auto& m, MaybeConst<StepOutcome> auto& outcome) {
  m.tag("outcome", outcome.detail, {kOutcomeNames, "internally tagged enum StepOutcome"});
  m.alternative(outcome.detail);
  m.required("finished_at_ms", outcome.finished_at_ms);
}

void describe_members(auto& m, MaybeConst<RunView> auto& view) {
  m.required("run_id", view.run_id);
  m.required("workflow_id", view.workflow_id);
  m.required("status", view.status);
  m.required("started_at_ms", view.started_at_ms);
  m.defaulted("finished_at_ms", view.finished_at_ms);
  m.defaulted("current_step", view.current_step);
  m.defaulted("reason", view.reason);
}

namespace {

// Merges several lambdas into one callable for std::visit; an alternative that no lambda accepts
// is then a compile error.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Compact JSON with the members in declaration order.
template <std::unsigned_integral Unsigned>
void append(std::string& out, Unsigned number) {
  util::json::append_unsigned(out, number);
}

void append(std::string& out, std::string_view text) {
  util::append_json_string(out, text);
}

// A generic value only as itself: it would take a string as well.
template <std::same_as<nlohmann::json> Generic>
void append(std::string& out, const Generic& generic) {
  // Step outputs may carry paths that are not valid UTF-8; recording the run matters more
  // than those bytes.
  out += generic.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Receives the members one after another and appends them to `out`, which is not complete JSON
// until compact_json adds the closing brace.
struct CompactMembers {
  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    append(out, value);
  }

  // An absent member is written as null.
  template <class T>
  void member(std::string_view name, const std::optional<T>& value) {
    key(name);
    if (!value)
      out += "null";
    else
      append(out, *value);
  }

  void key(std::string_view name) {
    // Empty output marks the first member, so it gets the opening brace and later ones a comma.
    // The opening brace therefore depends on at least one member being written, which the required
    // members of each record ensure.
    out += out.empty() ? '{' : ',';
    util::append_json_string(out, name);
    out += ':';
  }

  std::string out;
};

template <class Record>
std::string compact_json(const Record& record) {
  CompactMembers members;
  util::json::write_members(members, record);
  members.out += '}';
  // The explicit move is needed: returning a member of a local object would otherwise copy the
  // string.
  return std::move(members.out);
}

}  // namespace

// The variant's index picks the name, so a Failed state, index 3, gives "failed".
std::string_view state_name(const RunState& state) {
  return kStateNames[state.detail.index()];
}

std::string to_json(const RunState& state) {
  return compact_json(state);
}

std::string to_json(const StepOutcome& outcome) {
  return compact_json(outcome);
}

std::string to_json(const RunView& view) {
  return compact_json(view);
}

std::optional<RunState> read_run_state(std::string_view json) {
  RunState state;
  try {
    util::json::read_members(util::json::parse(json), state);
  } catch (const util::json::ReadError&) {
    // Members read before the failure may already be in `state`; returning nullopt drops that
    // half-filled record. Exceptions other than ReadError pass through to the caller.
    return std::nullopt;
  }
  return state;
}

RunView to_view(std::string run_id, const RunState& state) {
  RunView view;
  view.run_id = std::move(run_id);
  view.workflow_id = state.workflow_id;
  view.status = std::string(state_name(state));
  view.started_at_ms = state.started_at_ms;
  // The three end states store their time under different names, and all land in finished_at_ms. A
  // run that failed at 900 gets status "failed", finished_at_ms 900 and its reason, while
  // current_step stays empty and is later written as null. A started run leaves all three optional
  // fields empty.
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
