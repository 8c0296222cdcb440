#include "transfer/send/send_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/error.hpp"
#include "crypto/random.hpp"
#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/relay_stand_in.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "transfer/send/recipient_key.hpp"
#include "util/hex.hpp"

namespace tarq::transfer::send {
namespace {

using test::TempDir;

// Random content makes pieces that are swapped, repeated or lost show up in the comparison, which
// a uniform filling could hide.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  crypto::fill_random({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  return bytes;
}

// Gives "sent" when nothing is thrown, so that an unexpected success shows up as a plain mismatch
// with the expected error text.
std::string failure_of(boost::asio::awaitable<std::string> task) {
  try {
    test::run_async(std::move(task));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "sent";
}

TEST(RecipientKey, ChoosesByTheRules) {
  // Two different keys, one for the raw field and one for the hex field, so that the result tells
  // which field was used.
  const auto point = crypto::p384::public_point(crypto::p384::generate().get());
  const auto other = crypto::p384::public_point(crypto::p384::generate().get());
  const std::vector<std::uint8_t> raw(point.begin(), point.end());
  const std::vector<std::uint8_t> expected(other.begin(), other.end());
  const std::string hex = util::hex_encode(other);

  api::AgentRecord record;
  record.public_key_raw = raw;
  record.public_key_hex = hex;
  EXPECT_EQ(recipient_key(record), raw) << "a 97-byte raw key wins over a different hex key";

  record.public_key_raw = std::vector<std::uint8_t>(65, 4);
  EXPECT_EQ(recipient_key(record), expected) << "a raw key of another length is ignored";

  // With no raw key the hex field decides, here and in the refused cases below. Upper-case digits
  // decode to the same bytes.
  record.public_key_raw.reset();
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  record.public_key_hex = upper;
  EXPECT_EQ(recipient_key(record), expected);

  // A key of 97 bytes takes 194 digits: 193 is an odd number, and 130 digits make only 65 bytes.
  // An empty string is treated as no key, not as a key of the wrong length.
  const struct {
    std::string hex;
    std::string error;
  } refused[] = {
      {hex.substr(0, 193), "public_key_hex not hex: odd number of digits"},
      {hex.substr(0, 130), "public_key_hex decoded to 65 bytes, expected 97"},
      {"zz" + hex.substr(2), "public_key_hex not hex: invalid character 'z' at position 0"},
      {"", "recipient has no usable public key"},
  };
  for (const auto& c : refused) {
    record.public_key_hex = c.hex;
    try {
      recipient_key(record);
      ADD_FAILURE() << c.hex << " was accepted";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

class SendFileTest : public ::testing::Test {
 protected:
  SendFileTest() { relay.add_agent("bob"); }

  // Arguments are taken by value because the coroutine starts only when it is awaited, and
  // temporaries of the caller may be gone by then.
  boost::asio::awaitable<std::string> send(std::filesystem::path path,
                                           std::string recipient = "bob",
                                           ProgressLog::Options progress = {}) {
    const auto client = relay.client();
    // Awaited here instead of handing the task on, so that `client` stays alive in this frame
    // until the transfer has ended.
    co_return co_await send_file(*client, "alice", std::move(recipient), std::move(path),
                                 std::move(progress));
  }

  TempDir dir;
  test::RelayStandIn relay;
};

TEST_F(SendFileTest, UploadsTheSealedFileWithItsFormFields) {
  test::LogCapture log;
  // Several read chunks, so that the stream's pieces must join up.
  const auto content = random_bytes(3 * 1024 * 1024 + 17);
  test::write_text(dir / "report.pdf", content);
  // A progress line for every piece: shows that the lines come while the file streams.
  ProgressLog::Options progress;
  progress.quiet_period = std::chrono::milliseconds(0);
  progress.interval = std::chrono::milliseconds(0);

  const auto msg_id = test::run_async(send(dir / "report.pdf", "bob", progress));

  EXPECT_EQ(msg_id, "msg-1");
  const auto uploads = relay.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& upload = uploads[0];
  EXPECT_EQ(upload.fields,
            (std::map<std::string, std::string>{
                {"receiverId", "bob"}, {"senderId", "alice"}, {"source", "transfer"}}));
  EXPECT_EQ(upload.file_part_name, "files");
  EXPECT_EQ(upload.file_name, "report.pdf.pqc");
  EXPECT_EQ(upload.content_type, "application/octet-stream");
  // Sealing adds a fixed 127 bytes: 3145745 bytes of content give an envelope of 3145872. An empty
  // file therefore still uploads 127 bytes.
  EXPECT_EQ(upload.envelope.size(), content.size() + 127);
  EXPECT_EQ(relay.open(upload), content);
  EXPECT_EQ(test::read_text(dir / "report.pdf"), content) << "the file stays as it was";

  const auto text = log.text();
  EXPECT_NE(text.find("file sent msg_id=msg-1 filename=report.pdf recipient=bob"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("send progress"), std::string::npos) << text;
}

TEST_F(SendFileTest, EmptyFileAndNamesThatAreNotText) {
  test::write_text(dir / "empty", "");
  test::run_async(send(dir / "empty"));
  auto uploads = relay.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].envelope.size(), 127u);
  EXPECT_EQ(relay.open(uploads[0]), "");

  if (test::under_wine())
    GTEST_SKIP() << "Wine cannot give a file a name that is not valid Unicode";
  const auto odd_name = dir / test::name_not_text("caf");
  test::write_text(odd_name, "x");
  test::run_async(send(odd_name));
  uploads = relay.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  // A name that is not valid text is replaced by "file" before the suffix is added; the content is
  // sent as usual.
  EXPECT_EQ(uploads[1].file_name, "file.pqc");
  EXPECT_EQ(relay.open(uploads[1]), "x");
}

TEST_F(SendFileTest, FailuresBeforeTheUploadSendNothing) {
  test::write_text(dir / "a.txt", "a");
  relay.add_agent_record("keyless", {{"agentId", "keyless"}, {"publicKeyRaw", nullptr}});
  relay.add_agent_record("short-key",
                         {{"agentId", "short-key"}, {"publicKeyHex", std::string(130, 'a')}});
  // A 4 and 96 ones make 97 bytes, the right length with the right first byte, but no point on the
  // curve. The key thus passes the choice by length and is refused only when it is used.
  auto off_curve = nlohmann::json::array();
  off_curve.push_back(4);
  for (int i = 0; i < 96; ++i)
    off_curve.push_back(1);
  relay.add_agent_record("off-curve", {{"agentId", "off-curve"}, {"publicKeyRaw", off_curve}});

  const auto missing = (dir / "missing.txt").string();
  EXPECT_EQ(failure_of(send(missing)),
            "read " + missing + ": " + test::system_text(test::SystemFailure::kMissingFile));
  // Checked before the sends below, which do look up their recipients and would raise the count.
  EXPECT_EQ(relay.lookup_count(), 0u) << "a missing file fails before any relay call";

  EXPECT_EQ(failure_of(send(dir / "a.txt", "keyless")), "recipient has no usable public key");
  EXPECT_EQ(failure_of(send(dir / "a.txt", "short-key")),
            "public_key_hex decoded to 65 bytes, expected 97");
  EXPECT_EQ(failure_of(send(dir / "a.txt", "off-curve")), "invalid recipient pubkey: Error");
  // rfind() with position 0 matches only at the start, so the rest of the message is left open.
  EXPECT_EQ(failure_of(send(dir / "a.txt", "nobody")).rfind("lookup recipient nobody", 0), 0u);
  EXPECT_EQ(relay.upload_count(), 0u);
}

// The file has to grow after it was opened and before it is read to its end. The lookup falls
// between the two, so the line is appended from there.
TEST_F(SendFileTest, FileThatChangesWhileReadFails) {
  const auto path = dir / "growing.log";
  test::write_text(path, random_bytes(256 * 1024));
  // The file is open by the time the recipient is looked up.
  relay.on_lookup(
      [&](const std::string&) { std::ofstream(path, std::ios::app) << "one more line\n"; });

  const auto error = failure_of(send(path));

  EXPECT_NE(error.find("read " + path.string() + ": changed while sending"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace tarq::transfer::send
