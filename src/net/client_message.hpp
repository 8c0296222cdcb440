#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/body.hpp"

namespace tarq::net {

// Header fields in the order written or received; a name may occur more than once.
using Headers = std::vector<std::pair<std::string, std::string>>;

// How much of a response body a caller takes.
struct BodyLimit {
  std::size_t max_bytes = 64 * 1024 * 1024;
  // false: a longer body fails the request. true: keep the first `max_bytes`, read and
  // discard the rest (the connection stays usable) and mark the response truncated.
  bool truncate = false;
};

struct Request {
  std::string method = "GET";  // any token, sent as given
  std::string url;
  Headers headers;
  std::string body;
  // The whole exchange, redirects and body included; overrides the client's timeout.
  std::optional<std::chrono::milliseconds> timeout;
  // For long transfers instead of a total limit: the exchange fails once neither streamed
  // body below has moved a byte for this long (waiting for the answer counts as idle).
  std::optional<std::chrono::milliseconds> inactivity_timeout;
  BodyLimit body_limit;

  // Streamed bodies, owned by the caller and used only while the request runs.
  //
  // Sent instead of `body`, with its size() as Content-Length. It can be read only once, so
  // the request goes out on a fresh connection and is never sent again: no retry, and a
  // redirect that would repeat the body is returned as the response instead of followed.
  BodySource* body_source = nullptr;
  // Takes the body of a final 2xx response as it arrives, within `body_limit.max_bytes`
  // (past it the request fails); Response::body stays empty. The client does not finish the
  // sink: the caller does once it accepts the response. Other responses keep their body.
  BodySink* body_sink = nullptr;
};

struct Response {
  unsigned status = 0;
  std::string reason;  // as the server sent it
  Headers headers;
  std::string body;
  bool truncated = false;  // the body was longer than the limit and was cut
  std::string url;         // the URL that gave this response, after redirects

  bool success() const { return status >= 200 && status <= 299; }
  // The first value of `name` (any letter case), or nullptr.
  const std::string* header(std::string_view name) const;
  // Throws the status error unless the status is 2xx.
  void ensure_success() const;
};

// "404 Not Found": the code and its standard reason phrase (the code alone when the
// code has none).
std::string status_text(unsigned status);

// "HTTP status 404 Not Found for URL <url>": the error for a non-success answer.
std::string status_error_text(const Response& response);

// Sets the body to `value` as JSON text, with the content type "application/json" unless
// the headers already name one.
void set_json_body(Request& request, const nlohmann::json& value);

// Throw the reason why `text` cannot be sent as a method, header name or header value
// ("is empty", "contains the character `(`" …) as a one-message `Error`.
void check_method(std::string_view text);
void check_header_name(std::string_view text);
void check_header_value(std::string_view text);
// Both checks of one header, the reason behind "invalid header name `<name>`" or "invalid
// header value for `<name>`".
void check_header(std::string_view name, std::string_view value);

}  // namespace tarq::net
