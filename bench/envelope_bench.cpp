// Sealed envelope against raw OpenSSL in the same run:
//   seal/open of a 64 MiB payload vs one raw EVP AES-256-GCM pass over the same buffer
//   (goal: at most 1.1x), and seals of 1 KiB per second vs one raw P-384 key generation
//   plus one raw ECDH per second (goal: at most 1.2x).
// Baseline and candidate alternate call by call and the median call of each counts, so
// that load from other processes hits both alike.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "crypto/random.hpp"

#include "race.hpp"

namespace {

using tarq::bench::median;
using tarq::bench::Pair;
using tarq::bench::race;

using namespace tarq::crypto;
using Clock = std::chrono::steady_clock;

void report(const char* what, Pair times, double goal) {
  const double ratio = times.candidate / times.baseline;
  std::printf("%-58s %9.3f ms vs %9.3f ms  ratio %.3fx (goal <= %.1fx) %s\n", what,
              times.candidate * 1e3, times.baseline * 1e3, ratio, goal,
              ratio <= goal ? "ok" : "MISSED");
}

void check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

int main() {
  const auto recipient = p384::generate();
  const auto point = p384::public_point(recipient.get());
  const auto scalar = p384::secret_scalar(recipient.get());

  std::vector<std::uint8_t> payload(64u << 20);
  fill_random(payload);
  std::vector<std::uint8_t> key_bytes(aes_gcm::kKeySize), nonce_bytes(aes_gcm::kNonceSize);
  fill_random(key_bytes);
  fill_random(nonce_bytes);
  const aes_gcm::Key key(key_bytes.data(), key_bytes.size());
  const aes_gcm::Nonce nonce(nonce_bytes.data(), nonce_bytes.size());
  std::vector<std::uint8_t> raw_sealed(payload.size() + aes_gcm::kTagSize);
  std::vector<std::uint8_t> raw_opened(payload.size());
  const auto envelope = pqc::seal(point, payload);

  // The raw cipher over buffers it already owns (their pages are mapped).
  const auto raw_encrypt = [&] {
    check(aes_gcm::seal_into(key, nonce, {}, payload, raw_sealed.data()));
  };
  const auto raw_decrypt = [&] {
    check(aes_gcm::open_into(key, nonce, {}, raw_sealed, raw_opened.data()));
  };
  // The raw cipher writing a freshly allocated output, as every seal and open must.
  const auto raw_encrypt_fresh = [&] {
    tarq::util::Bytes out;
    out.resize(payload.size() + aes_gcm::kTagSize);
    check(aes_gcm::seal_into(key, nonce, {}, payload, out.data()));
  };
  const auto raw_decrypt_fresh = [&] {
    tarq::util::Bytes out;
    out.resize(payload.size());
    check(aes_gcm::open_into(key, nonce, {}, raw_sealed, out.data()));
  };
  const auto seal_big = [&] { const auto e = pqc::seal(point, payload); };
  const auto open_big = [&] { const auto p = pqc::open(scalar.span(), envelope); };

  report("seal 64 MiB vs raw AES-256-GCM encrypt", race(15, raw_encrypt, seal_big), 1.1);
  report("open 64 MiB vs raw AES-256-GCM decrypt", race(15, raw_decrypt, open_big), 1.1);
  report("seal 64 MiB vs raw encrypt into a fresh buffer", race(15, raw_encrypt_fresh, seal_big),
         1.1);
  report("open 64 MiB vs raw decrypt into a fresh buffer", race(15, raw_decrypt_fresh, open_big),
         1.1);

  // 1 KiB: the two scalar multiplications a seal needs, done raw.
  const std::vector<std::uint8_t> small(1024, 0x5a);
  const auto peer = p384::import_point(point);
  const auto raw_keygen_ecdh = [&] {
    EVP_PKEY* ephemeral = EVP_EC_gen("P-384");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, ephemeral, nullptr);
    std::uint8_t shared[48];
    std::size_t length = sizeof shared;
    check(ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
          EVP_PKEY_derive_set_peer_ex(ctx, peer.get(), 0) == 1 &&
          EVP_PKEY_derive(ctx, shared, &length) == 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(ephemeral);
  };
  const auto seal_small = [&] { const auto e = pqc::seal(point, small); };
  const Pair small_times = race(2001, raw_keygen_ecdh, seal_small);
  std::printf("seal 1 KiB: %.0f/s; raw P-384 keygen + ECDH: %.0f/s\n", 1 / small_times.candidate,
              1 / small_times.baseline);
  report("seal 1 KiB vs raw P-384 keygen + ECDH", small_times, 1.2);
  return 0;
}
