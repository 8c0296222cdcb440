#include "util/blocking.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace tarq::util {
namespace {

std::mutex pool_mutex;
std::unique_ptr<boost::asio::thread_pool> pool;

}  // namespace

boost::asio::thread_pool& blocking_pool() {
  std::lock_guard lock(pool_mutex);
  if (!pool) {
    // File work waits on the disk more than on the processor: allow more threads than cores.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() * 2, 4u, 32u);
    pool = std::make_unique<boost::asio::thread_pool>(threads);
  }
  return *pool;
}

void shutdown_blocking_pool() {
  std::unique_ptr<boost::asio::thread_pool> stopping;
  {
    std::lock_guard lock(pool_mutex);
    stopping = std::move(pool);
  }
  if (stopping) {
    stopping->stop();
    stopping->join();
  }
}

}  // namespace tarq::util
