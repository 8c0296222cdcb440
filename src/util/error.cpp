/*
 * Builds the message chains behind `Error` and flattens them to text. Both constructors end in the
 * vector one, which computes the joined line once, so what() only hands out a pointer.
 */
#include "util/error.hpp"

namespace tarq {
namespace {

std::string join(const std::vector<std::string>& chain) {
  std::string joined;
  for (const auto& message : chain) {
    // Tests the text so far, not the position, so a leading empty message adds no separator: {"",
    // "a"} gives "a".
    if (!joined.empty())
      joined += ": ";
    joined += message;
  }
  return joined;
}

}  // namespace

Error::Error(std::string message) : Error(std::vector<std::string>{std::move(message)}) {}

Error::Error(std::vector<std::string> chain) : chain_(std::move(chain)) {
  // message() calls front(), which needs at least one element.
  if (chain_.empty())
    chain_.emplace_back("unknown error");
  joined_ = join(chain_);
}

Error Error::with_context(std::string context) const {
  std::vector<std::string> chain;
  chain.reserve(chain_.size() + 1);
  chain.push_back(std::move(context));
  chain.insert(chain.end(), chain_.begin(), chain_.end());
  return Error(std::move(chain));
}

void rethrow_with_context(std::string context) {
  // Outside a catch block current_exception() is null, and rethrowing null is undefined.
  auto chain = error_chain(std::current_exception());
  chain.insert(chain.begin(), std::move(context));
  throw Error(std::move(chain));
}

std::vector<std::string> error_chain(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.chain();
  } catch (const std::exception& e) {
    return {e.what()};
  } catch (...) {
    return {"unknown error"};
  }
}

std::string error_text(const std::exception_ptr& error) {
  return join(error_chain(error));
}

}  // namespace tarq
