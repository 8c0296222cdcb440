#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/body.hpp"
#include "net/client_message.hpp"

namespace tarq::net {

// A multipart/form-data body, built part by part in order.
class MultipartForm {
 public:
  // Draws a random boundary.
  MultipartForm();

  void add_text(std::string_view name, std::string_view value);
  void add_file(std::string_view name, std::string_view file_name, std::string_view content_type,
                std::string_view content);

  // "multipart/form-data; boundary=…"
  std::string content_type() const;
  // The finished body; the form is empty afterwards.
  std::string take_body();
  // The finished body with a last file part whose content is read from `content` while the
  // body is sent; its size, and so the whole body's, is known before. The form is empty
  // afterwards.
  std::unique_ptr<BodySource> take_body_streaming_file(std::string_view name,
                                                       std::string_view file_name,
                                                       std::string_view content_type,
                                                       std::unique_ptr<BodySource> content);

 private:
  void open_part(std::string_view name, std::string_view file_name);
  void open_file_part(std::string_view name, std::string_view file_name,
                      std::string_view content_type);
  std::string closing() const;

  std::string boundary_;
  std::string body_;
};

// Sets the request's body and content type to the finished form.
void set_form_body(Request& request, MultipartForm form);

}  // namespace tarq::net
