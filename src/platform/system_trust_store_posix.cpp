/*
 * Points the context at OpenSSL's default verify paths and turns a failure into an error that ends
 * with OpenSSL's own reason.
 */
#ifndef _WIN32

#include <openssl/err.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/system_trust_store.hpp"

namespace tarq::platform {

void trust_system_roots(SSL_CTX* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    const unsigned long code = ERR_get_error();
    // Stands as the reason when OpenSSL's error queue is empty.
    char reason[256] = "no reason given";
    if (code != 0)
      ERR_error_string_n(code, reason, sizeof reason);
    throw Error(std::vector<std::string>{"load the system trust store", reason});
  }
}

}  // namespace tarq::platform

#endif
