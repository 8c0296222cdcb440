// Runs per second of a 10-step no-op workflow through the engine (with its durable flush)
// against raw SQLite doing the same puts plus one flush per run. Goal: engine/raw ≤ 1.5.
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "util/blocking.hpp"
#include "workflow/engine/engine.hpp"
#include "workflow/store/run_records.hpp"

namespace {

using namespace tarq::workflow;
using Clock = std::chrono::steady_clock;

// Shared by both sides so that they do the same work. A raw run makes 1 + 10 x 2 + 1 = 22 puts,
// followed by one flushed marker write.
constexpr int kSteps = 10;
constexpr int kRuns = 400;

// Finishes at once with an empty object, which leaves the engine's own bookkeeping and storage as
// the cost of a step.
class NoopStep : public steps::Step {
 public:
  boost::asio::awaitable<steps::StepResult> run(steps::RunContext&) override {
    co_return nlohmann::json::object();
  }
};

// Runs follow one another, each awaited before the next starts, as in the raw loop. The engine is
// held by reference and must outlive the coroutine; the workflow is the coroutine's own copy.
boost::asio::awaitable<void> run_many(const engine::Engine& engine, WorkflowConfig workflow,
                                      int runs) {
  for (int i = 0; i < runs; ++i)
    co_await engine.run(workflow, {});
}

// Completes without doing anything, so no signature work enters the measured time.
boost::asio::awaitable<void> accept_any_signature(const WorkflowConfig&) {
  co_return;
}

double engine_seconds(const std::filesystem::path& dir) {
  steps::StepRegistry registry;
  registry.register_kind("noop", [](const nlohmann::json&) -> std::unique_ptr<steps::Step> {
    return std::make_unique<NoopStep>();
  });
  const engine::Engine engine(std::move(registry), store::open_run_store(dir / "engine.sqlite3"),
                              engine::system_run_sources(), accept_any_signature,
                              [](std::string_view) { return false; });
  WorkflowConfig workflow;
  workflow.id = "bench";
  for (std::uint32_t i = 0; i < kSteps; ++i)
    workflow.steps.push_back(StepConfig{i, "noop", {}, nlohmann::json::object()});
  boost::asio::io_context io(1);
  // Twenty untimed runs, matching the raw side's warm-up, keep first-use costs out of the
  // measurement.
  auto warm = boost::asio::co_spawn(io, run_many(engine, workflow, 20), boost::asio::use_future);
  io.run();
  warm.get();
  // After running out of work the context counts as stopped. Without the restart the next io.run()
  // would return immediately and done.get() would wait forever.
  io.restart();
  const auto start = Clock::now();
  auto done = boost::asio::co_spawn(io, run_many(engine, workflow, kRuns), boost::asio::use_future);
  io.run();
  done.get();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Accepts the three statuses that mean success here: OK from most calls, DONE from a finished
// statement and ROW from one with a result. Anything else ends the process, since a partial run
// would make the timing meaningless.
void check(int status, sqlite3* db) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

double raw_seconds(const std::filesystem::path& dir) {
  sqlite3* db = nullptr;
  check(sqlite3_open((dir / "raw.sqlite3").c_str(), &db), db);
  // In WAL mode with synchronous=NORMAL an ordinary commit does not sync the log, so the puts stay
  // cheap and the explicit flush at the end of one_run carries the durability cost.
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE kv(key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID;"
                     "CREATE TABLE marker(id INTEGER PRIMARY KEY, n INTEGER)",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* put = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv(key, value) VALUES(?1, ?2)", -1, &put,
                           nullptr),
        db);
  // Each call is its own implicit transaction. SQLITE_TRANSIENT makes SQLite copy the bytes, and
  // the reset is needed before the statement can be bound again.
  auto write = [&](const std::string& key, const std::string& value) {
    sqlite3_bind_blob(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(put), db);
    sqlite3_reset(put);
  };
  auto one_run = [&](int n) {
    char id[33];
    // 32 hex digits plus the terminator fill the 33 bytes; n = 255 gives thirty zeros followed by
    // "ff".
    std::snprintf(id, sizeof id, "%032x", n);
    const std::string prefix = std::string("run:") + id;
    write(prefix + ":state",
          store::to_json(store::RunState{"bench", 1, store::RunState::Started{}}));
    // The state key is the same each time, so its row is replaced, while each step adds an outcome
    // row: a finished run leaves 1 + 10 rows.
    for (std::uint32_t step = 0; step < kSteps; ++step) {
      write(prefix + ":state",
            store::to_json(store::RunState{"bench", 1, store::RunState::InProgress{step}}));
      char digits[11];
      // Ten digits hold the largest 32-bit value, 4294967295. The zero padding makes key order
      // match step order, with step 2 before step 10.
      std::snprintf(digits, sizeof digits, "%010u", step);
      write(prefix + ":step:" + digits,
            store::to_json(
                store::StepOutcome{store::StepOutcome::Success{1, nlohmann::json::object()}, 2}));
    }
    write(prefix + ":state",
          store::to_json(store::RunState{"bench", 1, store::RunState::Completed{3}}));
    // Under FULL this commit syncs the log, which also holds the run's earlier commits, so one
    // sync covers them all. Going back to NORMAL keeps the next run's puts unsynced.
    check(sqlite3_exec(db,
                       "PRAGMA synchronous=FULL; INSERT OR REPLACE INTO marker VALUES(1, 1);"
                       "PRAGMA synchronous=NORMAL",
                       nullptr, nullptr, nullptr),
          db);
  };
  // Warm-up ids start at 1000000, clear of the timed ids 0 to 399, so the timed runs insert new
  // keys instead of replacing old rows.
  for (int i = 0; i < 20; ++i)
    one_run(1'000'000 + i);
  const auto start = Clock::now();
  for (int i = 0; i < kRuns; ++i)
    one_run(i);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The statement goes first because sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(put);
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarq-bench-engine-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Both databases are separate files in one folder, so the two sides sync to the same file
  // system.
  const double raw = raw_seconds(dir);
  const double engine = engine_seconds(dir);
  tarq::util::shutdown_blocking_pool();
  std::filesystem::remove_all(dir);
  std::printf("10-step no-op workflow, %d runs each, durable flush per run\n", kRuns);
  std::printf("  raw sqlite: %8.1f runs/s\n", kRuns / raw);
  std::printf("  engine:     %8.1f runs/s\n", kRuns / engine);
  // Both sides do 400 runs, so the times compare directly: 0.3 s against 0.2 s gives 1.50, just
  // within the goal.
  std::printf("  ratio engine/raw time: %.2f (goal <= 1.5)\n", engine / raw);
  return 0;
}
