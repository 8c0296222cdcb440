#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_server.hpp"

namespace tarq::local_api {

// The browser origins that may call the local API: the relay web app by name and by
// address. Built in; they do not follow `relay_url`.
inline constexpr std::array<std::string_view, 2> kAllowedOrigins = {"https://app.tarq.example",
                                                                    "https://203.0.113.10"};

// The API has no login, so it refuses what a web page could send it: a request whose Host
// is not this loopback listener (DNS rebinding) and a request from a browser page of any
// other origin (cross-site request forgery, including body-less POSTs that need no CORS
// preflight). Returns the 403 answer, or nullopt when the request may pass. Requests
// without Origin (curl, local tools) are not affected by the origin check.
std::optional<net::HttpResponse> refuse_foreign_request(const net::HttpRequest& request,
                                                        std::uint16_t port);

// The answer to a CORS preflight (OPTIONS with Access-Control-Request-Method), or nullopt
// when the request is not one. Any method and any request header are allowed.
std::optional<net::HttpResponse> answer_preflight(const net::HttpRequest& request);

// Gives the response the CORS permission when the request came from an allowed origin.
void add_cors_headers(const net::HttpRequest& request, net::HttpResponse& response);

}  // namespace tarq::local_api
