#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/relay_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "transfer/watch/supervisor.hpp"
#include "transfer/watch/watch_folder.hpp"
#include "util/blocking.hpp"

namespace tarq::transfer::watch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::TempDir;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// The supervisor on a two-thread runtime of its own, like the agent's, for the whole test.
class WatchFolderTest : public ::testing::Test {
 protected:
  // The threads start in the body, after every member has been built, and the work guard keeps
  // io.run() from returning while nothing is queued yet.
  WatchFolderTest() {
    relay.add_agent("bob");
    for (auto& thread : threads)
      thread = std::thread([this] { io.run(); });
  }
  // The order matters. The shutdown is itself a coroutine on `io`, so the threads must still be
  // running it; after io.stop() the wait in run() would never end. The threads are joined before
  // the members they use are destroyed. A test may have shut the supervisor down already, so a
  // second shutdown has to work.
  ~WatchFolderTest() override {
    run(supervisor.shutdown());
    work.reset();
    io.stop();
    for (auto& thread : threads)
      thread.join();
    util::shutdown_blocking_pool();
  }

  // Blocks the calling thread until the task ends and rethrows its exception. Call it from the
  // test's thread: a handler on `io` that called it would hold one of the two threads the task
  // needs.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }
  // The number of watchers started.
  std::size_t watch(std::vector<settings::WatchFolder> folders) {
    return run(supervisor.replace_folder_set(std::move(folders)));
  }
  // Waits, for at most a minute, until `done` holds.
  static bool wait_until(const std::function<bool()>& done) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // The uploads by file name, with how many times each came.
  std::map<std::string, int> uploaded_names() const {
    std::map<std::string, int> names;
    for (const auto& upload : relay.uploads())
      ++names[upload.file_name];
    return names;
  }
  // Searches the whole log since the test began, so it stays true after the watcher has stopped.
  // It would also match a longer path that begins with this one, so a test's folder names must not
  // be prefixes of each other.
  bool online(const std::filesystem::path& folder) {
    return log.text().find("watch-folder online path=" + folder.string()) != std::string::npos;
  }

  test::LogCapture log;
  TempDir dir;
  test::RelayStandIn relay;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread threads[2];
  // Declared last, so it is destroyed first, while the context and the relay it was built from
  // still exist.
  WatchSupervisor supervisor{io.get_executor(), relay.client(), "alice"};
};

// One file for each rule: a file there before the watch, another extension, a sub-folder and a
// file written in pieces. The upper-case report.PDF is expected to pass the *.pdf filter, so the
// match ignores case.
TEST_F(WatchFolderTest, SendsEachSettledMatchingFileOnce) {
  const auto folder = dir / "outbox";
  test::write_text(folder / "old.pdf", "there before the watch");
  watch({{folder.string(), "bob", "*.pdf"}});
  ASSERT_TRUE(wait_until([&] { return online(folder); }));

  test::write_text(folder / "report.PDF", "report");
  test::write_text(folder / "notes.txt", "not matching");
  test::write_text(folder / "sub" / "nested.pdf", "in a sub-folder");
  std::filesystem::remove(folder / "old.pdf");
  std::string written;
  // Ten appends 100 ms apart make the file change for about a second. A watcher that took one such
  // gap for the end of the writing would send a part of it, and then the file again.
  for (int chunk = 0; chunk < 10; ++chunk) {
    const std::string piece = "chunk " + std::to_string(chunk) + "\n";
    std::ofstream(folder / "chunks.pdf", std::ios::app | std::ios::binary) << piece;
    written += piece;
    std::this_thread::sleep_for(100ms);
  }
  // Written last as a marker: once it has arrived, the files written before it should have been
  // sent too.
  test::write_text(folder / "zz-last.pdf", "last");
  ASSERT_TRUE(wait_until([&] { return uploaded_names().contains("zz-last.pdf.pqc"); }));
  // A late second send of a file changed before the last one would start before it ends.
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(uploaded_names(),
            (std::map<std::string, int>{
                {"chunks.pdf.pqc", 1}, {"report.PDF.pqc", 1}, {"zz-last.pdf.pqc", 1}}));
  for (const auto& upload : relay.uploads()) {
    // The one upload must hold all ten pieces, which shows that it was read after the last append.
    if (upload.file_name == "chunks.pdf.pqc") {
      EXPECT_EQ(relay.open(upload), written);
    }
  }
  const auto text = log.text();
  EXPECT_NE(
      text.find("watch-folder online path=" + folder.string() + " recipient=bob filter=*.pdf"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("watch-send ok msg_id="), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "watch-send failed"), 0u) << text;
}

// Forces a change in the middle of a send: the relay's lookup handler appends to the file, so the
// send that asked for the lookup has to fail and a later one has to deliver both lines.
TEST_F(WatchFolderTest, FileChangedWhileSendingIsSentAgainOnceSettled) {
  const auto folder = dir / "outbox";
  const auto file = folder / "growing.log";
  watch({{folder.string(), "bob", ""}});
  ASSERT_TRUE(wait_until([&] { return online(folder); }));
  std::atomic<bool> changed = false;
  relay.on_lookup([&](const std::string&) {
    // Only the first lookup appends, since exchange() returns false just once. If each lookup did,
    // every retry would find the file changed again and no upload would come. The flag is atomic
    // because lookups are not made on the test's thread.
    if (!changed.exchange(true))
      std::ofstream(file, std::ios::app | std::ios::binary) << "written during the first send\n";
  });

  test::write_text(file, "first line\n");
  ASSERT_TRUE(wait_until([&] { return relay.upload_count() == 1; }));

  const auto uploads = relay.uploads();
  EXPECT_EQ(relay.open(uploads[0]), "first line\nwritten during the first send\n");
  const auto text = log.text();
  EXPECT_NE(text.find("watch-send failed err="), std::string::npos) << text;
  // The quote after "sending" closes the quoted error text in the log line, so the path must
  // follow right behind the message.
  EXPECT_NE(text.find("changed while sending\" path=" + file.string()), std::string::npos) << text;
}

// Goes from two folders to none and then to one. The count returned is that of the new set, not of
// the watchers stopped.
TEST_F(WatchFolderTest, ReplacingTheSetStopsTheOldWatchers) {
  const auto first = dir / "first";
  const auto second = dir / "second";
  EXPECT_EQ(watch({{first.string(), "bob", ""}, {second.string(), "bob", ""}}), 2u);
  ASSERT_TRUE(wait_until([&] { return online(first) && online(second); }));
  EXPECT_EQ(watch({}), 0u);
  EXPECT_EQ(watch({{second.string(), "bob", ""}}), 1u);

  // The unwatched folder gets its file first, so a watcher left running there would have had at
  // least as long to send it.
  test::write_text(first / "dropped.txt", "nobody watches this folder any more");
  test::write_text(second / "sent.txt", "watched again");
  ASSERT_TRUE(wait_until([&] { return relay.upload_count() == 1; }));
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(uploaded_names(), (std::map<std::string, int>{{"sent.txt.pqc", 1}}));
  const auto text = log.text();
  EXPECT_NE(text.find("watcher supervisor replaced folder set active=2"), std::string::npos);
  EXPECT_NE(text.find("watcher supervisor replaced folder set active=0"), std::string::npos);
  EXPECT_NE(text.find("watcher supervisor replaced folder set active=1"), std::string::npos);
}

TEST_F(WatchFolderTest, FolderThatCannotBeWatchedExitsOnce) {
  test::write_text(dir / "plain-file", "a file, not a folder");
  // The parent is a plain file, so this folder does not exist and cannot be created either.
  const auto impossible = dir / "plain-file" / "inbox";
  watch({{impossible.string(), "bob", ""}});
  ASSERT_TRUE(wait_until([&] { return log.text().find("watcher exited") != std::string::npos; }));

  const auto text = log.text();
  EXPECT_EQ(count_of(text, "watcher exited"), 1u) << text;
  EXPECT_NE(text.find("path=" + impossible.string()), std::string::npos) << text;
  // No lookup means that the failed watcher did not begin a send.
  EXPECT_EQ(relay.lookup_count(), 0u);
}

TEST_F(WatchFolderTest, ShutdownCancelsTheSendsInFlightAndDropsTheQueued) {
  const auto folder = dir / "outbox";
  std::promise<void> release;
  const auto released = release.get_future().share();
  // Holds every lookup until `release` is set, which keeps the sends in flight. The handler owns a
  // copy of the shared future, so it stays valid after the test body. If an assertion returns
  // early, destroying the promise also ends the waits.
  relay.on_lookup([released](const std::string&) { released.wait(); });
  watch({{folder.string(), "bob", ""}});
  ASSERT_TRUE(wait_until([&] { return online(folder); }));

  for (int i = 0; i < 6; ++i)
    test::write_text(folder / ("f" + std::to_string(i)), "x");
  // Six files are written but only kSendsPerFolder lookups may start, so the wait ends with every
  // slot taken and the rest queued.
  ASSERT_TRUE(wait_until([&] { return relay.lookup_count() == kSendsPerFolder; }));
  // Must finish while the lookups are still held. Releasing them first would let the sends
  // complete, and the test would no longer show a cancellation.
  run(supervisor.shutdown());
  release.set_value();

  EXPECT_EQ(relay.lookup_count(), kSendsPerFolder) << "the files still queued never start";
  EXPECT_EQ(relay.upload_count(), 0u);
}

TEST_F(WatchFolderTest, ThousandsOfFilesAtOnceAreAllSentFewAtATime) {
  // Wine's file calls slow down with the number of files in a folder (10,000 moves in take
  // it a minute before anything is sent), so under Wine a tenth as many.
  const std::size_t file_count = test::under_wine() ? 1'000 : 10'000;
  const auto folder = dir / "outbox";
  const auto staging = dir / "staging";
  std::filesystem::create_directories(staging);
  for (std::size_t i = 0; i < file_count; ++i)
    test::write_text(staging / ("f" + std::to_string(i)), std::to_string(i));
  watch({{folder.string(), "bob", ""}});
  ASSERT_TRUE(wait_until([&] { return online(folder); }));

  // Moved in, one notice per file, as a person dropping a selection into the folder.
  for (std::size_t i = 0; i < file_count; ++i) {
    const auto name = "f" + std::to_string(i);
    // A rename puts the finished file into the folder in one step, without the series of writes
    // that creating it there would cause.
    std::filesystem::rename(staging / name, folder / name);
  }
  // However busy the machine, the sends must keep coming until all are in.
  std::size_t seen = 0;
  // The minute applies to each step forward and not to the whole run: `seen` moves up to the
  // current count, and the next wait asks for at least one more.
  while (seen < file_count) {
    ASSERT_TRUE(wait_until([&] { return relay.upload_count() > seen; }))
        << "no send for a minute after " << seen << " of " << file_count;
    seen = relay.upload_count();
  }

  const auto names = uploaded_names();
  // Together the two counts rule out both a missing and a repeated file: a repeat would raise the
  // upload count but not the number of names.
  EXPECT_EQ(names.size(), file_count);
  EXPECT_EQ(relay.upload_count(), file_count);
  EXPECT_LE(relay.most_concurrent_uploads(), static_cast<int>(kSendsPerFolder));
  const auto uploads = relay.uploads();
  const auto& sample = uploads[file_count / 2];
  // Each file holds its own number, so contents and name can be checked against each other in
  // whatever order the uploads came: "5000" must belong to f5000.pqc.
  EXPECT_EQ("f" + relay.open(sample) + ".pqc", sample.file_name);
}

}  // namespace
}  // namespace tarq::transfer::watch
