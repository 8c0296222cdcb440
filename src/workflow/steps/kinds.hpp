#pragma once

// The step kinds' builders, for the registry (see `StepBuilder` for what each does with
// its params and what it throws).

#include <memory>
#include <nlohmann/json.hpp>

#include "net/proxy.hpp"
#include "workflow/steps/step.hpp"

namespace tarq::workflow::steps {

// Logs "workflow notify" with the message and its channel ("log" when none is given). The
// channel is only a label; nothing is sent anywhere.
std::unique_ptr<Step> build_notify_step(const nlohmann::json& params);

// `archive_file` as a step.
std::unique_ptr<Step> build_archive_step(const nlohmann::json& params);

// Lists the files of `from_dir` (see `scan_dir`) into `output_var`.
std::unique_ptr<Step> build_collect_step(const nlohmann::json& params);

// Keeps the entries of the list in `input_var` that satisfy the conditions and writes them
// to `output_var` (to `input_var` itself when none is given).
std::unique_ptr<Step> build_filter_step(const nlohmann::json& params);

// Seals every file of a file list to one P-384 public key and writes each sealed copy into
// `output_dir` as its name + ".pqc". Throws `Error` for params that do not read or a key
// that is not 97 bytes of hexadecimal text.
std::unique_ptr<Step> build_encrypt_step(const nlohmann::json& params);

// Tests a run variable; a failed test halts the run with `reason` or "predicate failed on
// var `<var>`". Throws "condition op `Gt` requires `value`" and the like for a comparing
// op without an operand.
std::unique_ptr<Step> build_condition_step(const nlohmann::json& params);

// Writes a request file into the approval folder (`approval_dir`, or "approvals" in the
// data directory) and waits for the response file, looking at once and then every
// `poll_ms` (at least 50) until `ttl_sec` runs out.
std::unique_ptr<Step> build_approval_gate_step(const nlohmann::json& params);

// Starts a program without a shell, captures its exit code and both output streams into
// the run variable `output_var`.
std::unique_ptr<Step> build_exec_command_step(const nlohmann::json& params);

// One HTTP request through `proxies`; the response (status, headers, the body cut to
// `max_body_bytes`) goes into the run variable `output_var`.
std::unique_ptr<Step> build_proxied_http_request_step(const nlohmann::json& params,
                                                      const net::ProxySettings& proxies);
// The same over direct connections.
std::unique_ptr<Step> build_http_request_step(const nlohmann::json& params);

// Moves (renames, or copies and removes) one file (`from` → `to`) or every file of the
// list in `input_var` into `to_dir`, writing one result entry per file to `output_var`.
std::unique_ptr<Step> build_local_move_step(const nlohmann::json& params);

// Copies one file (`from` → `to`) or every file of the list in `input_var` into `to_dir`,
// writing one result entry per file to `output_var`.
std::unique_ptr<Step> build_local_copy_step(const nlohmann::json& params);

// Sends a JSON notice (by default the run's identity and variables) through `proxies` and
// records the answer in the run variable `output_var`.
std::unique_ptr<Step> build_proxied_webhook_out_step(const nlohmann::json& params,
                                                     const net::ProxySettings& proxies);
// The same over direct connections.
std::unique_ptr<Step> build_webhook_out_step(const nlohmann::json& params);

}  // namespace tarq::workflow::steps
