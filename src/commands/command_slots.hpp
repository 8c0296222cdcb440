#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

namespace tarq::commands {

// The budget of commands that run at once. At most `total` hold a slot; commands that run
// workflows may hold at most `workflow_runs` of them, so that the others always find room
// even while slow runs fill their share. Slots go out in the order the tickets were taken,
// except that a workflow run held back by its own limit lets the quick commands behind it
// pass. Thread-safe.
class CommandSlots {
 public:
  enum class Kind { kQuick, kWorkflowRun };
  struct State;

  // Held while the command runs; gives the slot back when it ends.
  class [[nodiscard]] Slot {
   public:
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class CommandSlots;
    Slot(std::shared_ptr<State> state, Kind kind) : state_(std::move(state)), kind_(kind) {}
    std::shared_ptr<State> state_;
    Kind kind_;
  };

  struct Waiter;

  // A place in the queue. Dropping it before the slot is handed over gives the place up.
  class [[nodiscard]] Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // Resumes once the ticket's turn has come. Use once.
    boost::asio::awaitable<Slot> wait();

   private:
    friend class CommandSlots;
    Ticket(std::shared_ptr<State> state, std::shared_ptr<Waiter> waiter)
        : state_(std::move(state)), waiter_(std::move(waiter)) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<Waiter> waiter_;
  };

  // `workflow_runs` is at most `total`; both are at least 1.
  CommandSlots(std::size_t total, std::size_t workflow_runs);

  // Takes a place in the queue at once, without waiting; `executor` carries the admission.
  Ticket enqueue(Kind kind, boost::asio::any_io_executor executor);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarq::commands
