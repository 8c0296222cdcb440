#pragma once

#include <string>

namespace tarq::test {

// A throw-away certificate authority and a server certificate signed by it, PEM text.
struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// `subject_alt_names` in OpenSSL's notation, such as "IP:127.0.0.1,DNS:localhost".
TestCertificates make_test_certificates(const std::string& subject_alt_names);

}  // namespace tarq::test
