#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "net/body.hpp"

namespace tarq::net {

// Moves all of `source` into `sink`, `chunk_size` bytes at most at a time through one
// buffer, without finishing the sink. Throws when the source ends before its size().
boost::asio::awaitable<void> copy_body(BodySource& source, BodySink& sink,
                                       std::size_t chunk_size = std::size_t{1} << 20);

}  // namespace tarq::net
