#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/store/run_records.hpp"

namespace tarq::workflow::store {

// The file of the run store "workflow-runs" inside the data directory.
inline constexpr std::string_view kRunStoreFileName = "workflow-runs.sqlite3";

// The persistent record of workflow runs: an ordered key-value store on SQLite (WAL) with
// "run:<run id>:state" → RunState and "run:<run id>:step:<10-digit step id>" → StepOutcome.
// Every call is blocking and safe from any number of threads; coroutines call it through
// `util::run_blocking`.
class RunStore {
 public:
  virtual ~RunStore() = default;

  virtual void put_run_state(std::string_view run_id, const RunState& state) = 0;
  virtual void put_step_outcome(std::string_view run_id, std::uint32_t step_id,
                                const StepOutcome& outcome) = 0;
  // Every write that returned before this call is on the disk when it returns. Flushes
  // that overlap share one sync.
  virtual void flush() = 0;
  // The most recently started runs, newest first (ties in run id order), at most `limit`.
  // Records that do not read are left out.
  virtual std::vector<RunView> list_runs(std::size_t limit) = 0;
  // Why the last write or flush failed, until one succeeds again; nullopt while writes work.
  virtual std::optional<std::string> write_failure() const = 0;
  // The size of the stored records in bytes, what the log has not yet moved into the main
  // file included.
  virtual std::uint64_t size_bytes() = 0;
};

// Opens (creating it and its parent folder if missing) the store file at `path`. Throws
// "open run store <path>: …".
std::shared_ptr<RunStore> open_run_store(const std::filesystem::path& path);

}  // namespace tarq::workflow::store
