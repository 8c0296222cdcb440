#include "transfer/receive/save_sink.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "support/host_platform.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace tarq::transfer::receive {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class SaveSinkTest : public ::testing::Test {
 protected:
  SaveSinkTest()
      : key_(crypto::p384::generate()),
        envelope_(crypto::pqc::seal(crypto::p384::public_point(key_.get()), plaintext())),
        secret_key_(crypto::p384::secret_scalar(key_.get())) {}

  static std::span<const std::uint8_t> plaintext() {
    static constexpr std::string_view kText = "the new content";
    return {reinterpret_cast<const std::uint8_t*>(kText.data()), kText.size()};
  }

  // Writes the envelope in two pieces, runs `between` and then finishes; the saved path.
  template <class Between>
  fs::path save(std::string name, Between between) {
    auto run = [&]() -> asio::awaitable<fs::path> {
      auto sink = co_await SaveSink::create(dir_.path(), name, secret_key_.span(), {});
      const std::span<const std::uint8_t> bytes(envelope_);
      co_await sink->write(bytes.first(100));
      co_await sink->write(bytes.subspan(100));
      between();
      co_await sink->finish();
      co_return sink->saved_path();
    };
    return test::run_async(run());
  }

  test::TempDir dir_;
  crypto::p384::Key key_;
  util::Bytes envelope_;
  crypto::SecretBytes secret_key_;
};

// The name is chosen once the content is complete, so a file that appears at it during the
// download keeps its content and the transfer takes the next free name.
TEST_F(SaveSinkTest, AFileAppearingDuringTheDownloadIsNeverReplaced) {
  const auto saved = save("report.pdf.pqc", [this] {
    test::write_text(dir_ / "report.pdf", "someone else's");
    // A link that points nowhere is a taken name too; where no link can be made, a file.
    if (!test::make_symlink(dir_ / "nowhere", dir_ / "report (1).pdf"))
      test::write_text(dir_ / "report (1).pdf", "");
  });
  EXPECT_EQ(saved, dir_ / "report (2).pdf");
  EXPECT_EQ(test::read_text(saved), "the new content");
  EXPECT_EQ(test::read_text(dir_ / "report.pdf"), "someone else's");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(SaveSinkTest, DroppedUnfinishedLeavesNothing) {
  auto run = [&]() -> asio::awaitable<void> {
    auto sink = co_await SaveSink::create(dir_.path(), "a.txt", secret_key_.span(), {});
    co_await sink->write(envelope_);
  };
  test::run_async(run());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
}  // namespace tarq::transfer::receive
