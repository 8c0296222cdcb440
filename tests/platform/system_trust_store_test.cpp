#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "net/tls_client.hpp"
#include "support/host_platform.hpp"

namespace tarq::platform {
namespace {

// The client context must trust what the system trusts. OpenSSL's default locations name a
// folder of the machine that built it, which on Windows exists nowhere else: there the
// certificates come from the system's ROOT store (Wine fills it from the host's).
TEST(SystemTrustStoreTest, ClientContextsHoldTheSystemsRootCertificates) {
  if (!test::on_windows() && !std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt"))
    GTEST_SKIP() << "this system has no bundle of trusted certificates";
  auto tls = net::make_client_tls_context({});
  const auto* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(tls.native_handle()));
  EXPECT_GT(sk_X509_OBJECT_num(objects), 10);
}

}  // namespace
}  // namespace tarq::platform
