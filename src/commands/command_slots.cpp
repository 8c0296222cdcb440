#include "commands/command_slots.hpp"

#include <algorithm>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <vector>

namespace tarq::commands {
namespace asio = boost::asio;

namespace {

// Carries the one admission of a waiter to its task, from whichever thread frees a slot.
using Admission = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Waiter {
  Waiter(asio::any_io_executor executor, CommandSlots::Kind kind)
      : admission(std::move(executor), 1), kind(kind) {}
  Admission admission;
  CommandSlots::Kind kind;
};

}  // namespace

struct CommandSlots::Slot::State {
  State(std::size_t total, std::size_t workflow_runs)
      : total(std::max<std::size_t>(total, 1)),
        workflow_runs(std::clamp<std::size_t>(workflow_runs, 1, this->total)) {}

  const std::size_t total;
  const std::size_t workflow_runs;
  std::mutex mutex;
  std::size_t running = 0;
  std::size_t running_workflows = 0;
  std::deque<std::shared_ptr<Waiter>> waiting;

  // Called with `mutex` held.
  bool has_room(Kind kind) const {
    return running < total && (kind == Kind::kQuick || running_workflows < workflow_runs);
  }
  void take(Kind kind) {
    ++running;
    if (kind == Kind::kWorkflowRun)
      ++running_workflows;
  }

  // Gives a slot back and admits the waiters that now have room, oldest first.
  void give_back(Kind kind) {
    std::vector<std::shared_ptr<Waiter>> admitted;
    {
      std::lock_guard lock(mutex);
      --running;
      if (kind == Kind::kWorkflowRun)
        --running_workflows;
      for (auto it = waiting.begin(); it != waiting.end() && running < total;) {
        if (!has_room((*it)->kind)) {
          ++it;
          continue;
        }
        take((*it)->kind);
        admitted.push_back(std::move(*it));
        it = waiting.erase(it);
      }
    }
    // Sent outside the lock: the channel may run the waiter's completion right away.
    for (const auto& waiter : admitted)
      waiter->admission.try_send(boost::system::error_code());
  }

  // A waiter whose task was cancelled: leaves the queue, or hands on the slot that it was
  // given meanwhile.
  void abandon(const std::shared_ptr<Waiter>& waiter) {
    {
      std::lock_guard lock(mutex);
      const auto it = std::find(waiting.begin(), waiting.end(), waiter);
      if (it != waiting.end()) {
        waiting.erase(it);
        return;
      }
    }
    give_back(waiter->kind);
  }
};

CommandSlots::Slot::~Slot() {
  if (state_)
    state_->give_back(kind_);
}

CommandSlots::CommandSlots(std::size_t total, std::size_t workflow_runs)
    : state_(std::make_shared<Slot::State>(total, workflow_runs)) {}

asio::awaitable<CommandSlots::Slot> CommandSlots::acquire(Kind kind) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(state_->mutex);
    const bool queue_ahead = std::any_of(state_->waiting.begin(), state_->waiting.end(),
                                         [kind](const auto& other) { return other->kind == kind; });
    if (!queue_ahead && state_->has_room(kind)) {
      state_->take(kind);
      co_return Slot(state_, kind);
    }
    waiter = std::make_shared<Waiter>(std::move(executor), kind);
    state_->waiting.push_back(waiter);
  }
  try {
    co_await waiter->admission.async_receive(asio::use_awaitable);
  } catch (...) {
    state_->abandon(waiter);
    throw;
  }
  co_return Slot(state_, kind);
}

}  // namespace tarq::commands
