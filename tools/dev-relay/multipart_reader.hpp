#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarq::dev_relay {

// The headers of one form part that matter here.
struct PartHead {
  std::string name;                     // from Content-Disposition
  std::optional<std::string> filename;  // present for a file part
  std::string content_type;
};

// A multipart/form-data body read as it arrives: memory stays bounded by the largest piece
// fed plus one part's headers, whatever the size of the parts. Feed the bytes, then take
// events until `kNeedMore`; data spans stay valid until the next `feed`.
class MultipartReader {
 public:
  struct Event {
    enum class Kind { kNeedMore, kPartBegin, kData, kPartEnd, kEnd };
    Kind kind = Kind::kNeedMore;
    PartHead head;                       // kPartBegin
    std::span<const std::uint8_t> data;  // kData
  };

  // The boundary parameter of a "multipart/form-data" content type, or nullopt.
  static std::optional<std::string> boundary_of(std::string_view content_type);

  explicit MultipartReader(std::string_view boundary);
  // The searcher points into the reader's own delimiter.
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  void feed(std::span<const std::uint8_t> bytes);
  // No more bytes will come: `next` fails unless the closing delimiter was seen.
  void end_of_input() { input_ended_ = true; }

  // Throws `Error` (kInvalidInput) for a malformed body: no opening delimiter, a part
  // without headers or with headers past 16 KiB, a body that ends inside a part.
  Event next();

 private:
  enum class State { kDelimiter, kAfterDelimiter, kHeaders, kBody, kEnd };

  std::size_t available() const { return buffer_.size() - position_; }
  std::string_view rest() const { return std::string_view(buffer_).substr(position_); }
  Event need_more();

  // "\r\n--" and the boundary. The body is read as if preceded by "\r\n", so that the first
  // delimiter looks like every other one.
  std::string delimiter_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> search_;
  std::string buffer_ = "\r\n";
  std::size_t position_ = 0;
  State state_ = State::kDelimiter;
  bool input_ended_ = false;
};

}  // namespace tarq::dev_relay
