#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarq::net {

// The TLS client context of every outgoing connection: TLS 1.2 or later, peers verified
// against the system trust store plus `extra_ca_pem` (PEM certificates). Throws "load the
// system trust store: …" or "add a trusted certificate: …".
boost::asio::ssl::context make_client_tls_context(const std::vector<std::string>& extra_ca_pem);

// Prepares `stream` to talk to `host` (no brackets): SNI for a name (not for an IP literal)
// and a certificate check against the host, names and addresses alike.
template <class NextLayer>
void expect_server(boost::asio::ssl::stream<NextLayer>& stream, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  const bool ip_literal = !ec;
  if (!ip_literal && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
    throw Error("set TLS server name " + host);
  stream.set_verify_mode(boost::asio::ssl::verify_peer);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
}

}  // namespace tarq::net
