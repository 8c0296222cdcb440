/*
 * Exercises the path a workflow takes from disk or relay into a running catalogue: reading a
 * folder, merging local entries with relay entries, mirroring the relay's list into a cache
 * folder, and refreshing it later. Small builders make the documents, a fake relay supplies lists
 * or fails on demand, and a log capture lets tests check the warnings. Most tests share one
 * temporary data folder between boots, so starting again on the same folder plays a restart. The
 * last tests cover pausing and the JSON summary of a workflow.
 */
#include "workflow/boot/catalogue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <mutex>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "text/utf8.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "workflow/runtime/workflow_dir.hpp"
#include "workflow/workflow_writer.hpp"

namespace tarq::workflow::boot {
namespace {

using runtime::cache_file_stem;
using runtime::load_workflow_dir;
using runtime::persist_workflow_cache;
using runtime::summarize;
using runtime::to_json;

// Id and name are pasted in without escaping, so callers must pass text free of quotes and
// backslashes.
std::string document(const std::string& id, const std::string& name = "Name") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","steps":[{"id":1,"type":"notify"}]})";
}

WorkflowConfig workflow(const std::string& id, const std::string& name = "Name") {
  return parse(document(id, name));
}

// The relay stands outside the system: its workflow list is played from memory.
class FakeRelay : public RelayWorkflowSource {
 public:
  // There is no suspension point between taking the lock and returning, so the mutex is not held
  // while other coroutines run. In failing mode the error leaves through the caller's co_await.
  boost::asio::awaitable<std::vector<RelayWorkflow>> fetch_workflows() override {
    std::lock_guard lock(mutex_);
    if (failing_)
      throw Error("relay unreachable");
    co_return list_;
  }
  void set(std::vector<RelayWorkflow> list, bool failing = false) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
    failing_ = failing;
  }

 private:
  std::mutex mutex_;
  std::vector<RelayWorkflow> list_;
  bool failing_ = false;
};

// Captures the log lines written while it lives.
class LogCapture {
 public:
  // Installs a logger that writes to an anonymous temporary file, replacing the one in place. Two
  // captures should not overlap, because the first to end resets the logger for both.
  LogCapture() : file_(std::tmpfile()) { log::install({log::LevelFilter(), false, file_}); }
  ~LogCapture() {
    // The logger is reset before the file is closed; in the other order it would still point at a
    // closed stream.
    log::install({});
    std::fclose(file_);
  }
  std::string text() {
    // Flushing and rewinding come first, so that buffered lines reach the file and reading starts
    // at its beginning. At most 1 MiB is returned; the string is then cut to the bytes really
    // read.
    std::fflush(file_);
    std::rewind(file_);
    std::string out(1 << 20, '\0');
    out.resize(std::fread(out.data(), 1, out.size(), file_));
    return out;
  }

 private:
  std::FILE* file_;
};

// Sorting makes the comparison independent of the order in which the runtime lists its workflows.
std::vector<std::string> sorted_ids(const WorkflowRuntime& runtime) {
  std::vector<std::string> ids;
  for (const auto& summary : runtime.list_summaries())
    ids.push_back(summary.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The boot alone: a refresh task it starts is dropped with the test's context.
boost::asio::awaitable<Catalogue> start_boot(CatalogueInputs inputs) {
  util::TaskGroup owner(co_await boost::asio::this_coro::executor, "test");
  co_return co_await start_catalogue(std::move(inputs), owner);
}

// Runs one boot to its end and hands back the catalogue. Without a relay the boot has just the
// local and cached folders to draw on.
Catalogue start(const test::TempDir& dir, std::shared_ptr<RelayWorkflowSource> relay = nullptr) {
  CatalogueInputs inputs;
  inputs.data_dir = dir.path();
  inputs.relay = std::move(relay);
  return test::run_async(start_boot(std::move(inputs)));
}

TEST(CacheFileStem, KeepsLettersDigitsAndDashes) {
  EXPECT_EQ(cache_file_stem("Nightly Backup/1"), "Nightly_Backup_1");
  EXPECT_EQ(cache_file_stem("a-b.c_d"), "a-b_c_d");
  // The replacement works per character and not per byte: the two bytes of the first letter and
  // the three bytes of the last sign each become a single underscore, giving "_t_".
  EXPECT_EQ(cache_file_stem("\xC3\xA9t\xE2\x82\xAC"), "_t_");
}

TEST(WorkflowDir, LoadsOnlyReadableJsonFiles) {
  test::TempDir dir;
  // A missing folder counts as empty and is no error, unlike a path that exists but is not a
  // folder, which throws at the end of this test.
  EXPECT_TRUE(load_workflow_dir(dir / "missing").empty());
  test::write_text(dir / "good.json", document("good"));
  // The extension is matched with its case, so upper.JSON is passed over just like other.txt.
  test::write_text(dir / "upper.JSON", document("upper"));
  test::write_text(dir / "other.txt", document("other"));
  test::write_text(dir / "broken.json", "{\"id\":");
  LogCapture log;
  const auto workflows = load_workflow_dir(dir.path());
  ASSERT_EQ(workflows.size(), 1u);
  EXPECT_EQ(workflows[0].id, "good");
  EXPECT_NE(log.text().find("workflow file parse failed path=" + (dir / "broken.json").string()),
            std::string::npos)
      << log.text();

  test::write_text(dir / "file", "x");
  try {
    load_workflow_dir(dir / "file");
    FAIL() << "listed a file";
  } catch (const Error& e) {
    // The front of the error chain names the operation and the path, with the underlying cause
    // left to the later entries.
    EXPECT_EQ(e.chain().front(), "read_dir " + (dir / "file").string());
  }
}

// A pipe would hang the boot (a folder stands in where the system has no pipes among files), a
// huge file would fill the memory, two files with one id would win by listing order, and a
// reader's message may quote raw bytes at any length.
TEST(WorkflowDir, HostileFilesAreSkippedWithAStableChoiceAndReadableWarnings) {
  test::TempDir dir;
  if (!test::make_fifo(dir / "pipe.json"))
    std::filesystem::create_directory(dir / "pipe.json");
  // One byte over the limit: 16777217 against the permitted 16777216.
  test::write_text(dir / "huge.json", std::string(util::kMaxDocumentBytes + 1, ' '));
  // The later name is written first, so that creation order would favour "second". The expected
  // result "first" shows that the choice follows the file names.
  test::write_text(dir / "b.json", document("same", "second"));
  test::write_text(dir / "a.json", document("same", "first"));
  // These two bytes are not valid UTF-8. The warning about this file must still leave the captured
  // log as valid UTF-8.
  test::write_text(dir / "raw.json", "{\"id\":\"\xff\xfe\"}");
  // The unknown trigger type alone is 4000 characters long. The warning has to cut the quoted text
  // and state how much was dropped, which keeps the whole log below 4000 bytes.
  test::write_text(dir / "long.json", R"({"id":"l","name":"n","steps":[],"triggers":[{"type":")" +
                                          std::string(4000, 'x') + R"("}]})");
  LogCapture log;
  const auto workflows = load_workflow_dir(dir.path());
  ASSERT_EQ(workflows.size(), 1u);
  EXPECT_EQ(workflows[0].name, "first");
  const auto text = log.text();
  EXPECT_NE(text.find("path=" + (dir / "pipe.json").string() + " error=\"not a regular file\""),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("path=" + (dir / "huge.json").string() + " error=\"larger than 16777216 bytes\""),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("workflow file skipped: its id is taken by an earlier file path=" +
                (dir / "b.json").string() + " workflow_id=same kept=" + (dir / "a.json").string()),
      std::string::npos)
      << text;
  EXPECT_TRUE(text::is_valid_utf8(text));
  EXPECT_NE(text.find("(3613 more bytes)"), std::string::npos) << text;
  EXPECT_LT(text.size(), 4000u);
}

// Persisting makes the JSON files in the folder match the given list: gone.json is deleted, the
// old Nightly_Backup_1.json is overwritten and b.json is added. Files without the .json extension
// are left alone, so notes.txt survives.
TEST(WorkflowDir, PersistingReplacesStaleFilesAndKeepsOthers) {
  test::TempDir dir;
  const auto cache = dir / "cache";
  test::write_text(cache / "gone.json", document("gone"));
  test::write_text(cache / "notes.txt", "keep");
  test::write_text(cache / "Nightly_Backup_1.json", "old");
  persist_workflow_cache(cache, {workflow("Nightly Backup/1"), workflow("b")});
  EXPECT_FALSE(std::filesystem::exists(cache / "gone.json"));
  EXPECT_TRUE(std::filesystem::exists(cache / "notes.txt"));
  EXPECT_EQ(test::read_text(cache / "Nightly_Backup_1.json"),
            to_pretty_json(workflow("Nightly Backup/1")));
  EXPECT_EQ(parse(test::read_text(cache / "b.json")), workflow("b"));
  // Reads the folder back through the loader, which finds the two persisted workflows and ignores
  // the notes file.
  EXPECT_EQ(load_workflow_dir(cache).size(), 2u);
}

// Local entries come first in the result, followed by relay entries whose id is still free. Here
// the relay's "a" is dropped with a warning and its "b" is kept.
TEST(Merge, LocalShadowsRelayWithOneWarning) {
  LogCapture log;
  const auto merged =
      merge_workflows({workflow("a", "local")}, {workflow("a", "relay"), workflow("b")});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].name, "local");
  EXPECT_EQ(merged[1].id, "b");
  const auto text = log.text();
  EXPECT_NE(text.find("relay workflow shadowed by local-disk workflow with the same id "
                      "workflow_id=a"),
            std::string::npos)
      << text;
}

TEST(StartCatalogue, OfflineLoadsLocalAndCachedWorkflows) {
  test::TempDir dir;
  {
    // The first boot finds an empty data folder and must create both workflow folders and the run
    // store itself. The inner scope releases this catalogue before the second boot opens the same
    // store.
    const auto empty = start(dir);
    EXPECT_EQ(empty.loaded, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "workflows"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "workflows-cache"));
    EXPECT_TRUE(std::filesystem::exists(dir / "workflow-runs.sqlite3"));
  }
  test::write_text(dir / "workflows/a.json", document("a", "local"));
  test::write_text(dir / "workflows-cache/a.json", document("a", "cached"));
  test::write_text(dir / "workflows-cache/c.json", document("c"));
  const auto catalogue = start(dir);
  // Three files give two workflows, since the cached "a" shares its id with the local one and
  // gives way to it.
  EXPECT_EQ(catalogue.loaded, 2u);
  EXPECT_EQ(sorted_ids(*catalogue.runtime), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(catalogue.runtime->get_workflow("a")->name, "local");
  EXPECT_FALSE(catalogue.runtime->get_workflow("z"));
}

TEST(StartCatalogue, TakesActiveRelayWorkflowsAndMirrorsThem) {
  test::TempDir dir;
  test::write_text(dir / "workflows/a.json", document("a", "local"));
  test::write_text(dir / "workflows-cache/d.json", document("d"));
  auto relay = std::make_shared<FakeRelay>();
  // An empty status is treated like "active", so "b" is taken, while the disabled "d" is not, even
  // though the cache already holds a copy of it.
  relay->set({{"active", workflow("a", "relay")},
              {"", workflow("b")},
              {"disabled", workflow("d")},
              {"active", workflow("Nightly Backup/1")}});
  const auto catalogue = start(dir, relay);
  EXPECT_EQ(sorted_ids(*catalogue.runtime),
            (std::vector<std::string>{"Nightly Backup/1", "a", "b"}));
  EXPECT_EQ(catalogue.runtime->get_workflow("a")->name, "local");
  EXPECT_FALSE(std::filesystem::exists(dir / "workflows-cache/d.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "workflows-cache/Nightly_Backup_1.json"));
  // The cache mirrors the active relay list before local entries are laid over it, so the relay's
  // "a" is stored although the local "a" is the one in use.
  EXPECT_TRUE(std::filesystem::exists(dir / "workflows-cache/a.json"));

  // With the relay unreachable at the next boot, the cache stands in for it.
  relay->set({}, true);
  const auto fallback = start(dir, relay);
  // The failed fetch must leave the cache untouched: "b" and "Nightly Backup/1" can come from
  // nowhere else on this boot.
  EXPECT_EQ(sorted_ids(*fallback.runtime),
            (std::vector<std::string>{"Nightly Backup/1", "a", "b"}));
}

TEST(StartCatalogue, RefreshInstallsTheRelaysNewList) {
  test::TempDir dir;
  auto relay = std::make_shared<FakeRelay>();
  relay->set({{"active", workflow("first")}});
  // The coroutine takes its inputs as by-value parameters, which live in its own frame, and
  // captures nothing. Captured values would belong to the lambda object and not to the frame.
  auto task = [](std::filesystem::path data_dir,
                 std::shared_ptr<FakeRelay> relay) -> boost::asio::awaitable<bool> {
    CatalogueInputs inputs;
    inputs.data_dir = data_dir;
    inputs.relay = relay;
    inputs.refresh_period = std::chrono::milliseconds(10);
    util::TaskGroup owner(co_await boost::asio::this_coro::executor, "test");
    const auto catalogue = co_await start_catalogue(std::move(inputs), owner);
    // The list is swapped after the boot has returned, so "second" can arrive through the refresh
    // alone.
    relay->set({{"active", workflow("second")}});
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Polls instead of sleeping for a fixed time: up to 1000 waits of 10 ms, about ten seconds,
    // ending as soon as the new workflow shows up.
    for (int i = 0; i < 1000 && !catalogue.runtime->get_workflow("second"); ++i) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // Evaluated before anything is shut down. Both halves matter, as a refresh that merely added
    // entries would leave "first" behind.
    const bool replaced =
        catalogue.runtime->get_workflow("second") && !catalogue.runtime->get_workflow("first");
    // Both shutdowns are awaited inside the coroutine, while its executor is still running.
    co_await catalogue.triggers->shutdown();
    co_await owner.shutdown();
    co_return replaced;
  };
  EXPECT_TRUE(test::run_async(task(dir.path(), relay)));
  EXPECT_TRUE(std::filesystem::exists(dir / "workflows-cache/second.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "workflows-cache/first.json"));
}

TEST(WorkflowRuntime, PausesAnyTextAndRunsOnlyKnownIds) {
  test::TempDir dir;
  const auto runtime = start(dir).runtime;
  // The return value tells whether the state changed, so pausing or resuming the same id twice
  // gives false the second time. The folder holds no workflows, which shows that pausing does not
  // check the id against the catalogue.
  EXPECT_TRUE(runtime->pause("x"));
  EXPECT_FALSE(runtime->pause("x"));
  EXPECT_TRUE(runtime->pause("y"));
  auto paused = runtime->paused_ids();
  std::sort(paused.begin(), paused.end());
  EXPECT_EQ(paused, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(runtime->resume("x"));
  EXPECT_FALSE(runtime->resume("x"));
  EXPECT_FALSE(start(dir).runtime->is_paused("y"));  // nothing survives a restart
  try {
    test::run_async(runtime->run_workflow_by_id("nope", {}));
    FAIL() << "ran";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unknown workflow `nope`");
  }
}

// The two flags are independent: requires_signature follows the step types, here local_copy
// against notify, whereas signed reports that a signature is present. The dummy text "sig" is
// enough for it, so a summary says nothing about validity.
TEST(WorkflowSummary, WritesItsMembersInOrder) {
  auto signed_workflow = workflow("s");
  signed_workflow.steps[0].type = "local_copy";
  signed_workflow.signature = WorkflowSignature{"did:x", "sig"};
  EXPECT_EQ(to_json(summarize(signed_workflow)),
            R"({"id":"s","name":"Name","description":"","step_count":1,)"
            R"("requires_signature":true,"signed":true})");
  EXPECT_EQ(to_json(summarize(workflow("n"))),
            R"({"id":"n","name":"Name","description":"","step_count":1,)"
            R"("requires_signature":false,"signed":false})");
}

}  // namespace
}  // namespace tarq::workflow::boot
