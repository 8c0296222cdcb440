/*
 * Joins relay addresses as plain text; only the segments are percent-encoded, so `path` must
 * already be in URL form.
 */
#include "api/relay_path.hpp"

#include "net/url.hpp"

namespace tarq::api {

std::string relay_url(std::string_view base_url, std::string_view path,
                      std::initializer_list<std::string_view> segments) {
  std::string url(base_url);
  url += path;
  for (const std::string_view segment : segments) {
    url += '/';
    url += net::encode_path_segment(segment);
  }
  return url;
}

}  // namespace tarq::api
