/*
 * Builds the shared TLS settings for client connections; the check of the server's name is added
 * per stream by expect_server().
 */
#include "net/tls_client.hpp"

#include "platform/system_trust_store.hpp"

namespace tarq::net {
namespace asio = boost::asio;

asio::ssl::context make_client_tls_context(const std::vector<std::string>& extra_ca_pem) {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  platform::trust_system_roots(tls.native_handle());
  boost::system::error_code ec;
  for (const auto& pem : extra_ca_pem) {
    tls.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) {
      throw Error({"add a trusted certificate", ec.message()});
    }
  }
  // Makes the handshake fail when the server's certificate does not chain to one of the roots
  // loaded above.
  tls.set_verify_mode(asio::ssl::verify_peer);
  if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
    throw Error("set the lowest TLS version");
  }
  return tls;
}

}  // namespace tarq::net
