/*
 * Sends sealed envelopes between two linked agents through an in-process relay and checks who may
 * fetch them and what ends up on disk. Each test starts with a running relay, a sender and a
 * receiver. Envelopes are sealed with the receiver's public key and opened with its secret key, so
 * a successful round trip shows that the relay passed the bytes on unchanged. The refusals are
 * checked against the messages folder as well as the status, since a refused upload must leave
 * nothing there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/pqc/envelope.hpp"
#include "dev_relay/relay_fixture.hpp"

namespace tarq::test {
namespace {

class DevRelayTransfer : public DevRelayTest {
 protected:
  void SetUp() override {
    // link needs the running relay's URL, so start comes first. Automatic approval is on by
    // default, so neither link needs an admin.
    start(default_options());
    sender_ = link("sender");
    receiver_ = link("receiver");
  }

  std::string sealed_for(const LinkedAgent& agent, std::string_view plaintext) const {
    const auto envelope = crypto::pqc::seal(
        agent.identity->public_key_raw,
        {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
    // The string is only a byte container here: it keeps zero bytes and may not be printable.
    return std::string(envelope.begin(), envelope.end());
  }

  std::string opened_by(const LinkedAgent& agent, const std::string& envelope) const {
    const auto plaintext = crypto::pqc::open(
        agent.identity->secret_key.span(),
        {reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()});
    return std::string(plaintext.begin(), plaintext.end());
  }

  // Lists what is really on disk instead of asking the relay. The order of a directory listing is
  // unspecified, so a test expecting several names would have to sort them.
  std::vector<std::string> stored_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(options_.state_dir / "messages"))
      names.push_back(entry.path().filename().string());
    return names;
  }

  LinkedAgent sender_;
  LinkedAgent receiver_;
};

TEST_F(DevRelayTransfer, OnlyTheReceiverDownloadsTheEnvelopeAsSent) {
  const auto third = link("third");
  const auto envelope = sealed_for(receiver_, "the report");
  const auto sent =
      upload(sender_, sender_.agent_id, receiver_.agent_id, "report.txt.pqc", envelope);
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const auto receipt = json_of(sent);
  EXPECT_EQ(receipt["ok"], true);
  const auto msg_id = receipt["msgId"].get<std::string>();

  // The same message id and name are used in all the attempts below, so they differ only in the
  // inbox named and the token shown.
  const auto path = "/" + msg_id + "/report.txt.pqc";
  const auto downloaded = call("GET", "/download/" + receiver_.agent_id + path, receiver_.token);
  ASSERT_EQ(downloaded.status, 200u) << downloaded.body;
  EXPECT_EQ(downloaded.body, envelope);
  EXPECT_EQ(opened_by(receiver_, downloaded.body), "the report");

  // Another agent cannot have it, neither through its own inbox nor the receiver's.
  EXPECT_EQ(call("GET", "/download/" + third.agent_id + path, third.token).status, 403u);
  EXPECT_EQ(call("GET", "/download/" + receiver_.agent_id + path, third.token).status, 403u);
  // Having sent the message gives no right to fetch it back.
  EXPECT_EQ(call("GET", "/download/" + sender_.agent_id + path, sender_.token).status, 403u);
  // The receiver and the message are right here, but the name does not match the one uploaded,
  // which counts as not found.
  EXPECT_EQ(
      call("GET", "/download/" + receiver_.agent_id + "/" + msg_id + "/other.pqc", receiver_.token)
          .status,
      404u);

  const auto messages = json_of(admin("GET", "/admin/messages"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["senderId"], sender_.agent_id);
  EXPECT_EQ(messages[0]["downloaded"], true);
  // The recorded size is that of the envelope, not of the shorter plaintext.
  EXPECT_EQ(messages[0]["size"], envelope.size());
}

TEST_F(DevRelayTransfer, ASenderNamingAnotherAgentIsRefusedAndNothingIsKept) {
  // The token belongs to the sender while the form names the receiver as the sending agent. The
  // relay has to compare the two.
  const auto sent = upload(sender_, receiver_.agent_id, receiver_.agent_id, "a.pqc",
                           sealed_for(receiver_, "forged"));
  EXPECT_EQ(sent.status, 403u) << sent.body;
  EXPECT_EQ(json_of(admin("GET", "/admin/messages")).size(), 0u);
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(DevRelayTransfer, UploadedNamesNeverBecomePaths) {
  const auto sent = upload(sender_, sender_.agent_id, receiver_.agent_id, "../../escape.pqc",
                           sealed_for(receiver_, "x"));
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const auto msg_id = json_of(sent)["msgId"].get<std::string>();
  // The file on disk is named after the message id, so the uploaded name has no part in the path.
  EXPECT_EQ(stored_files(), std::vector<std::string>{msg_id + ".pqc"});
  EXPECT_FALSE(std::filesystem::exists(options_.state_dir / "escape.pqc"));
  // This is where the name would lead if it were joined to the messages folder:
  // relay/messages/../../escape.pqc is escape.pqc beside the relay folder. The check before covers
  // one level less.
  EXPECT_FALSE(std::filesystem::exists(options_.state_dir.parent_path() / "escape.pqc"));
  // The name travels percent-encoded as one segment and comes back as it was given.
  EXPECT_EQ(call("GET", "/download/" + receiver_.agent_id + "/" + msg_id + "/..%2F..%2Fescape.pqc",
                 receiver_.token)
                .status,
            200u);
}

TEST_F(DevRelayTransfer, MalformedUploadsAreRefused) {
  EXPECT_EQ(upload(sender_, sender_.agent_id, "agent-nobody", "a.pqc", "x").status, 404u);
  // The upload endpoint is given a JSON body instead of a multipart form.
  EXPECT_EQ(
      call("POST", "/send", sender_.token, nlohmann::json{{"senderId", sender_.agent_id}}).status,
      400u);

  auto truncated = upload_request(url(), sender_.token, sender_.agent_id, receiver_.agent_id,
                                  "a.pqc", "payload");
  // A multipart body ends with its closing delimiter, so dropping the last ten bytes leaves the
  // form without a proper end.
  truncated.body.resize(truncated.body.size() - 10);
  EXPECT_EQ(exchange(std::move(truncated)).status, 400u);
  // The truncated upload may have delivered its whole payload before the fault showed, and still
  // nothing may remain.
  EXPECT_TRUE(stored_files().empty());
}

}  // namespace
}  // namespace tarq::test
