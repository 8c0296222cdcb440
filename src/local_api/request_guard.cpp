/*
 * Judges requests by their Host and Origin headers and writes the CORS headers that let an allowed
 * page read an answer. The refusal is meant to run before the preflight answer, and the CORS
 * headers are added last, to a finished response.
 */
#include "local_api/request_guard.hpp"

#include <algorithm>
#include <string>

#include "text/ascii.hpp"

namespace tarq::local_api {
namespace {

bool is_allowed_origin(std::string_view origin) {
  return std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) != kAllowedOrigins.end();
}

// The port is compulsory and case is ignored: for port 8080, `LocalHost:8080` passes, while a bare
// `localhost` and `[::1]:8080` do not.
bool is_own_host(const std::string* host, std::uint16_t port) {
  if (host == nullptr)
    return false;
  const auto value = text::ascii_lower(*host);
  const auto suffix = ":" + std::to_string(port);
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

}  // namespace

std::optional<net::HttpResponse> refuse_foreign_request(const net::HttpRequest& request,
                                                        std::uint16_t port) {
  if (!is_own_host(request.header("host"), port))
    return net::HttpResponse::text(403, "Forbidden: unexpected Host header");
  const auto* origin = request.header("origin");
  if (origin != nullptr && !is_allowed_origin(*origin))
    return net::HttpResponse::text(403, "Forbidden: origin not allowed");
  return std::nullopt;
}

std::optional<net::HttpResponse> answer_preflight(const net::HttpRequest& request) {
  const auto* origin = request.header("origin");
  // An OPTIONS request lacking either header is no preflight and goes on to normal routing.
  if (request.method != "OPTIONS" || origin == nullptr ||
      request.header("access-control-request-method") == nullptr)
    return std::nullopt;
  net::HttpResponse response{200, {}, {}};
  add_cors_headers(request, response);
  response.headers.emplace_back("access-control-allow-methods", "*");
  response.headers.emplace_back("access-control-allow-headers", "*");
  return response;
}

void add_cors_headers(const net::HttpRequest& request, net::HttpResponse& response) {
  const auto* origin = request.header("origin");
  if (origin == nullptr || !is_allowed_origin(*origin))
    return;
  response.headers.emplace_back("access-control-allow-origin", *origin);
  // The allowed origin is echoed from the request, so a cache must not reuse this answer for
  // another origin.
  response.headers.emplace_back("vary",
                                "origin, access-control-request-method, "
                                "access-control-request-headers");
}

}  // namespace tarq::local_api
