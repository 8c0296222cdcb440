#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarq::metrics {

// A count that only grows. Relaxed: figures for monitoring need no ordering with anything.
// An uncontended add is still a locked instruction, some nanoseconds where a plain increment
// is a fraction of one (bench/metrics_cost): count whole events and chunks, never in loops
// over single bytes or items.
class Counter {
 public:
  void add(std::uint64_t amount = 1) noexcept {
    value_.fetch_add(amount, std::memory_order_relaxed);
  }
  std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A figure that goes up and down.
class Gauge {
 public:
  void set(std::int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
  void add(std::int64_t amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// One label of a family and every value it may take: the table is fixed when the family is
// declared, so a family never grows with what it counts.
struct Label {
  std::string_view name;
  std::vector<std::string_view> values;
};

// A counter per combination of label values. A cell is picked by one index per label,
// each into that label's table.
class CounterFamily {
 public:
  explicit CounterFamily(std::vector<Label> labels);

  // Indices outside a table count nowhere rather than somewhere wrong.
  void add(std::initializer_list<std::size_t> indices, std::uint64_t amount = 1) noexcept;
  std::uint64_t value(std::initializer_list<std::size_t> indices) const noexcept;

  const std::vector<Label>& labels() const { return labels_; }
  std::size_t cell_count() const { return cell_count_; }
  // The label values of cell `cell`, one per label, in label order.
  std::vector<std::string_view> values_of(std::size_t cell) const;
  std::uint64_t cell_value(std::size_t cell) const noexcept {
    return cells_[cell].load(std::memory_order_relaxed);
  }

 private:
  // The cell of `indices`, or cell_count_ when one is out of range or their number is wrong.
  std::size_t cell_of(std::initializer_list<std::size_t> indices) const noexcept;

  const std::vector<Label> labels_;
  const std::size_t cell_count_;
  const std::unique_ptr<std::atomic<std::uint64_t>[]> cells_;
};

}  // namespace tarq::metrics
