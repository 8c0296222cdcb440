#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>

namespace tarq::main {

// Signs the workflow document at `input` with the agent's own key and writes the signed
// document to `output`.
boost::asio::awaitable<void> sign_workflow_file(std::filesystem::path input,
                                                std::filesystem::path output);

}  // namespace tarq::main
