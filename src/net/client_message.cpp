/*
 * Holds the checks and texts for requests and responses that need no connection. The check
 * functions throw only the bare reason, and check_header wraps it in the name of the header at
 * fault, so other callers are expected to add such context themselves. Status texts are built in
 * layers: ensure_success throws what status_error_text composes around status_text.
 */
#include "net/client_message.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <string_view>

#include "base/error.hpp"
#include "net/url.hpp"
#include "text/ascii.hpp"

namespace tarq::net {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9')
    return true;
  // Setting bit 0x20 folds upper case onto lower: `A` is 0x41 and becomes 0x61. No byte other than
  // a letter lands in this range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string describe(unsigned char c) {
  // Printable characters are shown as they are; space, control bytes and bytes from 0x7f up would
  // be invisible or broken in a message, so they appear as hex. A space gives `the byte 0x20`.
  if (c >= 0x21 && c < 0x7f) {
    return std::string("the character `") + static_cast<char>(c) + "`";
  }
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", c);
  return std::string("the byte ") + code;
}

void check_token(std::string_view text) {
  if (text.empty()) {
    throw Error("is empty");
  }
  for (const char c : text) {
    if (!is_token_char(static_cast<unsigned char>(c))) {
      throw Error("contains " + describe(static_cast<unsigned char>(c)));
    }
  }
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (text::equals_ignoring_ascii_case(field, name)) {
      // Points into this response, so it is good only until `headers` changes or the response goes
      // away.
      return &value;
    }
  }
  return nullptr;
}

void Response::ensure_success() const {
  if (!success()) {
    throw Error(status_error_text(*this));
  }
}

std::string status_text(unsigned status) {
  namespace http = boost::beast::http;
  std::string text = std::to_string(status);
  // A code Beast does not know, such as 299, yields just the number.
  if (http::int_to_status(status) != http::status::unknown) {
    const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
    text.append(" ").append(phrase.data(), phrase.size());
  }
  return text;
}

std::string status_error_text(const Response& response) {
  return "HTTP status " + status_text(response.status) + " for URL " +
         without_userinfo(response.url);
}

void set_json_body(Request& request, const nlohmann::json& value) {
  request.body = value.dump();
  const bool typed =
      std::any_of(request.headers.begin(), request.headers.end(), [](const auto& field) {
        return text::equals_ignoring_ascii_case(field.first, "Content-Type");
      });
  // A content type the caller set stays, whatever its letter case, so the field is not sent twice.
  if (!typed) {
    request.headers.emplace_back("Content-Type", "application/json");
  }
}

void check_method(std::string_view text) {
  check_token(text);
}

void check_header_name(std::string_view text) {
  check_token(text);
}

void check_header_value(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xe9 would be negative and pass for a control character
    // below.
    const auto byte = static_cast<unsigned char>(c);
    // A line break inside a value would end the header line and let the rest be read as another
    // header. Tab, bytes from 0x80 up and an empty value are accepted.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      throw Error("contains " + describe(byte));
    }
  }
}

void check_header(std::string_view name, std::string_view value) {
  const std::string quoted = "`" + std::string(name) + "`";
  with_context("invalid header name " + quoted, [&] { check_header_name(name); });
  with_context("invalid header value for " + quoted, [&] { check_header_value(value); });
}

}  // namespace tarq::net
