#include "util/lossy_utf8.hpp"

namespace tarq::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
  int length;  // 0: not a lead byte
  unsigned char second_low;
  unsigned char second_high;
};

// The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
Lead lead(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF)
    return {2, 0x80, 0xBF};
  if (byte == 0xE0)
    return {3, 0xA0, 0xBF};
  if (byte == 0xED)
    return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF)
    return {3, 0x80, 0xBF};
  if (byte == 0xF0)
    return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3)
    return {4, 0x80, 0xBF};
  if (byte == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const Lead first = lead(byte);
    std::size_t end = i + 1;
    bool complete = first.length != 0;
    for (int k = 1; complete && k < first.length; ++k, ++end) {
      const unsigned char low = k == 1 ? first.second_low : 0x80;
      const unsigned char high = k == 1 ? first.second_high : 0xBF;
      complete = end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= low &&
                 static_cast<unsigned char>(bytes[end]) <= high;
      if (!complete) {
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, end - i));
    } else {
      out += kReplacement;
    }
    i = end;
  }
  return out;
}

}  // namespace tarq::util
