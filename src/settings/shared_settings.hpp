#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "settings/config.hpp"
#include "util/async_rw_lock.hpp"

namespace tarq::settings {

// A value shared by tasks: read it under `lock.lock_shared()`, change it under `lock.lock()`.
// No task holds the lock across a relay request.
template <class T>
struct Locked {
  explicit Locked(T initial) : value(std::move(initial)) {}
  util::AsyncRwLock lock;
  T value;
};

// A copy of the value taken under the read lock.
template <class T>
boost::asio::awaitable<T> read_copy(Locked<T>& shared) {
  auto hold = co_await shared.lock.lock_shared();
  co_return shared.value;
}

// The settings the relay-facing tasks share: the whole `Config`, which relay commands read
// and change (and persist under its write lock), and a separate copy of its auto-save
// section, which the incoming-transfer listener reads for every message. A change to
// auto-save takes the `Config` lock first, persists, lets it go, and only then takes the
// `auto_save` lock: never both at once.
struct SharedSettings {
  std::shared_ptr<Locked<Config>> config;
  std::shared_ptr<Locked<AutoSave>> auto_save;
};

inline SharedSettings share_settings(const Config& config) {
  return {std::make_shared<Locked<Config>>(config),
          std::make_shared<Locked<AutoSave>>(config.auto_save)};
}

}  // namespace tarq::settings
