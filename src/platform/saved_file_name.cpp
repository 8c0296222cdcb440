/*
 * Rewrites a file name for Windows in a fixed order: refused characters, device names, length,
 * then trailing dots and spaces. The device prefix goes in before the length is measured, so it
 * counts towards the limit. The trailing pass comes last because cutting can leave a dot or space
 * at the end, and it swaps one unit for one, so the length holds.
 */
#include "platform/saved_file_name.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "text/ascii.hpp"

namespace tarq::platform {
namespace {

constexpr std::string_view kRefusedCharacters = "<>\"|?*/\\:";
constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};
// An extension longer than this is cut with the rest of an over-long name.
constexpr std::size_t kLongestKeptExtension = 16;

bool is_device_name(std::string_view name) {
  // What follows the first dot is ignored, as are spaces before it: "nul .tar.gz" gives "nul", a
  // device.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (const auto device : kDevices) {
    if (text::equals_ignoring_ascii_case(base, device))
      return true;
  }
  // Exactly one digit from 1 to 9 counts, so COM0 and COM10 pass as ordinary names.
  if (base.size() != 4 || base[3] < '1' || base[3] > '9')
    return false;
  for (const auto device : kNumberedDevices) {
    if (text::equals_ignoring_ascii_case(base.substr(0, 3), device))
      return true;
  }
  return false;
}

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Code points past the basic plane (four-byte sequences) take two UTF-16 units.
std::size_t utf16_units(std::string_view text) {
  // Only lead bytes are counted: "a€" is four bytes but 2 units.
  std::size_t units = 0;
  for (const char byte : text) {
    if (!is_continuation(byte))
      units += (static_cast<unsigned char>(byte) >= 0xF0) ? 2 : 1;
  }
  return units;
}

// The longest start of `text` that fits in `max_units` without splitting a character.
std::string_view cut_to_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && is_continuation(text[next]))
      ++next;
    const std::size_t width = (static_cast<unsigned char>(text[end]) >= 0xF0) ? 2 : 1;
    // A four-byte character that would need units 3 and 4 of a limit of 3 is left out whole.
    if (units + width > max_units)
      break;
    units += width;
    end = next;
  }
  return text.substr(0, end);
}

std::string shorten(std::string name, std::size_t max_units) {
  if (utf16_units(name) <= max_units)
    return name;
  const auto dot = name.rfind('.');
  std::string extension;
  // A leading dot, as in ".profile", starts no extension.
  if (dot != std::string::npos && dot > 0 &&
      utf16_units(std::string_view(name).substr(dot)) <= kLongestKeptExtension) {
    extension = name.substr(dot);
    name.resize(dot);
  }
  // With 230 units and ".pdf", the stem gets 226. The subtraction is unsigned, so max_units must
  // cover the extension.
  std::string shortened(cut_to_units(name, max_units - utf16_units(extension)));
  return shortened + extension;
}

}  // namespace

std::string windows_safe_file_name(std::string_view name, std::size_t max_units) {
  std::string safe(name);
  for (char& c : safe) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative and become "_".
    if (static_cast<unsigned char>(c) < 0x20 || kRefusedCharacters.find(c) != std::string::npos)
      c = '_';
  }
  if (is_device_name(safe))
    safe.insert(safe.begin(), '_');
  safe = shorten(std::move(safe), max_units);
  for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it)
    *it = '_';
  return safe;
}

}  // namespace tarq::platform
