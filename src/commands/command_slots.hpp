#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

namespace tarq::commands {

// The budget of commands that run at once. At most `total` hold a slot; commands that run
// workflows may hold at most `workflow_runs` of them, so that the others always find room
// even while slow runs fill their share. Waiters are admitted in arrival order, except that
// a workflow run held back by its own limit lets the commands behind it pass. Thread-safe.
class CommandSlots {
 public:
  enum class Kind { kQuick, kWorkflowRun };

  // Held while the command runs; gives the slot back when it ends.
  class [[nodiscard]] Slot {
   public:
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class CommandSlots;
    struct State;
    Slot(std::shared_ptr<State> state, Kind kind) : state_(std::move(state)), kind_(kind) {}
    std::shared_ptr<State> state_;
    Kind kind_;
  };

  // `workflow_runs` is at most `total`; both are at least 1.
  CommandSlots(std::size_t total, std::size_t workflow_runs);

  // Resumes once a slot of `kind` is free. Cancelling the waiting task gives up its place.
  boost::asio::awaitable<Slot> acquire(Kind kind);

 private:
  std::shared_ptr<Slot::State> state_;
};

}  // namespace tarq::commands
