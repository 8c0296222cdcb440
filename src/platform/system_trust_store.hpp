#pragma once

#include <openssl/ssl.h>

namespace tarq::platform {

// Makes `context` trust the certificate authorities the operating system trusts: OpenSSL's
// default locations on Linux, the "ROOT" system store on Windows (where OpenSSL's default
// locations name a folder of the machine that built it). Throws an error naming what could
// not be read.
void trust_system_roots(SSL_CTX* context);

}  // namespace tarq::platform
