/*
 * Decrypts an envelope chunk by chunk into a partial file and gives that file its final name at
 * the end. The calls go in order: `create`, then `write` for the chunks in sequence, then
 * `finish`. Disk work goes through `run_blocking`, while decryption runs in the coroutine itself.
 * The blocking jobs hold raw pointers and spans into the sink, so it must stay alive and unchanged
 * until each awaited call returns.
 */
#include "transfer/receive/save_sink.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "platform/saved_file_name.hpp"
#include "transfer/receive/logger.hpp"
#include "transfer/receive/save_name.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"

namespace tarq::transfer::receive {
namespace {

constexpr std::string_view kDecryptContext = "decrypt transfer";
// Each failed rename means another writer took the free name just found; a folder that
// keeps doing that is given up on.
constexpr int kRenameAttempts = 16;

}  // namespace

boost::asio::awaitable<std::unique_ptr<SaveSink>> SaveSink::create(
    std::filesystem::path folder, std::string name,
    std::span<const std::uint8_t> recipient_private_key, Options options) {
  name = platform::saved_file_name_for_this_system(save_name(name));
  // The partial file is named after the first choice; its final name is chosen at the end.
  auto create_file = [target = folder / platform::path_from_text(name)] {
    return std::make_unique<platform::PartialFile>(target, platform::ExistingTarget::kKeep);
  };
  auto file = co_await util::run_blocking(std::move(create_file));
  // The constructor is private, so std::make_unique could not call it.
  co_return std::unique_ptr<SaveSink>(new SaveSink(std::move(file), std::move(folder),
                                                   std::move(name), recipient_private_key,
                                                   std::move(options)));
}

// `progress_` is given `name_`, since `name` has been moved from by then; `name_` must therefore
// stay declared before it.
SaveSink::SaveSink(std::unique_ptr<platform::PartialFile> file, std::filesystem::path folder,
                   std::string name, std::span<const std::uint8_t> recipient_private_key,
                   Options options)
    : file_(std::move(file)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      stream_(recipient_private_key),
      progress_(kLog, "receive progress", name_, std::nullopt, std::move(options.progress)),
      now_ms_(options.now_ms ? std::move(options.now_ms) : util::unix_now_ms) {}

boost::asio::awaitable<void> SaveSink::write(std::span<const std::uint8_t> chunk) {
  try {
    co_await write_opened(chunk);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

boost::asio::awaitable<void> SaveSink::write_opened(std::span<const std::uint8_t> chunk) {
  // Grows to the largest chunk so far and never shrinks: chunks of 100, 40 and 300 bytes leave it
  // at 100, 100 and 300. Only the first `opened` bytes belong to this call.
  buffer_.resize(std::max(buffer_.size(), chunk.size()));
  const std::size_t opened =
      with_context(kDecryptContext, [&] { return stream_.open(chunk, buffer_.data()); });
  if (opened > 0) {
    auto write_chunk = [file = file_.get(), bytes = std::span(buffer_).first(opened)] {
      file->write(bytes);
    };
    co_await util::run_blocking(std::move(write_chunk));
  }
  // Counts envelope bytes, not plaintext, and only once the chunk has been opened and written.
  progress_.advance(chunk.size());
}

boost::asio::awaitable<void> SaveSink::finish() {
  // Must come before the rename: when the check throws, the commit below does not run and the file
  // gets no final name.
  with_context(kDecryptContext, [&] { stream_.finish(); });
  auto commit = [file = file_.get(), folder = folder_, name = name_, now_ms = now_ms_] {
    for (int attempt = 1;; ++attempt) {
      // Searches again in each round, because a refused commit means the path found before is now
      // taken.
      auto path = free_save_path(folder, name, now_ms());
      if (file->commit_unless_taken(path))
        return path;
      // The sixteenth refusal throws; the fifteen before it go round again.
      if (attempt == kRenameAttempts)
        throw Error("write " + platform::path_text_lossy(path) + ": File exists",
                    ErrorKind::kRefused);
    }
  };
  saved_path_ = co_await util::run_blocking(std::move(commit));
}

}  // namespace tarq::transfer::receive
