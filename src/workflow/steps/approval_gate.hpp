#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarq::workflow::steps {

// The largest response file that is read; a larger one is a parse failure.
inline constexpr std::size_t kMaxApprovalResponseBytes = 64 * 1024;

// The content of "<approval_id>.res", written by whoever decides.
struct ApprovalResponse {
  bool approved = false;
  std::optional<std::string> reason;
};

struct ApprovalRequest {
  std::string approval_id;
  std::uint64_t created_ms = 0;
  std::string prompt;
  std::string run_id;
  std::uint64_t ttl_sec = 0;
  std::string workflow_id;
};

// A fresh id: 128 random bits in lower-case hexadecimal without leading zeros.
std::string new_approval_id();

// The text of "<approval_id>.req": a JSON object indented by two spaces, members in the
// order of `ApprovalRequest`.
std::string approval_request_text(const ApprovalRequest& request);

// The decision in the response file at `path`, or nullopt while there is none. Blocking.
// Throws "read approval response: <reason>" when the file cannot be read, and
// "parse approval response <path>: <problem>" when it is not a response (also when it is
// larger than `kMaxApprovalResponseBytes`).
std::optional<ApprovalResponse> read_approval_response(const std::filesystem::path& path);

}  // namespace tarq::workflow::steps
