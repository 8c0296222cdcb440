/*
 * Checks a broadcast channel with a bounded buffer, in which each receiver reads at its own pace.
 * A read yields a value, a Lagged report with the number of values lost, or Closed. The first
 * tests poll with try_receive() on one thread, so their counts are exact; the later ones await
 * receive() in coroutines, with other threads sending or a task group cancelling the wait.
 */
#include "util/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/run_async.hpp"
#include "util/task_group.hpp"

namespace tarq::util {
namespace {

namespace asio = boost::asio;

// Reads what is available without waiting and keeps lag reports and Closed in the result. It has
// to stop at Closed: a closed channel reports that on every further read, so the loop would not
// end.
std::vector<Received<int>> drain(BroadcastReceiver<int>& receiver) {
  std::vector<Received<int>> seen;
  while (auto received = receiver.try_receive()) {
    const bool closed = std::holds_alternative<Closed>(*received);
    seen.push_back(std::move(*received));
    if (closed)
      break;
  }
  return seen;
}

// With room for 256 values, 300 sends overwrite the oldest 44 (0 to 43). The receiver gets one lag
// report and then 44 to 299, which makes 257 items.
TEST(BroadcastTest, ReceiverThatReadNothingIsToldWhatItLostThenGetsTheNewest) {
  BroadcastSender<int> sender(256);
  auto receiver = sender.subscribe();
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(sender.send(i), 1u);

  auto seen = drain(receiver);
  ASSERT_EQ(seen.size(), 257u);
  ASSERT_TRUE(std::holds_alternative<Lagged>(seen[0]));
  EXPECT_EQ(std::get<Lagged>(seen[0]).dropped, 44u);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(std::get<int>(seen[i + 1]), 44 + i);
  EXPECT_FALSE(receiver.try_receive()) << "nothing more was sent";

  // The cursor is caught up: a further send is read as a value, not as another lag.
  sender.send(300);
  auto next = receiver.try_receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<int>(*next), 300);
}

// The buffer holds 4 and the slow receiver reads nothing during 6 sends, so it loses 0 and 1 and
// then reads 2 to 5: five items with the lag report. The fast one reads after each send and loses
// nothing.
TEST(BroadcastTest, ReceiversReadAtTheirOwnPace) {
  BroadcastSender<int> sender(4);
  auto fast = sender.subscribe();
  auto slow = sender.subscribe();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(sender.send(i), 2u);
    auto got = fast.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<int>(*got), i) << "the slow receiver never holds the fast one back";
  }
  auto seen = drain(slow);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::get<Lagged>(seen[0]).dropped, 2u);
  EXPECT_EQ(std::get<int>(seen[1]), 2);
  EXPECT_EQ(std::get<int>(seen[4]), 5);
}

// The result of send() is the number of receivers subscribed at that moment, and a receiver that
// is destroyed leaves the count.
TEST(BroadcastTest, ValueSentWithoutReceiversIsDropped) {
  BroadcastSender<int> sender(8);
  EXPECT_EQ(sender.send(1), 0u);
  auto receiver = sender.subscribe();
  EXPECT_FALSE(receiver.try_receive()) << "a receiver sees only what is sent after it subscribed";
  sender.send(2);
  EXPECT_EQ(std::get<int>(*receiver.try_receive()), 2);

  {
    auto gone = sender.subscribe();
    EXPECT_EQ(sender.receiver_count(), 2u);
  }
  EXPECT_EQ(sender.receiver_count(), 1u);
}

// Closing keeps what was sent: receivers drain it, then read Closed, also when they had
// lagged; a send after the close is dropped. The last sender going away closes too.
TEST(BroadcastTest, CloseLetsReceiversDrainThenReportsClosed) {
  struct Case {
    const char* name;
    bool by_destruction;
  };
  for (const Case& c : {Case{"close()", false}, Case{"last sender destroyed", true}}) {
    SCOPED_TRACE(c.name);
    // An optional, so that the last sender can be destroyed in the middle of the test while the
    // receiver lives on. Three sends into room for 2 lose the value 0, so the receiver reads
    // Lagged 1, then 1, 2 and Closed.
    std::optional<BroadcastSender<int>> sender(std::in_place, 2);
    auto receiver = sender->subscribe();
    for (int i = 0; i < 3; ++i)
      sender->send(i);
    {
      BroadcastSender<int> copy = *sender;  // a copy going away does not close
    }
    if (c.by_destruction) {
      sender.reset();
    } else {
      sender->close();
      EXPECT_EQ(sender->send(9), 0u);
    }
    auto seen = drain(receiver);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(std::get<Lagged>(seen[0]).dropped, 1u);
    EXPECT_EQ(std::get<int>(seen[1]), 1);
    EXPECT_EQ(std::get<int>(seen[2]), 2);
    EXPECT_TRUE(std::holds_alternative<Closed>(seen[3]));
    auto again = receiver.try_receive();
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<Closed>(*again)) << "Closed is reported for good";
  }
}

TEST(BroadcastTest, AwaitingReceiverWakesForValuesAndForClose) {
  BroadcastSender<std::string> sender(16);
  auto receiver = sender.subscribe();
  auto task = [](BroadcastSender<std::string> sender,
                 BroadcastReceiver<std::string> receiver) -> asio::awaitable<void> {
    // Sent from another thread while the receiver waits.
    std::thread publisher([sender] {
      sender.send("first");
      sender.close();
    });
    auto first = co_await receiver.receive();
    auto second = co_await receiver.receive();
    publisher.join();
    EXPECT_EQ(std::get<std::string>(first), "first");
    EXPECT_TRUE(std::holds_alternative<Closed>(second));
  };
  test::run_async(task(std::move(sender), std::move(receiver)));
}

// Four receivers awaiting on their own strands of a two-thread context while a plain thread
// publishes: each sees every value in order or a lag report covering the gap, then Closed.
TEST(BroadcastTest, ReceiversOnOtherThreadsSeeEveryValueOrItsLoss) {
  constexpr int kValues = 20'000;
  constexpr int kReceivers = 4;
  for (int round = 0; round < 5; ++round) {
    asio::io_context io(2);
    std::optional<BroadcastSender<int>> sender(std::in_place, 64);
    std::atomic<int> finished = 0;
    std::vector<std::string> faults(kReceivers);
    auto consume = [&](BroadcastReceiver<int> receiver, int index) -> asio::awaitable<void> {
      // The next value this receiver should see. Values are the numbers from 0 up, so a lag report
      // moves it on by the count lost: after reading 0 to 9, a report of 5 means that 15 must come
      // next.
      std::uint64_t expected = 0;
      for (;;) {
        auto received = co_await receiver.receive();
        if (auto* lagged = std::get_if<Lagged>(&received)) {
          expected += lagged->dropped;
        } else if (auto* value = std::get_if<int>(&received)) {
          // Only the first mismatch is kept, since later ones mostly follow from it. Each receiver
          // writes to its own element of `faults`, so no lock is needed.
          if (static_cast<std::uint64_t>(*value) != expected && faults[index].empty())
            faults[index] =
                "got " + std::to_string(*value) + ", expected " + std::to_string(expected);
          ++expected;
        } else {
          break;
        }
      }
      // Values read and values reported lost must add up to all 20,000, which also catches a loss
      // at the very end that no later value would reveal.
      if (expected != kValues && faults[index].empty())
        faults[index] = "accounted for " + std::to_string(expected) + " values";
      ++finished;
    };
    for (int i = 0; i < kReceivers; ++i) {
      auto done = [&faults, i](std::exception_ptr error) {
        if (error)
          faults[i] = "ended with an error";
      };
      // All receivers subscribe before the publisher starts, so each is owed every value from 0.
      // The coroutines use captures of `consume`, which therefore has to outlive both io.run()
      // calls.
      asio::co_spawn(asio::make_strand(io), consume(sender->subscribe(), i), std::move(done));
    }
    std::thread publisher([&] {
      for (int i = 0; i < kValues; ++i)
        sender->send(i);
      // Destroying the only sender closes the channel. Without it the receivers would wait for
      // ever and io.run() would not return.
      sender.reset();
    });
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    publisher.join();
    EXPECT_EQ(finished, kReceivers) << "round " << round;
    for (int i = 0; i < kReceivers; ++i)
      EXPECT_EQ(faults[i], "") << "round " << round << ", receiver " << i;
  }
}

// A receive() that is cancelled must not return normally: `resumed` stays false and the
// coroutine's receiver is destroyed, which leaves `other` as the only one subscribed.
TEST(BroadcastTest, CancelledWaitEndsTheTaskAndLeavesTheChannelWorking) {
  auto test = []() -> asio::awaitable<void> {
    BroadcastSender<int> sender(4);
    TaskGroup group(co_await asio::this_coro::executor, "broadcast test");
    std::atomic<bool> resumed = false;
    auto wait_forever = [](BroadcastReceiver<int> receiver,
                           std::atomic<bool>& resumed) -> asio::awaitable<void> {
      co_await receiver.receive();
      resumed = true;
    };
    group.spawn(wait_forever(sender.subscribe(), resumed));
    auto other = sender.subscribe();
    // Awaited before the checks, and before `resumed` goes out of scope, because the spawned task
    // holds a reference to it.
    co_await group.shutdown();
    EXPECT_FALSE(resumed);
    EXPECT_EQ(sender.receiver_count(), 1u) << "the cancelled task released its receiver";
    EXPECT_EQ(sender.send(7), 1u);
    auto got = co_await other.receive();
    EXPECT_EQ(std::get<int>(got), 7);
  };
  test::run_async(test());
}

}  // namespace
}  // namespace tarq::util
