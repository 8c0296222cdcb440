#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::dev_relay {

// The relay's end of one subscribed WebSocket connection.
class SessionLink {
 public:
  virtual ~SessionLink() = default;
  // Queues a text frame. A session whose queue is full is dropped: a reader that does not
  // keep up must not make the relay hold its frames without bound.
  virtual void send(std::string frame) = 0;
  // Ends the connection at once, without a close handshake.
  virtual void drop() = 0;
};

// The subscribed sessions by agent. Thread-safe; sessions are called outside its lock.
class Hub {
 public:
  // True when the agent had no session before (it has just come online).
  bool attach(const std::string& agent_id, std::shared_ptr<SessionLink> session);
  // True when that was the agent's last session (it has just gone offline).
  bool detach(const std::string& agent_id, const SessionLink* session);

  // The number of the agent's sessions that the frame was queued on.
  std::size_t send_to(const std::string& agent_id, const std::string& frame);
  void send_to_others(const std::string& agent_id, const std::string& frame);
  void drop_all();

  bool online(const std::string& agent_id) const;

 private:
  std::vector<std::shared_ptr<SessionLink>> sessions_of(const std::string& agent_id) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<SessionLink>>> sessions_;
};

}  // namespace tarq::dev_relay
