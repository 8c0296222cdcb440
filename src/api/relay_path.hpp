#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarq::api {

// `base_url` exactly as configured (a trailing "/" gives a double slash), then `path`, then
// each of `segments` percent-encoded as one path segment after a "/" (so an identifier
// can never add a segment or a query).
std::string relay_url(std::string_view base_url, std::string_view path,
                      std::initializer_list<std::string_view> segments = {});

}  // namespace tarq::api
