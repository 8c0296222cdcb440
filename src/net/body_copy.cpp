/*
 * Pumps a body through one reused buffer, a read and then its write, while counting down the bytes
 * still owed.
 */
#include "net/body_copy.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarq::net {

boost::asio::awaitable<void> copy_body(BodySource& source, BodySink& sink, std::size_t chunk_size) {
  // A 300-byte body with a 1 MiB chunk size allocates 300 bytes; an empty one allocates nothing
  // and skips the loop.
  std::vector<std::uint8_t> chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, source.size())));
  for (std::uint64_t left = source.size(); left > 0;) {
    // Caps the last read at what is still owed, so `left` cannot wrap below zero.
    const auto room = std::span(chunk).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left)));
    const std::size_t n = co_await source.read_some(room);
    if (n == 0) {
      throw Error("body ended " + std::to_string(left) + " bytes short of its " +
                  std::to_string(source.size()));
    }
    co_await sink.write(room.first(n));
    left -= n;
  }
}

}  // namespace tarq::net
