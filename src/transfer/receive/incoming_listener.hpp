#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "api/relay_client.hpp"
#include "crypto/secret_bytes.hpp"
#include "settings/shared_settings.hpp"
#include "transfer/receive/save_sink.hpp"
#include "util/broadcast.hpp"
#include "ws/event.hpp"

namespace tarq::transfer::receive {

struct ListenerInputs {
  // Subscribed by the caller, so that nothing published after the call is missed.
  util::BroadcastReceiver<ws::WsEvent> events;
  api::RelayClient relay;
  std::string agent_id;
  crypto::SecretBytes secret_key;  // the 48-byte P-384 scalar the transfers are sealed to
  // Read afresh for every message.
  std::shared_ptr<settings::Locked<settings::AutoSave>> auto_save;
  // Messages waiting while one downloads; past this, a message is left in the relay inbox.
  std::size_t queue_capacity = 10'000;
  SaveSink::Options save;
};

// Logs "receive task online", then saves every incoming transfer (`NewMessage`) into the
// auto-save folder while auto-save is on (enabled, with a folder), one after another, and
// only logs it otherwise. Messages are taken off the event channel at once into a queue of
// their own, so a long download does not make the channel drop the ones behind it; what the
// channel drops anyway is logged ("receive listener lagged"). A failure is logged
// ("auto-save failed") and posted to the relay as telemetry; none ends the listener. Ends
// once the channel is closed and every message taken off it is handled.
boost::asio::awaitable<void> run_incoming_listener(ListenerInputs inputs);

}  // namespace tarq::transfer::receive
