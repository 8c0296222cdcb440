// The blocking pool is process-wide and its threads would otherwise still be running when
// the test binary exits. OpenSSL frees a thread's state when that thread ends; a pool thread
// still alive at exit keeps its state past OpenSSL's own exit cleanup, which the leak checker
// then reports. Joining the pool after the last test ends those threads first.
#include <gtest/gtest.h>

#include "util/blocking.hpp"

namespace tarq::test {
namespace {

class BlockingPoolTeardown : public ::testing::Environment {
 public:
  void TearDown() override { util::shutdown_blocking_pool(); }
};

[[maybe_unused]] const auto* const kTeardown =
    ::testing::AddGlobalTestEnvironment(new BlockingPoolTeardown);

}  // namespace
}  // namespace tarq::test
