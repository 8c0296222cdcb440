#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "net/body.hpp"
#include "platform/partial_file.hpp"
#include "platform/steady_file.hpp"

namespace tarq::net {

// A file sent as a body, read on the blocking pool; a file that changes before its last byte
// is read fails the read with "changed while sending".
class FileSource final : public BodySource {
 public:
  // Throws the system's reason ("No such file or directory").
  static boost::asio::awaitable<std::unique_ptr<FileSource>> open(std::filesystem::path path);

  std::uint64_t size() const override { return reader_->size(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override;

 private:
  explicit FileSource(std::unique_ptr<platform::SteadyFileReader> reader);
  std::unique_ptr<platform::SteadyFileReader> reader_;
};

// A body written to a partial file beside `target` on the blocking pool and renamed onto the
// target by finish(); dropped unfinished, it removes the partial file.
class FileSink final : public BodySink {
 public:
  // Throws "create <partial>: <reason>".
  static boost::asio::awaitable<std::unique_ptr<FileSink>> create(
      std::filesystem::path target, platform::ExistingTarget existing);

  boost::asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override;
  boost::asio::awaitable<void> finish() override;

 private:
  explicit FileSink(std::unique_ptr<platform::PartialFile> file);
  std::unique_ptr<platform::PartialFile> file_;
};

}  // namespace tarq::net
