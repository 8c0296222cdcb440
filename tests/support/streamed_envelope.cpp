/*
 * Produces a sealed envelope on demand as header, ciphertext and tag, in that order. fill()
 * generates and encrypts only the bytes asked for, keeping its position and the cipher state
 * between calls.
 */
#include "support/streamed_envelope.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarq::test {

using crypto::pqc::kHeaderSize;

StreamedEnvelope::StreamedEnvelope(std::span<const std::uint8_t> recipient_public_key,
                                   std::uint64_t plaintext_size)
    : stream_(recipient_public_key, plaintext_size), plaintext_size_(plaintext_size) {}

void StreamedEnvelope::fill(std::uint64_t offset, std::span<char> out) {
  // The cipher stream only moves forward, so a piece can be neither skipped nor repeated.
  if (offset != next_)
    throw std::logic_error("StreamedEnvelope: pieces must be asked for in order");
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = next_ + done;
    const std::size_t room = out.size() - done;
    std::size_t n = 0;
    // One piece may cross all three regions. With 10 plaintext bytes, a first piece of kHeaderSize
    // + 12 takes the header, then 10 sealed bytes, then tag bytes 0 and 1; the next piece starts
    // at in_tag = 2.
    if (at < kHeaderSize) {
      n = std::min<std::uint64_t>(room, kHeaderSize - at);
      std::memcpy(bytes + done, stream_.header().data() + at, n);
    } else if (const std::uint64_t plain = at - kHeaderSize; plain < plaintext_size_) {
      n = std::min<std::uint64_t>(room, plaintext_size_ - plain);
      for (std::size_t i = 0; i < n; ++i)
        bytes[done + i] = plaintext_byte(plain + i);
      // Sealed in place: the plaintext was generated straight into the output buffer.
      stream_.seal({bytes + done, n}, bytes + done);
      if (plain + n == plaintext_size_)
        tag_ = stream_.finish();
    } else {
      // Empty plaintext never reaches the branch above, so the tag is computed here, at its first
      // byte.
      if (plaintext_size_ == 0 && plain == 0)
        tag_ = stream_.finish();
      const std::uint64_t in_tag = plain - plaintext_size_;
      n = std::min<std::uint64_t>(room, tag_.size() - in_tag);
      std::memcpy(bytes + done, tag_.data() + in_tag, n);
    }
    done += n;
  }
  next_ += out.size();
}

}  // namespace tarq::test
