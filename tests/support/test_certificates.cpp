/*
 * Builds a throwaway certificate authority and a server certificate signed by it, and returns them
 * as PEM text for TLS tests. Each certificate is created with its key, names and dates, then given
 * its issuer and extensions, and signed last because the signature covers all of that. OpenSSL
 * objects are held by unique_ptr, so a failed check frees them as it throws.
 */
#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tarq::test {
namespace {

// One deleter for the OpenSSL types used here; the overload is picked by pointer type.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificate: ") + what);
  }
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// Parses `value` in OpenSSL's configuration syntax. The context supplies the subject, whose public
// key "hash" is computed from, so the key must be set before this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> extension(
      X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "X509V3_EXT_nconf_nid");
  // X509_add_ext adds a copy, so the local extension is still freed here; -1 appends it at the
  // end.
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "X509_add_ext");
}

Certificate new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from an hour ago, which tolerates small clock differences, until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  // This name belongs to the certificate and is edited in place, so it must not be freed.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return certificate;
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(write(bio.get()) == 1, "PEM write");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates(const std::string& subject_alt_names) {
  Key ca_key = new_key();
  Certificate ca = new_certificate(ca_key.get(), "tarq test CA", 1);
  // Issuer and subject are the same name, as a self-signed root needs.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, not 1, hence the comparison with zero.
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  Key server_key = new_key();
  Certificate server = new_certificate(server_key.get(), "tarq test server", 2);
  // Must equal the authority's subject name, by which a verifier finds the issuer.
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, subject_alt_names.c_str());
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

  TestCertificates out;
  out.ca_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  out.server_certificate_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  out.server_key_pem = pem([&](BIO* bio) {
    // No cipher or passphrase is given, so the key is written unencrypted.
    return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace tarq::test
