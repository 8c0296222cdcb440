#include "platform/fs_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "platform/fs_watch_native.hpp"

#ifdef _WIN32
#include <thread>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

namespace tarq::platform {
namespace asio = boost::asio;

// Lives on the watcher's strand; the reader keeps it alive until it has stopped.
struct FolderWatcher::State {
  explicit State(asio::any_io_executor executor) : strand(executor), wakeup(executor) {}

  void push(std::vector<FsEvent> events) {
    if (events.empty())
      return;
    queued.insert(queued.end(), std::make_move_iterator(events.begin()),
                  std::make_move_iterator(events.end()));
    wakeup.cancel();
  }
  void end() {
    ended = true;
    wakeup.cancel();
  }

  asio::any_io_executor strand;
  asio::steady_timer wakeup;  // cancelled when events arrive or the watch ends
  std::vector<FsEvent> queued;
  bool ended = false;
#ifdef _WIN32
  std::unique_ptr<native::DirectoryChanges> changes;
  std::thread reader;
#else
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;
#endif
};

namespace {

#ifdef _WIN32

// ReadDirectoryChangesW blocks, so it gets a thread of its own that hands each batch to
// the strand.
void read_changes(std::shared_ptr<FolderWatcher::State> state) {
  for (;;) {
    auto events = state->changes->read();
    if (!events) {
      asio::post(state->strand, [state] { state->end(); });
      return;
    }
    asio::post(state->strand,
               [state, batch = std::move(*events)]() mutable { state->push(std::move(batch)); });
  }
}

#else

constexpr std::size_t kReadBytes = 64 * 1024;

asio::awaitable<void> read_inotify(std::shared_ptr<FolderWatcher::State> state,
                                   std::filesystem::path folder) {
  // On the heap: the parser copies each header out, so no alignment is needed here.
  auto buffer = std::make_unique<std::byte[]>(kReadBytes);
  for (;;) {
    auto read = state->descriptor->async_read_some(asio::buffer(buffer.get(), kReadBytes),
                                                   asio::as_tuple(asio::use_awaitable));
    const auto [error, size] = co_await std::move(read);
    if (error)
      break;  // closed by the destructor, or the descriptor failed
    bool ended = false;
    state->push(native::parse_inotify_events(buffer.get(), size, folder, ended));
    if (ended)
      break;
  }
  state->end();
}

#endif

}  // namespace

FolderWatcher::FolderWatcher(asio::any_io_executor strand, const std::filesystem::path& folder)
    : state_(std::make_shared<State>(strand)) {
#ifdef _WIN32
  state_->changes = std::make_unique<native::DirectoryChanges>(folder);
  state_->reader = std::thread(read_changes, state_);
#else
  state_->descriptor =
      std::make_unique<asio::posix::stream_descriptor>(strand, native::open_inotify_watch(folder));
  asio::co_spawn(strand, read_inotify(state_, folder), asio::detached);
#endif
}

FolderWatcher::~FolderWatcher() {
#ifdef _WIN32
  state_->changes->cancel();
  state_->reader.join();
#else
  // On the strand (the caller's contract): the pending read ends with operation_aborted.
  state_->descriptor->close();
#endif
}

asio::awaitable<std::optional<std::vector<FsEvent>>> FolderWatcher::next(
    std::chrono::milliseconds timeout) {
  const auto state = state_;
  if (state->queued.empty() && !state->ended) {
    state->wakeup.expires_after(timeout);
    // Ends with operation_aborted on an arrival; a cancellation of the caller goes on up.
    co_await state->wakeup.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (!state->queued.empty())
    co_return std::exchange(state->queued, {});
  if (state->ended)
    co_return std::nullopt;
  co_return std::vector<FsEvent>{};
}

}  // namespace tarq::platform
