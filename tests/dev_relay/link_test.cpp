/*
 * Exercises the relay's device-link endpoints over HTTP: a device posts its public keys, polls the
 * handle it gets back, and an admin approves the short code. Options are settled before start is
 * called, because automatic approval and the link lifetime decide what the first poll answers. The
 * admin status tells codes apart: 409 for one already used, 404 for an unknown one and 410 for one
 * that expired. Requests with bad keys are refused with 400 and must leave no link behind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/p384.hpp"
#include "dev-relay/random_text.hpp"
#include "dev_relay/relay_fixture.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"

namespace tarq::test {
namespace {

class DevRelayLink : public DevRelayTest {};

nlohmann::json link_request(const std::string& ephemeral_b64, const std::string& attestation_b64) {
  return {{"deviceName", "box"},
          {"platform", "linux"},
          {"ephemeralPubB64", ephemeral_b64},
          {"attestationPubB64", attestation_b64}};
}

// Only the public half of a fresh key pair is returned, so a test using this can watch a link's
// status but cannot open its approval. Tests that need the opened identity go through link()
// instead.
std::string valid_point_b64() {
  return util::base64_encode(crypto::p384::public_point(crypto::p384::generate().get()));
}

TEST_F(DevRelayLink, ApprovedOnceByCodeAndOpenedByTheDevice) {
  auto options = default_options();
  // With automatic approval on, the first poll would already say "approved" and the pending state
  // could not be observed.
  options.auto_approve = false;
  start(options);

  const auto requested =
      json_of(call("POST", "/device/link/request", {},
                   link_request(valid_point_b64(), util::base64_encode(std::string(32, 'k')))));
  const auto code = requested["code"].get<std::string>();
  EXPECT_EQ(code.size(), 6u);
  // The alphabet comes from the relay's own constant, so the check follows that constant if it
  // changes.
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char letter) {
    return dev_relay::kLinkCodeAlphabet.find(letter) != std::string_view::npos;
  })) << code;
  EXPECT_EQ(requested["pollIntervalMs"], 1000);
  EXPECT_TRUE(requested["expiresAtMs"].is_number_unsigned());
  const auto handle = requested["handle"].get<std::string>();
  EXPECT_EQ(json_of(call("GET", "/device/link/poll/" + handle))["status"], "pending");

  const auto approved = admin("POST", "/admin/links/approve", nlohmann::json{{"code", code}});
  EXPECT_EQ(approved.status, 200u) << approved.body;
  // A spent code is still recognised: it answers 409, while a code the relay does not know answers
  // 404.
  EXPECT_EQ(admin("POST", "/admin/links/approve", nlohmann::json{{"code", code}}).status, 409u);
  EXPECT_EQ(admin("POST", "/admin/links/approve", nlohmann::json{{"code", "ZZZZZZ"}}).status, 404u);

  // The whole flow again through the fixture, which opens the approval as a device does.
  const auto agent = link("second-box");
  const auto record = json_of(call("GET", "/agents/" + agent.agent_id, agent.token));
  EXPECT_EQ(record["agentId"], agent.agent_id);
  EXPECT_EQ(record["did"], agent.did);
  EXPECT_EQ(record["publicKeyHex"], util::hex_encode(agent.identity->public_key_raw));
  // An uncompressed P-384 point is one prefix byte plus two 48-byte coordinates, 1 + 48 + 48 = 97.
  // The size of a JSON string would be 1, so this also shows that the field is an array with one
  // element per byte.
  EXPECT_EQ(record["publicKeyRaw"].size(), 97u);
  // The vault's private key belongs to the public key the relay hands to senders.
  EXPECT_EQ(crypto::p384::point_of_scalar(agent.identity->secret_key.span()),
            agent.identity->public_key_raw);
  // An assertion rather than an expectation, because the optional is dereferenced further down.
  ASSERT_TRUE(agent.identity->signing_key.has_value());
  const auto did_key = json_of(call("GET", "/did/pubkey/" + agent.did, agent.token));
  EXPECT_EQ(did_key["signingPubKeyB64"], *agent.identity->signing_pub_b64);
  EXPECT_EQ(util::base64_encode(agent.identity->signing_key->public_key()),
            *agent.identity->signing_pub_b64);
}

TEST_F(DevRelayLink, ApprovalIsHandedOutOnce) {
  start(default_options());
  const auto requested =
      json_of(call("POST", "/device/link/request", {},
                   link_request(valid_point_b64(), util::base64_encode(std::string(32, 'k')))));
  const auto poll = "/device/link/poll/" + requested["handle"].get<std::string>();
  // With automatic approval the first poll already carries the approval, and reading it uses the
  // handle up. The next poll gets the same 404 as a handle that was never issued.
  EXPECT_EQ(json_of(call("GET", poll))["status"], "approved");
  EXPECT_EQ(call("GET", poll).status, 404u);
  EXPECT_EQ(call("GET", "/device/link/poll/link-unknown").status, 404u);
}

TEST_F(DevRelayLink, ExpiredCodeIsReportedAndCannotBeApproved) {
  auto options = default_options();
  options.auto_approve = false;
  // A lifetime of zero makes the link expire without any waiting in the test.
  options.link_lifetime = std::chrono::milliseconds(0);
  start(options);
  const auto requested =
      json_of(call("POST", "/device/link/request", {},
                   link_request(valid_point_b64(), util::base64_encode(std::string(32, 'k')))));
  // The whole object is compared, so an expired answer may carry no field besides the status.
  EXPECT_EQ(json_of(call("GET", "/device/link/poll/" + requested["handle"].get<std::string>())),
            (nlohmann::json{{"status", "expired"}}));
  EXPECT_EQ(
      admin("POST", "/admin/links/approve", nlohmann::json{{"code", requested["code"]}}).status,
      410u);
}

TEST_F(DevRelayLink, RequestsWithUnusableKeysAreRefused) {
  start(default_options());
  // This starts as a valid 97-byte point. It is copied before its prefix is overwritten, so that
  // the off-curve case keeps a correct prefix and has only the one fault.
  auto compressed = crypto::p384::public_point(crypto::p384::generate().get());
  auto off_curve = compressed;
  // Index 96 is the last byte of the y coordinate. For a given x at most two y values lie on the
  // curve, so flipping the lowest bit takes the point off it while length and prefix stay right.
  off_curve[96] ^= 1;
  // 0x02 announces a compressed point, which is 49 bytes long: the prefix and x. The table uses it
  // both cut to that length and at the full 97 bytes, and both must be refused.
  compressed[0] = 0x02;
  const auto good_point = valid_point_b64();
  const auto good_attestation = util::base64_encode(std::string(32, 'k'));
  // Apart from the first entry, each body departs from a good request in one respect, so a 400 can
  // be put down to that fault.
  const struct {
    const char* what;
    nlohmann::json body;
  } cases[] = {
      {"not an object", nlohmann::json::array()},
      {"no attestation key",
       {{"deviceName", "box"}, {"platform", "linux"}, {"ephemeralPubB64", good_point}}},
      {"49-byte compressed point",
       link_request(util::base64_encode(std::span(compressed).first(49)), good_attestation)},
      {"97 bytes with a compressed prefix",
       link_request(util::base64_encode(compressed), good_attestation)},
      {"point off the curve", link_request(util::base64_encode(off_curve), good_attestation)},
      {"ephemeral key not base64", link_request("not base64!", good_attestation)},
      {"31-byte attestation key",
       link_request(good_point, util::base64_encode(std::string(31, 'k')))},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    const auto response = call("POST", "/device/link/request", {}, refused.body);
    EXPECT_EQ(response.status, 400u) << response.body;
  }
  // A refused request must not have registered a link before its keys were checked.
  EXPECT_EQ(json_of(admin("GET", "/admin/links")).size(), 0u);
}

}  // namespace
}  // namespace tarq::test
