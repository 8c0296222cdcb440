#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "crypto/pqc/seal_stream.hpp"
#include "net/body.hpp"

namespace tarq::net {

// The sealed envelope of another source's bytes, built as it is read; its size is the
// plaintext's plus 127. Sealing happens in the caller's buffer, on the caller's thread.
class SealingSource final : public BodySource {
 public:
  // Throws the seal errors ("invalid recipient pubkey: Error" …).
  SealingSource(std::unique_ptr<BodySource> plaintext,
                std::span<const std::uint8_t> recipient_public_key);

  std::uint64_t size() const override { return stream_.sealed_size(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override;

 private:
  std::unique_ptr<BodySource> plaintext_;
  crypto::pqc::SealStream stream_;
  std::uint64_t plaintext_left_;
  std::size_t header_sent_ = 0;
  std::array<std::uint8_t, crypto::aes_gcm::kTagSize> tag_{};
  std::size_t tag_sent_ = 0;
  bool tag_ready_ = false;
};

// Opens an envelope as it arrives and hands the plaintext on to another sink, which is
// finished only once the tag verifies: a tampered or cut envelope never completes it.
class OpeningSink final : public BodySink {
 public:
  OpeningSink(std::unique_ptr<BodySink> plaintext,
              std::span<const std::uint8_t> recipient_private_key);

  boost::asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override;
  // Throws "payload too short" or "aes-gcm decrypt: Error" before finishing the plaintext.
  boost::asio::awaitable<void> finish() override;

 private:
  std::unique_ptr<BodySink> plaintext_;
  crypto::pqc::OpenStream stream_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tarq::net
