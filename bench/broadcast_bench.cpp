// Fan-out of 1 M events to 4 receivers: the broadcast channel (receivers awaiting on a
// two-thread io_context, as in the agent) against a mutex-guarded std::deque with a condition
// variable per receiver (one thread each). Goal: ratio ≥ 1.0.
//
// The channel never makes its sender wait, so a publisher running flat out would mostly
// measure how fast values are overwritten. Both runs therefore publish in bursts smaller than
// the channel's capacity and let every receiver take the burst before the next one: every
// event is delivered in both, and the time is the time to deliver them.
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/broadcast.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using tarq::util::BroadcastReceiver;
using tarq::util::BroadcastSender;

constexpr std::uint64_t kEvents = 1'000'000;
constexpr int kReceivers = 4;
constexpr std::uint64_t kBurst = 200;  // below the channel's capacity of 256

// Events taken by each receiver, read by the publisher between bursts.
struct alignas(64) Progress {
  std::atomic<std::uint64_t> taken = 0;
};

void wait_until_taken(const std::vector<Progress>& progress, std::uint64_t sent) {
  for (const auto& receiver : progress) {
    while (receiver.taken.load(std::memory_order_acquire) < sent)
      std::this_thread::yield();
  }
}

// About the size of a decoded relay event: the text does not fit the small-string buffer.
struct Event {
  std::uint64_t sequence = 0;
  std::string text;
};

Event make_event(std::uint64_t sequence) {
  return {sequence, "new_message 0123456789abcdef0123456789abcdef"};
}

// CPU time of the whole process, user and system: less at the mercy of other load on the
// machine than the wall-clock time.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Outcome {
  double seconds = 0;
  double cpu = 0;
  std::uint64_t delivered = 0;
  std::uint64_t lost = 0;
};

Outcome run_channel() {
  asio::io_context io(2);
  std::optional<BroadcastSender<Event>> sender(std::in_place, 256);
  std::vector<Progress> progress(kReceivers);
  std::atomic<std::uint64_t> lost = 0;
  auto consume = [&](BroadcastReceiver<Event> receiver, Progress& mine) -> asio::awaitable<void> {
    for (;;) {
      auto received = co_await receiver.receive();
      if (std::holds_alternative<Event>(received)) {
        mine.taken.fetch_add(1, std::memory_order_release);
      } else if (auto* lagged = std::get_if<tarq::util::Lagged>(&received)) {
        lost += lagged->dropped;
        mine.taken.fetch_add(lagged->dropped, std::memory_order_release);
      } else {
        break;
      }
    }
  };
  for (int i = 0; i < kReceivers; ++i) {
    auto done = [](std::exception_ptr error) {
      if (error) {
        std::fprintf(stderr, "a receiver failed\n");
        std::exit(1);
      }
    };
    asio::co_spawn(asio::make_strand(io), consume(sender->subscribe(), progress[i]),
                   std::move(done));
  }
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  std::thread publisher([&] {
    for (std::uint64_t i = 0; i < kEvents; ++i) {
      sender->send(make_event(i));
      if ((i + 1) % kBurst == 0)
        wait_until_taken(progress, i + 1);
    }
    sender.reset();  // closes: the receivers drain and stop
  });
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  publisher.join();
  std::uint64_t delivered = 0;
  for (const auto& receiver : progress)
    delivered += receiver.taken;
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu_start,
          delivered - lost, lost};
}

struct DequeReceiver {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> events;
  bool closed = false;
};

Outcome run_deques() {
  std::vector<DequeReceiver> receivers(kReceivers);
  std::vector<Progress> progress(kReceivers);
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  std::vector<std::thread> threads;
  for (int i = 0; i < kReceivers; ++i) {
    threads.emplace_back([&receiver = receivers[i], &mine = progress[i]] {
      for (;;) {
        std::unique_lock lock(receiver.mutex);
        receiver.ready.wait(lock, [&] { return !receiver.events.empty() || receiver.closed; });
        if (receiver.events.empty())
          break;
        Event event = std::move(receiver.events.front());
        receiver.events.pop_front();
        lock.unlock();
        mine.taken.fetch_add(1, std::memory_order_release);
      }
    });
  }
  for (std::uint64_t i = 0; i < kEvents; ++i) {
    const Event event = make_event(i);
    for (auto& receiver : receivers) {
      {
        std::lock_guard lock(receiver.mutex);
        receiver.events.push_back(event);
      }
      receiver.ready.notify_one();
    }
    if ((i + 1) % kBurst == 0)
      wait_until_taken(progress, i + 1);
  }
  for (auto& receiver : receivers) {
    {
      std::lock_guard lock(receiver.mutex);
      receiver.closed = true;
    }
    receiver.ready.notify_one();
  }
  for (auto& thread : threads)
    thread.join();
  std::uint64_t delivered = 0;
  for (const auto& receiver : progress)
    delivered += receiver.taken;
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu_start,
          delivered, 0};
}

void print(const char* name, const Outcome& outcome) {
  std::printf("  %-22s %7.3f s (cpu %7.3f s)  %6.2f M events/s  delivered %9llu  lost %llu\n", name,
              outcome.seconds, outcome.cpu, kEvents / outcome.seconds / 1e6,
              static_cast<unsigned long long>(outcome.delivered),
              static_cast<unsigned long long>(outcome.lost));
}

}  // namespace

int main() {
  run_channel();  // warm-up: allocator pools, thread start-up
  const Outcome channel = run_channel();
  const Outcome deques = run_deques();
  if (channel.delivered + channel.lost != kEvents * kReceivers ||
      deques.delivered != kEvents * kReceivers) {
    std::fprintf(stderr, "events went missing\n");
    return 1;
  }
  std::printf("fan-out of %llu events to %d receivers\n", static_cast<unsigned long long>(kEvents),
              kReceivers);
  print("broadcast channel", channel);
  print("mutex + deque each", deques);
  std::printf("  throughput ratio: %.2f (goal >= 1.0); cpu time ratio: %.2f\n",
              deques.seconds / channel.seconds, deques.cpu / channel.cpu);
  return 0;
}
