/*
 * Sends a file by nesting sources: the upload is given the sealing source, which takes over the
 * counting source, which owns the open file. The inner coroutine does the work in order, opening
 * the file, then fetching the key, then uploading, so an unreadable file or unusable key ends the
 * send before any upload starts. The outer one turns the outcome into metrics and passes errors on
 * unchanged.
 */
#include "transfer/send/send_file.hpp"

#include <memory>
#include <utility>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "net/file_body.hpp"
#include "net/sealed_body.hpp"
#include "platform/file_name.hpp"
#include "platform/path_text.hpp"
#include "transfer/send/recipient_key.hpp"
#include "util/log.hpp"

namespace tarq::transfer::send {
namespace {

constexpr log::Logger kLog("tarq_agent::transfer::send");

// The file's bytes on their way into the seal: counts them for the progress lines and
// names the file in a read failure, which would otherwise surface as an upload error.
class CountedFileSource final : public net::BodySource {
 public:
  // Holds `progress` by reference, so the ProgressLog must outlive this source.
  CountedFileSource(std::unique_ptr<net::FileSource> file, std::string read_context,
                    ProgressLog& progress)
      : file_(std::move(file)), read_context_(std::move(read_context)), progress_(progress) {}

  std::uint64_t size() const override { return file_->size(); }

  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    try {
      n = co_await file_->read_some(out);
    } catch (...) {
      // Rethrows with the context added, so control never reaches the progress update after a
      // failed read.
      rethrow_with_context(read_context_);
    }
    progress_.advance(n);
    co_return n;
  }

 private:
  std::unique_ptr<net::FileSource> file_;
  std::string read_context_;
  ProgressLog& progress_;
};

}  // namespace

namespace {

// What a finished upload hands back to send_file: the id for the caller and the byte count for the
// metrics.
struct Sent {
  std::string msg_id;
  std::uint64_t bytes = 0;
};

boost::asio::awaitable<Sent> seal_and_upload(const api::RelayClient& relay,
                                             std::string own_agent_id,
                                             std::string recipient_agent_id,
                                             std::filesystem::path path,
                                             ProgressLog::Options progress) {
  // Built once and used for both failures to open and failures while reading, so the two carry the
  // same prefix.
  const std::string read_context = "read " + platform::path_text_lossy(path);
  std::unique_ptr<net::FileSource> file;
  try {
    file = co_await net::FileSource::open(path);
  } catch (...) {
    rethrow_with_context(read_context);
  }
  // A path that yields no name text is sent under the name "file", which the recipient sees as
  // "file.pqc".
  const std::string file_name = platform::file_name_text(path).value_or("file");

  const auto record = co_await relay.lookup_agent(recipient_agent_id);
  const auto key = recipient_key(record);

  // The size is read here because the next statement moves `file` away. The log is also declared
  // before the sources that refer to it, so it is destroyed after them.
  ProgressLog progress_log(kLog, "send progress", file_name, file->size(), std::move(progress));
  auto counted = std::make_unique<CountedFileSource>(std::move(file), read_context, progress_log);
  net::SealingSource envelope(std::move(counted), key);
  // The upload keeps a bare pointer to `envelope`, which stays valid because this coroutine's
  // frame holds it until send_transfer has finished.
  api::TransferUpload upload{own_agent_id, recipient_agent_id, file_name + ".pqc", &envelope};
  auto msg_id = co_await relay.send_transfer(std::move(upload));

  kLog.info("file sent",
            {{"msg_id", msg_id}, {"filename", file_name}, {"recipient", recipient_agent_id}});
  // The id is moved out only now, after the log line above has used it.
  co_return Sent{std::move(msg_id), progress_log.done()};
}

}  // namespace

// The strings and the path are taken by value, so the coroutine's frame owns them while it is
// suspended. `relay` is a reference and must outlive the send.
boost::asio::awaitable<std::string> send_file(const api::RelayClient& relay,
                                              std::string own_agent_id,
                                              std::string recipient_agent_id,
                                              std::filesystem::path path,
                                              ProgressLog::Options progress) {
  auto& counters = metrics::agent_metrics();
  Sent sent;
  try {
    sent = co_await seal_and_upload(relay, std::move(own_agent_id), std::move(recipient_agent_id),
                                    std::move(path), std::move(progress));
  } catch (...) {
    // A cancelled send is not counted as a failure, but is still rethrown so that the cancellation
    // reaches the caller.
    if (!is_cancellation(std::current_exception()))
      counters.count_file_failed(metrics::Direction::kSend);
    throw;
  }
  // Reached only after a complete upload, so the bytes of a send that broke off halfway are not
  // added.
  counters.files_sent.add();
  counters.bytes_sent.add(sent.bytes);
  co_return std::move(sent.msg_id);
}

}  // namespace tarq::transfer::send
