/*
 * Answers a signing request by throwing an error that names the input path.
 */
#include "workflow/runtime/sign.hpp"

#include "util/error.hpp"

namespace tarq::workflow::runtime {

boost::asio::awaitable<void> sign_workflow_file(std::filesystem::path input,
                                                std::filesystem::path) {
  throw Error("sign " + input.string() + ": workflow signing is not available in this build yet");
  // Makes the function a coroutine, so the error surfaces when the task is awaited.
  co_return;
}

}  // namespace tarq::workflow::runtime
