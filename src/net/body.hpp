#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarq::net {

// Bytes produced on demand for a request body or a file, whose total length is known before
// the first byte is read (so a request states its Content-Length up front).
class BodySource {
 public:
  virtual ~BodySource() = default;

  // The total number of bytes the source yields.
  virtual std::uint64_t size() const = 0;

  // Reads the next bytes into `out` (not empty) and returns how many; 0 only after all
  // size() bytes were read. Throws `Error` when the bytes cannot be produced.
  virtual boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) = 0;
};

// A consumer of a body that arrives in chunks. Nothing written counts until `finish`
// succeeds: a sink dropped without it undoes what it did (a partial file is removed).
class BodySink {
 public:
  virtual ~BodySink() = default;

  // Takes the next chunk; the caller may reuse its memory once this returns.
  virtual boost::asio::awaitable<void> write(std::span<const std::uint8_t> chunk) = 0;

  // The body is complete: check and commit it. Throws `Error` when it cannot be.
  virtual boost::asio::awaitable<void> finish() = 0;
};

}  // namespace tarq::net
