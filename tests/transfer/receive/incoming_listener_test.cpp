/*
 * Runs the receive listener against a local HTTP server and checks which files end up on disk,
 * which requests the server got and what was logged. A test stores replies by message id, then
 * calls receive(), which sends the events, closes the channel and runs the listener to its end;
 * the server's handler, answer(), looks the replies up. Tests that act during a download use
 * serve_held() and a Gate and run the listener on its own thread. They must open the gate and
 * close the channel before joining that thread. One test starts this binary again as a child
 * process, so that it can be killed in the middle of a download.
 */
#include "transfer/receive/incoming_listener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "platform/partial_file.hpp"
#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/run_async.hpp"
#include "support/streamed_envelope.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace tarq::transfer::receive {
namespace {

namespace fs = std::filesystem;
using settings::AutoSave;
using test::names_in;

constexpr const char* kAgentId = "agent-1";
// Repeats the value of kAgentId: change both together, or answer() replies 400 to the downloads.
constexpr const char* kDownloadPrefix = "/download/agent-1/";

std::string text_of(const util::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The span points into `text` and copies nothing, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character past each match, so overlapping ones count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

ws::NewMessage message(const std::string& msg_id, const std::string& filename) {
  return {msg_id, "agent-s", filename, 1};
}

// Holds a reply's body until opened, and tells when the reply got that far.
class Gate {
 public:
  // Has no time limit, so a test must open the gate on every path, also when wait_reached() gave
  // up. After open() later calls return at once, since the flag is never reset.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // False after 20 s, so that a listener which never asks for the reply fails the test instead of
  // hanging it.
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// A relay stand-in that serves an envelope per message id and records telemetry posts,
// and the agent's key pair the envelopes are sealed to.
class IncomingListener : public ::testing::Test {
 protected:
  IncomingListener()
      : key_(crypto::p384::generate()),
        public_key_(crypto::p384::public_point(key_.get())),
        secret_key_(crypto::p384::secret_scalar(key_.get())) {}

  std::string seal(std::string_view plaintext) const {
    return text_of(crypto::pqc::seal(public_key_, bytes_of(plaintext)));
  }

  // A later reply for the same id replaces the earlier one; an id that was never served gets 404
  // from answer().
  void serve(const std::string& msg_id, test::Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[msg_id] = std::move(reply);
  }
  void serve_sealed(const std::string& msg_id, std::string_view plaintext) {
    serve(msg_id, {.body = seal(plaintext)});
  }
  // Serves `plaintext` sealed, holding the body back until the returned gate opens.
  std::shared_ptr<Gate> serve_held(const std::string& msg_id, std::string_view plaintext) {
    // Gate and envelope are shared pointers because the filler outlives this call and is copied
    // with the reply whenever answer() returns it. All copies then wait on the same gate.
    auto gate = std::make_shared<Gate>();
    auto envelope = std::make_shared<std::string>(seal(plaintext));
    serve(msg_id, {.streamed_size = envelope->size(),
                   .fill = [gate, envelope](std::uint64_t offset, std::span<char> out) {
                     gate->arrive_and_wait();
                     // The arguments are target, count and position. At the end of the envelope
                     // fewer than out.size() characters are copied.
                     envelope->copy(out.data(), out.size(), offset);
                   }});
    return gate;
  }

  // The subscription is made here, so events sent between this call and the start of the listener
  // still reach it. receive() depends on that.
  ListenerInputs inputs(util::BroadcastSender<ws::WsEvent>& channel, AutoSave auto_save,
                        api::RelayDeadlines deadlines = {}) {
    return {.events = channel.subscribe(),
            .relay = api::RelayClient(relay_.url(""), "token", deadlines),
            .agent_id = kAgentId,
            .secret_key = secret_key_,
            .auto_save = std::make_shared<settings::Locked<AutoSave>>(std::move(auto_save))};
  }

  // Publishes `events`, closes the channel and runs the listener until it has handled all.
  void receive(const std::vector<ws::WsEvent>& events, AutoSave auto_save,
               api::RelayDeadlines deadlines = {}) {
    // All events are sent before the listener starts to take them, so a list passed to receive()
    // has to fit into these 256 places.
    util::BroadcastSender<ws::WsEvent> channel(256);
    auto listener_inputs = inputs(channel, std::move(auto_save), deadlines);
    for (const auto& event : events)
      channel.send(event);
    // The close lets the listener end and run_async() return; the events sent before it are still
    // handled.
    channel.close();
    test::run_async(run_incoming_listener(std::move(listener_inputs)));
  }

  AutoSave saving_to(const fs::path& folder) const { return {true, folder.string()}; }

  std::vector<nlohmann::json> telemetry_posts() const {
    std::vector<nlohmann::json> posts;
    for (const auto& request : relay_.requests()) {
      if (request.target == "/telemetry/event")
        posts.push_back(nlohmann::json::parse(request.body));
    }
    return posts;
  }

  // Targets are kept as they were requested, percent escapes included, so that tests can check the
  // escaping as well.
  std::vector<std::string> downloads() const {
    std::vector<std::string> targets;
    for (const auto& request : relay_.requests()) {
      if (request.target.starts_with(kDownloadPrefix))
        targets.push_back(request.target);
    }
    return targets;
  }

  // A download is looked up by its message id alone: "/download/agent-1/m0/report.pdf.pqc" leaves
  // "m0/report.pdf.pqc", and "m0" is the key. The file name after it is not checked here, so tests
  // check it through downloads().
  test::Reply answer(const test::ReceivedRequest& request) {
    if (request.method == "POST" && request.target == "/telemetry/event")
      return telemetry_reply_;
    if (request.method != "GET" || !request.target.starts_with(kDownloadPrefix))
      return {.status = 400};
    const auto rest = request.target.substr(std::string_view(kDownloadPrefix).size());
    const auto msg_id = rest.substr(0, rest.find('/'));
    // The reply is copied out while the lock is held, so a later serve() cannot change one that is
    // being sent.
    std::lock_guard lock(mutex_);
    const auto found = replies_.find(msg_id);
    return found == replies_.end() ? test::Reply{.status = 404, .body = "no such message"}
                                   : found->second;
  }

  test::TempDir dir_;
  test::LogCapture log_;
  // Must stay above public_key_ and secret_key_: members are initialised in the order of their
  // declaration, and both are derived from this key.
  crypto::p384::Key key_;
  crypto::p384::Point public_key_;
  crypto::SecretBytes secret_key_;
  std::mutex mutex_;
  std::map<std::string, test::Reply> replies_;
  // answer() reads this without taking the lock, so a test changes it before the listener starts.
  test::Reply telemetry_reply_{.status = 204};
  // Declared last, so that it is built after, and destroyed before, the members its handler
  // reaches through `this`.
  test::TestHttpServer relay_{[this](const test::ReceivedRequest& r) { return answer(r); }};
};

TEST_F(IncomingListener, SavesUnderCleanedNamesAndNumbersWhatIsTaken) {
  const auto folder = dir_ / "in";
  test::write_text(folder / "report.pdf", "old report");
  test::write_text(folder / "notes", "old notes");
  std::vector<std::string> expected = {"report.pdf", "notes"};
  // The order matters, since each save takes a name from the later ones: ".pqc" is cleaned to
  // "file", so the blank name, cleaned to the same, gets "file (1)".
  std::vector<std::pair<std::string, std::string>> sent = {
      {"report.pdf.pqc", "report (1).pdf"},
      {"report.pdf.pqc", "report (2).pdf"},
      {"notes", "notes (1)"},
      {"../../etc/x", "____etc_x"},
      {"C:evil.exe", "C_evil.exe"},
      {".pqc", "file"},
      {"   ", "file (1)"},
  };
  // A name may end in a dot where the system keeps it; Windows would drop it, so there the
  // name is made safe.
  if (test::on_windows()) {
    // Both branches insert at index 3, which makes "../../etc/x" message m4 on every system; the
    // check of downloaded[4] needs that.
    sent.insert(sent.begin() + 3, {"data.", "data_"});
  } else {
    test::write_text(folder / "data.", "old data");
    expected.push_back("data.");
    sent.insert(sent.begin() + 3, {"data.", "data (1)."});
  }
  std::vector<ws::WsEvent> events;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto id = "m" + std::to_string(i);
    serve_sealed(id, "content of " + id);
    events.push_back(message(id, sent[i].first));
  }
  receive(events, saving_to(folder));

  for (std::size_t i = 0; i < sent.size(); ++i) {
    // The content carries the message id, so a file saved under another message's name shows up
    // here.
    EXPECT_EQ(test::read_text(folder / sent[i].second), "content of m" + std::to_string(i))
        << sent[i].first;
  }
  EXPECT_EQ(test::read_text(folder / "report.pdf"), "old report");
  // Nothing else: no partial file stays, nothing escaped the folder.
  for (const auto& [filename, saved] : sent)
    expected.push_back(saved);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in"}));

  const auto downloaded = downloads();
  ASSERT_EQ(downloaded.size(), sent.size());
  EXPECT_EQ(downloaded[0], "/download/agent-1/m0/report.pdf.pqc");
  // The request carries the name as it was sent, not the cleaned one. Its slashes are escaped, so
  // it stays a single path segment.
  EXPECT_EQ(downloaded[4], "/download/agent-1/m4/..%2F..%2Fetc%2Fx");
  const auto text = log_.text();
  EXPECT_EQ(count_of(text, "auto-saved path="), sent.size()) << text;
  EXPECT_NE(text.find("auto-saved path=" +
                      test::quoted_value_start((folder / "report (1).pdf").string()) +
                      "\" msg_id=m0 sender_id=agent-s"),
            std::string::npos)
      << text;
  EXPECT_TRUE(telemetry_posts().empty());
}

TEST_F(IncomingListener, CreatesAMissingFolderWithItsParents) {
  const auto folder = dir_ / "a/b/c";
  serve_sealed("m1", "hello");
  receive({message("m1", "hello.txt.pqc")}, saving_to(folder));
  EXPECT_EQ(test::read_text(folder / "hello.txt"), "hello");
}

TEST_F(IncomingListener, WithoutAutoSaveOnlyLogsAndDownloadsNothing) {
  // Saving needs both the flag and a folder. The first round has a folder but no flag, the second
  // the flag but no folder.
  for (const AutoSave& settings : {AutoSave{false, (dir_ / "in").string()}, AutoSave{true, {}}}) {
    serve_sealed("m1", "hello");
    receive({message("m1", "a.txt.pqc"), ws::AgentOnline{"x"}}, settings);
  }
  EXPECT_TRUE(relay_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "in"));
  const auto text = log_.text();
  // Two, because both rounds write to the same log.
  EXPECT_EQ(count_of(text,
                     "incoming message \u2014 auto-save disabled, leaving in inbox "
                     "msg_id=m1 sender_id=agent-s filename=a.txt.pqc"),
            2u)
      << text;
  EXPECT_NE(text.find("receive task online auto_save_enabled=false folder="), std::string::npos);
  // With no folder set the line ends after the flag. The newline in the pattern tells it from a
  // line that goes on with "folder=".
  EXPECT_NE(text.find("receive task online auto_save_enabled=true\n"), std::string::npos);
}

// Every failure leaves no file (and no partial file), logs once, posts its telemetry, and
// the listener goes on with the next message.
TEST_F(IncomingListener, FailuresLeaveNoFileAndAreReportedOnce) {
  std::string tampered = seal("secret plans");
  // A single flipped bit must make the whole decryption fail, so that no part of the plaintext is
  // saved.
  tampered[tampered.size() - 20] ^= 0x01;
  const auto other_key = crypto::p384::generate();
  std::string wrong_length = seal("x");
  // 0x62 is 98, the length named in the error expected for f3: this byte belongs to the length
  // field at the front of the envelope.
  wrong_length[1] = 0x62;
  serve("f1", {.body = tampered});
  serve("f2", {.body = text_of(crypto::pqc::seal(crypto::p384::public_point(other_key.get()),
                                                 bytes_of("not for us")))});
  serve("f3", {.body = wrong_length});
  serve("f4", {.body = "short"});
  serve_sealed("ok", "fine");
  // f1 and f2 expect the same text, as a damaged envelope and one sealed to another key are not
  // told apart. f5 is never served, so answer() gives 404 and the download itself fails.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"f1", "decrypt transfer: aes-gcm decrypt: Error"},
      {"f2", "decrypt transfer: aes-gcm decrypt: Error"},
      {"f3", "decrypt transfer: unexpected ephPub length 98"},
      {"f4", "decrypt transfer: payload too short"},
      {"f5", "download f5/f5.bin.pqc: HTTP status 404 Not Found for URL " + relay_.url("") +
                 "/download/agent-1/f5/f5.bin.pqc"},
  };
  std::vector<ws::WsEvent> events;
  for (const auto& [id, error] : failures)
    events.push_back(message(id, id + ".bin.pqc"));
  events.push_back(message("ok", "ok.bin.pqc"));
  const auto folder = dir_ / "in";
  receive(events, saving_to(folder));

  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"ok.bin"}));
  const auto text = log_.text();
  const auto posts = telemetry_posts();
  ASSERT_EQ(posts.size(), failures.size());
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const auto& [id, error] = failures[i];
    // Compared by position, which works because messages are handled, and their failures posted,
    // in the order they were sent.
    EXPECT_EQ(posts[i], (nlohmann::json{{"event", "auto_save_failed"},
                                        {"outcome", "failure"},
                                        {"meta", {{"msg_id", id}, {"error", error}}}}));
    EXPECT_EQ(count_of(text, "auto-save failed err=\"" + error + "\" msg_id=" + id + "\n"), 1u)
        << text;
  }
  // The loop finds one line for each failure; the total rules out a further line with a different
  // text.
  EXPECT_EQ(count_of(text, "auto-save failed"), failures.size());
}

TEST_F(IncomingListener, AFolderThatCannotBeMadeFailsTheMessage) {
  test::write_text(dir_ / "taken", "a file, not a folder");
  serve_sealed("m1", "hello");
  receive({message("m1", "a.txt")}, saving_to(dir_ / "taken/in"));
  const auto posts = telemetry_posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["meta"]["error"], "Not a directory");
  // The folder is made before the content is fetched, so this failure costs no download.
  EXPECT_TRUE(downloads().empty());
}

TEST_F(IncomingListener, AFailingTelemetryPostIsNotLoggedAndTheListenerGoesOn) {
  // A reply after 5 s against a limit of 200 ms makes the post run out of time.
  telemetry_reply_.delay = std::chrono::seconds(5);
  api::RelayDeadlines deadlines;
  deadlines.json_call = std::chrono::milliseconds(200);
  serve("bad", {.body = "short"});
  serve_sealed("good", "fine");
  const auto folder = dir_ / "in";
  receive({message("bad", "bad.txt"), message("good", "good.txt")}, saving_to(folder), deadlines);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"good.txt"}));
  const auto text = log_.text();
  // One warning in the whole run: the failed save is logged, and the failed post adds nothing.
  EXPECT_EQ(count_of(text, " WARN "), 1u) << text;
  EXPECT_EQ(count_of(text, "auto-save failed err=\"decrypt transfer: payload too short\""), 1u);
  EXPECT_EQ(count_of(text, " ERROR "), 0u) << text;
}

// Waits until the log has a line ending in `tail` (at most 20 s).
bool wait_for_line(test::LogCapture& log, const std::string& tail) {
  for (int i = 0; i < 2000; ++i) {
    // The newline keeps an id from matching a longer one: "msg_id=q99" is not found in a line that
    // ends in "msg_id=q999".
    if (log.text().find(tail + "\n") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The event channel holds 256 events; a download that holds the listener up while 1 000 more
// messages arrive must not lose any of them.
TEST_F(IncomingListener, MessagesArrivingDuringASlowDownloadAreAllHandled) {
  // Keep this a multiple of kBatch. The loop sends whole batches, so 1050 would send 1100 messages
  // and the count of requests would no longer match.
  constexpr int kLater = 1000;
  constexpr int kBatch = 100;
  const auto gate = serve_held("slow", "slow content");
  const auto folder = dir_ / "in";
  util::BroadcastSender<ws::WsEvent> channel(256);
  auto listener_inputs = inputs(channel, saving_to(folder));
  // The thread moves out of listener_inputs, which it holds by reference: the test must not use it
  // from here on, and it has to live until join().
  std::thread listener(
      [&listener_inputs] { test::run_async(run_incoming_listener(std::move(listener_inputs))); });

  channel.send(message("slow", "slow.txt"));
  // Asserted only after join(): a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the process.
  const bool reached = gate->wait_reached();
  // Published in batches smaller than the channel, each taken off it before the next.
  for (int sent = 0; reached && sent < kLater;) {
    // Both counters rise here, so ids run on from batch to batch: the second one sends q100 to
    // q199, and the wait below looks for q199.
    for (int i = 0; i < kBatch; ++i, ++sent)
      channel.send(message("q" + std::to_string(sent), "q.txt"));
    // The gate is still closed at this point, so the line also shows that events are taken off the
    // channel while a download is under way.
    if (!wait_for_line(log_, "incoming message queued msg_id=q" + std::to_string(sent - 1)))
      break;
  }
  // Both steps must come before join(): the open gate lets the slow download finish, and the
  // closed channel lets the listener end after its queue.
  gate->open();
  channel.close();
  listener.join();
  ASSERT_TRUE(reached);

  EXPECT_EQ(test::read_text(folder / "slow.txt"), "slow content");
  // The q messages have no stored reply and end in 404, so they are checked by their requests
  // instead of by files. With the slow one they make 1001 different targets.
  std::set<std::string> requested;
  for (const auto& target : downloads())
    requested.insert(target);
  EXPECT_EQ(requested.size(), kLater + 1u);
  for (int i = 0; i < kLater; ++i)
    EXPECT_TRUE(requested.contains("/download/agent-1/q" + std::to_string(i) + "/q.txt")) << i;
  EXPECT_EQ(log_.text().find("lagged"), std::string::npos);
}

// Past its queue's capacity the listener leaves a message in the relay inbox with a warning
// and carries on with the ones it kept.
TEST_F(IncomingListener, MessagesPastTheQueueAreLeftInTheInbox) {
  const auto gate = serve_held("slow", "slow content");
  util::BroadcastSender<ws::WsEvent> channel(256);
  auto listener_inputs = inputs(channel, saving_to(dir_ / "in"));
  // q0 and q1 fill the two places, q2 and q3 are refused: hence two warnings and three downloads.
  // The slow message takes no place, as it is already being handled.
  listener_inputs.queue_capacity = 2;
  std::thread listener(
      [&listener_inputs] { test::run_async(run_incoming_listener(std::move(listener_inputs))); });
  channel.send(message("slow", "slow.txt"));
  // The q messages may only follow once the slow one is being downloaded; before that it could
  // still hold a place in the queue.
  const bool reached = gate->wait_reached();
  for (int i = 0; i < 4; ++i)
    channel.send(message("q" + std::to_string(i), "q.txt"));
  // q3 is the last one sent, so its warning means that all four were dealt with. Opening the gate
  // earlier could free places and let q2 or q3 in.
  const bool warned = wait_for_line(log_,
                                    "receive queue full \u2014 message left in inbox msg_id=q3 "
                                    "sender_id=agent-s filename=q.txt");
  gate->open();
  channel.close();
  listener.join();
  ASSERT_TRUE(reached);
  EXPECT_TRUE(warned) << log_.text();
  EXPECT_EQ(downloads(),
            (std::vector<std::string>{"/download/agent-1/slow/slow.txt",
                                      "/download/agent-1/q0/q.txt", "/download/agent-1/q1/q.txt"}));
  EXPECT_EQ(count_of(log_.text(), "receive queue full"), 2u);
}

// Hands the folder from the parent test to its child. In an ordinary run it is unset and the child
// test skips itself.
constexpr const char* kChildFolderVariable = "TARQ_RECEIVE_CHILD_FOLDER";
// The bytes sent before the stall are the ones the parent test looks for in the partial file.
constexpr std::uint64_t kStreamedBeforeStall = 8 << 20;

// A suite name of its own for the same fixture, used in the parent's test filter.
class IncomingListenerChild : public IncomingListener {};

// Run as a child by the test below: receives a 1 GiB envelope whose server stalls after the
// first 8 MiB, announcing "streaming" on standard output then.
TEST_F(IncomingListenerChild, ReceivesUntilKilled) {
  const char* folder = std::getenv(kChildFolderVariable);
  if (folder == nullptr)
    GTEST_SKIP() << "runs only as the child of KilledMidDownloadLeavesNoTargetFile";
  auto envelope = std::make_shared<test::StreamedEnvelope>(public_key_, std::uint64_t{1} << 30);
  serve("big", {.streamed_size = envelope->size(),
                .fill = [envelope](std::uint64_t offset, std::span<char> out) {
                  if (offset >= kStreamedBeforeStall) {
                    std::printf("streaming\n");
                    // Output to a pipe is buffered, so without the flush the parent would not see
                    // the word while this handler sleeps.
                    std::fflush(stdout);
                    // The handler never returns, so the download cannot complete and no file may
                    // appear under its final name.
                    for (;;)
                      std::this_thread::sleep_for(std::chrono::seconds(1));
                  }
                  envelope->fill(offset, out);
                }});
  receive({message("big", "big.bin.pqc")}, saving_to(folder));
}

TEST_F(IncomingListener, KilledMidDownloadLeavesNoTargetFile) {
  const auto folder = dir_ / "in";
  test::ChildProcess child(
      {test::test_binary(), "--gtest_filter=IncomingListenerChild.ReceivesUntilKilled"},
      {{kChildFolderVariable, folder.string()}});
  ASSERT_TRUE(child.wait_for_output("streaming")) << child.out_so_far();
  // Killed once the received bytes are on the disk.
  const auto partial_holds_bytes = [&folder] {
    // With the error_code form a folder that does not exist yet gives false instead of throwing,
    // and the caller polls again.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (platform::is_partial_file_name(it->path()) && fs::file_size(it->path(), error) > 0)
        return true;
    }
    return false;
  };
  // "streaming" only tells that the server has sent the bytes, not that the listener has written
  // them, so the disk is polled for up to 20 s.
  for (int i = 0; i < 2000 && !partial_holds_bytes(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(partial_holds_bytes());
  child.send_signal(test::kSignalKill);
  // A child ended by a signal reports 128 plus the number of the signal, as shells do.
  EXPECT_EQ(child.wait().status, 128 + test::kSignalKill);
  // A killed process cannot clean up, so a partial file may stay. It must be recognisable as one
  // by its name.
  for (const auto& name : names_in(folder))
    EXPECT_TRUE(platform::is_partial_file_name(name)) << name;
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
}

}  // namespace
}  // namespace tarq::transfer::receive
