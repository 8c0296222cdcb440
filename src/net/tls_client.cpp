#include "net/tls_client.hpp"

namespace tarq::net {
namespace asio = boost::asio;

asio::ssl::context make_client_tls_context(const std::vector<std::string>& extra_ca_pem) {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  tls.set_default_verify_paths(ec);
  if (ec) {
    throw Error({"load the system trust store", ec.message()});
  }
  for (const auto& pem : extra_ca_pem) {
    tls.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) {
      throw Error({"add a trusted certificate", ec.message()});
    }
  }
  tls.set_verify_mode(asio::ssl::verify_peer);
  if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
    throw Error("set the lowest TLS version");
  }
  return tls;
}

}  // namespace tarq::net
