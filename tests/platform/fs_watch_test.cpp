/*
 * Makes real changes in a temporary folder and checks the events a FolderWatcher hands back.
 * `watch` creates a strand, spawns `collect` on it and awaits the result; `collect` sets up the
 * watcher, runs the test's `act`, then gathers batches until `done` is satisfied, the watch ends
 * or the idle limit is reached. The bool returned beside the events is true only when the watch
 * itself ended.
 */
#include "platform/fs_watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace tarq::platform {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

using Seen = std::vector<std::pair<FsChange, std::filesystem::path>>;

// Collects events until `done` says so or the watch ends; `act` makes the changes once the
// watch is in place. Runs on `strand`, the only place the watcher may be used from.
template <class Act, class Done>
asio::awaitable<std::pair<Seen, bool>> collect(asio::any_io_executor strand,
                                               std::filesystem::path folder, Act act, Done done) {
  FolderWatcher watcher(strand, folder);
  act();
  Seen seen;
  // `idle` is not reset when events arrive, so the limit is twenty empty batches in total. If each
  // waits out its 100 ms, a test that never sees its event gives up after about two seconds.
  for (int idle = 0; idle < 20 && !done(seen);) {
    auto batch = co_await watcher.next(milliseconds(100));
    // No batch at all means the watch is over, while an empty batch only counts as idle time.
    if (!batch)
      co_return std::pair{seen, true};
    if (batch->empty())
      ++idle;
    for (auto& event : *batch)
      seen.emplace_back(event.change, event.path);
  }
  co_return std::pair{seen, false};
}

template <class Act, class Done>
asio::awaitable<std::pair<Seen, bool>> watch(std::filesystem::path folder, Act act, Done done) {
  const asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  // `act` and `done` are copied into the coroutine, but what they capture by reference stays in
  // the test's frame, which outlives the run_async call.
  auto collecting =
      asio::co_spawn(strand, collect(strand, std::move(folder), act, done), asio::use_awaitable);
  co_return co_await std::move(collecting);
}

bool contains(const Seen& seen, FsChange change, const std::filesystem::path& path) {
  return std::find(seen.begin(), seen.end(), std::pair{change, path}) != seen.end();
}

TEST(FolderWatcher, ReportsEntriesDirectlyInsideTheFolderOnly) {
  test::TempDir dir;
  const auto file = dir / "a.txt";
  const auto sub = dir / "sub";
  // The write to inner.txt is there to provoke an event that must not be reported. Removing the
  // file comes last and is what `done` waits for, so the earlier changes have had their turn by
  // then.
  auto act = [&] {
    std::filesystem::create_directory(sub);
    test::write_text(sub / "inner.txt", "x");
    test::write_text(file, "one");
    test::write_text(file, "two");
    std::filesystem::remove(file);
  };
  auto done = [&](const Seen& seen) { return contains(seen, FsChange::removed, file); };
  const auto [seen, ended] = test::run_async(watch(dir.path(), act, done));
  EXPECT_FALSE(ended);
  EXPECT_TRUE(contains(seen, FsChange::created, sub));
  EXPECT_TRUE(contains(seen, FsChange::created, file));
  EXPECT_TRUE(contains(seen, FsChange::modified, file));
  EXPECT_TRUE(contains(seen, FsChange::removed, file));
  // An event for sub/inner.txt would have `sub` as its parent and fail here.
  for (const auto& [change, path] : seen)
    EXPECT_EQ(path.parent_path(), dir.path()) << path;
}

TEST(FolderWatcher, EndsWhenTheFolderIsRemoved) {
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine keeps a removed folder while it is watched and neither ends the watch "
                    "nor reports the pending delete";
  }
  test::TempDir dir;
  const auto folder = dir / "watched";
  std::filesystem::create_directory(folder);
  auto act = [&] { std::filesystem::remove(folder); };
  // With a condition that is never met, only the end of the watch can give true; running into the
  // idle limit gives false and fails the test.
  auto never = [](const Seen&) { return false; };
  EXPECT_TRUE(test::run_async(watch(folder, act, never)).second);
}

TEST(FolderWatcher, AMissingFolderCannotBeWatched) {
  test::TempDir dir;
  auto nothing = [] {};
  auto never = [](const Seen&) { return false; };
  try {
    test::run_async(watch(dir / "missing", nothing, never));
    FAIL() << "watched a missing folder";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "watch " + (dir / "missing").string() + ": " +
                                         test::system_text(test::SystemFailure::kMissingFile));
  }
}

}  // namespace
}  // namespace tarq::platform
