/*
 * Zeroes secret memory before it is released or reused. Both assignments clear the old contents
 * through the member wipe(), which hands the buffer to the free function and so to
 * OPENSSL_cleanse.
 */
#include "crypto/secret_bytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace tarq::crypto {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Must come first: the vector may free or replace its buffer during assignment, and the old
    // bytes would then stay in memory.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes concatenated(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const auto piece : pieces)
    size += piece.size();
  SecretBytes joined(size);
  auto* at = joined.data();
  for (const auto piece : pieces)
    at = std::copy(piece.begin(), piece.end(), at);
  return joined;
}

void SecretBytes::wipe() noexcept {
  // The qualifier is needed because the member's name hides the free function.
  crypto::wipe(std::span<std::uint8_t>(bytes_));
}

void wipe(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty())
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) noexcept {
  // The whole capacity: a string that shrank keeps old characters past its size.
  if (text.capacity() != 0)
    OPENSSL_cleanse(text.data(), text.capacity());
}

}  // namespace tarq::crypto
