/*
 * Pauses a workflow until someone decides on it, using two files that share a random approval id.
 * The step writes "<id>.req" with the prompt and run details, then polls for "<id>.res" until a
 * decision appears or the time limit passes. An approval becomes the step's result, while a
 * rejection or a timeout is thrown as an error. File work goes through `util::run_blocking`, and
 * the wait between polls is an asynchronous timer.
 */
#include "workflow/steps/approval_gate.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/error.hpp"
#include "crypto/random.hpp"
#include "platform/data_dir.hpp"
#include "platform/file_in_use.hpp"
#include "platform/path_text.hpp"
#include "util/blocking.hpp"
#include "util/file_io.hpp"
#include "util/hex.hpp"
#include "util/json/record.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"
#include "workflow/steps/file_ops.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/logger.hpp"
#include "workflow/steps/step_params.hpp"
#include "workflow/steps/time_limit.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;

// Lower bound of the poll interval, so that a `poll_ms` of 0 does not turn the wait into a busy
// loop.
constexpr std::uint64_t kMinPollMs = 50;
constexpr std::uint64_t kLongestWaitMs = kLongestWaitSeconds * 1000;

struct ApprovalGateParams {
  std::string prompt;
  std::uint64_t ttl_sec = 600;
  std::uint64_t poll_ms = 2000;
  std::optional<std::string> approval_dir;
};

// Clean-up is best effort: a file that cannot be deleted must not replace the step's real outcome
// with a file error.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

class ApprovalGateStep : public Step {
 public:
  explicit ApprovalGateStep(ApprovalGateParams params) : params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const fs::path folder = params_.approval_dir ? platform::path_from_text(*params_.approval_dir)
                                                 : platform::data_dir() / "approvals";
    // Filled by position in the order of `ApprovalRequest`. `created_ms` is wall-clock time for
    // whoever reads the request; the deadline below does not use it.
    const ApprovalRequest request{new_approval_id(), util::unix_now_ms(), params_.prompt,
                                  context.run_id,    params_.ttl_sec,     context.workflow_id};
    const auto request_path = folder / (request.approval_id + ".req");
    const auto response_path = folder / (request.approval_id + ".res");
    // Captures locals by reference, which works because the coroutine frame keeps them alive while
    // it is suspended on the blocking call. The folder has to come first, since the request is
    // written into it.
    auto write_request = [&] {
      with_context("create approval_dir " + platform::path_text_lossy(folder),
                   [&] { create_folders(folder); });
      with_context("write approval req " + platform::path_text_lossy(request_path), [&] {
        util::write_file_atomically(request_path, approval_request_text(request));
      });
    };
    co_await util::run_blocking(std::move(write_request));
    kLog.info("approval gate awaiting decision", {{"workflow", context.workflow_id},
                                                  {"run", context.run_id},
                                                  {"approval", request.approval_id},
                                                  {"dir", platform::path_text_lossy(folder)}});

    // Counted from after the request is written, on the steady clock, so that setting the system
    // time neither shortens nor extends the wait.
    const auto deadline = std::chrono::steady_clock::now() + bounded_seconds(params_.ttl_sec);
    // A `poll_ms` of 10 becomes 50, while 2000 stays as it is. The upper bound also keeps a huge
    // unsigned value from turning negative in the signed millisecond count.
    const auto interval =
        std::chrono::milliseconds(std::clamp(params_.poll_ms, kMinPollMs, kLongestWaitMs));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
      if (std::chrono::steady_clock::now() >= deadline) {
        // Withdraws the request, so that nobody is asked to decide for a step that has already
        // given up.
        auto withdraw = [&request_path] { remove_quietly(request_path); };
        co_await util::run_blocking(std::move(withdraw));
        throw Error("approval `" + request.approval_id + "` timed out after " +
                    std::to_string(params_.ttl_sec) + " sec");
      }
      auto look = [&response_path] { return read_approval_response(response_path); };
      const auto response = co_await util::run_blocking(std::move(look));
      // No decision yet: sleep one interval, then start over with the deadline check.
      if (!response) {
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
        continue;
      }
      // Runs before the decision is examined, so a rejection removes both files just as an
      // approval does.
      auto clean_up = [&] {
        remove_quietly(request_path);
        remove_quietly(response_path);
      };
      co_await util::run_blocking(std::move(clean_up));
      if (!response->approved) {
        throw Error("approval `" + request.approval_id +
                    "` rejected: " + response->reason.value_or("no reason"));
      }
      // The result always has a `reason` member, JSON null when the response gave none.
      nlohmann::json reason = nullptr;
      if (response->reason)
        reason = *response->reason;
      co_return nlohmann::json{
          {"approval_id", request.approval_id}, {"approved", true}, {"reason", std::move(reason)}};
    }
  }

 private:
  ApprovalGateParams params_;
};

}  // namespace

// Reads a response through the strict record rules (found by argument-dependent lookup).
void read_json(const util::json::Node& node, ApprovalResponse& out) {
  util::json::Record record("ApprovalResponse");
  // Required, so a response that leaves out the decision is an error rather than a rejection by
  // default.
  record.required("approved", out.approved);
  record.optional("reason", out.reason);
  record.read(node);
}

std::string new_approval_id() {
  std::array<std::uint8_t, 16> bytes{};
  crypto::fill_random(bytes);
  const auto hex = util::hex_encode(bytes);
  // Hexadecimal text starting "000af3" is cut to "af3", so ids vary in length. If every digit is
  // zero, one "0" is kept so that the file names never lose their id.
  const auto first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

std::string approval_request_text(const ApprovalRequest& request) {
  // `nlohmann::json` sorts object members by key. The output order therefore comes from the names,
  // not from this list, and matches the struct because its members are alphabetical too.
  const nlohmann::json object{
      {"approval_id", request.approval_id}, {"created_ms", request.created_ms},
      {"prompt", request.prompt},           {"run_id", request.run_id},
      {"ttl_sec", request.ttl_sec},         {"workflow_id", request.workflow_id}};
  return object.dump(2);
}

std::optional<ApprovalResponse> read_approval_response(const fs::path& path) {
  // Opened by the path itself: its narrow text would be read in the ANSI code page on Windows.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // Not there yet, or held by its writer for a moment: looked at again at the next poll.
    if (errno == ENOENT || platform::open_refused_for_now(errno))
      return std::nullopt;
    throw Error({"read approval response", std::strerror(errno)});
  }
  // One byte past the cap tells a file at the limit from a larger one.
  std::string text(kMaxApprovalResponseBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail flags, which is the normal case here;
  // only `bad()` signals a real read error.
  if (file.bad())
    throw Error({"read approval response", std::strerror(errno)});
  const auto length = static_cast<std::size_t>(file.gcount());
  text.resize(length);
  return with_context("parse approval response " + platform::path_text_lossy(path), [&] {
    // The cap is 65536 bytes and the buffer holds 65537. A file of exactly 65536 passes, while any
    // larger one fills the buffer and is refused without being read further.
    if (length > kMaxApprovalResponseBytes) {
      throw Error("larger than " + std::to_string(kMaxApprovalResponseBytes) + " bytes");
    }
    return util::json::read_text<ApprovalResponse>(text);
  });
}

std::unique_ptr<Step> build_approval_gate_step(const nlohmann::json& params) {
  ApprovalGateParams p;
  util::json::Record record("ApprovalGateParams");
  record.required("prompt", p.prompt);
  // The defaults here and below repeat the initializers in `ApprovalGateParams`; change both
  // together.
  record.with_default("ttl_sec", p.ttl_sec, std::uint64_t{600});
  record.with_default("poll_ms", p.poll_ms, std::uint64_t{2000});
  record.optional("approval_dir", p.approval_dir);
  read_step_params("approval_gate", record, params);
  return std::make_unique<ApprovalGateStep>(std::move(p));
}

}  // namespace tarq::workflow::steps
