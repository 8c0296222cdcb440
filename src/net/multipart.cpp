/*
 * Builds a multipart/form-data body in one string: each added part appends its delimiter line,
 * headers and content, and taking the body appends the closing delimiter. A last file can be
 * streamed instead: the text built so far and the closing text then frame another BodySource,
 * whose bytes are not copied into the string. Taking the body leaves the boundary in place, so
 * content_type() gives the same answer before and after.
 */
#include "net/multipart.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// Fixed text, then the bytes of another source, then fixed text.
class FramedSource final : public BodySource {
 public:
  // content_left_ is read from content_, not from the moved-from parameter; this works because
  // content_ is declared, and so initialised, before it.
  FramedSource(std::string head, std::unique_ptr<BodySource> content, std::string tail)
      : head_(std::move(head)),
        content_(std::move(content)),
        content_left_(content_->size()),
        tail_(std::move(tail)) {}

  // The whole length, however much has been read already.
  std::uint64_t size() const override { return head_.size() + content_->size() + tail_.size(); }

  // Each call serves one section only, so a short count is normal and only 0 means the end. `out`
  // must not be empty: a count of 0 from the content is taken as its end.
  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    if (head_at_ < head_.size())
      co_return copy_from(head_, head_at_, out);
    if (content_left_ > 0) {
      // The minimum is taken in 64 bits before narrowing, so a large remainder is not truncated.
      // The cap also keeps a content that grew from exceeding the announced size.
      const auto room =
          out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), content_left_)));
      const std::size_t n = co_await content_->read_some(room);
      // A content that ends early ends the body there: the sender notices the shortfall.
      content_left_ = n == 0 ? 0 : content_left_ - n;
      co_return n;
    }
    co_return copy_from(tail_, tail_at_, out);
  }

 private:
  // Advances `at` by what fitted; once the text is used up it returns 0, which for the tail marks
  // the end of the body.
  static std::size_t copy_from(const std::string& text, std::size_t& at,
                               std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), text.size() - at);
    std::memcpy(out.data(), text.data() + at, n);
    at += n;
    return n;
  }

  std::string head_;
  std::size_t head_at_ = 0;
  std::unique_ptr<BodySource> content_;
  std::uint64_t content_left_;
  std::string tail_;
  std::size_t tail_at_ = 0;
};

}  // namespace

// Contents are not searched for the boundary; 16 random bytes, 32 hex digits, make a clash with
// them practically impossible.
MultipartForm::MultipartForm() {
  std::array<std::uint8_t, 16> random;
  crypto::fill_random(random);
  boundary_ = "----tarq-" + util::hex_encode(random);
}

// Leaves the part's header block open: the caller may add more header lines and must then write
// the blank line.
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

void MultipartForm::open_file_part(std::string_view name, std::string_view file_name,
                                   std::string_view content_type) {
  open_part(name, file_name);
  body_ += "Content-Type: ";
  body_ += content_type;
  body_ += "\r\n\r\n";
}

void MultipartForm::add_file(std::string_view name, std::string_view file_name,
                             std::string_view content_type, std::string_view content) {
  open_file_part(name, file_name, content_type);
  body_ += content;
  body_ += "\r\n";
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::closing() const {
  return "--" + boundary_ + "--\r\n";
}

std::string MultipartForm::take_body() {
  body_ += closing();
  return std::move(body_);
}

std::unique_ptr<BodySource> MultipartForm::take_body_streaming_file(
    std::string_view name, std::string_view file_name, std::string_view content_type,
    std::unique_ptr<BodySource> content) {
  open_file_part(name, file_name, content_type);
  // closing() reads only boundary_, so moving body_ in the same call does not disturb it.
  return std::make_unique<FramedSource>(std::move(body_), std::move(content), "\r\n" + closing());
}

void set_form_body(Request& request, MultipartForm form) {
  request.headers.emplace_back("Content-Type", form.content_type());
  request.body = form.take_body();
}

}  // namespace tarq::net
