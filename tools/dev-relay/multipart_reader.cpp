/*
 * Cuts a multipart/form-data body into events while it is still arriving. `feed` appends bytes to
 * one buffer and `next` moves `position_` through it as a state machine: opening delimiter, rest
 * of the delimiter line, headers, body, then the delimiter line again or the end. A step that
 * lacks bytes asks for more and resumes from the same state after the next feed. Use up the data
 * spans before feeding again, and call `end_of_input` after the last feed, so that a truncated
 * body becomes an error.
 */
#include "multipart_reader.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "text/ascii.hpp"

namespace tarq::dev_relay {
namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxPaddingBytes = 256;

// Whether the text before `terminator` (at `found`, or not yet among the `available` bytes)
// is longer than `limit`. The verdict must not depend on how the bytes were split into
// feeds: a terminator not yet found could still start `terminator_size - 1` bytes before
// the end.
bool longer_than(std::size_t limit, std::size_t found, std::size_t available,
                 std::size_t terminator_size) {
  // With a limit of 256 and a two-byte terminator, 257 bytes without a match still pass, since the
  // last may be the terminator's first byte at offset 256. At 258 the earliest possible start is
  // 257, which is over the limit.
  if (found != std::string_view::npos)
    return found > limit;
  return available > limit + terminator_size - 1;
}

// kInvalidInput is the kind that `status_of` in relay.cpp answers with 400.
[[noreturn]] void malformed(std::string what) {
  throw Error("malformed multipart body: " + std::move(what), ErrorKind::kInvalidInput);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The value of parameter `name` in a header value such as `form-data; name="files";
// filename="a.pqc"` (quoted or not), or nullopt.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = trim(value.substr(at + 1));
    const auto equals = rest.find('=');
    if (equals == std::string_view::npos)
      return std::nullopt;
    const auto key = trim(rest.substr(0, equals));
    rest = trim(rest.substr(equals + 1));
    std::string parsed;
    std::size_t consumed = 0;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash is dropped and the character after it taken as it is, so `\"` adds a quote
        // instead of ending the value.
        if (rest[i] == '\\' && i + 1 < rest.size())
          ++i;
        parsed += rest[i];
      }
      // Steps past the closing quote; if the quote is never closed, `i` is already at the end and
      // the clamp keeps `consumed` in range.
      consumed = std::min(i + 1, rest.size());
    } else {
      consumed = std::min(rest.find(';'), rest.size());
      parsed = std::string(trim(rest.substr(0, consumed)));
    }
    if (text::equals_ignoring_ascii_case(key, name))
      return parsed;
    // Searching from `consumed` keeps a semicolon inside the quotes from counting as a separator.
    const auto next = rest.find(';', consumed);
    // Turns an offset in `rest` into one in `value`. In `form-data; name="files";
    // filename="a.pqc"` (41 characters), `rest` is the last 25 after `name=` and the semicolon is
    // at 7 in it, so `at` becomes 41 - 25 + 7 = 23.
    at = next == std::string_view::npos ? next : value.size() - rest.size() + next;
  }
  return std::nullopt;
}

// Reads the header lines without the blank line that ends them, so the last one has no line break
// and both `min` calls stop at the end. Other headers are ignored but still need a colon, and a
// repeated header replaces the earlier one. A disposition without a name gives an empty name.
PartHead parse_part_head(std::string_view headers) {
  PartHead head;
  bool disposition = false;
  while (!headers.empty()) {
    const auto end = std::min(headers.find("\r\n"), headers.size());
    const auto line = headers.substr(0, end);
    headers.remove_prefix(std::min(end + 2, headers.size()));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      malformed("part header without a colon");
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (text::equals_ignoring_ascii_case(name, "content-disposition")) {
      disposition = true;
      head.name = parameter(value, "name").value_or("");
      head.filename = parameter(value, "filename");
    } else if (text::equals_ignoring_ascii_case(name, "content-type")) {
      head.content_type = std::string(value);
    }
  }
  if (!disposition)
    malformed("part without Content-Disposition");
  return head;
}

}  // namespace

std::optional<std::string> MultipartReader::boundary_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (!text::equals_ignoring_ascii_case(trim(content_type.substr(0, semicolon)),
                                        "multipart/form-data"))
    return std::nullopt;
  auto boundary = parameter(content_type, "boundary");
  // 70 characters is the longest boundary the multipart standard allows.
  if (!boundary || boundary->empty() || boundary->size() > 70)
    return std::nullopt;
  return boundary;
}

// `delimiter_` must stay declared before `search_`: members are initialised in declaration order,
// and the searcher keeps iterators into the string.
MultipartReader::MultipartReader(std::string_view boundary)
    : delimiter_("\r\n--" + std::string(boundary)),
      search_(delimiter_.cbegin(), delimiter_.cend()) {}

// Drops what `next` has consumed and moves the unread tail to the front, which keeps the buffer
// small but invalidates earlier data spans.
void MultipartReader::feed(std::span<const std::uint8_t> bytes) {
  buffer_.erase(0, position_);
  position_ = 0;
  buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

MultipartReader::Event MultipartReader::need_more() {
  if (input_ended_ && state_ != State::kEnd)
    malformed("the body ends before the closing delimiter");
  return {};
}

MultipartReader::Event MultipartReader::next() {
  using Kind = Event::Kind;
  // Loops because some transitions, such as the end of a delimiter line, produce no event of their
  // own.
  for (;;) {
    switch (state_) {
      case State::kDelimiter: {
        // Only the opening delimiter is looked for here (a preamble before it is skipped);
        // the others end a part's body.
        const auto found = std::search(buffer_.cbegin() + static_cast<std::ptrdiff_t>(position_),
                                       buffer_.cend(), search_);
        if (found == buffer_.cend()) {
          // Skips the preamble but keeps its last bytes, where a delimiter split across feeds may
          // have begun.
          if (available() > delimiter_.size())
            position_ = buffer_.size() - delimiter_.size();
          return need_more();
        }
        position_ = static_cast<std::size_t>(found - buffer_.cbegin()) + delimiter_.size();
        state_ = State::kAfterDelimiter;
        break;
      }
      case State::kAfterDelimiter: {
        // Two bytes are needed to tell the closing `--` from a line break or padding.
        if (available() < 2)
          return need_more();
        if (rest().starts_with("--")) {
          state_ = State::kEnd;
          return {Kind::kEnd};
        }
        // Transport padding (spaces, tabs) may follow a delimiter before its line break.
        const auto line_end = rest().find("\r\n");
        if (longer_than(kMaxPaddingBytes, line_end, available(), 2))
          malformed("no line break after a delimiter");
        if (line_end == std::string_view::npos)
          return need_more();
        if (!trim(rest().substr(0, line_end)).empty())
          malformed("text after a delimiter");
        position_ += line_end + 2;
        state_ = State::kHeaders;
        break;
      }
      case State::kHeaders: {
        const auto blank = rest().find("\r\n\r\n");
        // Looked at on its own because, with no headers, `blank` could be a blank line further on
        // in the part's body.
        const bool empty_headers = rest().starts_with("\r\n");
        if (!empty_headers && longer_than(kMaxHeaderBytes, blank, available(), 4))
          malformed("part headers longer than 16 KiB");
        if (blank == std::string_view::npos && !empty_headers)
          return need_more();
        if (empty_headers)
          malformed("part without Content-Disposition");
        Event event{Kind::kPartBegin};
        event.head = parse_part_head(rest().substr(0, blank));
        position_ += blank + 4;
        state_ = State::kBody;
        return event;
      }
      case State::kBody: {
        const auto start = buffer_.cbegin() + static_cast<std::ptrdiff_t>(position_);
        // For the boundary `XY` the delimiter is 6 bytes long. With 20 unread bytes and no match,
        // 15 go out as data and 5 stay; with 5 or fewer, none go out and more input is requested.
        const auto found = std::search(start, buffer_.cend(), search_);
        // Bytes that could be the start of a delimiter split across two feeds stay behind.
        const std::size_t end =
            found != buffer_.cend()
                ? static_cast<std::size_t>(found - buffer_.cbegin())
                : std::max(position_,
                           buffer_.size() - std::min(buffer_.size(), delimiter_.size() - 1));
        if (end > position_) {
          Event event{Kind::kData};
          event.data = {reinterpret_cast<const std::uint8_t*>(buffer_.data()) + position_,
                        end - position_};
          position_ = end;
          return event;
        }
        // Reached with no data left to hand out. A delimiter found behind data is met again by the
        // following call, now right at `position_`, and only then ends the part.
        if (found == buffer_.cend())
          return need_more();
        position_ += delimiter_.size();
        state_ = State::kAfterDelimiter;
        return {Kind::kPartEnd};
      }
      case State::kEnd:
        return {Kind::kEnd};
    }
  }
}

}  // namespace tarq::dev_relay
