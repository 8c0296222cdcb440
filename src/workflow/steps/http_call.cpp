#include "workflow/steps/http_call.hpp"

#include <algorithm>

#include "util/error.hpp"
#include "workflow/steps/time_limit.hpp"

namespace tarq::workflow::steps {

std::string wire_method(const std::string& method) {
  std::string upper = method;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  try {
    net::check_method(upper);
  } catch (...) {
    rethrow_with_context("invalid HTTP method `" + method + "`");
  }
  return upper;
}

net::Headers request_headers(const std::map<std::string, std::string, std::less<>>& headers) {
  net::Headers checked;
  for (const auto& [name, value] : headers) {
    try {
      net::check_header_name(name);
    } catch (...) {
      rethrow_with_context("invalid header name `" + name + "`");
    }
    try {
      net::check_header_value(value);
    } catch (...) {
      rethrow_with_context("invalid header value for `" + name + "`");
    }
    checked.emplace_back(name, value);
  }
  return checked;
}

net::Client step_client(std::uint64_t timeout_sec) {
  net::ClientOptions options;
  options.timeout = bounded_seconds(timeout_sec);
  return net::Client(std::move(options));
}

}  // namespace tarq::workflow::steps
