#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/pqc/seal_stream.hpp"

namespace tarq::test {

// The envelope of `plaintext_size` bytes of plaintext_byte(0), plaintext_byte(1) …, sealed
// to `recipient_public_key` while it is served piece by piece in order (as Reply::fill
// asks), so that a test or a benchmark serves gigabytes without holding them.
class StreamedEnvelope {
 public:
  StreamedEnvelope(std::span<const std::uint8_t> recipient_public_key,
                   std::uint64_t plaintext_size);

  std::uint64_t size() const { return stream_.sealed_size(); }
  // The bytes from `offset`, which must be where the previous piece ended.
  void fill(std::uint64_t offset, std::span<char> out);

  static std::uint8_t plaintext_byte(std::uint64_t index) {
    return static_cast<std::uint8_t>(index % 251);
  }

 private:
  crypto::pqc::SealStream stream_;
  std::uint64_t plaintext_size_;
  std::uint64_t next_ = 0;
  std::array<std::uint8_t, crypto::aes_gcm::kTagSize> tag_{};
};

}  // namespace tarq::test
