#pragma once

#include <algorithm>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace tarq::util {

// A receiver fell so far behind that `dropped` values were overwritten before it read them;
// its next read is the oldest value still held.
struct Lagged {
  std::uint64_t dropped = 0;
};

// The channel is closed and the receiver has read everything that was sent before.
struct Closed {};

template <class T>
using Received = std::variant<T, Lagged, Closed>;

namespace broadcast_detail {

// A suspended receiver's completion handler, type-erased.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Runs the handler on its own executor, never inside the caller: senders and
  // cancellations come from other threads than the waiting receiver's.
  virtual void complete(boost::system::error_code code) = 0;
};

template <class Handler>
class WaiterFor final : public Waiter {
 public:
  explicit WaiterFor(Handler handler)
      : executor_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                      boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(boost::system::error_code code) override {
    boost::asio::post(executor_, boost::asio::append(std::move(handler_), code));
  }

 private:
  // Counts as outstanding work, so that the context keeps running while a receiver waits.
  std::decay_t<decltype(boost::asio::prefer(
      std::declval<boost::asio::associated_executor_t<Handler>>(),
      boost::asio::execution::outstanding_work.tracked))>
      executor_;
  Handler handler_;
};

using WakeHandler = std::unique_ptr<Waiter>;

// One ring of the most recent `capacity` values, shared by the senders and the receivers.
template <class T>
struct State {
  explicit State(std::size_t capacity) : ring(capacity) {}

  std::mutex mutex;
  // Value `n` lives at `ring[n % capacity]` until value `n + capacity` overwrites it (also
  // when every receiver has read it: the ring holds at most `capacity` values).
  std::vector<std::optional<T>> ring;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
  // Receivers suspended in `receive`, by wait number; each wait is completed exactly once,
  // by whoever removes it from here (a send, the close, or the waiter's cancellation).
  std::vector<std::pair<std::uint64_t, WakeHandler>> waiting;
  std::uint64_t next_wait = 0;

  // Call with `mutex` held; the caller completes the returned handlers after unlocking.
  std::vector<WakeHandler> take_waiting() {
    std::vector<WakeHandler> woken;
    woken.reserve(waiting.size());
    for (auto& [id, handler] : waiting)
      woken.push_back(std::move(handler));
    waiting.clear();
    return woken;
  }

  void close() {
    std::vector<WakeHandler> woken;
    {
      std::lock_guard lock(mutex);
      if (closed)
        return;
      closed = true;
      woken = take_waiting();
    }
    for (auto& handler : woken)
      handler->complete({});
  }
};

}  // namespace broadcast_detail

template <class T>
class BroadcastSender;

// One reader of a broadcast channel with a cursor of its own. Sees the values sent after it
// subscribed. Use one receiver from one task at a time; different receivers are independent.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)),
        next_(other.next_),
        batch_(std::move(other.batch_)),
        batch_taken_(other.batch_taken_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      next_ = other.next_;
      batch_ = std::move(other.batch_);
      batch_taken_ = other.batch_taken_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value, a lag report, or `Closed`; nullopt when nothing is ready yet.
  std::optional<Received<T>> try_receive() {
    if (batch_taken_ < batch_.size())
      return Received<T>(std::in_place_index<0>, std::move(batch_[batch_taken_++]));
    batch_.clear();
    batch_taken_ = 0;
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Waits for the next value, a lag report, or `Closed` once the channel is closed and
  // drained. Cancelling the awaiting task ends the wait with `operation_aborted`.
  boost::asio::awaitable<Received<T>> receive() {
    for (;;) {
      if (auto received = try_receive())
        co_return std::move(*received);
      co_await wait_for_change();
    }
  }

 private:
  friend class BroadcastSender<T>;
  using State = broadcast_detail::State<T>;

  BroadcastReceiver(std::shared_ptr<State> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}

  void release() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // Values copied out per lock: a receiver that fell behind catches up without taking the
  // lock (which the sender and every other receiver share) once per value.
  static constexpr std::uint64_t kBatch = 32;

  // The next value and up to kBatch - 1 more into `batch_`, or a lag report, or `Closed`.
  std::optional<Received<T>> take_locked() {
    const auto capacity = state_->ring.size();
    if (state_->tail - next_ > capacity) {
      const std::uint64_t oldest = state_->tail - capacity;
      const Lagged lagged{oldest - next_};
      next_ = oldest;
      return Received<T>(lagged);
    }
    if (next_ == state_->tail) {
      if (state_->closed)
        return Received<T>(Closed{});
      return std::nullopt;
    }
    const auto count = std::min(state_->tail - next_, kBatch);
    Received<T> first(std::in_place_index<0>, *state_->ring[next_ % capacity]);
    for (std::uint64_t i = 1; i < count; ++i)
      batch_.push_back(*state_->ring[(next_ + i) % capacity]);
    next_ += count;
    return first;
  }

  // Resumes once something was sent or the channel closed (or at once, when that already
  // happened since the last look).
  auto wait_for_change() {
    auto initiate = [this](auto handler) {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      std::unique_lock lock(state_->mutex);
      if (next_ != state_->tail || state_->closed) {
        lock.unlock();
        broadcast_detail::WaiterFor<decltype(handler)>(std::move(handler)).complete({});
        return;
      }
      const std::uint64_t id = state_->next_wait++;
      if (slot.is_connected()) {
        // The handler holds the state, so a cancellation arriving after the wait was
        // completed finds nothing to do.
        slot.assign([state = state_, id](boost::asio::cancellation_type) {
          broadcast_detail::WakeHandler cancelled;
          {
            std::lock_guard lock(state->mutex);
            auto it = std::find_if(state->waiting.begin(), state->waiting.end(),
                                   [id](const auto& entry) { return entry.first == id; });
            if (it == state->waiting.end())
              return;
            cancelled = std::move(it->second);
            state->waiting.erase(it);
          }
          cancelled->complete(boost::asio::error::operation_aborted);
        });
      }
      state_->waiting.emplace_back(
          id, std::make_unique<broadcast_detail::WaiterFor<decltype(handler)>>(std::move(handler)));
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(std::move(initiate),
                                                                        boost::asio::use_awaitable);
  }

  std::shared_ptr<State> state_;
  std::uint64_t next_;    // sequence number of the next value to copy out of the ring
  std::vector<T> batch_;  // values copied out, not yet returned
  std::size_t batch_taken_ = 0;
};

// The sending side of a broadcast channel: every value goes to every receiver subscribed at
// the time. Sending never waits: when a receiver is `capacity` values behind, the oldest
// value it has not read is overwritten and it reads a `Lagged` report instead. Copies share
// the channel; it closes when `close` is called or the last copy is destroyed. Thread-safe.
template <class T>
class BroadcastSender {
 public:
  // Throws std::invalid_argument for a capacity of 0.
  explicit BroadcastSender(std::size_t capacity) {
    if (capacity == 0)
      throw std::invalid_argument("broadcast channel capacity must be positive");
    state_ = std::make_shared<State>(capacity);
    state_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender& other) {
    BroadcastSender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    BroadcastSender moved(std::move(other));
    std::swap(state_, moved.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_)
      return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last)
      state_->close();
  }

  // A receiver that sees every value sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->tail);
  }

  // Hands `value` to every receiver; returns how many there are. With none, or once the
  // channel is closed, the value is dropped and 0 returned.
  std::size_t send(T value) const {
    std::vector<broadcast_detail::WakeHandler> woken;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->receivers == 0)
        return 0;
      receivers = state_->receivers;
      state_->ring[state_->tail % state_->ring.size()] = std::move(value);
      ++state_->tail;
      if (!state_->waiting.empty())
        woken = state_->take_waiting();
    }
    for (auto& handler : woken)
      handler->complete({});
    return receivers;
  }

  // Receivers read what is left, then `Closed`; later sends are dropped.
  void close() const { state_->close(); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  using State = broadcast_detail::State<T>;
  std::shared_ptr<State> state_;
};

}  // namespace tarq::util
