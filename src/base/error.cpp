/*
 * Reduces exceptions of different types to one form, a message chain and a kind. `error_chain` and
 * `error_kind` each rethrow the pointer and let the catch clauses sort it; `error_text` and
 * `rethrow_with_context` build on them. The pointer must not be null, as `std::rethrow_exception`
 * requires.
 */
#include "base/error.hpp"

#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>
#include <system_error>

namespace tarq {
namespace {

std::string join(const std::vector<std::string>& chain) {
  std::string joined;
  for (const auto& message : chain) {
    // {"a", "b"} gives "a: b"; an empty message at the front adds no separator, so {"", "a"} gives
    // "a".
    if (!joined.empty())
      joined += ": ";
    joined += message;
  }
  return joined;
}

ErrorKind kind_of_code(const boost::system::error_code& code) {
  return code == boost::system::errc::operation_canceled ? ErrorKind::kCancelled : ErrorKind::kIo;
}

ErrorKind kind_of_code(const std::error_code& code) {
  return code == std::errc::operation_canceled ? ErrorKind::kCancelled : ErrorKind::kIo;
}

}  // namespace

Error::Error(std::string message, ErrorKind kind)
    : Error(std::vector<std::string>{std::move(message)}, kind) {}

Error::Error(std::vector<std::string> chain, ErrorKind kind)
    : chain_(std::move(chain)), kind_(kind) {
  // Keeps the chain non-empty, which `message()` relies on when it takes the front.
  if (chain_.empty())
    chain_.emplace_back("unknown error");
  // Joined once here because `what()` is noexcept and returns a pointer that must stay valid as
  // long as the error.
  joined_ = join(chain_);
}

Error Error::with_context(std::string context) const {
  std::vector<std::string> chain;
  chain.reserve(chain_.size() + 1);
  chain.push_back(std::move(context));
  chain.insert(chain.end(), chain_.begin(), chain_.end());
  return Error(std::move(chain), kind_);
}

void rethrow_with_context(std::string context) {
  const auto in_flight = std::current_exception();
  auto chain = error_chain(in_flight);
  chain.insert(chain.begin(), std::move(context));
  throw Error(std::move(chain), error_kind(in_flight));
}

std::vector<std::string> error_chain(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.chain();
  } catch (const boost::asio::multiple_exceptions& e) {
    // Has to come before the `std::exception` clause, its base, which would otherwise answer with
    // a generic what(). The recursion unwraps nested groups.
    return error_chain(e.first_exception());
  } catch (const std::exception& e) {
    return {e.what()};
  } catch (...) {
    return {"unknown error"};
  }
}

std::string error_text(const std::exception_ptr& error) {
  return join(error_chain(error));
}

ErrorKind error_kind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.kind();
  } catch (const boost::system::system_error& e) {
    // Boost's `system_error` does not derive from the standard one, so each needs its own clause.
    // `std::filesystem::filesystem_error` falls under the standard one.
    return kind_of_code(e.code());
  } catch (const std::system_error& e) {
    return kind_of_code(e.code());
  } catch (const boost::asio::multiple_exceptions& e) {
    // Both halves of `a && b` failed, typically both cancelled: the first one tells.
    return error_kind(e.first_exception());
  } catch (...) {
    return ErrorKind::kOther;
  }
}

}  // namespace tarq
