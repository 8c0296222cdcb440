// Streaming seal and open against raw OpenSSL in the same run: 1 GiB in 1 MiB chunks into
// one reused output buffer, against raw EVP AES-256-GCM update/final over the same chunks
// (goal: at most 1.05x). Baseline and candidate alternate round by round and the median
// round of each counts, so that load from other processes hits both alike.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "crypto/p384.hpp"
#include "crypto/pqc/seal_stream.hpp"
#include "crypto/random.hpp"

#include "race.hpp"

namespace {

using tarq::bench::median;
using tarq::bench::Pair;
using tarq::bench::race;

using namespace tarq::crypto;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kChunks = 1024;  // 1 GiB

void report(const char* what, Pair times, double goal) {
  const double ratio = times.candidate / times.baseline;
  const double gib_per_s = (double(kChunk) * kChunks / (1 << 30)) / times.candidate;
  std::printf("%-52s %8.1f ms vs %8.1f ms (%.2f GiB/s)  ratio %.3fx (goal <= %.2fx) %s\n", what,
              times.candidate * 1e3, times.baseline * 1e3, gib_per_s, ratio, goal,
              ratio <= goal ? "ok" : "MISSED");
}

void check(bool ok) {
  if (!ok) {
    std::fprintf(stderr, "seal_stream_bench: a cipher call failed\n");
    std::abort();
  }
}

// Raw EVP AES-256-GCM over kChunks pieces of `in` (the same piece each time, as both sides
// use it) into `out`, then the tag: written for sealing, checked for opening.
void raw_pass(bool seal, const std::uint8_t* key, const std::uint8_t* nonce,
              const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
              std::uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  check(ctx != nullptr &&
        (seal ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce)
              : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce)) == 1);
  for (std::size_t i = 0; i < kChunks; ++i) {
    check((seal ? EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), int(in.size()))
                : EVP_DecryptUpdate(ctx, out.data(), &written, in.data(), int(in.size()))) == 1);
  }
  if (seal) {
    check(EVP_EncryptFinal_ex(ctx, out.data(), &written) == 1 &&
          EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
  } else {
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
          EVP_DecryptFinal_ex(ctx, out.data(), &written) == 1);
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main() {
  const auto recipient = p384::generate();
  const auto point = p384::public_point(recipient.get());
  const auto scalar = p384::secret_scalar(recipient.get());
  const auto randomness = pqc::draw_seal_randomness();

  // The content key of envelopes sealed with `randomness`, for the raw side.
  const auto ephemeral = p384::import_scalar(randomness.ephemeral_scalar.span());
  const auto shared = p384::shared_x(ephemeral.get(), recipient.get());
  const std::uint8_t* key = shared.data();
  const std::uint8_t* nonce = randomness.nonce.data();

  std::vector<std::uint8_t> piece(kChunk);
  fill_random(piece);
  std::vector<std::uint8_t> out(kChunk);
  std::array<std::uint8_t, 16> raw_tag{};

  const auto raw_seal = [&] { raw_pass(true, key, nonce, piece, out, raw_tag.data()); };
  const auto stream_seal = [&] {
    pqc::SealStream stream(point, kChunk * kChunks, randomness);
    for (std::size_t i = 0; i < kChunks; ++i)
      stream.seal(piece, out.data());
    check(stream.finish() == raw_tag);
  };
  raw_seal();
  report("streaming seal of 1 GiB vs raw EVP encrypt", race(7, raw_seal, stream_seal), 1.05);

  // The envelope to open carries `piece` as every ciphertext chunk: its tag comes from
  // sealing the plaintext that this ciphertext decrypts to, chunk by chunk.
  std::array<std::uint8_t, 16> envelope_tag{};
  {
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    int written = 0;
    check(EVP_DecryptInit_ex(decrypt, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
          EVP_EncryptInit_ex(encrypt, EVP_aes_256_gcm(), nullptr, key, nonce) == 1);
    std::vector<std::uint8_t> plain(kChunk), again(kChunk);
    for (std::size_t i = 0; i < kChunks; ++i) {
      check(EVP_DecryptUpdate(decrypt, plain.data(), &written, piece.data(), int(kChunk)) == 1 &&
            EVP_EncryptUpdate(encrypt, again.data(), &written, plain.data(), int(kChunk)) == 1);
    }
    check(EVP_EncryptFinal_ex(encrypt, again.data(), &written) == 1 &&
          EVP_CIPHER_CTX_ctrl(encrypt, EVP_CTRL_GCM_GET_TAG, 16, envelope_tag.data()) == 1);
    EVP_CIPHER_CTX_free(decrypt);
    EVP_CIPHER_CTX_free(encrypt);
  }
  const pqc::SealStream header_source(point, kChunk * kChunks, randomness);
  const auto header = header_source.header();

  const auto raw_open = [&] { raw_pass(false, key, nonce, piece, out, envelope_tag.data()); };
  const auto stream_open = [&] {
    pqc::OpenStream stream(scalar.span());
    check(stream.open(header, out.data()) == 0);
    for (std::size_t i = 0; i < kChunks; ++i)
      stream.open(piece, out.data());
    stream.open(envelope_tag, out.data());
    stream.finish();
  };
  report("streaming open of 1 GiB vs raw EVP decrypt", race(7, raw_open, stream_open), 1.05);
  return 0;
}
