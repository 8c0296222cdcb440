#include "util/task_group.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>

#include "util/error.hpp"
#include "util/log.hpp"

namespace tarq::util {
namespace asio = boost::asio;

namespace {

constexpr log::Logger kLog("tarq_agent::util");

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct TaskGroup::State {
  struct Task {
    explicit Task(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}
    asio::strand<asio::any_io_executor> strand;
    // Emitted only on `strand`: cancellation signals are not thread-safe.
    asio::cancellation_signal signal;
  };

  asio::any_io_executor executor;
  std::string name;
  mutable std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
  std::uint64_t next_id = 0;
  bool aborted = false;
};

TaskGroup::TaskGroup(asio::any_io_executor executor, std::string name)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->name = std::move(name);
}

void TaskGroup::spawn(asio::awaitable<void> task) {
  auto entry = std::make_shared<State::Task>(state_->executor);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->aborted)
      return;
    id = state_->next_id++;
    state_->tasks.emplace(id, entry);
  }
  auto finished = [state = state_, id](std::exception_ptr error) {
    std::shared_ptr<State::Task> done;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->tasks.find(id);
      done = std::move(it->second);
      state->tasks.erase(it);
    }
    if (error && !is_cancellation(error)) {
      kLog.error("task ended with an error",
                 {{"group", state->name}, {"error", error_text(error)}});
    }
  };
  asio::co_spawn(entry->strand, std::move(task),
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
  // Only used at shutdown, so a short poll is simpler than a cross-thread notification.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (running() > 0) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

}  // namespace tarq::util
