/*
 * Sends lists of files to other agents through the relay, as two step kinds: one recipient, or
 * several. Both runs take the same path: find the input list, copy it, deliver the files one after
 * another, collect a result entry for each delivery, store the entries, and only then decide
 * whether the step failed. A failed transfer is recorded and the loop goes on, while a malformed
 * list entry or a cancellation ends the run at once.
 */
#include "relay_steps/send_steps.hpp"

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "transfer/send/send_file.hpp"
#include "util/json/record.hpp"
#include "util/log.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::relay_steps {
namespace {

using nlohmann::json;
using workflow::steps::RunContext;
using workflow::steps::Step;
using workflow::steps::StepResult;

constexpr log::Logger kLog("tarq_agent::relay_steps");

struct SendParams {
  // Names the run variable that holds the list, not the list itself; it is looked up when the step
  // runs.
  std::string input_var;
  std::string output_var;
  std::string recipient_agent_id;
};

struct FanOutParams {
  std::string input_var;
  std::vector<std::string> recipient_agent_ids;
  std::string output_var;
};

SendParams read_send_params(const json& params) {
  SendParams p;
  util::json::Record record("SendParams");
  record.with_default("input_var", p.input_var, "files");
  record.with_default("output_var", p.output_var, "sent");
  record.required("recipient_agent_id", p.recipient_agent_id);
  workflow::steps::read_step_params("send", record, params);
  return p;
}

FanOutParams read_fan_out_params(const json& params) {
  FanOutParams p;
  util::json::Record record("FanOutParams");
  record.with_default("input_var", p.input_var, "files");
  record.required("recipient_agent_ids", p.recipient_agent_ids);
  record.with_default("output_var", p.output_var, "fanout");
  workflow::steps::read_step_params("fan_out_send", record, params);
  // Refused while the step is built: at run time an empty list would make the total 0, and the
  // step would succeed without sending anything.
  if (p.recipient_agent_ids.empty())
    throw Error("fan_out_send: recipient_agent_ids must be non-empty");
  return p;
}

// The `path` text of a list entry; an entry without one fails the step with
// `missing_path` + its JSON text.
std::string file_path(const json& file, const std::string& missing_path) {
  // An entry that is no object gets `end()`, and the checks below run left to right, so `path` is
  // dereferenced only when it points at a member.
  const auto path = file.is_object() ? file.find("path") : file.end();
  if (!file.is_object() || path == file.end() || !path->is_string())
    throw Error(missing_path + file.dump());
  return path->get<std::string>();
}

// One transfer: the message id, or the error text when it failed. Cancellation is not a
// failure of the file: it ends the step.
struct Delivery {
  // Stays empty when the transfer throws.
  std::string msg_id;
  // Unset means delivered; the callers count and report by this alone.
  std::optional<std::string> error;
};

boost::asio::awaitable<Delivery> deliver(const api::RelayClient& relay,
                                         const std::string& own_agent_id,
                                         const std::string& recipient, const std::string& path) {
  Delivery delivery;
  std::exception_ptr failure;
  try {
    // The path is converted inside the try as well, so a text that cannot become a path counts as
    // a failure of this one file.
    delivery.msg_id = co_await transfer::send::send_file(relay, own_agent_id, recipient,
                                                         platform::path_from_text(path));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Recorded as an ordinary error, a cancellation would let the caller's loop start the next
    // transfer.
    if (is_cancellation(failure))
      std::rethrow_exception(failure);
    delivery.error = error_text(failure);
  }
  co_return delivery;
}

// An entry holds either `error` or `msg_id`, never both, and `ok` tells which: a delivered file
// gives {"msg_id": "m1", "ok": true, "path": "a.txt"}.
json result_entry(const Delivery& delivery, const std::string& path) {
  if (delivery.error)
    return {{"error", *delivery.error}, {"ok", false}, {"path", path}};
  return {{"msg_id", delivery.msg_id}, {"ok", true}, {"path", path}};
}

class SendStep final : public Step {
 public:
  SendStep(std::shared_ptr<const api::RelayClient> relay, std::string own_agent_id,
           SendParams params)
      : relay_(std::move(relay)), own_agent_id_(std::move(own_agent_id)), p_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto input = context.vars.find(p_.input_var);
    if (input == context.vars.end() || !input->second.is_array())
      throw Error("send: input_var `" + p_.input_var + "` is missing or not an array");
    const auto& recipient = p_.recipient_agent_id;
    kLog.info(
        "send step starting",
        {{"input_var", p_.input_var}, {"count", input->second.size()}, {"recipient", recipient}});
    // A copy, since the run is suspended during each transfer and the loop must not depend on the
    // variable staying unchanged meanwhile.
    const json files = input->second;
    std::uint64_t sent = 0, failed = 0;
    json entries = json::array();
    for (const auto& file : files) {
      // A malformed entry throws in mid-list: the files before it have already been through their
      // transfers, and `output_var` is not written.
      const auto path = file_path(file, "send: file entry missing `path`: ");
      const auto delivery = co_await deliver(*relay_, own_agent_id_, recipient, path);
      if (delivery.error) {
        ++failed;
        kLog.warn("send failed",
                  {{"error", *delivery.error}, {"path", path}, {"recipient", recipient}});
      } else {
        ++sent;
        kLog.info("send delivered",
                  {{"msg_id", delivery.msg_id}, {"path", path}, {"recipient", recipient}});
      }
      entries.push_back(result_entry(delivery, path));
    }
    const std::uint64_t total = files.size();
    // Stored before the check below, so the errors of the single files can still be read from the
    // variable when the step fails.
    context.vars[p_.output_var] = std::move(entries);
    // One success is enough: 1 of 3 returns sent 1, failed 2, total 3, while 0 of 3 throws. An
    // empty list has total 0 and succeeds with an empty result list.
    if (total > 0 && sent == 0) {
      throw Error("send: 0/" + std::to_string(total) + " files delivered to `" + recipient + "`");
    }
    co_return json{{"failed", failed},
                   {"output_var", p_.output_var},
                   {"recipient", recipient},
                   {"sent", sent},
                   {"total", total}};
  }

 private:
  std::shared_ptr<const api::RelayClient> relay_;
  std::string own_agent_id_;
  SendParams p_;
};

class FanOutSendStep final : public Step {
 public:
  FanOutSendStep(std::shared_ptr<const api::RelayClient> relay, std::string own_agent_id,
                 FanOutParams params)
      : relay_(std::move(relay)), own_agent_id_(std::move(own_agent_id)), p_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto input = context.vars.find(p_.input_var);
    if (input == context.vars.end() || !input->second.is_array())
      throw Error("fan_out_send: input_var `" + p_.input_var + "` missing or not an array");
    // The copy also keeps `files.size()` right at the end, when `output_var` names the same
    // variable as `input_var`: with 2 files and 3 recipients that variable then holds 6 entries,
    // but the result must still say 2 files.
    const json files = input->second;
    std::uint64_t delivered = 0, failed = 0;
    json entries = json::array();
    for (const auto& file : files) {
      const auto path = file_path(file, "fan_out_send: file entry missing `path`: ");
      // Files outside, recipients inside: files a, b and recipients x, y give the entries a-x,
      // a-y, b-x, b-y. A recipient listed twice is sent the file twice.
      for (const auto& recipient : p_.recipient_agent_ids) {
        const auto delivery = co_await deliver(*relay_, own_agent_id_, recipient, path);
        ++(delivery.error ? failed : delivered);
        auto entry = result_entry(delivery, path);
        // The path alone does not identify an entry here, as it comes back once per recipient.
        entry["recipient"] = recipient;
        entries.push_back(std::move(entry));
      }
    }
    // Counts pairs, so 2 files and 3 recipients make 6, which is also `delivered` + `failed` once
    // the loops are through.
    const std::uint64_t total = files.size() * p_.recipient_agent_ids.size();
    context.vars[p_.output_var] = std::move(entries);
    // The recipient list was checked at build time, so the total is 0 only for an empty file list.
    if (total > 0 && delivered == 0) {
      throw Error("fan_out_send: 0/" + std::to_string(total) +
                  " (file, recipient) pairs delivered");
    }
    co_return json{{"delivered", delivered},
                   {"failed", failed},
                   {"files", files.size()},
                   {"output_var", p_.output_var},
                   {"recipients", p_.recipient_agent_ids.size()},
                   {"total", total}};
  }

 private:
  std::shared_ptr<const api::RelayClient> relay_;
  std::string own_agent_id_;
  FanOutParams p_;
};

}  // namespace

std::unique_ptr<Step> build_send_step(std::shared_ptr<const api::RelayClient> relay,
                                      std::string own_agent_id, const json& params) {
  // The params are read here, so bad ones are refused before a step exists.
  return std::make_unique<SendStep>(std::move(relay), std::move(own_agent_id),
                                    read_send_params(params));
}

std::unique_ptr<Step> build_fan_out_send_step(std::shared_ptr<const api::RelayClient> relay,
                                              std::string own_agent_id, const json& params) {
  return std::make_unique<FanOutSendStep>(std::move(relay), std::move(own_agent_id),
                                          read_fan_out_params(params));
}

void register_send_steps(workflow::steps::StepRegistry& registry,
                         std::shared_ptr<const api::RelayClient> relay,
                         const std::string& own_agent_id) {
  // The id comes in by reference and must be captured by value, or the builder would refer to a
  // string that may be gone when it is called. Each call copies both captures, so one builder can
  // make many steps.
  registry.register_kind("send", [relay, own_agent_id](const json& params) {
    return build_send_step(relay, own_agent_id, params);
  });
  registry.register_kind("fan_out_send", [relay, own_agent_id](const json& params) {
    return build_fan_out_send_step(relay, own_agent_id, params);
  });
}

}  // namespace tarq::relay_steps
