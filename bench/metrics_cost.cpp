// What counting costs on a hot path, each against a baseline measured in the same run:
//
// - the transfer pipeline's chunk loop (a file read, sealed and written to another file by
//   copy_body, 64 MiB in 16 KiB chunks) with a byte counter added to for every chunk, against
//   the same loop whose sink counts nothing (goal: at most 1.02x). The agent counts a transfer
//   once, when it ends; one add per chunk is the most any chunk loop could pay.
// - a bare loop of relaxed atomic increments (Counter::add) and of labelled ones
//   (CounterFamily::add, as the command dispatcher counts), against a plain non-atomic
//   increment that is kept in memory; these show the price of one event, in nanoseconds,
//   and from it the share of the chunk loop that its adds take.
//
// The files live in /dev/shm when it exists (else the temporary folder), so that the disk
// does not set the pace; they are removed at the end.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/p384.hpp"
#include "crypto/random.hpp"
#include "metrics/counter.hpp"
#include "net/body_copy.hpp"
#include "net/file_body.hpp"
#include "net/sealed_body.hpp"
#include "util/blocking.hpp"

#include "race.hpp"

namespace {

namespace asio = boost::asio;
using tarq::bench::Pair;
using tarq::bench::race;
using tarq::metrics::Counter;
using tarq::metrics::CounterFamily;

constexpr std::uint64_t kFileBytes = std::uint64_t{64} << 20;
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::uint64_t kIncrements = 100'000'000;

// Stands in for a counter where counting is compiled out.
struct NoCount {
  void add(std::uint64_t) noexcept {}
};

// Hands every chunk on to `next`, adding its size to `count` first.
template <class Count>
class CountingSink final : public tarq::net::BodySink {
 public:
  CountingSink(tarq::net::BodySink& next, Count& count) : next_(next), count_(count) {}

  asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    count_.add(chunk.size());
    co_await next_.write(chunk);
  }
  asio::awaitable<void> finish() override { co_await next_.finish(); }

 private:
  tarq::net::BodySink& next_;
  Count& count_;
};

// Seals `source` for `recipient` into `target` chunk by chunk, counting with `count`.
template <class Count>
asio::awaitable<void> seal_to_file(std::filesystem::path source, std::filesystem::path target,
                                   tarq::crypto::p384::Point recipient, Count& count) {
  tarq::net::SealingSource sealed(co_await tarq::net::FileSource::open(source), recipient);
  auto file =
      co_await tarq::net::FileSink::create(target, tarq::platform::ExistingTarget::kReplace);
  CountingSink<Count> counting(*file, count);
  co_await tarq::net::copy_body(sealed, counting, kChunk);
  co_await counting.finish();
}

std::filesystem::path scratch_folder() {
  std::error_code unknown;
  const std::filesystem::path shm = "/dev/shm";
  const auto base =
      std::filesystem::is_directory(shm, unknown) ? shm : std::filesystem::temp_directory_path();
  auto folder = base / ("metrics_cost." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

void write_random_file(const std::filesystem::path& path, std::uint64_t size) {
  std::vector<std::uint8_t> block(1 << 20);
  tarq::crypto::fill_random(block);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t written = 0; written < size; written += block.size())
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  if (!out) {
    std::fprintf(stderr, "metrics_cost: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void report_ratio(const char* what, Pair times, double goal) {
  const double ratio = times.candidate / times.baseline;
  std::printf("%-58s %8.1f ms vs %8.1f ms  ratio %.3fx (goal <= %.2fx) %s\n", what,
              times.candidate * 1e3, times.baseline * 1e3, ratio, goal,
              ratio <= goal ? "ok" : "MISSED");
}

void report_event(const char* what, Pair times) {
  std::printf("%-58s %6.2f ns vs %6.2f ns per event  ratio %.2fx\n", what,
              times.candidate * 1e9 / double(kIncrements),
              times.baseline * 1e9 / double(kIncrements), times.candidate / times.baseline);
}

}  // namespace

int main() {
  // The plain count goes through memory on every step, as a counter that other code reads
  // would; otherwise the compiler folds the loop into one addition.
  std::uint64_t plain = 0;
  benchmark::DoNotOptimize(&plain);
  const auto plain_loop = [&] {
    for (std::uint64_t i = 0; i < kIncrements; ++i) {
      ++plain;
      benchmark::ClobberMemory();
    }
  };
  Counter counter;
  const auto counter_loop = [&] {
    for (std::uint64_t i = 0; i < kIncrements; ++i)
      counter.add();
  };
  CounterFamily family({{"op", {"ping", "get_status", "other"}}, {"outcome", {"ok", "failed"}}});
  const auto family_loop = [&] {
    for (std::uint64_t i = 0; i < kIncrements; ++i)
      family.add({i & 1, 0});
  };
  const auto single = race(5, plain_loop, counter_loop);
  report_event("relaxed atomic Counter::add vs plain increment", single);
  report_event("labelled CounterFamily::add vs plain increment", race(5, plain_loop, family_loop));
  benchmark::DoNotOptimize(counter.value() + family.value({0, 0}) + plain);

  const auto folder = scratch_folder();
  const auto source = folder / "plain.bin";
  const auto target = folder / "sealed.bin";
  write_random_file(source, kFileBytes);
  const auto recipient = tarq::crypto::p384::generate();
  const auto point = tarq::crypto::p384::public_point(recipient.get());

  // The agent's runtime: a context on threads of its own, file work on the blocking pool.
  asio::io_context io(2);
  auto guard = asio::make_work_guard(io);
  std::thread runners[2];
  for (auto& runner : runners)
    runner = std::thread([&io] { io.run(); });

  NoCount nothing;
  Counter bytes;
  const auto uncounted = [&] {
    asio::co_spawn(io, seal_to_file(source, target, point, nothing), asio::use_future).get();
  };
  const auto counted = [&] {
    asio::co_spawn(io, seal_to_file(source, target, point, bytes), asio::use_future).get();
  };
  constexpr int kRounds = 11;
  uncounted();
  const auto loop = race(kRounds, uncounted, counted);
  report_ratio("seal and write 64 MiB in 16 KiB chunks, counted vs not", loop, 1.02);
  // On a busy machine the loop's own spread hides the adds; their share, from the price of
  // one add measured above, does not depend on it.
  const double adds = double(kFileBytes + 127) / double(kChunk);
  const double add_seconds = single.candidate / double(kIncrements);
  std::printf("%-58s %8.4f %% of the uncounted loop (%.0f adds)\n",
              "counting's share of the chunk loop, from the price of one add",
              100 * adds * add_seconds / loop.baseline, adds);

  guard.reset();
  for (auto& runner : runners)
    runner.join();
  tarq::util::shutdown_blocking_pool();
  std::filesystem::remove_all(folder);
  if (bytes.value() != kRounds * (kFileBytes + 127)) {
    std::fprintf(stderr, "metrics_cost: counted %llu bytes\n",
                 static_cast<unsigned long long>(bytes.value()));
    return 1;
  }
  return 0;
}
