#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hub.hpp"
#include "relay_state.hpp"

namespace tarq::dev_relay {

struct RelayOptions {
  boost::asio::ip::tcp::endpoint listen{boost::asio::ip::make_address("127.0.0.1"), 0};
  std::filesystem::path state_dir;
  // Approve every link request at once, as if its code had been entered.
  bool auto_approve = false;
  // The token of the admin interface; empty: the admin interface answers 403.
  std::string admin_token;
  std::chrono::milliseconds poll_interval{1000};
  std::chrono::milliseconds link_lifetime = std::chrono::minutes(10);
  // Frames waiting to be written to one WebSocket session before it is dropped.
  std::size_t session_queue_frames = 256;
};

// Switches the admin interface flips to show how agents cope with a failing relay. They
// apply to every call but the admin interface's own.
struct Faults {
  std::atomic<unsigned> status{0};             // non-zero: every call is answered with this status
  std::atomic<std::uint64_t> stall_ms{0};      // every call waits this long before it is handled
  std::atomic<bool> refuse_websockets{false};  // upgrades are answered 503
};

// Admin calls that wait for a command's result, woken when the agent posts it.
class CommandWaiters {
 public:
  // A timer that expires after `wait`, or at once from `resolve(cmd_id)` on. Register it
  // before the command goes out, so that a quick result is not missed.
  std::shared_ptr<boost::asio::steady_timer> expect(const std::string& cmd_id,
                                                    boost::asio::any_io_executor executor,
                                                    std::chrono::milliseconds wait);
  void resolve(const std::string& cmd_id);
  void forget(const std::string& cmd_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<boost::asio::steady_timer>> timers_;
};

// Everything the relay's handlers share.
struct RelayContext {
  explicit RelayContext(RelayOptions relay_options)
      : options(std::move(relay_options)), state(options.state_dir) {}

  // Writes the state file on the relay's pool.
  boost::asio::awaitable<void> persist();

  RelayOptions options;
  // The relay's own pool for file work: a process that embeds it (a test) may stop the
  // shared one while the relay still runs.
  boost::asio::thread_pool pool{4};
  RelayState state;
  Hub hub;
  CommandWaiters waiters;
  Faults faults;
};

}  // namespace tarq::dev_relay
