#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/pqc/seal_stream.hpp"
#include "net/body.hpp"
#include "platform/partial_file.hpp"
#include "transfer/progress.hpp"

namespace tarq::transfer::receive {

// Saves the plaintext of an envelope that arrives piece by piece into `folder`: opened as it
// comes into a partial file there, which is named only once the tag verifies, under the first
// free name for `name` (see free_save_path), never replacing anything. A name taken between
// that look and the rename moves on to the next free one. Dropped unfinished, it leaves no
// file behind; killed, at most a partial file.
class SaveSink final : public net::BodySink {
 public:
  struct Options {
    ProgressLog::Options progress;
    // Milliseconds since the epoch, for the name after the numbered ones; the system clock
    // when empty.
    std::function<std::uint64_t()> now_ms;
  };

  // `folder` must exist. Throws the partial file's "create <partial>: <reason>".
  static boost::asio::awaitable<std::unique_ptr<SaveSink>> create(
      std::filesystem::path folder, std::string name,
      std::span<const std::uint8_t> recipient_private_key, Options options);

  // Throws "decrypt transfer: …" for an envelope whose header is wrong and the partial
  // file's "write <partial>: <reason>".
  boost::asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override;
  // Throws "decrypt transfer: …" for an envelope that is cut short or not authentic, and
  // the rename's failure.
  boost::asio::awaitable<void> finish() override;

  // The file written, once finish() has returned.
  const std::filesystem::path& saved_path() const { return saved_path_; }

  // What write() last threw: the sink's own failure, which the download that fed it reports
  // only inside its own context.
  std::exception_ptr failure() const { return failure_; }

 private:
  SaveSink(std::unique_ptr<platform::PartialFile> file, std::filesystem::path folder,
           std::string name, std::span<const std::uint8_t> recipient_private_key, Options options);

  boost::asio::awaitable<void> write_opened(std::span<const std::uint8_t> chunk);

  std::unique_ptr<platform::PartialFile> file_;
  std::filesystem::path folder_;
  std::string name_;
  crypto::pqc::OpenStream stream_;
  std::vector<std::uint8_t> buffer_;
  ProgressLog progress_;
  std::function<std::uint64_t()> now_ms_;
  std::filesystem::path saved_path_;
  std::exception_ptr failure_;
};

}  // namespace tarq::transfer::receive
