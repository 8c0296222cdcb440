/*
 * Checks the JSON form of run records and the SQLite store that keeps them. Runs are written with
 * put_run_state and put_step_outcome and read back with list_runs, newest first. Several tests
 * also open the same database file directly, to inspect the stored rows, plant odd records or
 * break the table under an open store. The last tests damage the file itself and check that the
 * store either starts afresh or reports its failed writes.
 */
#include "workflow/store/run_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/error.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace tarq::workflow::store {
namespace {

// The ids sort as A, B, C, which the tests on row order and on equal start times rely on.
const std::string kRunA(32, 'a');
const std::string kRunB(32, 'b');
const std::string kRunC(32, 'c');

RunState started(std::string workflow_id, std::uint64_t at) {
  return {std::move(workflow_id), at, RunState::Started{}};
}

std::vector<std::string> run_ids(const std::vector<RunView>& views) {
  std::vector<std::string> ids;
  for (const auto& view : views)
    ids.push_back(view.run_id);
  return ids;
}

TEST(RunRecords, WriteCompactJsonWithTheTagFirst) {
  // The exact text matters, since it is what ends up in the database. The last row uses the
  // largest 64-bit start time, which would lose digits if it passed through a double.
  const std::pair<RunState, std::string> states[] = {
      {started("w", 5), R"({"state":"started","workflow_id":"w","started_at_ms":5})"},
      {{"w", 5, RunState::InProgress{7}},
       R"({"state":"in_progress","workflow_id":"w","started_at_ms":5,"current_step":7})"},
      {{"w", 5, RunState::Completed{9}},
       R"({"state":"completed","workflow_id":"w","started_at_ms":5,"completed_at_ms":9})"},
      {{"w\"1", 5, RunState::Failed{9, "boom\n"}},
       R"({"state":"failed","workflow_id":"w\"1","started_at_ms":5,"failed_at_ms":9,"reason":"boom\n"})"},
      {{"w", 18446744073709551615u, RunState::Halted{9, "stop"}},
       R"({"state":"halted","workflow_id":"w","started_at_ms":18446744073709551615,"halted_at_ms":9,"reason":"stop"})"},
  };
  for (const auto& [state, json] : states) {
    EXPECT_EQ(to_json(state), json);
    // Writing the parsed state again and comparing the text checks every member without needing
    // equality on RunState.
    const auto back = read_run_state(json);
    ASSERT_TRUE(back) << json;
    EXPECT_EQ(to_json(*back), json);
  }

  // The count is called attempt on success but attempts on failure. Keys inside the step's output
  // come out sorted, so b, a is written as a, b, while the record's own members keep their fixed
  // order.
  const std::pair<StepOutcome, std::string> outcomes[] = {
      {{StepOutcome::Success{2, nlohmann::json{{"b", 1}, {"a", {nullptr, "x"}}}}, 11},
       R"({"outcome":"success","attempt":2,"output":{"a":[null,"x"],"b":1},"finished_at_ms":11})"},
      {{StepOutcome::Failed{0, "build step `x`: nope"}, 11},
       R"({"outcome":"failed","attempts":0,"error":"build step `x`: nope","finished_at_ms":11})"},
      {{StepOutcome::Halted{"done"}, 11},
       R"({"outcome":"halted","reason":"done","finished_at_ms":11})"},
  };
  for (const auto& [outcome, json] : outcomes)
    EXPECT_EQ(to_json(outcome), json);
}

TEST(RunRecords, ReadingIsStrictAboutWhatTheListingNeeds) {
  // Key order, unknown members and blanks around the object are accepted.
  EXPECT_TRUE(read_run_state(R"({"workflow_id":"w","started_at_ms":1,"state":"started","x":[]})"));
  EXPECT_TRUE(read_run_state(R"( {"state":"started","workflow_id":"w","started_at_ms":1} )"));
  // Text after the object, an unknown state, and numbers that are negative, fractional or out of
  // range are refused. 4294967296 is one more than a 32-bit step index can hold. Each variant also
  // needs its own members: a failed run without a reason does not read, nor does a halted one
  // without its time.
  for (
      const char* bad : {
          "not json",
          R"({"state":"started","started_at_ms":1})",
          R"({"state":"started","workflow_id":"w","started_at_ms":1} x)",
          R"({"state":"paused","workflow_id":"w","started_at_ms":1})",
          R"({"state":"started","workflow_id":"w","started_at_ms":-1})",
          R"({"state":"started","workflow_id":"w","started_at_ms":1.5})",
          R"({"state":"started","workflow_id":7,"started_at_ms":1})",
          R"({"state":"in_progress","workflow_id":"w","started_at_ms":1})",
          R"({"state":"in_progress","workflow_id":"w","started_at_ms":1,"current_step":4294967296})",
          R"({"state":"failed","workflow_id":"w","started_at_ms":1,"failed_at_ms":2})",
          R"({"state":"halted","workflow_id":"w","started_at_ms":1,"reason":"r"})",
          R"(["started"])",
      }) {
    EXPECT_FALSE(read_run_state(bad)) << bad;
  }
}

TEST(RunRecords, ViewsCarryOnlyTheirVariantsMembers) {
  // The variants' different end times all become finished_at_ms, so the 4 in Halted ends up there.
  // Members a variant lacks are written as null, not left out, which gives every view the same
  // keys.
  EXPECT_EQ(to_json(to_view("r", {"w", 1, RunState::Halted{4, "why"}})),
            R"({"run_id":"r","workflow_id":"w","status":"halted","started_at_ms":1,)"
            R"("finished_at_ms":4,"current_step":null,"reason":"why"})");
  EXPECT_EQ(to_json(to_view("r", {"w", 1, RunState::InProgress{3}})),
            R"({"run_id":"r","workflow_id":"w","status":"in_progress","started_at_ms":1,)"
            R"("finished_at_ms":null,"current_step":3,"reason":null})");
  EXPECT_EQ(to_json(to_view("r", {"w", 1, RunState::Completed{2}})),
            R"({"run_id":"r","workflow_id":"w","status":"completed","started_at_ms":1,)"
            R"("finished_at_ms":2,"current_step":null,"reason":null})");
}

class RunStoreTest : public ::testing::Test {
 protected:
  // The data folder does not exist in the new temporary folder, so opening the store has to create
  // it.
  std::filesystem::path path() const { return dir_ / "data/workflow-runs.sqlite3"; }
  test::TempDir dir_;
};

// Padding to ten digits makes the order of the key bytes match the order of the steps: without it,
// step 10 would sort before step 2. Ten digits are just enough for the largest index used here,
// 4294967295.
TEST_F(RunStoreTest, StoresOneStateKeyAndOneKeyPerStepIdPadded) {
  auto store = open_run_store(path());
  store->put_run_state(kRunA, started("w", 1));
  store->put_run_state(kRunA, {"w", 1, RunState::InProgress{3}});
  store->put_step_outcome(kRunA, 3, {StepOutcome::Halted{"r"}, 2});
  store->put_run_state(kRunA, {"w", 1, RunState::Halted{2, "r"}});
  store->put_step_outcome(kRunB, 10, {StepOutcome::Halted{"r"}, 2});
  store->put_step_outcome(kRunB, 2, {StepOutcome::Halted{"r"}, 2});
  store->put_step_outcome(kRunB, 4294967295u, {StepOutcome::Halted{"r"}, 2});
  // Flushed before a second connection reads the file.
  store->flush();

  test::SqliteFile file(path());
  const auto rows = file.kv_rows();
  // The three states of run A share one key and leave one row. With its one step and the three of
  // run B that makes five.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].first, "run:" + kRunA + ":state");
  EXPECT_EQ(
      rows[0].second,
      R"({"state":"halted","workflow_id":"w","started_at_ms":1,"halted_at_ms":2,"reason":"r"})");
  EXPECT_EQ(rows[1].first, "run:" + kRunA + ":step:0000000003");
  EXPECT_EQ(rows[2].first, "run:" + kRunB + ":step:0000000002");
  EXPECT_EQ(rows[3].first, "run:" + kRunB + ":step:0000000010");
  EXPECT_EQ(rows[4].first, "run:" + kRunB + ":step:4294967295");
  // Run B has step outcomes but no state, so it is not listed.
  EXPECT_EQ(run_ids(store->list_runs(10)), std::vector<std::string>{kRunA});
}

TEST_F(RunStoreTest, ListsNewestFirstStableAndCutToTheLimit) {
  auto store = open_run_store(path());
  const std::pair<std::string, std::uint64_t> runs[] = {
      {kRunA, 100}, {kRunB, 300}, {kRunC, 200}, {"1", 200}, {"0", 200}};
  for (const auto& [id, at] : runs)
    store->put_run_state(id, started("w", at));
  // Three runs share the start time 200 and are ordered by id, not by insertion: "0", "1", then C.
  // A limit of 2 cuts within that group and must still pick "0".
  EXPECT_EQ(run_ids(store->list_runs(2)), (std::vector<std::string>{kRunB, "0"}));
  EXPECT_EQ(run_ids(store->list_runs(100)),
            (std::vector<std::string>{kRunB, "0", "1", kRunC, kRunA}));
  EXPECT_TRUE(store->list_runs(0).empty());

  // A later state of the same run replaces the row, also when its start time changes.
  store->put_run_state(kRunA, {"w", 400, RunState::Failed{500, "x"}});
  // With its start moved from 100 to 400, run A passes run B at 300 and becomes the first row.
  const auto views = store->list_runs(1);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(to_json(views[0]), R"({"run_id":")" + kRunA +
                                   R"(","workflow_id":"w","status":"failed","started_at_ms":400,)"
                                   R"("finished_at_ms":500,"current_step":null,"reason":"x"})");
  // Still five: the entry under the old start time must go, or run A would appear twice.
  EXPECT_EQ(store->list_runs(100).size(), 5u);
}

TEST_F(RunStoreTest, SkipsRecordsThatDoNotRead) {
  auto store = open_run_store(path());
  for (const auto& id : {kRunA, kRunB, kRunC})
    store->put_run_state(id, started("w", 10));
  // The rows are overwritten past the open store. One value is not JSON and the other lacks
  // workflow_id; each is skipped without failing the whole listing.
  test::SqliteFile file(path());
  file.put("run:" + kRunA + ":state", "{not json");
  file.put("run:" + kRunB + ":state", R"({"state":"started","started_at_ms":10})");
  EXPECT_EQ(run_ids(store->list_runs(10)), std::vector<std::string>{kRunC});
}

TEST_F(RunStoreTest, IndexesTheRecordsOfAStoreWrittenWithoutTheIndex) {
  // Here the database file is written before any store opens, so the test must create the folder
  // itself.
  std::filesystem::create_directories(path().parent_path());
  {
    test::SqliteFile file(path());
    // Only the kv table is created, so opening the store has to build its index from the records
    // found there.
    file.exec("CREATE TABLE kv(key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID");
    file.put("run:" + kRunA + ":state",
             R"({"state":"started","workflow_id":"w","started_at_ms":5})");
    file.put("run:" + kRunB + ":state",
             R"({"workflow_id":"v","started_at_ms":9,"state":"completed","completed_at_ms":10})");
    // This and the next three rows must be left out: a state without a start time, a step key, a
    // run id that is not valid UTF-8 and a key with another prefix. Those with start time 99 would
    // head the list if they were let in.
    file.put("run:" + kRunC + ":state", R"({"state":"started","workflow_id":"w"})");
    file.put("run:" + kRunC + ":step:0000000001",
             R"({"state":"started","workflow_id":"w","started_at_ms":99})");
    file.put("run:\xff:state", R"({"state":"started","workflow_id":"w","started_at_ms":99})");
    file.put("other:x:state", R"({"state":"started","workflow_id":"w","started_at_ms":99})");
  }
  auto store = open_run_store(path());
  const auto views = store->list_runs(10);
  // Start times 9 and 5 put B before A, although A comes first by key.
  ASSERT_EQ(run_ids(views), (std::vector<std::string>{kRunB, kRunA}));
  EXPECT_EQ(views[0].status, "completed");
  EXPECT_EQ(views[0].workflow_id, "v");
  EXPECT_EQ(views[0].finished_at_ms, 10u);
}

TEST_F(RunStoreTest, KeepsEverythingAcrossReopening) {
  {
    // The inner scope destroys the first store, so the second one has to read run A from disk.
    auto store = open_run_store(path());
    store->put_run_state(kRunA, started("w", 1));
    store->flush();
  }
  auto store = open_run_store(path());
  store->put_run_state(kRunB, started("w", 2));
  EXPECT_EQ(run_ids(store->list_runs(10)), (std::vector<std::string>{kRunB, kRunA}));
}

TEST_F(RunStoreTest, OpenFailureNamesTheStoreAndItsPath) {
  // A plain file stands where the store needs a folder, so the folder cannot be created and the
  // open must fail.
  test::write_text(dir_ / "file", "x");
  const auto bad = dir_ / "file/workflow-runs.sqlite3";
  try {
    open_run_store(bad);
    FAIL() << "opened";
  } catch (const Error& e) {
    // The front of the chain is the outermost message. At least one more entry must follow, so
    // that the underlying cause is not lost.
    EXPECT_EQ(e.chain().front(), "open run store " + bad.string());
    EXPECT_GE(e.chain().size(), 2u);
  }
}

TEST_F(RunStoreTest, StoreErrorsNameTheKey) {
  auto store = open_run_store(path());
  test::SqliteFile file(path());
  // Dropping the table through a second connection makes the writes of the already open store
  // fail.
  file.exec("DROP TABLE kv");
  try {
    store->put_step_outcome(kRunA, 1, {StepOutcome::Halted{"r"}, 2});
    FAIL() << "written";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "write run:" + kRunA + ":step:0000000001");
  }
  EXPECT_THROW(store->put_run_state(kRunA, started("w", 1)), Error);
}

TEST_F(RunStoreTest, ManyThreadsWriteFlushAndListAtOnce) {
  auto store = open_run_store(path());
  constexpr int kThreads = 16;
  constexpr int kRunsEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        const auto id = std::to_string(t) + "-" + std::to_string(i);
        // Each run gets its own start time: thread 3, run 5 has 3 * 40 + 5 = 125. Together they
        // cover 0 to 639 once each, which the check after the joins depends on.
        const std::uint64_t at = static_cast<std::uint64_t>(t * kRunsEach + i);
        store->put_run_state(id, started("w", at));
        store->put_step_outcome(id, 1, {StepOutcome::Success{1, i}, at});
        store->put_run_state(id, {"w", at, RunState::Completed{at + 1}});
        store->flush();
        // The result is ignored; the call is there to read while other threads write.
        store->list_runs(5);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // A limit one above the expected 640 lets a surplus row show up in the size check.
  const auto views = store->list_runs(kThreads * kRunsEach + 1);
  ASSERT_EQ(views.size(), static_cast<std::size_t>(kThreads * kRunsEach));
  for (std::size_t i = 0; i < views.size(); ++i) {
    // Newest first, so row 0 has 639 and the last row has 0. A lost, doubled or misplaced run
    // breaks the sequence.
    EXPECT_EQ(views[i].started_at_ms, views.size() - 1 - i);
    EXPECT_EQ(views[i].status, "completed");
  }
}

// A damaged history file must not keep the agent from booting: it is set aside (never
// deleted) and a fresh store takes its place.
TEST(RunStoreOpen, ADamagedFileIsSetAsideAndAFreshStoreOpens) {
  const std::pair<std::string, std::function<void(std::string&)>> damages[] = {
      {"half a file", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
      {"page size flipped", [](std::string& bytes) { bytes[16] = '\x03', bytes[17] = '\x01'; }},
      {"random bytes", [](std::string& bytes) { bytes.assign(8192, '\x5a'); }},
  };
  for (const auto& [name, damage] : damages) {
    test::TempDir dir;
    const auto path = dir / kRunStoreFileName;
    {
      auto store = open_run_store(path);
      for (int i = 0; i < 200; ++i)
        store->put_run_state(std::string(31, 'a') + std::to_string(i % 10), started("w", i));
      store->flush();
    }
    std::string bytes = test::read_text(path);
    // A write-ahead log left beside the file could be replayed over the damaged bytes, so it goes
    // before the file is rewritten.
    std::filesystem::remove(dir / (std::string(kRunStoreFileName) + "-wal"));
    damage(bytes);
    test::write_text(path, bytes);

    // Installed before the store opens, since the event is logged during the open.
    test::LogCapture log;
    auto store = open_run_store(path);
    store->put_run_state(kRunA, started("fresh", 1));
    // Run A alone proves both that the new store takes writes and that no old run was carried
    // over.
    EXPECT_EQ(run_ids(store->list_runs(10)), std::vector<std::string>{kRunA}) << name;
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const auto file = entry.path().filename().string();
      // The moved file may have brought its -wal and -shm companions along; only the database
      // itself is counted.
      if (file.starts_with(std::string(kRunStoreFileName) + ".corrupt-") &&
          !file.ends_with("-wal") && !file.ends_with("-shm"))
        aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u) << name;
    // The set-aside copy must match the damaged file byte for byte.
    EXPECT_EQ(test::read_text(aside[0]), bytes) << name;
    const auto text = log.text();
    EXPECT_NE(text.find("ERROR tarq_agent::workflow::store: run store damaged; set aside and "
                        "started afresh path=" +
                        path.string() + " moved_to=" + aside[0].string()),
              std::string::npos)
        << name << "\n"
        << text;
  }
}

// Damage inside the records lets the store open but fails its writes: the store says why
// until a write succeeds again, and logs the change once.
TEST(RunStoreOpen, AStoreWhoseWritesFailSaysWhy) {
  test::TempDir dir;
  const auto path = dir / kRunStoreFileName;
  // The store is a temporary, destroyed at the end of this statement, so the file is closed before
  // its bytes are read.
  open_run_store(path)->put_run_state(kRunB, started("w", 1));
  std::string bytes = test::read_text(path);
  ASSERT_GE(bytes.size(), 8192u);
  // Overwrites the second 4096 bytes and leaves the first page with the file header intact, so
  // SQLite still recognises the file when it is opened.
  std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\x5a');  // the records' root page
  test::write_text(path, bytes);

  test::LogCapture log;
  auto store = open_run_store(path);
  // Opening alone reports no failure; that takes a failed write.
  EXPECT_EQ(store->write_failure(), std::nullopt);
  // Two failed writes in a row are needed to show that the second one adds no log line.
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(store->put_run_state(kRunA, started("w", 2)), Error);
  ASSERT_TRUE(store->write_failure());
  EXPECT_TRUE(store->write_failure()->starts_with("write run:" + kRunA + ":state: "))
      << *store->write_failure();
  const auto text = log.text();
  const std::string event = "ERROR tarq_agent::workflow::store: run store write failed";
  const auto first = text.find(event);
  EXPECT_NE(first, std::string::npos) << text;
  // The search resumes just behind the first match and must find no second event.
  EXPECT_EQ(text.find(event, first + event.size()), std::string::npos) << text;
}

}  // namespace
}  // namespace tarq::workflow::store
