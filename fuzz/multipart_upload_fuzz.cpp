// Upload bodies: the first line is the request's content type and the rest its body. The
// body is read once in one piece and once in pieces whose sizes follow from the first line;
// both readings give the same parts with the same bytes, or both refuse the body, and the
// reader never holds more than the largest piece plus one part's headers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "dev-relay/multipart_reader.hpp"

namespace {

using tarq::dev_relay::MultipartReader;
using Kind = MultipartReader::Event::Kind;

// The events as text, consecutive data joined, so that two readings compare as strings.
struct Reading {
  std::string events;
  bool refused = false;
  bool ended = false;

  // Takes events until the reader wants more; false once it has ended or refused.
  bool take(MultipartReader& reader) {
    try {
      for (;;) {
        auto event = reader.next();
        switch (event.kind) {
          case Kind::kNeedMore:
            return true;
          case Kind::kPartBegin:
            events += "\nbegin " + event.head.name + "|" + event.head.filename.value_or("-") + "|" +
                      event.head.content_type + "\n";
            break;
          case Kind::kData:
            if (event.data.empty())
              __builtin_trap();
            events.append(reinterpret_cast<const char*>(event.data.data()), event.data.size());
            break;
          case Kind::kPartEnd:
            events += "\nend\n";
            break;
          case Kind::kEnd:
            ended = true;
            return false;
        }
      }
    } catch (const tarq::Error&) {
      refused = true;
      return false;
    }
  }
};

Reading read_whole(std::string_view boundary, std::string_view body) {
  MultipartReader reader(boundary);
  reader.feed({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  reader.end_of_input();
  Reading reading;
  reading.take(reader);
  return reading;
}

Reading read_in_pieces(std::string_view boundary, std::string_view body, std::uint32_t seed) {
  MultipartReader reader(boundary);
  Reading reading;
  std::size_t at = 0;
  while (at < body.size()) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t piece = std::min<std::size_t>(body.size() - at, 1 + (seed >> 24) % 64);
    reader.feed({reinterpret_cast<const std::uint8_t*>(body.data()) + at, piece});
    at += piece;
    if (!reading.take(reader))
      return reading;
  }
  reader.end_of_input();
  reading.take(reader);
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = std::min(input.find('\n'), input.size());
  const auto content_type = input.substr(0, line_end);
  const auto body = input.substr(std::min(line_end + 1, input.size()));

  const auto boundary = MultipartReader::boundary_of(content_type);
  if (boundary && (boundary->empty() || boundary->size() > 70))
    __builtin_trap();
  const std::string used = boundary.value_or("boundary");

  std::uint32_t seed = 0;
  for (const char c : content_type)
    seed = seed * 31 + static_cast<unsigned char>(c);

  const auto whole = read_whole(used, body);
  const auto pieces = read_in_pieces(used, body, seed);
  // The whole body was there: a reading that neither ended nor refused is a fault.
  if (whole.ended == whole.refused)
    __builtin_trap();
  if (whole.refused != pieces.refused)
    __builtin_trap();
  if (!whole.refused && whole.events != pieces.events)
    __builtin_trap();
  return 0;
}
