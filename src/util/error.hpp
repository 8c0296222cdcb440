#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq {

// An error carrying a chain of human-readable messages, outermost context first
// ("persist agent.toml", "open /x/agent.toml.tmp", "Permission denied").
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  explicit Error(std::vector<std::string> chain);

  // The same error with `context` put in front of the chain.
  Error with_context(std::string context) const;

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }
  // The whole chain on one line, joined by ": ".
  const char* what() const noexcept override { return joined_.c_str(); }

 private:
  std::vector<std::string> chain_;
  std::string joined_;
};

// Turns whatever is in flight into an `Error` with `context` in front. Call it only
// inside a catch block: `catch (...) { rethrow_with_context("read " + path); }`.
[[noreturn]] void rethrow_with_context(std::string context);

// The chain of any exception: an `Error`'s own chain, or the what() of anything else.
std::vector<std::string> error_chain(const std::exception_ptr& error);

// The chain of any exception on one line, joined by ": ".
std::string error_text(const std::exception_ptr& error);

// Runs `body` and adds `context` to any exception it throws.
template <class Body>
decltype(auto) with_context(std::string_view context, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    rethrow_with_context(std::string(context));
  }
}

}  // namespace tarq
