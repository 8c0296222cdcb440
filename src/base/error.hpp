#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq {

// What kind of failure an error is, for callers that answer differently (an HTTP status, a
// silent stop at shutdown); the messages say the rest.
enum class ErrorKind {
  kOther,
  kNotFound,      // the named thing does not exist
  kRefused,       // it exists, but this request is not allowed on it
  kInvalidInput,  // the request or document is malformed
  kIo,            // the file system or the network failed
  kCancelled,     // the task was cancelled (shutdown)
};

// An error carrying a chain of human-readable messages, outermost context first
// ("persist agent.toml", "open /x/agent.toml.tmp", "Permission denied"), and its kind.
class Error : public std::exception {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther);
  explicit Error(std::vector<std::string> chain, ErrorKind kind = ErrorKind::kOther);

  // The same error, of the same kind, with `context` put in front of the chain.
  Error with_context(std::string context) const;

  ErrorKind kind() const { return kind_; }
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }
  // The whole chain on one line, joined by ": ".
  const char* what() const noexcept override { return joined_.c_str(); }

 private:
  std::vector<std::string> chain_;
  std::string joined_;
  ErrorKind kind_;
};

// Turns whatever is in flight into an `Error` of the same kind with `context` in front. Call
// it only inside a catch block: `catch (...) { rethrow_with_context("read " + path); }`.
[[noreturn]] void rethrow_with_context(std::string context);

// The chain of any exception: an `Error`'s own chain, or the what() of anything else.
std::vector<std::string> error_chain(const std::exception_ptr& error);

// The chain of any exception on one line, joined by ": ".
std::string error_text(const std::exception_ptr& error);

// The kind of any exception: an `Error`'s own; a system error's from its code (an aborted
// operation is a cancellation, any other code an I/O failure); else `kOther`.
ErrorKind error_kind(const std::exception_ptr& error);

inline bool is_cancellation(const std::exception_ptr& error) {
  return error_kind(error) == ErrorKind::kCancelled;
}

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
