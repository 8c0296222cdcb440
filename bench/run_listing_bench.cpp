// list_runs(50) with 100 000 runs recorded against with 1 000. Goal: ratio ≤ 3.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "workflow/store/run_store.hpp"

namespace {

using namespace tarq::workflow::store;
using Clock = std::chrono::steady_clock;

// Fills a store with a given number of runs, then returns the mean time of one listing over a
// timed loop. main does this for both sizes, each in its own database file, so the printed ratio
// shows how listing cost grows with the table.
constexpr int kListings = 500;

double seconds_per_listing(const std::filesystem::path& path, int runs) {
  auto store = open_run_store(path);
  for (int i = 0; i < runs; ++i) {
    char id[33];
    // 7919 shares no factor with 1000 or 100 000, so the remainders are a permutation and no id
    // repeats: with 1000 runs, i = 1 gives 919 and i = 2 gives 838.
    std::snprintf(id, sizeof id, "%032x", (i * 7919) % runs);  // keys out of start order
    store->put_run_state(id, {"bench", static_cast<std::uint64_t>(i), RunState::Completed{9}});
  }
  store->flush();
  std::size_t rows = 0;
  for (int i = 0; i < 20; ++i)
    rows += store->list_runs(50).size();
  const auto start = Clock::now();
  for (int i = 0; i < kListings; ++i)
    rows += store->list_runs(50).size();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Both stores hold more than 50 runs, so the 20 untimed and 500 timed listings must total 26 000
  // rows.
  if (rows != 50u * (kListings + 20)) {
    std::fprintf(stderr, "listing returned %zu rows\n", rows);
    std::exit(1);
  }
  return seconds / kListings;
}

}  // namespace

int main() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarq-bench-listing-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const double small = seconds_per_listing(dir / "small.sqlite3", 1'000);
  const double large = seconds_per_listing(dir / "large.sqlite3", 100'000);
  std::filesystem::remove_all(dir);
  std::printf("list_runs(50)\n");
  std::printf("  at   1 000 runs: %8.1f us\n", small * 1e6);
  std::printf("  at 100 000 runs: %8.1f us\n", large * 1e6);
  std::printf("  ratio: %.2f (goal <= 3)\n", large / small);
  return 0;
}
