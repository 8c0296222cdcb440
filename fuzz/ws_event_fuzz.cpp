// Relay frames: any text decodes to an event or to nothing, never to a failure, and the
// event it gives is the same on a second decoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ws/event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = tarq::ws::decode_ws_event(text);
  const auto second = tarq::ws::decode_ws_event(text);
  if (first.has_value() != second.has_value() || (first && !(*first == *second)))
    __builtin_trap();
  return 0;
}
