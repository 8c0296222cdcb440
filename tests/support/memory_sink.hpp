#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>

#include "net/body.hpp"

namespace tarq::test {

// Collects what it is given; `finished` says whether finish() ran.
class MemorySink final : public net::BodySink {
 public:
  boost::asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    bytes.append(chunk.begin(), chunk.end());
    co_return;
  }
  boost::asio::awaitable<void> finish() override {
    finished = true;
    co_return;
  }
  std::string bytes;
  bool finished = false;
};

}  // namespace tarq::test
