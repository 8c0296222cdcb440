#include "workflow/canonical_bytes.hpp"

#include <charconv>
#include <cmath>

#include "platform/path_text.hpp"
#include "util/json/compact_writer.hpp"
#include "util/json/number_format.hpp"
#include "util/json_string.hpp"

namespace tarq::workflow {
namespace {

// Written straight from the record rather than through to_json_value: the members of each
// fixed type are listed below in ascending byte order, which is what the generic value's
// sorted keys would give (the tests hold the two forms equal).

void append_unsigned(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void append_string(std::string& out, std::string_view text) {
  util::append_json_string(out, text);
}

void append_backoff(std::string& out, const Backoff& backoff) {
  if (const auto* fixed = std::get_if<FixedBackoff>(&backoff)) {
    out += "{\"ms\":";
    append_unsigned(out, fixed->ms);
    out += ",\"type\":\"fixed\"}";
    return;
  }
  const auto& exponential = std::get<ExponentialBackoff>(backoff);
  out += "{\"initial_ms\":";
  append_unsigned(out, exponential.initial_ms);
  out += ",\"jitter\":";
  const auto jitter = static_cast<double>(exponential.jitter);
  if (std::isfinite(jitter))
    util::json::append_float64(out, jitter);
  else
    out += "null";
  out += ",\"max_ms\":";
  append_unsigned(out, exponential.max_ms);
  out += ",\"type\":\"exponential\"}";
}

void append_step(std::string& out, const StepConfig& step) {
  out += "{\"id\":";
  append_unsigned(out, step.id);
  out += ",\"params\":";
  util::json::append_compact(out, step.params);
  out += ",\"policy\":{\"backoff\":";
  append_backoff(out, step.policy.backoff);
  out += ",\"max_attempts\":";
  append_unsigned(out, step.policy.max_attempts);
  out += ",\"on_failure\":";
  append_string(out, to_string(step.policy.on_failure));
  out += "},\"type\":";
  append_string(out, step.type);
  out += '}';
}

void append_trigger(std::string& out, const Trigger& trigger) {
  out += '{';
  if (const auto* cron = std::get_if<CronTrigger>(&trigger)) {
    out += "\"cron\":";
    append_string(out, cron->cron);
    out += ',';
  } else if (const auto* watch = std::get_if<FileWatchTrigger>(&trigger)) {
    out += "\"events\":[";
    for (std::size_t i = 0; i < watch->events.size(); ++i) {
      if (i > 0)
        out += ',';
      append_string(out, to_string(watch->events[i]));
    }
    out += "],\"filter\":";
    append_string(out, watch->filter);
    out += ",\"path\":";
    append_string(out, platform::path_text_or_throw(watch->path));
    out += ',';
  } else if (const auto* incoming = std::get_if<IncomingTrigger>(&trigger)) {
    out += "\"sender\":";
    if (incoming->sender)
      append_string(out, *incoming->sender);
    else
      out += "null";
    out += ',';
  } else if (const auto* startup = std::get_if<StartupTrigger>(&trigger)) {
    out += "\"delay_ms\":";
    append_unsigned(out, startup->delay_ms);
    out += ',';
  }
  out += "\"type\":";
  append_string(out, type_name(trigger));
  out += '}';
}

}  // namespace

std::string canonical_bytes(const WorkflowConfig& workflow) {
  std::string out;
  out.reserve(256 + 256 * workflow.steps.size());
  out += "{\"description\":";
  append_string(out, workflow.description);
  out += ",\"id\":";
  append_string(out, workflow.id);
  out += ",\"name\":";
  append_string(out, workflow.name);
  out += ",\"steps\":[";
  for (std::size_t i = 0; i < workflow.steps.size(); ++i) {
    if (i > 0)
      out += ',';
    append_step(out, workflow.steps[i]);
  }
  out += "],\"triggers\":[";
  for (std::size_t i = 0; i < workflow.triggers.size(); ++i) {
    if (i > 0)
      out += ',';
    append_trigger(out, workflow.triggers[i]);
  }
  out += "]}";
  return out;
}

}  // namespace tarq::workflow
