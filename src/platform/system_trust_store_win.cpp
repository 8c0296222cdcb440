#ifdef _WIN32

#include <windows.h>

// After windows.h, and before OpenSSL, whose headers take back the names it defines.
#include <wincrypt.h>

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/system_trust_store.hpp"
#include "platform/windows_error.hpp"

namespace tarq::platform {
namespace {

struct StoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

// A certificate OpenSSL cannot read (the store may hold algorithms it was built without) is
// passed over; an empty result means nothing could be trusted, which is an error.
void trust_system_roots(SSL_CTX* context) {
  const std::unique_ptr<void, StoreClose> store(CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) {
    const DWORD code = GetLastError();
    throw Error({"load the system trust store", "open the ROOT certificate store",
                 system_error_text(code)});
  }
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  int added = 0;
  const CERT_CONTEXT* entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(store.get(), entry)) != nullptr) {
    const unsigned char* der = entry->pbCertEncoded;
    const std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)));
    if (certificate && X509_STORE_add_cert(trusted, certificate.get()) == 1)
      ++added;
  }
  if (added == 0)
    throw Error(std::vector<std::string>{
        "load the system trust store",
        "the ROOT certificate store holds no certificate that could be read"});
}

}  // namespace tarq::platform

#endif
