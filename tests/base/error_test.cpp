#include "base/error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

namespace tarq {
namespace {

// `a && b` reports a failure of both halves as one exception that names neither; a task
// stopped while it waited on two operations must still read as cancelled, and a real failure
// keep its own text.
TEST(ErrorKindTest, LooksInsideAFailureOfBothHalves) {
  const auto aborted =
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
  const auto both_cancelled = std::make_exception_ptr(boost::asio::multiple_exceptions(aborted));
  EXPECT_TRUE(is_cancellation(both_cancelled));

  const auto refused = std::make_exception_ptr(Error("upload refused", ErrorKind::kRefused));
  const auto both_failed = std::make_exception_ptr(boost::asio::multiple_exceptions(refused));
  EXPECT_EQ(error_kind(both_failed), ErrorKind::kRefused);
  EXPECT_EQ(error_text(both_failed), "upload refused");
}

}  // namespace
}  // namespace tarq
