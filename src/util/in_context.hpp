#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace tarq::util {

// Awaits `operation` and adds `context` to any exception it throws: the awaitable
// counterpart of `with_context` (a catch block cannot hold a co_await).
template <class T>
boost::asio::awaitable<T> in_context(std::string context, boost::asio::awaitable<T> operation) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      co_return;
    } else {
      co_return co_await std::move(operation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    rethrow_with_context(std::move(context));
  }
}

}  // namespace tarq::util
