/*
 * Suspends coroutines that cannot have the lock and hands it to them in queue order. The mutex
 * guards only the counters and the queue. A waiter's hold is recorded before it is resumed, so a
 * woken task owns the lock already and does not check again.
 */
#include "util/async_rw_lock.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace tarq::util {

namespace asio = boost::asio;

asio::awaitable<void> AsyncRwLock::acquire(bool shared) {
  {
    // Scoped so that the mutex is not held across a suspension, after which the coroutine may
    // continue on another thread.
    std::lock_guard hold(mutex_);
    // Requiring an empty queue keeps even a reader from overtaking a waiting writer.
    const bool free_now = waiters_.empty() && !writer_ && (shared || readers_ == 0);
    if (free_now) {
      if (shared)
        ++readers_;
      else
        writer_ = true;
      co_return;
    }
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto initiate = [this, shared, executor](asio::any_completion_handler<void()> resume) {
    std::deque<Waiter> ready;
    {
      std::lock_guard hold(mutex_);
      waiters_.push_back(Waiter{shared, executor, std::move(resume)});
      // The holder may have let go between the first check and here.
      ready = admit_locked();
    }
    resume_all(std::move(ready));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiate,
                                                                       asio::use_awaitable);
}

void AsyncRwLock::unlock(bool shared) {
  std::deque<Waiter> ready;
  {
    std::lock_guard hold(mutex_);
    if (shared)
      --readers_;
    else
      writer_ = false;
    ready = admit_locked();
  }
  // Done after the mutex is released, so handlers are not posted while it is held.
  resume_all(std::move(ready));
}

// On their own executors, never inside the releasing task.
void AsyncRwLock::resume_all(std::deque<Waiter> ready) {
  for (auto& waiter : ready) {
    auto resume = [handler = std::move(waiter.resume)]() mutable { std::move(handler)(); };
    asio::post(waiter.executor, std::move(resume));
  }
}

std::deque<AsyncRwLock::Waiter> AsyncRwLock::admit_locked() {
  std::deque<Waiter> ready;
  // With the lock free and reader, reader, writer, reader queued, the first pass admits two
  // readers and stops at the writer. When both have unlocked, the writer goes alone, and its
  // unlock admits the last reader.
  while (!waiters_.empty() && !writer_) {
    Waiter& next = waiters_.front();
    if (next.shared) {
      ++readers_;
    } else {
      if (readers_ != 0)
        break;
      writer_ = true;
    }
    ready.push_back(std::move(next));
    waiters_.pop_front();
    if (writer_)
      break;
  }
  return ready;
}

}  // namespace tarq::util
