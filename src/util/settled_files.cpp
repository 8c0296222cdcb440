#include "util/settled_files.hpp"

#include <system_error>
#include <utility>

namespace tarq::util {
namespace {

constexpr std::chrono::milliseconds kQuietTime{500};
constexpr std::chrono::milliseconds kCheckInterval{250};

bool is_existing_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

SettledFiles::SettledFiles(boost::asio::any_io_executor strand, const std::filesystem::path& folder,
                           Accept accept)
    : watcher_(std::move(strand), folder), accept_(std::move(accept)) {}

boost::asio::awaitable<std::optional<std::vector<std::filesystem::path>>> SettledFiles::next() {
  auto batch = co_await watcher_.next(kCheckInterval);
  if (!batch)
    co_return std::nullopt;
  for (const auto& event : *batch) {
    if (accept_(event) && is_existing_regular_file(event.path))
      pending_.insert_or_assign(event.path, Clock::now());
  }
  // Checked after every batch, not only after quiet periods, so that a stream of unrelated
  // changes cannot hold settled files back.
  co_return take_settled(Clock::now());
}

std::vector<std::filesystem::path> SettledFiles::take_settled(Clock::time_point now) {
  const auto settled_before = now - kQuietTime;
  std::vector<std::filesystem::path> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second <= settled_before) {
      ready.push_back(it->first);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return ready;
}

}  // namespace tarq::util
