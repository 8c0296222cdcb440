#pragma once

#include <boost/asio/awaitable.hpp>

#include "exchange.hpp"
#include "relay_context.hpp"

namespace tarq::dev_relay {

// POST /send: reads the multipart form as it arrives, writes the "files" part to the disk
// under a fresh message id (the uploaded name never reaches a path), and once the form is
// whole and `senderId` is the caller, stores the message and tells the receiver.
boost::asio::awaitable<Reply> receive_upload(RelayContext& relay, const RequestHead& head,
                                             RequestBody& body, const AgentEntry& caller);

}  // namespace tarq::dev_relay
