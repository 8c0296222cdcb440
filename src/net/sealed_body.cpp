/*
 * Encrypts a body while it is read and decrypts one while it is written, holding no whole body in
 * memory itself.
 */
#include "net/sealed_body.hpp"

#include <algorithm>

namespace tarq::net {

// plaintext_ is declared first, so both size() calls reach the moved-in source.
SealingSource::SealingSource(std::unique_ptr<BodySource> plaintext,
                             std::span<const std::uint8_t> recipient_public_key)
    : plaintext_(std::move(plaintext)),
      stream_(recipient_public_key, plaintext_->size()),
      plaintext_left_(plaintext_->size()) {}

// Yields header, ciphertext and tag in turn, then 0. `out` must not be empty, as a plaintext count
// of 0 means an early end.
boost::asio::awaitable<std::size_t> SealingSource::read_some(std::span<std::uint8_t> out) {
  const auto header = stream_.header();
  if (header_sent_ < header.size()) {
    const std::size_t n = std::min(out.size(), header.size() - header_sent_);
    std::copy_n(header.begin() + header_sent_, n, out.begin());
    header_sent_ += n;
    co_return n;
  }
  if (plaintext_left_ > 0) {
    const auto room =
        out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), plaintext_left_)));
    const std::size_t n = co_await plaintext_->read_some(room);
    // A plaintext that ends early fails here rather than send an envelope that cannot open.
    if (n == 0)
      stream_.finish();
    // Encrypts in place, over the plaintext just read.
    stream_.seal(room.first(n), room.data());
    plaintext_left_ -= n;
    co_return n;
  }
  // The tag is computed once and kept, since a small `out` may take it in several reads.
  if (!tag_ready_) {
    tag_ = stream_.finish();
    tag_ready_ = true;
  }
  const std::size_t n = std::min(out.size(), tag_.size() - tag_sent_);
  std::copy_n(tag_.begin() + tag_sent_, n, out.begin());
  tag_sent_ += n;
  co_return n;
}

OpeningSink::OpeningSink(std::unique_ptr<BodySink> plaintext,
                         std::span<const std::uint8_t> recipient_private_key)
    : plaintext_(std::move(plaintext)), stream_(recipient_private_key) {}

// Plaintext is passed on before the tag is checked, so the receiving sink must treat it as
// provisional until its finish() is called.
boost::asio::awaitable<void> OpeningSink::write(std::span<const std::uint8_t> chunk) {
  buffer_.resize(std::max(buffer_.size(), chunk.size()));
  const std::size_t n = stream_.open(chunk, buffer_.data());
  if (n > 0)
    co_await plaintext_->write(std::span(buffer_).first(n));
}

boost::asio::awaitable<void> OpeningSink::finish() {
  stream_.finish();
  co_await plaintext_->finish();
}

}  // namespace tarq::net
