/*
 * Keeps the counters of a family in one flat array of atomics. cell_of turns one index per label
 * into a cell number for add and value, and values_of runs the same arithmetic backwards to name a
 * cell. The label tables stay fixed after construction, so the cells are the only state that
 * changes.
 */
#include "metrics/counter.hpp"

namespace tarq::metrics {
namespace {

std::size_t product_of_sizes(const std::vector<Label>& labels) {
  // Starting from 1 gives a family without labels a single cell; a label with no values gives
  // none.
  std::size_t cells = 1;
  for (const auto& label : labels)
    cells *= label.values.size();
  return cells;
}

}  // namespace

// Each initializer reads the member before it, so the class has to keep declaring labels_,
// cell_count_ and cells_ in this order.
CounterFamily::CounterFamily(std::vector<Label> labels)
    : labels_(std::move(labels)),
      cell_count_(product_of_sizes(labels_)),
      cells_(std::make_unique<std::atomic<std::uint64_t>[]>(cell_count_)) {}

std::size_t CounterFamily::cell_of(std::initializer_list<std::size_t> indices) const noexcept {
  if (indices.size() != labels_.size())
    return cell_count_;
  std::size_t cell = 0;
  auto label = labels_.begin();
  for (const std::size_t index : indices) {
    if (index >= label->values.size())
      return cell_count_;
    // The last label varies fastest: with tables of 3 and 4 values, {2, 1} gives 2 * 4 + 1 = 9.
    cell = cell * label->values.size() + index;
    ++label;
  }
  return cell;
}

void CounterFamily::add(std::initializer_list<std::size_t> indices, std::uint64_t amount) noexcept {
  const std::size_t cell = cell_of(indices);
  if (cell < cell_count_)
    cells_[cell].fetch_add(amount, std::memory_order_relaxed);
}

std::uint64_t CounterFamily::value(std::initializer_list<std::size_t> indices) const noexcept {
  const std::size_t cell = cell_of(indices);
  return cell < cell_count_ ? cell_value(cell) : 0;
}

std::vector<std::string_view> CounterFamily::values_of(std::size_t cell) const {
  std::vector<std::string_view> values(labels_.size());
  // Peels labels off from the last one: cell 9 with tables of 3 and 4 gives 9 % 4 = 1, then 9 / 4
  // = 2.
  for (std::size_t i = labels_.size(); i-- > 0;) {
    const auto& table = labels_[i].values;
    values[i] = table[cell % table.size()];
    cell /= table.size();
  }
  return values;
}

}  // namespace tarq::metrics
