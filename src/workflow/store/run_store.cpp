#include "workflow/store/run_store.hpp"
#include "platform/path_text.hpp"

#include <fmt/chrono.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/error.hpp"
#include "text/utf8.hpp"
#include "util/log.hpp"

namespace tarq::workflow::store {
namespace {

constexpr log::Logger kLog("tarq_agent::workflow::store");

constexpr std::string_view kRunPrefix = "run:";
constexpr std::string_view kStateSuffix = ":state";

// kv is the store itself. run_recency repeats each run-state key with its start time
// (8 bytes big-endian, so blob order is numeric order) under an index in listing order,
// so that listing the newest runs reads only those rows however long the history is.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS kv(key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS flush_marker(id INTEGER PRIMARY KEY, flushes INTEGER NOT NULL);
)sql";
constexpr const char* kRecencySchema = R"sql(
CREATE TABLE run_recency(key BLOB PRIMARY KEY, started BLOB NOT NULL) WITHOUT ROWID;
CREATE INDEX run_recency_newest ON run_recency(started DESC, key ASC);
)sql";

constexpr const char* kPutValue =
    "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";
// A run's later states keep its start time; leaving its row untouched then keeps the
// write to one page.
constexpr const char* kPutRecency =
    "INSERT INTO run_recency(key, started) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET "
    "started = excluded.started WHERE started != excluded.started";
constexpr const char* kMarkFlush =
    "INSERT INTO flush_marker(id, flushes) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET "
    "flushes = flushes + 1";
constexpr const char* kNewestRuns =
    "SELECT run_recency.key, kv.value FROM run_recency JOIN kv ON kv.key = run_recency.key "
    "ORDER BY run_recency.started DESC, run_recency.key ASC";
constexpr const char* kAllRunStates = "SELECT key, value FROM kv WHERE key >= ?1 AND key < ?2";

std::array<unsigned char, 8> big_endian(std::uint64_t value) {
  std::array<unsigned char, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  return bytes;
}

std::string run_state_key(std::string_view run_id) {
  std::string key(kRunPrefix);
  key += run_id;
  key += kStateSuffix;
  return key;
}

std::string step_outcome_key(std::string_view run_id, std::uint32_t step_id) {
  char digits[11];
  std::snprintf(digits, sizeof digits, "%010u", static_cast<unsigned>(step_id));
  std::string key(kRunPrefix);
  key += run_id;
  key += ":step:";
  key += digits;
  return key;
}

// The run id of a run-state key, or empty when the key is not one.
std::string_view run_id_of(std::string_view key) {
  if (key.size() < kRunPrefix.size() + kStateSuffix.size() || !key.starts_with(kRunPrefix) ||
      !key.ends_with(kStateSuffix))
    return {};
  return key.substr(kRunPrefix.size(), key.size() - kRunPrefix.size() - kStateSuffix.size());
}

std::string_view column_bytes(sqlite3_stmt* statement, int column) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return {data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql);
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
    other.statement_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept {
    std::swap(db_, other.db_);
    std::swap(statement_, other.statement_);
    return *this;
  }

  void bind(int index, std::string_view bytes);
  // Runs a statement that returns no rows, then resets it for the next use.
  void run();
  // True while there is a row; resets the statement after the last one.
  bool step();
  sqlite3_stmt* get() const { return statement_; }
  void reset() { sqlite3_reset(statement_); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// A file that is not a store or whose structure is damaged: what a crash of the disk, a
// half-copied file or a stray write leaves. Told apart so that the boot can set it aside.
class DamagedStore : public Error {
 public:
  using Error::Error;
};

[[noreturn]] void throw_sqlite(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
    throw DamagedStore(sqlite3_errmsg(db));
  throw Error(sqlite3_errmsg(db));
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK)
    throw_sqlite(db);
}

void Statement::bind(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    throw_sqlite(db_);
}

void Statement::run() {
  const int status = sqlite3_step(statement_);
  sqlite3_reset(statement_);
  if (status != SQLITE_DONE && status != SQLITE_ROW)
    throw_sqlite(db_);
}

bool Statement::step() {
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW)
    return true;
  sqlite3_reset(statement_);
  if (status != SQLITE_DONE)
    throw_sqlite(db_);
  return false;
}

class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) {
    const int status =
        sqlite3_open_v2(reinterpret_cast<const char*>(path.u8string().c_str()), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (status != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
      sqlite3_close(db_);
      throw Error(message);
    }
    // Another process on the same file (a second agent, a tool) waits instead of failing.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw_sqlite(db_);
  }
  bool has_table(const char* name) {
    Statement query(db_,
                    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = CAST(?1 AS TEXT)");
    query.bind(1, name);
    const bool found = query.step();
    query.reset();
    return found;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Runs `body` inside a write transaction, rolled back when it throws.
template <class Body>
void in_transaction(Connection& connection, Body&& body) {
  connection.exec("BEGIN IMMEDIATE");
  try {
    body();
    connection.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

class SqliteRunStore final : public RunStore {
 public:
  explicit SqliteRunStore(const std::filesystem::path& path);

  void put_run_state(std::string_view run_id, const RunState& state) override;
  void put_step_outcome(std::string_view run_id, std::uint32_t step_id,
                        const StepOutcome& outcome) override;
  void flush() override;
  std::vector<RunView> list_runs(std::size_t limit) override;
  std::optional<std::string> write_failure() const override;
  std::uint64_t size_bytes() override;

 private:
  // Runs one write and keeps the store's health: the first failure after a success logs an
  // ERROR, the first success after a failure an INFO; the failure is rethrown.
  template <class Write>
  void tracked(Write write);
  void index_existing_runs();
  void sync_once();

  // Writes go through one connection, one at a time, so writers of this process never
  // meet SQLite's busy state; listings read through their own connection beside them.
  std::mutex write_mutex_;
  Connection writer_;
  Statement put_value_;
  Statement put_recency_;
  Statement mark_flush_;

  std::mutex read_mutex_;
  Connection reader_;
  Statement newest_runs_;

  // Group sync: a flush needs a sync that started after the flush was called; all flushes
  // waiting while one sync runs share the next one.
  std::mutex sync_mutex_;
  std::condition_variable sync_done_;
  bool syncing_ = false;
  std::uint64_t syncs_started_ = 0;
  std::uint64_t syncs_finished_ = 0;
  std::uint64_t last_good_sync_ = 0;
  std::exception_ptr last_sync_error_;

  mutable std::mutex health_mutex_;
  std::optional<std::string> write_failure_;
};

template <class Write>
void SqliteRunStore::tracked(Write write) {
  std::exception_ptr failure;
  try {
    write();
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard lock(health_mutex_);
  if (!failure) {
    if (write_failure_)
      kLog.info("run store writes again");
    write_failure_.reset();
    return;
  }
  const auto reason = error_text(failure);
  if (!write_failure_)
    kLog.error("run store write failed", {{"error", reason}});
  write_failure_ = reason;
  std::rethrow_exception(failure);
}

std::optional<std::string> SqliteRunStore::write_failure() const {
  std::lock_guard lock(health_mutex_);
  return write_failure_;
}

SqliteRunStore::SqliteRunStore(const std::filesystem::path& path) : writer_(path), reader_(path) {
  writer_.exec("PRAGMA journal_mode=WAL");
  // Commits reach the operating system at once and the disk at checkpoints or at flush().
  writer_.exec("PRAGMA synchronous=NORMAL");
  writer_.exec(kSchema);
  if (!writer_.has_table("run_recency")) {
    in_transaction(writer_, [&] {
      writer_.exec(kRecencySchema);
      index_existing_runs();
    });
  }
  put_value_ = Statement(writer_.get(), kPutValue);
  put_recency_ = Statement(writer_.get(), kPutRecency);
  mark_flush_ = Statement(writer_.get(), kMarkFlush);
  newest_runs_ = Statement(reader_.get(), kNewestRuns);
}

// A store written before the recency index existed gets it filled from its records once.
void SqliteRunStore::index_existing_runs() {
  Statement all(writer_.get(), kAllRunStates);
  all.bind(1, "run:");
  all.bind(2, "run;");
  Statement insert(writer_.get(), kPutRecency);
  while (all.step()) {
    const auto key = column_bytes(all.get(), 0);
    if (run_id_of(key).empty() || !text::is_valid_utf8(key))
      continue;
    const auto state = read_run_state(column_bytes(all.get(), 1));
    if (!state)
      continue;
    const auto started = big_endian(state->started_at_ms);
    insert.bind(1, key);
    insert.bind(2, {reinterpret_cast<const char*>(started.data()), started.size()});
    insert.run();
  }
}

void SqliteRunStore::put_run_state(std::string_view run_id, const RunState& state) {
  const auto key = run_state_key(run_id);
  const auto value = to_json(state);
  const auto started = big_endian(state.started_at_ms);
  std::lock_guard lock(write_mutex_);
  tracked([&] {
    with_context("write " + key, [&] {
      in_transaction(writer_, [&] {
        put_value_.bind(1, key);
        put_value_.bind(2, value);
        put_value_.run();
        put_recency_.bind(1, key);
        put_recency_.bind(2, {reinterpret_cast<const char*>(started.data()), started.size()});
        put_recency_.run();
      });
    });
  });
}

void SqliteRunStore::put_step_outcome(std::string_view run_id, std::uint32_t step_id,
                                      const StepOutcome& outcome) {
  const auto key = step_outcome_key(run_id, step_id);
  const auto value = to_json(outcome);
  std::lock_guard lock(write_mutex_);
  tracked([&] {
    with_context("write " + key, [&] {
      put_value_.bind(1, key);
      put_value_.bind(2, value);
      put_value_.run();
    });
  });
}

// In WAL mode a commit under synchronous=FULL syncs the log file, and with it every
// earlier commit in it (earlier checkpoints synced the database file already).
void SqliteRunStore::sync_once() {
  std::lock_guard lock(write_mutex_);
  writer_.exec("PRAGMA synchronous=FULL");
  try {
    mark_flush_.run();
  } catch (...) {
    sqlite3_exec(writer_.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    throw;
  }
  writer_.exec("PRAGMA synchronous=NORMAL");
}

void SqliteRunStore::flush() {
  std::unique_lock lock(sync_mutex_);
  const std::uint64_t needed = syncs_started_ + 1;
  while (last_good_sync_ < needed) {
    if (syncs_finished_ >= needed)
      std::rethrow_exception(last_sync_error_);
    if (syncing_) {
      sync_done_.wait(lock);
      continue;
    }
    syncing_ = true;
    const std::uint64_t number = ++syncs_started_;
    lock.unlock();
    std::exception_ptr error;
    try {
      tracked([&] { with_context("flush run store", [&] { sync_once(); }); });
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    syncing_ = false;
    syncs_finished_ = number;
    if (error) {
      last_sync_error_ = error;
    } else {
      last_good_sync_ = number;
    }
    sync_done_.notify_all();
  }
}

std::uint64_t SqliteRunStore::size_bytes() {
  std::lock_guard lock(read_mutex_);
  Statement size(reader_.get(),
                 "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (!size.step())
    throw Error("read the run store's size: no answer");
  const auto bytes = sqlite3_column_int64(size.get(), 0);
  size.reset();
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

std::vector<RunView> SqliteRunStore::list_runs(std::size_t limit) {
  std::vector<RunView> views;
  if (limit == 0)
    return views;
  std::lock_guard lock(read_mutex_);
  // The statement holds a read snapshot until it is reset; never leave it open.
  struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
  } reset_on_exit{newest_runs_};
  with_context("list runs", [&] {
    while (newest_runs_.step()) {
      const auto key = column_bytes(newest_runs_.get(), 0);
      const auto state = read_run_state(column_bytes(newest_runs_.get(), 1));
      if (!state)
        continue;
      views.push_back(to_view(std::string(run_id_of(key)), *state));
      if (views.size() == limit)
        break;
    }
  });
  return views;
}

// Renames the store and its journal files to "<name>.corrupt-<UTC time>…" and returns the
// new name of the store; nothing is deleted.
std::filesystem::path set_aside(const std::filesystem::path& path) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm utc = fmt::gmtime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  auto aside = path;
  aside += std::string(".corrupt-") + stamp;
  for (int n = 2; std::filesystem::exists(aside); ++n) {
    aside = path;
    aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
  }
  for (const char* journal : {"-wal", "-shm"}) {
    auto from = path;
    from += journal;
    auto to = aside;
    to += journal;
    std::error_code missing;
    std::filesystem::rename(from, to, missing);
  }
  std::filesystem::rename(path, aside);
  return aside;
}

}  // namespace

std::shared_ptr<RunStore> open_run_store(const std::filesystem::path& path) {
  return with_context("open run store " + platform::path_text_lossy(path),
                      [&]() -> std::shared_ptr<RunStore> {
                        if (path.has_parent_path())
                          std::filesystem::create_directories(path.parent_path());
                        try {
                          return std::make_shared<SqliteRunStore>(path);
                        } catch (const DamagedStore& damage) {
                          // The history is not worth the agent: keep the damaged file for whoever
                          // wants to look at it and start a fresh one.
                          const auto aside = set_aside(path);
                          kLog.error("run store damaged; set aside and started afresh",
                                     {{"path", platform::path_text_lossy(path)},
                                      {"moved_to", platform::path_text_lossy(aside)},
                                      {"error", damage.what()}});
                          return std::make_shared<SqliteRunStore>(path);
                        }
                      });
}

}  // namespace tarq::workflow::store
