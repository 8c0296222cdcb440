#include "main/device_identity.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/error.hpp"
#include "platform/credential_store.hpp"
#include "support/link_relay.hpp"
#include "support/log_capture.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace tarq::main {
namespace {

namespace asio = boost::asio;
using test::ScriptedLinkRelay;

// A data directory with a file vault, a console of its own, and links that poll without
// waiting.
class DeviceIdentityTest : public ::testing::Test {
 protected:
  DeviceIdentityTest()
      : console_(std::tmpfile()),
        storage_(vault::VaultStorage::Sources{
            .credentials = platform::system_credential_store("tarq-agent"),
            .file_only = true,
            .vault_path = [this] { return vault_path(); },
            .link_code_path = [this] { return note_path(); },
            .machine_identifier = [] { return std::string("test-machine"); },
        }) {}
  ~DeviceIdentityTest() override { std::fclose(console_); }

  std::filesystem::path vault_path() const { return dir_ / "TARQ/vault.enc"; }
  std::filesystem::path note_path() const { return dir_ / "TARQ/link-code.txt"; }

  vault::StoredIdentity obtain(const ScriptedLinkRelay& relay) {
    const auth::LinkCodeDisplay display(
        relay.url(), [this] { return note_path(); }, console_);
    auth::DeviceLinkOptions link;
    link.platform = "linux";
    link.sleep_until = [](std::chrono::steady_clock::time_point) -> asio::awaitable<void> {
      co_return;
    };
    return test::run_async(obtain_identity(relay.url(), storage_, display, std::move(link)));
  }

  std::string console_text() {
    std::fflush(console_);
    std::rewind(console_);
    std::string out;
    char chunk[1024];
    while (const auto got = std::fread(chunk, 1, sizeof chunk, console_))
      out.append(chunk, got);
    return out;
  }

  test::TempDir dir_;
  std::FILE* console_;
  vault::VaultStorage storage_;
};

TEST_F(DeviceIdentityTest, ALinkedDeviceNeitherLinksNorKeepsAnOldCode) {
  vault::StoredIdentity stored;
  stored.jwt = "jwt-1";
  stored.agent_id = "agent-1";
  stored.vault_plaintext = crypto::SecretBytes(std::string_view("{}"));
  storage_.save(stored);
  test::write_text(note_path(), "TARQ device-link code: OLD111\n");

  ScriptedLinkRelay relay(1000, {ScriptedLinkRelay::approve()});
  const auto identity = obtain(relay);
  EXPECT_EQ(identity.agent_id, "agent-1");
  EXPECT_TRUE(relay.server().requests().empty());
  EXPECT_EQ(console_text(), "");
  EXPECT_FALSE(std::filesystem::exists(note_path()));
}

// Nothing stored, or a token without key material: the device links, and runs on what it
// stored.
TEST_F(DeviceIdentityTest, AnUnusableIdentityLinksSavesAndLoadsAgain) {
  for (const bool token_only : {false, true}) {
    std::filesystem::remove(vault_path());
    if (token_only) {
      vault::StoredIdentity half;
      half.jwt = "jwt-old";
      storage_.save(half);
    }
    test::LogCapture log;
    bool note_while_pending = false;
    auto pending = [&](const std::string& request) {
      note_while_pending = std::filesystem::exists(note_path());
      return ScriptedLinkRelay::pending()(request);
    };
    const test::Approval approval;
    ScriptedLinkRelay relay(1000, {pending, ScriptedLinkRelay::approve(approval)});
    const auto identity = obtain(relay);

    EXPECT_EQ(identity.jwt, approval.jwt);
    EXPECT_EQ(identity.vault_plaintext.view(), approval.vault_plaintext);
    EXPECT_EQ(storage_.load().agent_id, approval.agent_id);
    EXPECT_TRUE(note_while_pending);
    EXPECT_FALSE(std::filesystem::exists(note_path()));
    EXPECT_NE(console_text().find("TARQ device-link code: K7Q2XM"), std::string::npos);
    const auto text = log.text();
    const auto starting = text.find("no stored identity \xE2\x80\x94 starting device-link flow");
    const auto linked = text.find("INFO tarq_agent::main: device linked agent_id=agent-7");
    EXPECT_NE(starting, std::string::npos) << text;
    EXPECT_NE(linked, std::string::npos) << text;
    EXPECT_LT(starting, linked);
  }
}

TEST_F(DeviceIdentityTest, AFailedLinkStoresNothingAndRemovesTheCode) {
  ScriptedLinkRelay relay(1000,
                          {ScriptedLinkRelay::pending(), ScriptedLinkRelay::status("expired")});
  std::string error = "no error";
  try {
    obtain(relay);
  } catch (const Error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "link code expired");
  EXPECT_FALSE(std::filesystem::exists(note_path()));
  EXPECT_FALSE(std::filesystem::exists(vault_path()));
}

}  // namespace
}  // namespace tarq::main
