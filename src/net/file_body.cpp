/*
 * Adapts blocking file classes to the body interfaces. Each operation is packed into a lambda and
 * awaited through util::run_blocking, so file access does not hold up the thread that runs the
 * coroutine. The factories open or create the file first, so an object exists only once that has
 * succeeded.
 */
#include "net/file_body.hpp"

#include "util/blocking.hpp"

namespace tarq::net {

boost::asio::awaitable<std::unique_ptr<FileSource>> FileSource::open(std::filesystem::path path) {
  // The lambda owns the path, so the task does not depend on the caller's copy.
  auto open_file = [path = std::move(path)] {
    return std::make_unique<platform::SteadyFileReader>(path);
  };
  auto reader = co_await util::run_blocking(std::move(open_file));
  // The constructor is private, out of reach for std::make_unique.
  co_return std::unique_ptr<FileSource>(new FileSource(std::move(reader)));
}

FileSource::FileSource(std::unique_ptr<platform::SteadyFileReader> reader)
    : reader_(std::move(reader)) {}

boost::asio::awaitable<std::size_t> FileSource::read_some(std::span<std::uint8_t> out) {
  // Reader and buffer are borrowed: this object and the memory behind `out` have to outlive the
  // read.
  auto read = [reader = reader_.get(), out] { return reader->read(out); };
  co_return co_await util::run_blocking(std::move(read));
}

boost::asio::awaitable<std::unique_ptr<FileSink>> FileSink::create(
    std::filesystem::path target, platform::ExistingTarget existing) {
  auto create_file = [target = std::move(target), existing] {
    return std::make_unique<platform::PartialFile>(target, existing);
  };
  auto file = co_await util::run_blocking(std::move(create_file));
  co_return std::unique_ptr<FileSink>(new FileSink(std::move(file)));
}

FileSink::FileSink(std::unique_ptr<platform::PartialFile> file) : file_(std::move(file)) {}

boost::asio::awaitable<void> FileSink::write(std::span<const std::uint8_t> chunk) {
  // The chunk is not copied, so the caller must leave its memory alone until the write has ended.
  auto write_chunk = [file = file_.get(), chunk] { file->write(chunk); };
  co_await util::run_blocking(std::move(write_chunk));
}

boost::asio::awaitable<void> FileSink::finish() {
  // Commit touches the file system as well, so it runs through the same path as the writes.
  auto commit = [file = file_.get()] { file->commit(); };
  co_await util::run_blocking(std::move(commit));
}

}  // namespace tarq::net
