#include "util/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>

namespace tarq::util {
namespace {

boost::asio::awaitable<int> doubled_on_pool(int value) {
  auto work = [value] {
    if (value < 0)
      throw std::invalid_argument("negative");
    return value * 2;
  };
  co_return co_await run_blocking(std::move(work));
}

// The caller's context has nothing else to do while the work runs on the pool; it must
// keep running until the caller resumes, with the result or with the error.
TEST(RunBlockingTest, ResumesACallerWhoseContextHasNoOtherWork) {
  for (int round = 0; round < 200; ++round) {
    for (const int value : {21, -1}) {
      boost::asio::io_context io;
      std::optional<int> result;
      std::exception_ptr error;
      boost::asio::co_spawn(io, doubled_on_pool(value), [&](std::exception_ptr e, int r) {
        error = e;
        if (!e)
          result = r;
      });
      io.run();
      if (value > 0) {
        ASSERT_EQ(result, 42) << "round " << round;
      } else {
        ASSERT_TRUE(error) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace tarq::util
