#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tarq::test {

// The one-line text of the `Error` that `body` throws, or "no error".
template <class Body>
std::string error_of(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace tarq::test
