#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "exchange.hpp"
#include "relay_context.hpp"

namespace tarq::dev_relay {

// The admin interface under /admin/ for scripts and tests: only from a loopback address and
// with the "X-Admin-Token" header equal to --admin-token.
//
//   POST /admin/links/approve  {"code"}                  approve a pending link
//   GET  /admin/links | agents | messages | commands | reports
//   POST /admin/workflows      {"agentId", "workflowId", "config", "name"?, "status"?,
//                               "updatedAt"?}              assign a (signed) workflow
//   POST /admin/did-keys       {"did", "signingPubKeyB64"} register a signer's key
//   POST /admin/commands       {"agentId", "op", "args"?, "waitMs"?}
//                              send a command; with waitMs, answer with its result
//   POST /admin/frames         {"agentId", "frame"}       push a raw frame (text or object)
//   POST /admin/faults         {"status"?, "stallMs"?, "refuseWebSockets"?,
//                               "dropWebSockets"?}         set the fault switches
boost::asio::awaitable<Reply> handle_admin_call(RelayContext& relay, const RequestHead& head,
                                                RequestBody& body,
                                                const std::vector<std::string>& path);

}  // namespace tarq::dev_relay
