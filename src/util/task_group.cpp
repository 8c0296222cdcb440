#include "util/task_group.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "util/log.hpp"
#include "util/run_on.hpp"

namespace tarq::util {
namespace asio = boost::asio;

namespace {

constexpr log::Logger kLog("tarq_agent::util");

// Thread-safe, so that the task ending last can signal a waiter on another executor.
using IdleSignal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

struct TaskGroup::State {
  struct Task {
    explicit Task(asio::any_io_executor strand) : strand(std::move(strand)) {}
    asio::any_io_executor strand;
    // Emitted only on `strand`: cancellation signals are not thread-safe.
    asio::cancellation_signal signal;
  };

  asio::any_io_executor executor;
  std::string name;
  mutable std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
  std::uint64_t next_id = 0;
  bool aborted = false;
  std::vector<std::shared_ptr<IdleSignal>> idle_waiters;
};

TaskGroup::TaskGroup(asio::any_io_executor executor, std::string name)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->name = std::move(name);
}

void TaskGroup::spawn(asio::awaitable<void> task, std::string what) {
  spawn_on(asio::make_strand(state_->executor), std::move(task), std::move(what));
}

void TaskGroup::spawn_on(asio::any_io_executor strand, asio::awaitable<void> task,
                         std::string what) {
  auto entry = std::make_shared<State::Task>(std::move(strand));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->aborted)
      return;
    id = state_->next_id++;
    state_->tasks.emplace(id, entry);
  }
  auto finished = [state = state_, id, what = std::move(what)](std::exception_ptr error) {
    std::shared_ptr<State::Task> done;
    std::vector<std::shared_ptr<IdleSignal>> idle;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->tasks.find(id);
      done = std::move(it->second);
      state->tasks.erase(it);
      if (state->tasks.empty())
        idle.swap(state->idle_waiters);
    }
    for (const auto& waiter : idle)
      waiter->try_send(boost::system::error_code{});
    if (error && !is_cancellation(error)) {
      const auto text = error_text(error);
      if (what.empty())
        kLog.error("task ended with an error", {{"group", state->name}, {"error", text}});
      else
        kLog.error("task ended with an error",
                   {{"group", state->name}, {"task", what}, {"error", text}});
    }
  };
  asio::co_spawn(entry->strand, finish_quietly(std::move(task)),
                 asio::bind_cancellation_slot(entry->signal.slot(), std::move(finished)));
}

void TaskGroup::abort_all() {
  std::lock_guard lock(state_->mutex);
  state_->aborted = true;
  for (const auto& [id, task] : state_->tasks) {
    asio::post(task->strand, [task] { task->signal.emit(asio::cancellation_type::terminal); });
  }
}

asio::awaitable<void> TaskGroup::wait_idle() {
  // The last task to end signals from whatever thread it ends on; the channel keeps the
  // signal if it comes before the wait begins.
  auto signal = std::make_shared<IdleSignal>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->tasks.empty())
      co_return;
    state_->idle_waiters.push_back(signal);
  }
  co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> TaskGroup::shutdown() {
  abort_all();
  co_await wait_idle();
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

}  // namespace tarq::util
