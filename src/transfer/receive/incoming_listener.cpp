/*
 * Runs two coroutines side by side: one drains the broadcast channel into a bounded queue, the
 * other takes messages from that queue and saves them one at a time. The end of the channel
 * travels through the queue as an empty optional, so messages queued before it are handled first.
 * An ordinary failure of one save becomes a log line, counters and telemetry, while cancellation
 * is passed on to the caller.
 */
#include "transfer/receive/incoming_listener.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "platform/path_text.hpp"
#include "transfer/receive/logger.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"

namespace tarq::transfer::receive {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTelemetryEvent = "auto_save_failed";
constexpr std::string_view kTelemetryOutcome = "failure";

// nullopt marks the end: the event channel closed (a channel's own close would discard the
// messages still queued).
using Queue = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                          std::optional<ws::NewMessage>)>;

void log_online(const settings::AutoSave& settings) {
  if (settings.folder) {
    kLog.info("receive task online",
              {{"auto_save_enabled", settings.enabled}, {"folder", *settings.folder}});
  } else {
    kLog.info("receive task online", {{"auto_save_enabled", settings.enabled}});
  }
}

// Moves every incoming transfer from the event channel into `queue` as soon as it is
// published, whatever the saving side is busy with.
asio::awaitable<void> take_messages(util::BroadcastReceiver<ws::WsEvent>& events, Queue& queue) {
  for (;;) {
    auto received = co_await events.receive();
    if (auto* event = std::get_if<ws::WsEvent>(&received)) {
      auto* message = std::get_if<ws::NewMessage>(event);
      // The channel carries other kinds of event too; they are skipped.
      if (message == nullptr)
        continue;
      // `try_send` does not wait, which keeps this loop receiving while a download is running.
      // With the queue full it returns false, and the message is not tried again here.
      if (queue.try_send(boost::system::error_code(), *message)) {
        kLog.debug("incoming message queued", {{"msg_id", message->msg_id}});
      } else {
        kLog.warn("receive queue full \u2014 message left in inbox",
                  {{"msg_id", message->msg_id},
                   {"sender_id", message->sender_id},
                   {"filename", message->filename}});
      }
    } else if (const auto* lagged = std::get_if<util::Lagged>(&received)) {
      kLog.warn("receive listener lagged", {{"dropped", lagged->dropped}});
    } else {
      // The end mark must not be lost as a message may be, so this send waits for room. Without
      // the mark `save_messages` would wait for ever.
      co_await queue.async_send(boost::system::error_code(), std::nullopt, asio::use_awaitable);
      co_return;
    }
  }
}

// Keeps a reference to the inputs, which live in the coroutine frame of `run_incoming_listener`,
// so it must not outlive that frame.
class Saver {
 public:
  explicit Saver(ListenerInputs& inputs) : inputs_(inputs) {}

  asio::awaitable<void> save_messages(Queue& queue) {
    for (;;) {
      auto message = co_await queue.async_receive(asio::use_awaitable);
      if (!message)
        co_return;
      // The next message is received only after this one is done, so downloads do not overlap.
      co_await handle(*message);
    }
  }

 private:
  asio::awaitable<void> handle(const ws::NewMessage& message) {
    // Working on a copy means the read lock is released before the download starts. A settings
    // change made during a save applies from the next message on.
    const auto settings = co_await settings::read_copy(*inputs_.auto_save);
    if (!settings.enabled || !settings.folder) {
      kLog.info("incoming message \u2014 auto-save disabled, leaving in inbox",
                {{"msg_id", message.msg_id},
                 {"sender_id", message.sender_id},
                 {"filename", message.filename}});
      co_return;
    }
    // Carries the text out of the handler, because co_await is not allowed inside a catch block.
    std::string error;
    try {
      const auto saved = co_await save(message, platform::path_from_text(*settings.folder));
      kLog.info("auto-saved", {{"path", platform::path_text_lossy(saved)},
                               {"msg_id", message.msg_id},
                               {"sender_id", message.sender_id}});
      count_received(saved);
      co_return;
    } catch (...) {
      // Cancellation means the task is being stopped, not that the file failed, so it skips the
      // warning, the counters and the telemetry.
      if (is_cancellation(std::current_exception()))
        throw;
      error = error_text(std::current_exception());
    }
    kLog.warn("auto-save failed", {{"err", error}, {"msg_id", message.msg_id}});
    metrics::agent_metrics().count_file_failed(metrics::Direction::kReceive);
    metrics::agent_metrics().auto_save_failures.add();
    co_await post_failure(message.msg_id, error);
  }

  // The steps depend on each other: the sink needs an existing folder, the download needs the
  // sink, and `saved_path()` is set only by `finish()`.
  asio::awaitable<std::filesystem::path> save(const ws::NewMessage& message,
                                              std::filesystem::path folder) {
    // Done for every message, as the folder may have changed or been deleted since the last one;
    // an existing directory is no error. The lambda takes a copy because `folder` is used again
    // below.
    auto make_folder = [folder] {
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error)
        throw Error(error.message(), ErrorKind::kIo);
    };
    co_await util::run_blocking(std::move(make_folder));
    auto sink = co_await SaveSink::create(folder, message.filename, inputs_.secret_key.span(),
                                          inputs_.save);
    try {
      co_await inputs_.relay.download_transfer(inputs_.agent_id, message.msg_id, message.filename,
                                               *sink);
    } catch (...) {
      // A failure of the sink itself says more than the download that carried it.
      if (auto own = sink->failure(); own && !is_cancellation(std::current_exception()))
        std::rethrow_exception(own);
      throw;
    }
    // Stays outside the try: `failure()` is set by `write()` alone, so an error from here needs no
    // replacing.
    co_await sink->finish();
    co_return sink->saved_path();
  }

  static void count_received(const std::filesystem::path& saved) {
    auto& counters = metrics::agent_metrics();
    counters.files_received.add();
    // A file whose size cannot be read still counts as received; only its bytes are left out.
    std::error_code unknown;
    const auto size = std::filesystem::file_size(saved, unknown);
    if (!unknown)
      counters.bytes_received.add(size);
  }

  // Ordinary errors end here, because one that escaped would leave `handle` and stop the whole
  // listener.
  asio::awaitable<void> post_failure(const std::string& msg_id, const std::string& error) {
    try {
      nlohmann::json meta = {{"msg_id", msg_id}, {"error", error}};
      co_await inputs_.relay.post_telemetry(std::string(kTelemetryEvent),
                                            std::string(kTelemetryOutcome), std::move(meta));
    } catch (...) {
      // The relay learns nothing this time; the failure is in the log already.
      if (is_cancellation(std::current_exception()))
        throw;
    }
  }

  ListenerInputs& inputs_;
};

}  // namespace

asio::awaitable<void> run_incoming_listener(ListenerInputs inputs) {
  log_online(co_await settings::read_copy(*inputs.auto_save));
  // The queue and the saver live in this frame while both operands below refer to them. They stay
  // alive because the co_await resumes only once both operands have ended.
  Queue queue(co_await asio::this_coro::executor, inputs.queue_capacity);
  Saver saver(inputs);
  // `&&` waits for both sides, and an exception from one cancels the other.
  co_await (take_messages(inputs.events, queue) && saver.save_messages(queue));
}

}  // namespace tarq::transfer::receive
