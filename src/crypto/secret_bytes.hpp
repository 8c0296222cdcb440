#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::crypto {

// Key material (scalars, seeds, content keys, passwords, vault plaintexts): a fixed-size
// byte buffer that is overwritten with zeros whenever its storage is released, on every
// path including exceptions. It never reallocates, so no copy of the bytes is left behind.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()),
               reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}

  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.bytes_ == b.bytes_;
  }
  // Whether the bytes are those of `text` (a header value, say).
  friend bool operator==(const SecretBytes& a, std::string_view text) { return a.view() == text; }

 private:
  void wipe() noexcept;

  std::vector<std::uint8_t> bytes_;
};

// The pieces one after the other, in a buffer of the right size from the start: building
// a text that holds a secret this way leaves no copy of it behind in released memory.
SecretBytes concatenated(std::initializer_list<std::string_view> pieces);

// Overwrites `bytes` with zeros in a way the optimiser keeps (for temporaries such as
// a JSON text that held a secret).
void wipe(std::span<std::uint8_t> bytes) noexcept;
void wipe(std::string& text) noexcept;

}  // namespace tarq::crypto
