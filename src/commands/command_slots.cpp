#include "commands/command_slots.hpp"

#include <algorithm>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <vector>

namespace tarq::commands {
namespace asio = boost::asio;

struct CommandSlots::Waiter {
  Waiter(asio::any_io_executor executor, Kind kind)
      : admission(std::move(executor), 1), kind(kind) {}

  // Carries the one admission to the waiting task, from whichever thread frees the slot; it
  // stays buffered until the task asks.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> admission;
  const Kind kind;
};

struct CommandSlots::State {
  State(std::size_t total, std::size_t workflow_runs)
      : total(std::max<std::size_t>(total, 1)),
        workflow_runs(std::clamp<std::size_t>(workflow_runs, 1, this->total)) {}

  const std::size_t total;
  const std::size_t workflow_runs;
  std::mutex mutex;
  std::size_t running = 0;
  std::size_t running_workflows = 0;
  std::deque<std::shared_ptr<Waiter>> waiting;

  // The next three are called with `mutex` held.
  bool has_room(Kind kind) const {
    return running < total && (kind == Kind::kQuick || running_workflows < workflow_runs);
  }
  bool queued(Kind kind) const {
    return std::any_of(waiting.begin(), waiting.end(),
                       [kind](const auto& waiter) { return waiter->kind == kind; });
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
    // Outside the lock: the channel may run the waiter's completion right away.
    for (const auto& waiter : admitted)
      waiter->admission.try_send(boost::system::error_code());
  }

  // A ticket given up: it leaves the queue, or hands on the slot it was given meanwhile.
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

CommandSlots::Ticket::~Ticket() {
  if (waiter_)
    state_->abandon(waiter_);
}

asio::awaitable<CommandSlots::Slot> CommandSlots::Ticket::wait() {
  co_await waiter_->admission.async_receive(asio::use_awaitable);
  const auto kind = waiter_->kind;
  waiter_.reset();
  co_return Slot(state_, kind);
}

CommandSlots::CommandSlots(std::size_t total, std::size_t workflow_runs)
    : state_(std::make_shared<State>(total, workflow_runs)) {}

CommandSlots::Ticket CommandSlots::enqueue(Kind kind, asio::any_io_executor executor) {
  auto waiter = std::make_shared<Waiter>(std::move(executor), kind);
  bool admitted = false;
  {
    std::lock_guard lock(state_->mutex);
    admitted = !state_->queued(kind) && state_->has_room(kind);
    if (admitted)
      state_->take(kind);
    else
      state_->waiting.push_back(waiter);
  }
  if (admitted)
    waiter->admission.try_send(boost::system::error_code());
  return Ticket(state_, std::move(waiter));
}

}  // namespace tarq::commands
