#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json/node.hpp"

namespace tarq::workflow {

// What a run does when a step has finally failed.
enum class FailureAction { kAbort, kContinue, kEscalate };

// The file-change kinds a file_watch trigger reacts to.
enum class FileEvent { kCreated, kModified, kDeleted };

struct FixedBackoff {
  std::uint64_t ms = 0;

  bool operator==(const FixedBackoff&) const = default;
};

struct ExponentialBackoff {
  std::uint64_t initial_ms = 0;
  std::uint64_t max_ms = 0;
  float jitter = 0.0f;

  bool operator==(const ExponentialBackoff&) const = default;
};

// The delay between attempts; "type" is "fixed" or "exponential".
using Backoff = std::variant<FixedBackoff, ExponentialBackoff>;

struct StepPolicy {
  std::uint8_t max_attempts = 3;  // 0 behaves as 1
  Backoff backoff = ExponentialBackoff{500, 30000, 0.2f};
  FailureAction on_failure = FailureAction::kAbort;

  bool operator==(const StepPolicy&) const = default;
};

struct StepConfig {
  std::uint32_t id = 0;  // need not be unique
  std::string type;      // the step kind, looked up in the step registry
  StepPolicy policy;
  nlohmann::json params;  // interpreted only by the step kind; null when absent

  bool operator==(const StepConfig&) const = default;
};

struct ManualTrigger {
  bool operator==(const ManualTrigger&) const = default;
};

struct CronTrigger {
  std::string cron;

  bool operator==(const CronTrigger&) const = default;
};

struct FileWatchTrigger {
  std::filesystem::path path;
  std::string filter = "*";
  std::vector<FileEvent> events = {FileEvent::kCreated, FileEvent::kModified};

  bool operator==(const FileWatchTrigger&) const = default;
};

struct IncomingTrigger {
  std::optional<std::string> sender;

  bool operator==(const IncomingTrigger&) const = default;
};

struct StartupTrigger {
  std::uint64_t delay_ms = 0;

  bool operator==(const StartupTrigger&) const = default;
};

struct WebhookInTrigger {
  bool operator==(const WebhookInTrigger&) const = default;
};

// What starts a workflow; "type" is "manual", "cron", "file_watch", "incoming", "startup"
// or "webhook_in", in this variant order.
using Trigger = std::variant<ManualTrigger, CronTrigger, FileWatchTrigger, IncomingTrigger,
                             StartupTrigger, WebhookInTrigger>;

// A detached Ed25519 signature over the workflow's canonical bytes.
struct WorkflowSignature {
  std::string signer_did;
  std::string sig_b64;  // 64 bytes, standard base64 with padding

  bool operator==(const WorkflowSignature&) const = default;
};

// One workflow document. A plain value: whoever holds one owns it.
struct WorkflowConfig {
  std::string id;
  std::string name;
  std::string description;
  std::vector<StepConfig> steps;
  std::optional<WorkflowSignature> signature;
  std::vector<Trigger> triggers;

  bool operator==(const WorkflowConfig&) const = default;
};

// Reads one workflow document strictly: unknown members skipped at every level, defaults
// filled in, duplicates, missing members, wrong types and unknown variants refused with
// the reader's message and " at line L column C". Throws util::json::ReadError.
WorkflowConfig parse(std::string_view bytes);

// The same rules for a document that is one member of a larger record (the relay's
// workflow envelopes): use as a field of a util::json::Record.
void read_json(const util::json::Node& node, WorkflowConfig& out);

// The JSON names: "abort", "continue", "escalate"; "created", "modified", "deleted"; the
// "type" of a backoff or trigger ("exponential", "file_watch").
std::string_view to_string(FailureAction action);
std::string_view to_string(FileEvent event);
std::string_view type_name(const Backoff& backoff);
std::string_view type_name(const Trigger& trigger);

// The step kinds that run programs, make HTTP calls, copy or move files anywhere on the
// disk, or send to several agents; compared exactly. archive and encrypt write only where
// their own parameters say and are not among them.
bool is_exec_capable(std::string_view step_kind);

// True when any step's kind is exec-capable: such a workflow runs only when signed.
bool requires_signature(const WorkflowConfig& workflow);

}  // namespace tarq::workflow
