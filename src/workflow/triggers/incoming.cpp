/*
 * Fires a workflow for new-message events read from a broadcast channel. The loop receives one
 * item at a time, drops other event kinds and unwanted senders, and awaits the run before it
 * receives again. Lost events are logged and skipped, and the loop ends once the channel delivers
 * neither an event nor a lag notice.
 */
#include "workflow/triggers/incoming.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "util/log.hpp"
#include "workflow/engine/run_response.hpp"
#include "workflow/triggers/firing.hpp"
#include "workflow/triggers/logger.hpp"

namespace tarq::workflow::triggers {
namespace {

std::map<std::string, nlohmann::json> trigger_variables(const ws::NewMessage& message) {
  return {{"trigger.msg_id", message.msg_id},
          {"trigger.sender_id", message.sender_id},
          {"trigger.filename", message.filename},
          {"trigger.file_count", message.file_count}};
}

// Takes references into the caller's frame, so it must be awaited at once, as the loop does, and
// not spawned on its own. It logs for itself rather than through fire_and_log, because its lines
// carry the message and sender ids.
boost::asio::awaitable<void> fire_for(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                      const std::string& workflow_id,
                                      const ws::NewMessage& message) {
  const auto outcome = co_await fire(std::move(runtime), workflow_id, trigger_variables(message),
                                     metrics::TriggerKind::kIncoming);
  if (const auto& response = outcome.response) {
    kLog.info("incoming trigger fired", {{"run_id", response->run_id},
                                         {"workflow", workflow_id},
                                         {"msg_id", message.msg_id},
                                         {"sender_id", message.sender_id},
                                         {"status", engine::status_name(response->status)}});
  } else {
    kLog.warn("incoming trigger run failed",
              {{"workflow", workflow_id}, {"msg_id", message.msg_id}, {"error", outcome.error}});
  }
}

}  // namespace

boost::asio::awaitable<void> run_incoming_trigger(std::shared_ptr<runtime::WorkflowRuntime> runtime,
                                                  std::string workflow_id,
                                                  std::optional<std::string> sender,
                                                  util::BroadcastReceiver<ws::WsEvent> events) {
  if (sender)
    kLog.info("incoming trigger online", {{"workflow", workflow_id}, {"sender", *sender}});
  else
    kLog.info("incoming trigger online", {{"workflow", workflow_id}});
  for (;;) {
    auto received = co_await events.receive();
    if (const auto* event = std::get_if<ws::WsEvent>(&received)) {
      // The event is itself a variant; the pointer is null for kinds other than a new message.
      const auto* message = std::get_if<ws::NewMessage>(event);
      // The null test has to come first, as the second half dereferences `message`. Without a
      // `sender` that half is false and anyone's message passes.
      if (message == nullptr || (sender && *sender != message->sender_id))
        continue;
      co_await fire_for(runtime, workflow_id, *message);
    } else if (const auto* lagged = std::get_if<util::Lagged>(&received)) {
      // The dropped events get no run; the loop goes on with whatever the receiver yields next.
      kLog.warn("incoming trigger lagged",
                {{"workflow", workflow_id}, {"dropped", lagged->dropped}});
    } else {
      co_return;
    }
  }
}

}  // namespace tarq::workflow::triggers
