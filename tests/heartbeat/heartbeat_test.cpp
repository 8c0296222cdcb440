/*
 * Runs the heartbeat task against loopback HTTP servers while time is simulated. The fixture
 * passes the task hooks for the clock, the sleep and the measurement, so minutes of schedule pass
 * without real waiting. `run_until` drives one task on `io_` until a sleep beyond the limit
 * cancels it. Meanwhile the server handler logs each request with the virtual time, and the tests
 * compare that log, the request bodies, the log text or the counters with the schedule.
 */
#include "heartbeat/heartbeat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "platform/system_info.hpp"
#include "support/log_capture.hpp"
#include "support/test_http_server.hpp"
#include "util/blocking.hpp"

namespace tarq::heartbeat {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using test::ReceivedRequest;
using test::Reply;
using test::TestHttpServer;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A clock that moves only when the task sleeps (or a slow request moves it). A sleep past
// `stop_after` ends the task as the agent's shutdown would: by cancelling it.
struct VirtualTime {
  // Milliseconds since the clock's epoch. Atomic because both the task's sleep and the server's
  // request handler read or write it.
  std::atomic<std::int64_t> now_ms{0};
  std::int64_t stop_after_ms = 0;
  // Only sleeps that were granted are listed; the one that ends the task throws before it is
  // recorded.
  std::vector<std::int64_t> sleeps_until_ms;

  Clock::time_point now() const { return Clock::time_point(milliseconds(now_ms.load())); }
};

// Never suspends: it moves the clock to `until` and finishes, so the task goes straight on. `time`
// is a plain pointer and must outlive the coroutine.
asio::awaitable<void> virtual_sleep(VirtualTime* time, Clock::time_point until) {
  const auto until_ms = std::chrono::duration_cast<milliseconds>(until.time_since_epoch()).count();
  // The limit itself is still reached: with a limit of 60 s, a sleep until 60 s is granted and the
  // one until 90 s cancels, which gives beats at 0, 30 and 60 s.
  if (until_ms > time->stop_after_ms)
    throw boost::system::system_error(asio::error::operation_aborted);
  time->sleeps_until_ms.push_back(until_ms);
  time->now_ms = until_ms;
  co_return;
}

struct Seen {
  std::string target;
  std::int64_t at_ms;
  bool operator==(const Seen&) const = default;
};

// Used by gtest to print a mismatch. Integer division drops the fraction, so 30'500 ms prints as
// 30s although `operator==` compares full milliseconds.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.target << "@" << seen.at_ms / 1000 << "s";
}

platform::SystemFigures sample_figures() {
  platform::SystemFigures figures;
  figures.cpu_percent = 12.5;
  figures.memory_total_bytes = 8192 * kMiB;
  figures.memory_available_bytes = 3072 * kMiB + 1;  // 5119 MiB and a bit in use
  // The first disk is one byte short of 5121 MiB and the second adds exactly one byte. The
  // expected `disk_free_mb` of 5120 therefore fails if the bytes of both disks are summed, or if
  // the figure is rounded up.
  figures.disks = {{"/", 5120 * kMiB + kMiB - 1, 9000 * kMiB}, {"/home", 1, 2}};
  return figures;
}

// The relay as a loopback server that notes the virtual time of every request.
class HeartbeatTest : public ::testing::Test {
 protected:
  HeartbeatTest() : server_([this](const ReceivedRequest& request) { return answer(request); }) {}

  // The body runs before any member is destroyed, so the pool is shut down while `io_` still
  // exists.
  ~HeartbeatTest() override { util::shutdown_blocking_pool(); }

  // The hooks capture `this`, so the options must not outlive the fixture. Tests replace single
  // hooks after the call.
  HeartbeatOptions virtual_options() {
    HeartbeatOptions options;
    options.now = [this] { return time_.now(); };
    options.sleep_until = [this](Clock::time_point until) { return virtual_sleep(&time_, until); };
    options.measure = sample_figures;
    return options;
  }

  // Runs the task until its virtual clock passes `stop_after`; it must end by cancellation.
  void run_until(seconds stop_after, std::string relay_url, HeartbeatOptions options) {
    time_.stop_after_ms = milliseconds(stop_after).count();
    auto relay = std::make_shared<const api::RelayClient>(std::move(relay_url), "token-1");
    std::exception_ptr ended;
    bool done = false;
    // The completion handler writes to locals of this frame by reference. That holds because
    // `io_.run()` below blocks until the task and its handler are done.
    asio::co_spawn(io_, run_heartbeat(relay, "agent-7", std::move(options)),
                   [&](std::exception_ptr error) {
                     ended = error;
                     done = true;
                   });
    io_.run();
    ASSERT_TRUE(done);
    // `ended` is null when the task returned normally, so it is tested before `is_cancellation`
    // looks at it; a plain return fails here as well.
    EXPECT_TRUE(ended && is_cancellation(ended)) << (ended ? error_text(ended) : "returned");
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  VirtualTime time_;
  // A slow relay: the request that arrives at `stall_at_ms` returns at `stall_until_ms`.
  std::int64_t stall_at_ms = -1;
  std::int64_t stall_until_ms = 0;
  asio::io_context io_;
  TestHttpServer server_;

 private:
  Reply answer(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    // The arrival time is noted before any stall, so a beat that arrives at 30 s and returns at
    // 100 s is logged at 30 s.
    seen_.push_back({request.target, time_.now_ms});
    // Moving the clock here makes the request look slow to the task. The clock then no longer
    // equals `stall_at_ms`, so the beats that follow are not stalled; the default of -1 matches no
    // virtual time.
    if (request.target == "/heartbeat" && time_.now_ms == stall_at_ms)
      time_.now_ms = stall_until_ms;
    return Reply{};
  }

  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Beats fall at 0, 30, ... 270 s, ten in all. Reports follow beats 3, 6 and 9, at 60, 150 and 240
// s, so 13 requests are expected in exactly this order.
TEST_F(HeartbeatTest, BeatsEveryPeriodAndReportsAfterEveryThirdBeat) {
  run_until(seconds(270), server_.url(""), virtual_options());

  std::vector<Seen> expected;
  for (int beat = 1; beat <= 10; ++beat) {
    expected.push_back({"/heartbeat", (beat - 1) * 30'000});
    if (beat % 3 == 0)
      expected.push_back({"/agents/resources", (beat - 1) * 30'000});
  }
  EXPECT_EQ(seen(), expected);

  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().method, "POST");
  EXPECT_EQ(requests.front().body, R"({"agentId":"agent-7","version":"0.1.0"})");
  EXPECT_EQ(requests.front().headers.at("authorization"), "Bearer token-1");
}

TEST_F(HeartbeatTest, TicksMissedDuringASlowRequestAreSentAtOnce) {
  // The beat at 30 s takes until 100 s: the beats due at 60 and 90 s go at once, and the
  // schedule stays on its 30-second grid.
  stall_at_ms = 30'000;
  stall_until_ms = 100'000;
  run_until(seconds(120), server_.url(""), virtual_options());

  const std::vector<Seen> expected = {{"/heartbeat", 0},       {"/heartbeat", 30'000},
                                      {"/heartbeat", 100'000}, {"/agents/resources", 100'000},
                                      {"/heartbeat", 100'000}, {"/heartbeat", 120'000}};
  EXPECT_EQ(seen(), expected);
  // The two late beats go out without a sleep between them, so the task sleeps only until 30 s and
  // then until 120 s. A schedule counted from the end of the slow request would have slept until
  // 130 s.
  EXPECT_EQ(time_.sleeps_until_ms, (std::vector<std::int64_t>{30'000, 120'000}));
}

TEST_F(HeartbeatTest, AReportCarriesTheMeasuredFiguresInItsKeyOrder) {
  // The second case pins the fallbacks: a NaN processor figure becomes JSON null, while zero
  // memory and an empty disk list become 0.
  const struct {
    const char* what;
    platform::SystemFigures figures;
    std::string body;
  } cases[] = {
      {"measured", sample_figures(),
       R"({"os":")" + std::string(platform::platform_name()) +
           R"(","version":"0.1.0","cpu_percent":12.5,"mem_mb":5119,"disk_free_mb":5120})"},
      {"nothing measurable",
       {std::numeric_limits<double>::quiet_NaN(), 0, 0, {}, 0},
       R"({"os":")" + std::string(platform::platform_name()) +
           R"(","version":"0.1.0","cpu_percent":null,"mem_mb":0,"disk_free_mb":0})"},
  };
  for (const auto& c : cases) {
    // A server of its own for each case, so that its request list starts empty and index 3 is the
    // report.
    TestHttpServer relay([](const ReceivedRequest&) { return Reply{}; });
    auto options = virtual_options();
    options.measure = [&c] { return c.figures; };
    time_.now_ms = 0;
    run_until(seconds(60), relay.url(""), std::move(options));
    // `run()` leaves the context stopped once its work is gone. Without the restart, the next
    // case's `run()` would return at once and `done` would stay false.
    io_.restart();

    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 4u) << c.what;
    EXPECT_EQ(requests[3].target, "/agents/resources") << c.what;
    EXPECT_EQ(requests[3].body, c.body) << c.what;
    EXPECT_EQ(requests[3].headers.at("content-type"), "application/json") << c.what;
  }
}

TEST_F(HeartbeatTest, TheFirstReportMeasuresThisMachine) {
  auto options = virtual_options();
  // An empty hook makes the task take real figures, so only ranges can be checked below.
  options.measure = nullptr;
  run_until(seconds(60), server_.url(""), std::move(options));

  const auto requests = server_.requests();
  // Beats at 0, 30 and 60 s, then the report that follows the third beat.
  ASSERT_EQ(requests.size(), 4u);
  const auto report = nlohmann::json::parse(requests[3].body);
  const double cpu = report.at("cpu_percent").get<double>();
  EXPECT_GE(cpu, 0.0);
  EXPECT_LE(cpu, 100.0);
  EXPECT_GT(report.at("mem_mb").get<std::uint64_t>(), 0u);
  EXPECT_GT(report.at("disk_free_mb").get<std::uint64_t>(), 0u);
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // Each step runs only if the one before it succeeded. Port 0 lets the system pick a free port,
  // which is read back afterwards; on failure the test is marked failed and `port_` stays 0.
  RefusingPort() {
    boost::system::error_code error;
    socket_.open(boost::asio::ip::tcp::v4(), error);
    if (!error)
      socket_.bind({boost::asio::ip::address_v4::loopback(), 0}, error);
    if (!error)
      port_ = socket_.local_endpoint(error).port();
    if (error)
      ADD_FAILURE() << "cannot reserve a port: " << error.message();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  boost::asio::io_context io_;
  // Kept open for the object's lifetime so that the port stays taken. It must be declared after
  // `io_`, which it is built on and has to be destroyed before.
  boost::asio::ip::tcp::socket socket_{io_};
  unsigned short port_ = 0;
};

// A line counts only if level, message and `err=` all occur in it, so a warning that lacks its
// cause is not counted.
std::size_t lines_with(const std::string& log, const std::string& level,
                       const std::string& message) {
  std::size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(level) != std::string::npos && line.find(message) != std::string::npos &&
        line.find("err=") != std::string::npos)
      ++count;
  }
  return count;
}

TEST_F(HeartbeatTest, ARelayThatIsDownGetsOneWarningPerBeat) {
  RefusingPort down;
  test::LogCapture log;
  run_until(seconds(180), down.url(), virtual_options());

  const std::string text = log.text();
  // Seven beats from 0 to 180 s, with reports after the third and sixth. Failed beats thus still
  // count towards every third one.
  EXPECT_EQ(lines_with(text, "WARN", "rest heartbeat failed"), 7u) << text;
  EXPECT_EQ(lines_with(text, "DEBUG", "resource post failed (agent may not be device-linked yet)"),
            2u)
      << text;
}

TEST_F(HeartbeatTest, AcceptedAndFailedBeatsAreCounted) {
  auto& metrics = metrics::agent_metrics();
  // The counters are shared by the whole process and other tests move them too, so only
  // differences are compared.
  const auto sent = metrics.heartbeats_sent.value();
  const auto failed = metrics.heartbeats_failed.value();
  run_until(seconds(60), server_.url(""), virtual_options());
  // Four requests were accepted, but the resource report is not counted as a heartbeat.
  EXPECT_EQ(metrics.heartbeats_sent.value() - sent, 3u);
  EXPECT_EQ(metrics.heartbeats_failed.value(), failed);
}

TEST_F(HeartbeatTest, BeatsThatFailAreCounted) {
  RefusingPort down;
  auto& metrics = metrics::agent_metrics();
  const auto sent = metrics.heartbeats_sent.value();
  const auto failed = metrics.heartbeats_failed.value();
  run_until(seconds(60), down.url(), virtual_options());
  // The report after the third beat fails as well, yet it does not raise this counter to 4.
  EXPECT_EQ(metrics.heartbeats_failed.value() - failed, 3u);
  EXPECT_EQ(metrics.heartbeats_sent.value(), sent);
}

}  // namespace
}  // namespace tarq::heartbeat
