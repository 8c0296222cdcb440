#include "net/multipart.hpp"

#include <array>
#include <cstdint>

#include "crypto/random.hpp"
#include "util/hex.hpp"

namespace tarq::net {
namespace {

// Names and file names go between double quotes; the characters that would end the
// quoted text or the header line are percent-encoded, as browsers do.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace

MultipartForm::MultipartForm() {
  std::array<std::uint8_t, 16> random;
  crypto::fill_random(random);
  boundary_ = "----tarq-" + util::hex_encode(random);
}

void MultipartForm::open_part(std::string_view name, std::string_view file_name) {
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=";
  append_quoted(body_, name);
  if (!file_name.empty()) {
    body_ += "; filename=";
    append_quoted(body_, file_name);
  }
  body_ += "\r\n";
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  open_part(name, {});
  body_ += "\r\n";
  body_ += value;
  body_ += "\r\n";
}

void MultipartForm::add_file(std::string_view name, std::string_view file_name,
                             std::string_view content_type, std::string_view content) {
  open_part(name, file_name);
  body_ += "Content-Type: ";
  body_ += content_type;
  body_ += "\r\n\r\n";
  body_ += content;
  body_ += "\r\n";
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::take_body() {
  body_ += "--" + boundary_ + "--\r\n";
  return std::move(body_);
}

void set_form_body(Request& request, MultipartForm form) {
  request.headers.emplace_back("Content-Type", form.content_type());
  request.body = form.take_body();
}

}  // namespace tarq::net
