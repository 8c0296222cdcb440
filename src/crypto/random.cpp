/*
 * Fills a buffer from OpenSSL's RAND_bytes in chunks, because that call takes its length as an
 * int; an empty buffer makes no call.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <limits>

#include "base/error.hpp"

namespace tarq::crypto {

void fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), std::numeric_limits<int>::max());
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      throw Error("random source failed");
    }
    out = out.subspan(chunk);
  }
}

}  // namespace tarq::crypto
