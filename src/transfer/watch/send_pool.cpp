#include "transfer/watch/send_pool.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tarq::transfer::watch {

struct SendPool::State {
  State(util::TaskGroup group, SendOne send_one, std::size_t max_workers)
      : tasks(std::move(group)), send(std::move(send_one)), limit(max_workers) {}

  // The next file for a worker, or nullopt when the queue is empty, in which case the
  // worker counts as gone (under the same lock, so no file is left without a worker).
  std::optional<std::filesystem::path> next_or_leave() {
    std::lock_guard hold(mutex);
    if (queue.empty()) {
      --workers;
      return std::nullopt;
    }
    auto path = std::move(queue.front());
    queue.pop_front();
    return path;
  }

  util::TaskGroup tasks;
  SendOne send;
  std::size_t limit;
  std::mutex mutex;
  std::deque<std::filesystem::path> queue;
  std::size_t workers = 0;
};

namespace {

boost::asio::awaitable<void> work(std::shared_ptr<SendPool::State> state) {
  while (auto path = state->next_or_leave())
    co_await state->send(std::move(*path));
}

}  // namespace

SendPool::SendPool(util::TaskGroup tasks, SendOne send, std::size_t limit)
    : state_(std::make_shared<State>(std::move(tasks), std::move(send), limit)) {}

void SendPool::add(std::filesystem::path path) {
  {
    std::lock_guard hold(state_->mutex);
    state_->queue.push_back(std::move(path));
    if (state_->workers >= state_->limit)
      return;
    ++state_->workers;
  }
  state_->tasks.spawn(work(state_), "watch-folder send");
}

}  // namespace tarq::transfer::watch
