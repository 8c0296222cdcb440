#pragma once

#include <string>

#include "ws/event.hpp"

namespace tarq::ws {

// A diagnostic rendering for log lines: the variant's name and its fields, texts quoted,
// JSON values compact, as in
//   NewMessage { msg_id: "m1", sender_id: "a2", filename: "x.pdf", file_count: 1 }
//   WorkflowNotification { workflow_id: None, workflow_name: Some("Nightly"), message: "" }
std::string describe(const WsEvent& event);

}  // namespace tarq::ws
