/*
 * Runs the whole device link flow against a scripted relay and checks its poll timing, the request
 * it sends and how it ends. The fixture's link() replaces environment, code display, clock and
 * sleep with hooks that record what happens, so the tests take no real waiting time. The relay
 * script gives one answer per poll, and the tests compare the poll count and the recorded
 * deadlines with exact values. Approvals are sealed by the test side, so a successful link also
 * proves that the password and the vault were opened.
 */
#include "auth/device_link.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.hpp"
#include "support/link_relay.hpp"
#include "support/openssl_reference.hpp"
#include "support/run_async.hpp"
#include "util/base64.hpp"

namespace tarq::auth {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using test::Approval;
using test::ScriptedLinkRelay;
using Env = std::map<std::string, std::string>;

// Runs the link flow on a clock of its own: a wait for a later time moves the clock there at
// once, a wait for a time already past returns at once, and every wait is recorded.
class DeviceLinkTest : public ::testing::Test {
 protected:
  vault::StoredIdentity link(const ScriptedLinkRelay& relay, Env env = {}) {
    DeviceLinkOptions options;
    options.platform = "linux";
    // The map is captured by value, so the hook does not depend on the parameter's lifetime. A
    // variable set to an empty string is returned as present, which the device name test relies
    // on.
    options.env = [env](const char* name) -> std::optional<std::string> {
      const auto found = env.find(name);
      if (found == env.end())
        return std::nullopt;
      return found->second;
    };
    options.show_code = [this, &relay](std::string_view code) {
      std::lock_guard lock(mutex_);
      // Storing the poll count with the code lets a test prove that the code was shown before the
      // first poll.
      shown_.push_back(std::string(code) + " after " + std::to_string(relay.polls()) + " polls");
    };
    options.now = [this] { return Clock::time_point(std::chrono::milliseconds(now_ms_.load())); };
    options.sleep_until = [this](Clock::time_point deadline) -> asio::awaitable<void> {
      const auto at =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch())
              .count();
      std::lock_guard lock(mutex_);
      // Recorded before the clock moves and even when the deadline is already past, so waits()
      // lists each deadline the flow asked for.
      waits_.push_back(at);
      // The clock only moves forward. A deadline in the past leaves it alone, which is what makes
      // late ticks follow at once.
      if (at > now_ms_)
        now_ms_ = at;
      co_return;
    };
    return test::run_async(run_device_link(relay.url(), std::move(options)));
  }

  std::string failure_of(const ScriptedLinkRelay& relay) {
    try {
      link(relay);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  std::vector<std::int64_t> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  // The poll clock starts here, so that a wait for "now" is told from one for time zero.
  std::atomic<std::int64_t> now_ms_{5000};
  std::mutex mutex_;
  std::vector<std::int64_t> waits_;
  std::vector<std::string> shown_;
};

// The interval named by the relay is held between 1000 and 60000 ms: 0 and 500 become 1000, 2500
// stays, 600000 becomes 60000. The first wait is for the current time, 5000, so with 2500 the
// deadlines are 5000, 7500, 10000 and 12500.
TEST_F(DeviceLinkTest, PollsAtOnceThenOnTheHeldIntervalUntilApproved) {
  struct Case {
    std::uint64_t poll_interval_ms;
    std::int64_t spacing_ms;
  };
  for (const auto& c : {Case{0, 1000}, Case{500, 1000}, Case{2500, 2500}, Case{600000, 60000}}) {
    SCOPED_TRACE(c.poll_interval_ms);
    // The cases share one fixture, so the records and the clock are reset by hand.
    waits_.clear();
    shown_.clear();
    now_ms_ = 5000;
    const Approval approval;
    ScriptedLinkRelay relay(c.poll_interval_ms,
                            {ScriptedLinkRelay::pending(), ScriptedLinkRelay::pending(),
                             ScriptedLinkRelay::pending(), ScriptedLinkRelay::approve(approval)});
    const auto identity = link(relay);

    EXPECT_EQ(relay.polls(), 4);
    const std::vector<std::int64_t> expected = {5000, 5000 + c.spacing_ms, 5000 + 2 * c.spacing_ms,
                                                5000 + 3 * c.spacing_ms};
    EXPECT_EQ(waits(), expected);
    EXPECT_EQ(shown_, std::vector<std::string>{"K7Q2XM after 0 polls"});
    EXPECT_EQ(identity.jwt, approval.jwt);
    EXPECT_EQ(identity.agent_id, approval.agent_id);
    EXPECT_EQ(identity.did, approval.did);
    EXPECT_EQ(identity.vault_plaintext.view(), approval.vault_plaintext);
  }
}

// Polls that each take longer than the interval do not push the schedule back: the late
// ticks follow at once and the next ones stay on the original grid.
TEST_F(DeviceLinkTest, LateTicksAreMadeUpAtOnce) {
  auto slow_pending = [this](const std::string& request) {
    // The first poll starts at 5000 and ends at 7500, so the deadline 6000 is already past, and
    // the second ends at 10000, past 7000. Counting from the end of a poll would have asked for
    // 8500 instead of 6000.
    now_ms_ += 2500;
    return ScriptedLinkRelay::pending()(request);
  };
  ScriptedLinkRelay relay(1000, {slow_pending, slow_pending, ScriptedLinkRelay::approve()});
  link(relay);
  EXPECT_EQ(relay.polls(), 3);
  EXPECT_EQ(waits(), (std::vector<std::int64_t>{5000, 6000, 7000}));
}

// TARQ_DEVICE_NAME wins over COMPUTERNAME as soon as it is set, even to an empty string, and a
// fixed name is used when neither exists.
TEST_F(DeviceLinkTest, SendsTheDeviceNameAndFreshPublicKeys) {
  struct Case {
    Env env;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{{"TARQ_DEVICE_NAME", ""}, {"COMPUTERNAME", "OFFICE-PC"}}, ""},
      {{{"TARQ_DEVICE_NAME", "bench-01"}, {"COMPUTERNAME", "OFFICE-PC"}}, "bench-01"},
      {{{"COMPUTERNAME", "OFFICE-PC"}}, "OFFICE-PC"},
      {{}, "tarq-agent"},
  };
  std::set<std::string> keys_seen;
  for (const auto& c : cases) {
    // The request is all this test looks at: the link ends at the first poll.
    ScriptedLinkRelay relay(1000, {ScriptedLinkRelay::status("expired")});
    EXPECT_THROW(link(relay, c.env), Error);
    const auto request = nlohmann::json::parse(relay.link_request());
    EXPECT_EQ(request.at("deviceName"), c.name);
    EXPECT_EQ(request.at("platform"), "linux");
    const auto ephemeral = util::base64_decode(request.at("ephemeralPubB64").get<std::string>());
    ASSERT_TRUE(ephemeral);
    // An uncompressed P-384 point: the marker byte 0x04 and two coordinates of 48 bytes each, 97
    // in all.
    EXPECT_EQ(ephemeral->size(), 97u);
    EXPECT_EQ(ephemeral->front(), 0x04);
    const auto attestation =
        util::base64_decode(request.at("attestationPubB64").get<std::string>());
    ASSERT_TRUE(attestation);
    EXPECT_EQ(attestation->size(), 32u);
    keys_seen.insert(request.at("ephemeralPubB64").get<std::string>());
    keys_seen.insert(request.at("attestationPubB64").get<std::string>());
  }
  // Four runs with two keys each must give eight different texts; a key reused between runs would
  // make the set smaller.
  EXPECT_EQ(keys_seen.size(), 2 * cases.size());
}

// Each end state comes after one pending answer, so a count of 2 shows that polling went on until
// then and stopped there. HTTP 404 and the status not_found lead to the same text.
TEST_F(DeviceLinkTest, EndStatesEndTheFlowAtTheirPoll) {
  struct Case {
    ScriptedLinkRelay::PollAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ScriptedLinkRelay::http_status(404), "link handle not found"},
      {ScriptedLinkRelay::status("not_found"), "link handle not found"},
      {ScriptedLinkRelay::status("expired"), "link code expired"},
      {ScriptedLinkRelay::status("revoked"), "device link revoked"},
  };
  for (const auto& c : cases) {
    ScriptedLinkRelay relay(1000, {ScriptedLinkRelay::pending(), c.answer});
    EXPECT_EQ(failure_of(relay), c.error);
    EXPECT_EQ(relay.polls(), 2);
  }
  // A server failure is not retried.
  ScriptedLinkRelay failing(1000, {ScriptedLinkRelay::http_status(500)});
  const auto error = failure_of(failing);
  EXPECT_NE(error, "no error");
  EXPECT_NE(error.find("500"), std::string::npos) << error;
  EXPECT_EQ(failing.polls(), 1);
}

// Each approval differs from a good one in a single point, so the error text shows which step
// refused it.
TEST_F(DeviceLinkTest, ApprovalsThatDoNotOpenNameWhatFailed) {
  Approval sealed_elsewhere;
  sealed_elsewhere.seal_to = test::reference::p384_generate().point;
  Approval wrong_salt;
  wrong_salt.encrypt_with_salt = std::vector<std::uint8_t>(16, 0x11);
  Approval bad_salt_text;
  // The asterisk is outside the base64 alphabet; below, "AA=A" has a symbol after the padding.
  bad_salt_text.salt_text = "WlpaWlpa*lpaWlpaWlpaWg==";
  Approval bad_password_text;
  bad_password_text.sealed_password_text = "AA=A";
  Approval latin1_password;
  // In UTF-8 the byte E9 opens a three-byte sequence, but a plain letter follows, so the password
  // unseals and then fails the text check.
  latin1_password.password = "h\xE9llo";

  struct Case {
    Approval approval;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {sealed_elsewhere, "unseal vault password: aes-gcm decrypt: Error"},
      {wrong_salt, "decrypt encryptedVault: vault decrypt failed: Error"},
      {bad_salt_text, "decode salt: invalid symbol"},
      {bad_password_text, "decode sealedPassword: "},
      {latin1_password, "password not utf-8: "},
  };
  for (const auto& c : cases) {
    ScriptedLinkRelay relay(1000, {ScriptedLinkRelay::approve(c.approval)});
    const auto error = failure_of(relay);
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
  }
}

}  // namespace
}  // namespace tarq::auth
