#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <utility>

namespace tarq::util {

// A reader-writer lock for coroutines: a task that must wait suspends instead of blocking
// its thread. First come, first served: a reader that arrives while a writer waits queues
// behind it, so a stream of readers cannot starve a writer. Waiting is not cancellable;
// holders keep the lock briefly, so a waiter is never stuck for long.
class AsyncRwLock {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), shared_(other.shared_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }
    // Gives the lock up before the guard ends.
    void release() {
      if (lock_ != nullptr)
        std::exchange(lock_, nullptr)->unlock(shared_);
    }

   private:
    friend class AsyncRwLock;
    Guard(AsyncRwLock* lock, bool shared) : lock_(lock), shared_(shared) {}
    AsyncRwLock* lock_;
    bool shared_;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Guard> lock_shared() {
    co_await acquire(true);
    co_return Guard(this, true);
  }
  boost::asio::awaitable<Guard> lock() {
    co_await acquire(false);
    co_return Guard(this, false);
  }

 private:
  struct Waiter {
    bool shared;
    boost::asio::any_io_executor executor;  // the waiting task's
    boost::asio::any_completion_handler<void()> resume;
  };
  static void resume_all(std::deque<Waiter> ready);

  boost::asio::awaitable<void> acquire(bool shared);
  void unlock(bool shared);
  // Takes the waiters that may go now off the queue; called with `mutex_` held.
  std::deque<Waiter> admit_locked();

  std::mutex mutex_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace tarq::util
