#include "util/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarq::util {
namespace {

namespace asio = boost::asio;

// Readers and writers on four threads, each writer suspending while it holds the lock: no
// reader ever sees a writer inside, no two writers overlap, and every task gets through.
TEST(AsyncRwLockTest, WritersExcludeEveryoneAcrossThreadsAndSuspensions) {
  asio::io_context io(4);
  AsyncRwLock lock;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> violations{0};
  std::atomic<int> finished{0};
  constexpr int kTasks = 400;

  auto task = [&](bool writer) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    if (writer) {
      auto hold = co_await lock.lock();
      if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0)
        ++violations;
      asio::steady_timer pause(executor, std::chrono::microseconds(50));
      co_await pause.async_wait(asio::use_awaitable);
      writers_inside.fetch_sub(1);
    } else {
      auto hold = co_await lock.lock_shared();
      readers_inside.fetch_add(1);
      if (writers_inside.load() != 0)
        ++violations;
      co_await asio::post(executor, asio::use_awaitable);
      readers_inside.fetch_sub(1);
    }
    ++finished;
  };
  for (int i = 0; i < kTasks; ++i)
    asio::co_spawn(io, task(i % 5 == 0), asio::detached);

  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(finished.load(), kTasks);
}

// A reader that comes after a waiting writer waits behind it, so readers cannot starve it;
// the waiters go in the order they came.
TEST(AsyncRwLockTest, WaitersGoInArrivalOrder) {
  asio::io_context io;
  AsyncRwLock lock;
  std::string order;

  auto first_reader = [&]() -> asio::awaitable<void> {
    auto hold = co_await lock.lock_shared();
    order += "r1 ";
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
    order += "/r1 ";
  };
  auto writer = [&]() -> asio::awaitable<void> {
    auto hold = co_await lock.lock();
    order += "w ";
  };
  auto late_reader = [&]() -> asio::awaitable<void> {
    auto hold = co_await lock.lock_shared();
    order += "r2 ";
  };
  asio::co_spawn(io, first_reader(), asio::detached);
  asio::co_spawn(io, writer(), asio::detached);
  asio::co_spawn(io, late_reader(), asio::detached);
  io.run();
  EXPECT_EQ(order, "r1 /r1 w r2 ");
}

}  // namespace
}  // namespace tarq::util
