/*
 * Keeps the live sessions of each agent and passes frames to them. Senders copy the shared
 * pointers under the lock and call the sessions after releasing it, so a session may call back
 * into the hub, and one detached meanwhile stays alive until its call returns.
 */
#include "hub.hpp"

#include <algorithm>

namespace tarq::dev_relay {

bool Hub::attach(const std::string& agent_id, std::shared_ptr<SessionLink> session) {
  std::lock_guard lock(mutex_);
  auto& list = sessions_[agent_id];
  list.push_back(std::move(session));
  return list.size() == 1;
}

bool Hub::detach(const std::string& agent_id, const SessionLink* session) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(agent_id);
  if (found == sessions_.end())
    return false;
  auto& list = found->second;
  const auto erased = std::erase_if(list, [&](const auto& held) { return held.get() == session; });
  // An unknown session or one already removed gives false, so going offline is reported once. With
  // two sessions, only the second detach returns true.
  if (erased == 0 || !list.empty())
    return false;
  // Empty lists are not kept, which lets online() test for the key alone.
  sessions_.erase(found);
  return true;
}

std::vector<std::shared_ptr<SessionLink>> Hub::sessions_of(const std::string& agent_id) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(agent_id);
  return found == sessions_.end() ? std::vector<std::shared_ptr<SessionLink>>{} : found->second;
}

std::size_t Hub::send_to(const std::string& agent_id, const std::string& frame) {
  // sessions_of takes the non-recursive mutex itself, so it must not be called with the lock held.
  const auto sessions = sessions_of(agent_id);
  for (const auto& session : sessions)
    session->send(frame);
  return sessions.size();
}

void Hub::send_to_others(const std::string& agent_id, const std::string& frame) {
  std::vector<std::shared_ptr<SessionLink>> others;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, list] : sessions_) {
      if (id != agent_id)
        others.insert(others.end(), list.begin(), list.end());
    }
  }
  for (const auto& session : others)
    session->send(frame);
}

void Hub::drop_all() {
  std::vector<std::shared_ptr<SessionLink>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, list] : sessions_)
      all.insert(all.end(), list.begin(), list.end());
  }
  for (const auto& session : all)
    session->drop();
}

bool Hub::online(const std::string& agent_id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(agent_id);
}

}  // namespace tarq::dev_relay
